/*
 * Checks MD5, SHA-1, HMAC-MD5 and text CRC code against results obtained elsewhere: the openssl
 * command line, published test vectors and zlib. Small helpers turn digests into lower-case hex,
 * make repeatable pseudo-random bytes and put them in temporary files, so the same input can go
 * through a file, a stream of pieces and an external tool. The streaming functions need a reset,
 * then input, then the result, while CRCclass needs its kinds chosen before data is added and
 * finished. Other tests pin down error states, short output buffers and what remains after a
 * failed call.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/CRCclass.h"
#include "core/Digest.h"
#include "core/NumberFormat.h"

namespace {

// Writes the high four bits of each byte first, so 0xA9 becomes "a9". The output is lower case,
// whereas GetHexDigest gives upper case.
std::string Hex(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The cast to unsigned char matters because tolower is undefined for negative values other than
// EOF, which a plain char above 0x7F can be.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The same size and seed give the same bytes on every run, because the standard fixes the output
// of mt19937_64. Each byte is the low eight bits of one generated number.
std::vector<unsigned char> RandomBytes(size_t n, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// A file of the given bytes in the temporary folder, removed at the end of the test.
class TempFile
{
public:
    explicit TempFile(const std::vector<unsigned char>& bytes)
    {
        const char* folder = std::getenv("TMPDIR");
        m_path = std::string(folder && *folder ? folder : "/tmp") + "/vantle-digest-XXXXXX";
        // mkstemp overwrites the six X characters in place, so m_path holds the real name only
        // after this call.
        const int fd = mkstemp(m_path.data());
        EXPECT_GE(fd, 0);
        size_t done = 0;
        // write may accept fewer bytes than asked, so the loop carries on from what was stored. It
        // stops on an error, and the count check below then reports the shortfall.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        EXPECT_EQ(done, bytes.size());
        if (fd >= 0)
            close(fd);
    }
    ~TempFile() { unlink(m_path.c_str()); }
    const char* Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// The digest that the openssl command line prints for a file, in lower case.
std::string OpensslDigest(const char* algorithm, const char* path)
{
    // With -r the digest comes first on the line, followed by a space and the file name, which
    // lets the text be cut at the first space. The quotes keep a path containing spaces in one
    // argument.
    const std::string command = std::string("openssl dgst -") + algorithm + " -r '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    char line[256] = {};
    // When the command prints nothing, the function returns an empty string, which cannot match a
    // real digest, so the comparing test fails instead of passing unnoticed.
    if (!std::fgets(line, sizeof(line), pipe))
        line[0] = '\0';
    pclose(pipe);
    std::string text(line);
    return Lower(text.substr(0, text.find(' ')));
}

}  // namespace

TEST(DigestFile, MatchesOpensslOnRandomFiles)
{
    // Covers an empty file, a single byte, one byte past 64 KiB (65537) and 10 MiB.
    const size_t sizes[] = {0, 1, 64 * 1024 + 1, 10 * 1024 * 1024};
    for (size_t size : sizes) {
        const std::vector<unsigned char> bytes = RandomBytes(size, size + 7);
        TempFile file(bytes);
        CRCclass crc;
        ASSERT_TRUE(crc.DigestFile(file.Path(), CRCclass::KindMd5 | CRCclass::KindSha1)) << size;
        char md5[100];
        char sha1[100];
        // The returned count is hex digits without the terminator: 16 bytes give 32 and 20 bytes
        // give 40.
        EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, md5, sizeof(md5)), 32);
        EXPECT_EQ(crc.GetHexDigest(CRCclass::KindSha1, sha1, sizeof(sha1)), 40);
        EXPECT_EQ(Lower(md5), OpensslDigest("md5", file.Path())) << size;
        EXPECT_EQ(Lower(sha1), OpensslDigest("sha1", file.Path())) << size;

        // The streaming interfaces in uneven pieces give the same digests.
        MD5Context md5Context;
        SHA1Context sha1Context;
        MD5Init(&md5Context);
        ASSERT_EQ(SHA1Reset(&sha1Context), shaSuccess);
        std::mt19937 random(static_cast<unsigned>(size));
        // A piece can be 0 bytes long, which must leave the digest unchanged. The minimum cuts the
        // last piece to what is left, and for size 0 the body never runs, so the result is taken
        // straight after the reset.
        for (size_t done = 0; done < size;) {
            const size_t piece = std::min<size_t>(size - done, random() % 20000);
            MD5Update(&md5Context, bytes.data() + done, piece);
            ASSERT_EQ(SHA1Input(&sha1Context, bytes.data() + done, piece), shaSuccess);
            done += piece;
        }
        unsigned char md5Digest[Md5DigestSize];
        uint8_t sha1Digest[Sha1DigestSize];
        MD5Final(md5Digest, &md5Context);
        ASSERT_EQ(SHA1Result(&sha1Context, sha1Digest), shaSuccess);
        EXPECT_EQ(Hex(md5Digest, Md5DigestSize), Lower(md5)) << size;
        EXPECT_EQ(Hex(sha1Digest, Sha1DigestSize), Lower(sha1)) << size;
    }
}

TEST(DigestHmac, Rfc2202Vectors)
{
    // 80 bytes is more than MD5's 64-byte block, so HMAC must hash this key before using it.
    const std::string aa80(80, '\xaa');
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4 += static_cast<char>(i);
    const struct
    {
        std::string key;
        std::string data;
        const char* expected;
    } rows[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {aa80, "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
        {"", "", "74e6f7298a9c2d168935f58c001bad88"},
    };
    for (const auto& row : rows) {
        unsigned char digest[Md5DigestSize];
        // Lengths are passed explicitly, so the terminators of the strings are not part of the key
        // or the message.
        hmac_md5(row.data.data(), static_cast<int>(row.data.size()), row.key.data(), static_cast<int>(row.key.size()),
                 digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), row.expected) << row.data;
    }
}

// HMAC replaces a key longer than the 64-byte block with its digest. The 80-byte key and its
// 16-byte MD5 must therefore give the same result.
TEST(DigestHmac, LongKeyEqualsItsMd5)
{
    const std::vector<unsigned char> key = RandomBytes(80, 80);
    const std::string text = "<1896.697170952@postoffice.example.net>";
    MD5Context context;
    unsigned char keyDigest[Md5DigestSize];
    MD5Init(&context);
    MD5Update(&context, key.data(), key.size());
    MD5Final(keyDigest, &context);

    unsigned char withKey[Md5DigestSize];
    unsigned char withDigest[Md5DigestSize];
    hmac_md5(text.data(), static_cast<int>(text.size()), key.data(), 80, withKey);
    hmac_md5(text.data(), static_cast<int>(text.size()), keyDigest, Md5DigestSize, withDigest);
    EXPECT_EQ(Hex(withKey, Md5DigestSize), Hex(withDigest, Md5DigestSize));
}

// One context goes through the whole sequence, so the order of the calls matters: each expectation
// depends on the state left by those before it.
TEST(DigestSha1, ErrorStates)
{
    SHA1Context context;
    uint8_t digest[Sha1DigestSize];
    uint8_t again[Sha1DigestSize];
    const char abc[] = "abc";

    EXPECT_EQ(SHA1Reset(nullptr), shaNull);
    EXPECT_EQ(SHA1Input(nullptr, abc, 3), shaNull);
    EXPECT_EQ(SHA1Result(nullptr, digest), shaNull);

    ASSERT_EQ(SHA1Reset(&context), shaSuccess);
    // The rejected null input must not spoil the context, since the calls after it still have to
    // give the plain digest of "abc".
    EXPECT_EQ(SHA1Input(&context, nullptr, 3), shaNull);
    EXPECT_EQ(SHA1Input(&context, nullptr, 0), shaSuccess);  // nothing to read
    EXPECT_EQ(SHA1Input(&context, abc, 3), shaSuccess);
    // A null output buffer is refused without harming the context; the next call still delivers
    // the digest.
    EXPECT_EQ(SHA1Result(&context, nullptr), shaNull);
    ASSERT_EQ(SHA1Result(&context, digest), shaSuccess);
    EXPECT_EQ(Hex(digest, Sha1DigestSize), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The result can be taken again.
    ASSERT_EQ(SHA1Result(&context, again), shaSuccess);
    EXPECT_EQ(Hex(again, Sha1DigestSize), Hex(digest, Sha1DigestSize));

    // Input after the result corrupts the context until the next reset.
    EXPECT_EQ(SHA1Input(&context, abc, 3), shaStateError);
    EXPECT_EQ(SHA1Result(&context, again), shaStateError);
    EXPECT_EQ(SHA1Input(&context, abc, 3), shaStateError);
    ASSERT_EQ(SHA1Reset(&context), shaSuccess);
    ASSERT_EQ(SHA1Input(&context, abc, 3), shaSuccess);
    ASSERT_EQ(SHA1Result(&context, again), shaSuccess);
    EXPECT_EQ(Hex(again, Sha1DigestSize), Hex(digest, Sha1DigestSize));

    // A message that would pass 2^64 - 1 bits.
    ASSERT_EQ(SHA1Reset(&context), shaSuccess);
    // The two fields form a 64-bit count of message bits, here 2^64 - 16. One byte adds 8 and
    // still fits; a second would reach 2^64 and overflow. The error then stays in the context, so
    // later input and the result report it too.
    context.Length_High = 0xFFFFFFFFu;
    context.Length_Low = 0xFFFFFFF0u;
    EXPECT_EQ(SHA1Input(&context, abc, 1), shaSuccess);  // exactly 2^64 - 8 bits
    EXPECT_EQ(SHA1Input(&context, abc, 1), shaInputTooLong);
    EXPECT_EQ(SHA1Input(&context, abc, 1), shaInputTooLong);
    EXPECT_EQ(SHA1Result(&context, again), shaInputTooLong);
}

TEST(DigestCrcClass, DigestsAndTheirTexts)
{
    CRCclass crc;
    unsigned char bytes[32];
    // The 0x55 filling shows which bytes a call really overwrites.
    std::memset(bytes, 0x55, sizeof(bytes));
    char text[100];

    // A fresh object selects nothing.
    EXPECT_EQ(crc.GetDigest(CRCclass::KindMd5, bytes, sizeof(bytes)), 0);
    // The OR is zero only if both the first and the last byte were cleared.
    EXPECT_EQ(bytes[0] | bytes[31], 0);
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");

    crc.SetKinds(CRCclass::KindMd5);
    crc.Add("ab", 2);
    crc.Add("c", 1);
    crc.Finish();
    crc.Add("more", 4);  // ignored once finished
    crc.Finish();        // once only
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, text, 100), 32);
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
    // Only whole bytes are written: of 10 characters one is for the terminator, and the remaining
    // 9 hold 4 bytes, or 8 digits. With a size of 1 only the terminator fits.
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, text, 10), 8);
    EXPECT_STREQ(text, "90015098");
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, text, 1), 0);
    EXPECT_STREQ(text, "");

    std::memset(bytes, 0x55, sizeof(bytes));
    // The whole stated size of 24 is cleared, not just the 20 bytes of a SHA-1 digest, and byte 24
    // must stay untouched.
    EXPECT_EQ(crc.GetDigest(CRCclass::KindSha1, bytes, 24), 0);  // not selected
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[24], 0x55);
    EXPECT_EQ(crc.GetDigest(CRCclass::KindMd5, bytes, 20), 16);
    EXPECT_EQ(Hex(bytes, 16), "900150983cd24fb0d6963f7d28e17f72");
    // A buffer too small for the digest gets zeros, never a write past its end.
    EXPECT_EQ(crc.GetDigest(CRCclass::KindMd5, bytes, 8), 0);
    EXPECT_EQ(bytes[0] | bytes[7], 0);
    EXPECT_EQ(crc.GetDigest(10, bytes, 20), 0);

    CRCclass both;
    both.SetKinds(CRCclass::KindMd5 | CRCclass::KindSha1);
    both.Add("abc", 3);
    both.Finish();
    EXPECT_EQ(both.GetHexDigest(CRCclass::KindSha1, text, 100), 40);
    EXPECT_STREQ(text, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(both.GetHexDigest(CRCclass::KindMd5, text, 100), 32);
}

TEST(DigestCrcClass, DigestFileCases)
{
    TempFile file(std::vector<unsigned char>{'a', 'b', 'c'});
    CRCclass crc;
    char text[100];

    // No kind selected: true at once, nothing read.
    EXPECT_TRUE(crc.DigestFile("/nonexistent/vantle", 0));
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindMd5, text, 100), 0);

    ASSERT_TRUE(crc.DigestFile(file.Path(), CRCclass::KindSha1));
    EXPECT_EQ(crc.GetHexDigest(CRCclass::KindSha1, text, 100), 40);
    EXPECT_STREQ(text, "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // -1 keeps the kinds; a second file starts afresh.
    TempFile empty(std::vector<unsigned char>{});
    // The kind kept here is SHA-1 from the previous call. The expected text is the digest of no
    // data, so nothing of "abc" may carry over.
    ASSERT_TRUE(crc.DigestFile(empty.Path(), -1));
    crc.GetHexDigest(CRCclass::KindSha1, text, 100);
    EXPECT_STREQ(text, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

    // A missing file and a folder fail and leave the digests as they were.
    ASSERT_TRUE(crc.DigestFile(file.Path(), -1));
    // The file was digested again just before, so the kept digest differs from the empty file's
    // and a reset by the failing call would show.
    EXPECT_FALSE(crc.DigestFile("/nonexistent/vantle", -1));
    crc.GetHexDigest(CRCclass::KindSha1, text, 100);
    EXPECT_STREQ(text, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_FALSE(crc.DigestFile("/", -1));
    crc.GetHexDigest(CRCclass::KindSha1, text, 100);
    EXPECT_STREQ(text, "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(DigestTextCrc, Crc32TextIsZlibWithoutFinalInversion)
{
    // A length of -1 reads up to the terminator. zlib gives 0x352441C2 for "abc", and inverting
    // all its bits gives 0xCADBBE3D.
    EXPECT_EQ(Crc32Text("abc", -1), 0xCADBBE3Du);
    EXPECT_EQ(Crc32Text("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(Crc32Text("abcdef", 3), 0xCADBBE3Du);
    EXPECT_EQ(Crc32Text("", -1), 0xFFFFFFFFu);
    // A null pointer counts as no data whatever the length, leaving the starting value.
    EXPECT_EQ(Crc32Text(nullptr, 5), 0xFFFFFFFFu);

    std::mt19937 random(32);
    for (int i = 0; i < 200; ++i) {
        const std::vector<unsigned char> bytes = RandomBytes(random() % 5000, i);
        // The size can be 0, where data() may be null; zlib then returns 0, whose inversion is the
        // expected 0xFFFFFFFF.
        const uint32_t expected = ~static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
        ASSERT_EQ(Crc32Text(bytes.data(), static_cast<int>(bytes.size())), expected) << bytes.size();
    }
}

TEST(DigestTextCrc, Sha1CrcFoldsTheDigest)
{
    const std::vector<unsigned char> bytes = RandomBytes(1000, 1);
    SHA1Context context;
    uint8_t digest[Sha1DigestSize];
    SHA1Reset(&context);
    SHA1Input(&context, bytes.data(), bytes.size());
    SHA1Result(&context, digest);
    // The CRC runs over the 20 raw digest bytes, not over their hex text.
    EXPECT_EQ(Sha1Crc(bytes.data(), 1000), Crc32Text(digest, Sha1DigestSize));

    // "abc" up to the terminator: the CRC of its known SHA-1 digest.
    const unsigned char abcDigest[] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                       0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    // The expected value uses a fixed digest and zlib alone, so an error shared by the SHA-1 and
    // CRC functions under test cannot hide here.
    EXPECT_EQ(Sha1Crc("abc", -1), ~static_cast<uint32_t>(crc32(0, abcDigest, sizeof(abcDigest))));
}
