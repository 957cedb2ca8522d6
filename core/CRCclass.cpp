/*
 * Computes MD5 and SHA-1 over bytes that arrive in pieces. The kinds form a bit mask: Add feeds
 * the contexts it selects, Finish turns them into stored digests once, and the getters copy those
 * out as bytes or text. A whole file takes the same path, since DigestFile restarts the contexts,
 * feeds them block by block and then finishes.
 */
#include "core/CRCclass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The size libcrypto's own file digests read in; a larger block gains nothing
// once the file is in the page cache.
constexpr size_t FileBlockSize = 8192;

}  // namespace

CRCclass::CRCclass() { Reset(); }

// Restarts the contexts but leaves the stored digest bytes alone, so a DigestFile that fails
// midway still has the earlier values to hand out.
void CRCclass::Reset()
{
    MD5Init(&m_md5);
    SHA1Reset(&m_sha1);
    m_finished = false;
}

void CRCclass::SetKinds(int kinds) { m_kinds = kinds; }

void CRCclass::Add(const void* bytes, size_t n)
{
    if (m_finished || n == 0)
        return;
    if (m_kinds & KindMd5)
        MD5Update(&m_md5, bytes, n);
    if (m_kinds & KindSha1)
        SHA1Input(&m_sha1, bytes, n);
}

void CRCclass::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_kinds & KindMd5)
        MD5Final(m_md5Digest, &m_md5);
    if (m_kinds & KindSha1)
        SHA1Result(&m_sha1, m_sha1Digest);
}

int CRCclass::GetDigest(int kind, unsigned char* out, int size) const
{
    if (!out || size <= 0)
        return 0;
    std::memset(out, 0, static_cast<size_t>(size));
    const unsigned char* digest = nullptr;
    int length = 0;
    if (kind == KindSha1 && (m_kinds & KindSha1)) {
        digest = m_sha1Digest;
        length = Sha1DigestSize;
    } else if (kind == KindMd5 && (m_kinds & KindMd5)) {
        digest = m_md5Digest;
        length = Md5DigestSize;
    }
    if (!digest || size < length)
        return 0;
    std::memcpy(out, digest, static_cast<size_t>(length));
    return length;
}

int CRCclass::GetHexDigest(int kind, char* out, int size) const
{
    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    // SHA-1 is the longer of the two, so this buffer holds either digest.
    unsigned char digest[Sha1DigestSize];
    const int length = GetDigest(kind, digest, sizeof(digest));
    // One pair's room is held back for the terminator: size 34 gives 16 bytes, a whole MD5, while
    // 33 gives 15. Sizes 1 to 3 give 0 or less and the loop does not run.
    int bytes = size / 2 - 1;
    if (bytes > length)
        bytes = length;
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    for (int i = 0; i < bytes; ++i) {
        out[n++] = hex[digest[i] >> 4];
        out[n++] = hex[digest[i] & 15];
    }
    out[n] = '\0';
    return n;
}

bool CRCclass::DigestFile(const char* path, int kinds)
{
    if (kinds != -1)
        m_kinds = kinds;
    if ((m_kinds & (KindMd5 | KindSha1)) == 0)
        return true;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    Reset();
    std::unique_ptr<unsigned char[]> block(new unsigned char[FileBlockSize]);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block.get(), FileBlockSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A read error (a folder given as the path, a failing disk) is no digest.
            ok = false;
            break;
        }
        if (n == 0)
            break;
        Add(block.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        // Stops a later Add or Finish from turning the half-fed contexts into digests.
        m_finished = true;
        return false;
    }
    Finish();
    return true;
}
