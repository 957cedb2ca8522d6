// Reads of a walk in file order: whatever the file held at the read, after
// writes over the window, appends still gathered in memory, a cut and growth.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage/VTFile.h"

namespace {

std::string Pattern(int bytes, char seed)
{
    std::string text(static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>(seed + i % 23);
    return text;
}

class VTFileReadAhead : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_path = ::testing::TempDir() + "vtfile_readahead_" + std::to_string(getpid()) + ".dat";
        ASSERT_TRUE(m_file.Open(m_path.c_str(), true, false));
    }
    void TearDown() override
    {
        m_file.Close();
        unlink(m_path.c_str());
    }

    // What a read-ahead of bytes at offset answers (the bytes it got).
    std::string ReadAhead(int64_t offset, int bytes, int window = 4096)
    {
        std::vector<char> buffer(static_cast<size_t>(bytes), '#');
        const int got = m_file.ReadAhead(offset, buffer.data(), bytes, window);
        return std::string(buffer.data(), static_cast<size_t>(got < 0 ? 0 : got));
    }

    std::string m_path;
    VTFile m_file;
};

TEST_F(VTFileReadAhead, AnswersWhatTheFileHoldsNow)
{
    const std::string first = Pattern(10000, 'a');
    ASSERT_TRUE(m_file.Write(0, first.data(), int(first.size())));
    ASSERT_TRUE(m_file.Flush());
    // A walk starts: its window covers the front of the file.
    EXPECT_EQ(ReadAhead(0, 100), first.substr(0, 100));
    EXPECT_EQ(ReadAhead(100, 100), first.substr(100, 100));

    struct Step
    {
        const char* what;
        int64_t writeAt;  // -1: no write
        std::string written;
        int64_t cutTo;  // -1: no cut
        int64_t readAt;
        int readBytes;
    };
    const std::string inWindow = Pattern(50, 'A');
    const std::string appended = Pattern(3000, 'k');
    const std::string grown = Pattern(20000, 'p');
    const Step steps[] = {
        {"write inside the window", 150, inWindow, -1, 120, 200},
        {"append still gathered", 10000, appended, -1, 9990, 1000},
        {"read past the end is short", -1, "", -1, 12900, 500},
        {"cut shorter", -1, "", 5000, 4900, 300},
        {"read after the cut end", -1, "", -1, 6000, 10},
        {"grown past the first map", 5000, grown, -1, 20000, 4000},
    };
    std::string expected = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.writeAt >= 0) {
            ASSERT_TRUE(m_file.Write(step.writeAt, step.written.data(), int(step.written.size())));
            if (expected.size() < step.writeAt + step.written.size())
                expected.resize(step.writeAt + step.written.size());
            expected.replace(static_cast<size_t>(step.writeAt), step.written.size(), step.written);
        }
        if (step.cutTo >= 0) {
            ASSERT_TRUE(m_file.SetLength(step.cutTo));
            expected.resize(static_cast<size_t>(step.cutTo));
        }
        const std::string want = step.readAt < int64_t(expected.size())
                                     ? expected.substr(static_cast<size_t>(step.readAt), step.readBytes)
                                     : std::string();
        EXPECT_EQ(ReadAhead(step.readAt, step.readBytes), want);
        // A plain read agrees.
        std::vector<char> plain(static_cast<size_t>(step.readBytes));
        const int got = m_file.Read(step.readAt, plain.data(), step.readBytes);
        EXPECT_EQ(std::string(plain.data(), static_cast<size_t>(got < 0 ? 0 : got)), want);
    }
}

// Each read answers the file before a write over it or after it, never a mix.
TEST_F(VTFileReadAhead, ReadBesideWritesSeesWholeWrites)
{
    constexpr int kBytes = 64 * 1024;
    constexpr int kWrites = 200;
    ASSERT_TRUE(m_file.Write(0, std::string(kBytes, char(0)).data(), kBytes));
    std::atomic<bool> done{false};
    bool written = true;
    std::thread writer([&] {
        for (int g = 1; g <= kWrites && written; ++g) {
            const std::string bytes(kBytes, static_cast<char>(g));
            written = m_file.Write(0, bytes.data(), kBytes);
        }
        done = true;
    });
    int mixed = 0;
    int last = 0;
    for (int64_t offset = 0; !done || last < kWrites; offset = (offset + 200) % (kBytes - 64)) {
        if (done && !written)
            break;
        unsigned char read[64];
        if (m_file.ReadAhead(offset, read, 64, 4096) != 64) {
            ++mixed;
            break;
        }
        for (unsigned char c : read)
            mixed += c != read[0];
        last = read[0];
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
