#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/CRCclass.h"
#include "core/eioclass.h"
#include "core/tests/TempFolderFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kGiB = int64_t{1} << 30;

std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

// A key stream that depends on every bit of the position, so that a position
// cut to 32 bits deciphers to different bytes.
unsigned char KeyAt(int64_t position)
{
    uint64_t p = static_cast<uint64_t>(position);
    p ^= p >> 29;
    p *= 0xBF58476D1CE4E5B9ull;
    p ^= p >> 32;
    return static_cast<unsigned char>(p);
}

std::mutex g_callsMutex;
std::vector<std::pair<int64_t, int64_t>> g_calls;  // (position, length) of each cipher call
bool g_keySet = true;

int TestCipher(void* buffer, int64_t length, int64_t position)
{
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.emplace_back(position, length);
    }
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (int64_t i = 0; i < length; ++i)
        p[i] ^= KeyAt(position + i);
    return 0;
}

std::vector<std::pair<int64_t, int64_t>> TakeCalls()
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return std::exchange(g_calls, {});
}

class EioLargeFileTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_keySet = true;
        TakeCalls();
        SetEioCipher(TestCipher, [] { return g_keySet; });
    }
    void TearDown() override
    {
        SetEioCipher(nullptr, nullptr);
        TempFolderFixture::TearDown();
    }
};

// The cipher is keyed by 64-bit positions: chunks of a large write, reads after
// a seek and seeks from the end all use the position past 2 GiB.
TEST_F(EioLargeFileTest, CipheredWritesAndReadsBeyondTwoGiB)
{
    std::string path = Path("stored.bin");
    const int64_t start = 3 * kGiB + 1;  // a sparse gap is fine here: only positions matter
    std::vector<unsigned char> data = Pattern(600000, 7);
    std::vector<unsigned char> copy = data;

    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "direct");
        eioclass file;
        ASSERT_TRUE(buffered ? file.OpenBuffered(path.c_str(), "wb", true) : file.Open(path.c_str(), "wb", true));
        ASSERT_TRUE(file.IsCipherOn());
        file.Seek(start, 0);
        ASSERT_EQ(file.GetPosition(), start);
        TakeCalls();
        ASSERT_TRUE(file.Write(data.data(), static_cast<int64_t>(data.size())));
        EXPECT_EQ(data, copy);  // the caller's bytes stay plain
        EXPECT_EQ(file.GetPosition(), start + 600000);
        // Enciphered data is written at once, in chunks keyed by their own positions.
        auto calls = TakeCalls();
        std::vector<std::pair<int64_t, int64_t>> expected = {
            {start, kEioBufferSize}, {start + kEioBufferSize, kEioBufferSize}, {start + 2 * kEioBufferSize, 75712}};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(start + 600000));
        ASSERT_TRUE(file.Close());
    }

    // On disk: each byte enciphered with the key stream at its own position.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> raw(data.size());
    ASSERT_EQ(::pread(fd, raw.data(), raw.size(), start), static_cast<ssize_t>(raw.size()));
    ::close(fd);
    size_t wrong = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        wrong += raw[i] != (data[i] ^ KeyAt(start + static_cast<int64_t>(i)));
    EXPECT_EQ(wrong, 0u);

    eioclass reader;
    ASSERT_TRUE(reader.Open(path.c_str(), "rb", true));
    EXPECT_EQ(reader.GetLength(), start + 600000);
    reader.Seek(start + 1000, 0);
    std::vector<unsigned char> back(5000);
    TakeCalls();
    ASSERT_EQ(reader.Read(back.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));
    EXPECT_EQ(TakeCalls(), (std::vector<std::pair<int64_t, int64_t>>{{start + 1000, 5000}}));
    reader.Seek(-10, 2);
    EXPECT_EQ(reader.GetPosition(), start + 599990);
    ASSERT_EQ(reader.Read(back.data(), 5000), 10);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, data.end() - 10));
    reader.Seek(-600000, 1);
    EXPECT_EQ(reader.GetPosition(), start);
    EXPECT_TRUE(reader.Close());

    TakeCalls();
    // Not stored, or stored while no key is set: the bytes come as they are.
    for (bool stored : {false, true}) {
        g_keySet = !stored;
        eioclass plain;
        ASSERT_TRUE(plain.Open(path.c_str(), "rb", stored));
        EXPECT_FALSE(plain.IsCipherOn());
        plain.Seek(start, 0);
        ASSERT_EQ(plain.Read(back.data(), 100), 100);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 100, raw.begin()));
    }
    EXPECT_TRUE(TakeCalls().empty());
}

// The one large test: a buffered write of 3 GiB through the writer thread with
// its SHA-1 checked by sha1sum, then seeks and reads past 2 GiB.
TEST_F(EioLargeFileTest, ThreeGiBBufferedWriteMatchesSha1sum)
{
    const int64_t total = 3 * kGiB;
    const int piece = 1 << 20;
    std::vector<unsigned char> block = Pattern(piece, 11);
    // Each piece carries its own number, so a piece written twice or dropped shows.
    auto pieceBytes = [&](int64_t index) {
        memcpy(block.data(), &index, sizeof index);
        return block.data();
    };
    std::string path = Path("large.bin");
    // A disk too full for the file fails here, saying so, instead of as a
    // short write somewhere in the middle.
    const uintmax_t available = fs::space(Path("")).available;
    ASSERT_GE(available, static_cast<uintmax_t>(total + kGiB / 2))
        << "the test needs 3.5 GiB free in " << Path("") << ", and " << (available >> 20) << " MiB are";
    auto started = std::chrono::steady_clock::now();
    {
        eioclass file;
        ASSERT_TRUE(file.OpenBuffered(path.c_str(), "wb"));
        file.SetDigest(CRCclass::KindSha1);
        for (int64_t i = 0; i < total / piece; ++i)
            ASSERT_TRUE(file.Write(pieceBytes(i), piece));
        EXPECT_EQ(file.GetPosition(), total);
        ASSERT_TRUE(file.Close());
        char hex[100];
        ASSERT_EQ(file.GetCRCclass()->GetHexDigest(CRCclass::KindSha1, hex, sizeof hex), 40);
        for (char* c = hex; *c; ++c)
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        auto written = std::chrono::steady_clock::now();
        std::printf("3 GiB buffered write with SHA-1: %.1f s\n",
                    std::chrono::duration<double>(written - started).count());

        FILE* tool = popen(("sha1sum " + path).c_str(), "r");
        ASSERT_NE(tool, nullptr);
        char line[200] = {};
        ASSERT_NE(fgets(line, sizeof line, tool), nullptr);
        pclose(tool);
        EXPECT_EQ(std::string(line, 40), std::string(hex));
    }
    ASSERT_EQ(fs::file_size(path), static_cast<uintmax_t>(total));

    eioclass reader;
    ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
    EXPECT_EQ(reader.GetLength(), total);
    for (int64_t at : {2 * kGiB - 4, 2 * kGiB + 12345 * int64_t{piece} / 1000, total - 8}) {
        SCOPED_TRACE(at);
        reader.Seek(at, 0);
        ASSERT_EQ(reader.GetPosition(), at);
        unsigned char got[8];
        ASSERT_EQ(reader.Read(got, 8), 8);
        const unsigned char* expected = pieceBytes(at / piece);
        for (int64_t k = 0; k < 8 && (at + k) / piece == at / piece; ++k)
            EXPECT_EQ(got[k], expected[(at + k) % piece]) << k;
    }
    reader.Seek(-(kGiB + 1), 2);
    EXPECT_EQ(reader.GetPosition(), 2 * kGiB - 1);
    EXPECT_TRUE(reader.Close());
    fs::remove(path);
}

}  // namespace
