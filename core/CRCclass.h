#pragma once
// MD5 and/or SHA-1 of a stream of buffers or of a whole file, as bytes or as
// upper-case hexadecimal text.
#include <cstddef>

#include "core/Digest.h"

class CRCclass
{
public:
    static constexpr int KindSha1 = 2;
    static constexpr int KindMd5 = 8;

    // No kind selected, both contexts started, digests zero, not finished.
    CRCclass();
    CRCclass(const CRCclass&) = delete;
    CRCclass& operator=(const CRCclass&) = delete;

    // Selects MD5 (8) and/or SHA-1 (2); 10 for both.
    void SetKinds(int kinds);
    // Feeds the selected digests; ignored once finished.
    void Add(const void* bytes, size_t n);
    // Finishes the selected digests once; later calls do nothing.
    void Finish();
    // Zero-fills size bytes of out, then copies the SHA-1 (kind 2) or MD5 (kind 8)
    // digest when that kind is selected and it fits, and returns its length; else 0.
    int GetDigest(int kind, unsigned char* out, int size) const;
    // The digest as "%02X" per byte, at most size / 2 - 1 bytes of it, terminated.
    // Returns the text's length; an empty text and 0 when there is no digest of that kind.
    int GetHexDigest(int kind, char* out, int size) const;
    // Digest of a whole file with the given kinds (-1 keeps the current ones). True at
    // once when no kind is selected; false when the file cannot be opened or read, and
    // then the digests keep their earlier values.
    bool DigestFile(const char* path, int kinds);

private:
    void Reset();

    int m_kinds = 0;
    MD5Context m_md5;
    SHA1Context m_sha1;
    unsigned char m_md5Digest[Md5DigestSize] = {};
    unsigned char m_sha1Digest[Sha1DigestSize] = {};
    bool m_finished = false;
};
