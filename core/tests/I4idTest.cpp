#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/i4id.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

std::atomic<double> g_now{0};
double FakeNow() { return g_now.load(); }

using Bytes = std::vector<uint8_t>;

Bytes Counters(std::initializer_list<int32_t> values)
{
    Bytes bytes;
    for (int32_t value : values)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b)));
    return bytes;
}

class IdCounters : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        UseDataFolder();
        g_now = DateTimeToSeconds(2009, 1, 5, 14, 3, 11);
        SetUtcClockSource(&FakeNow);
        g_StartupFailed = false;
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
    }

    void TearDown() override
    {
        g_StartupFailed = false;
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    std::string IdFile() const { return m_folder + "/IdNums.dat"; }

    Bytes ReadIdFile() const
    {
        std::ifstream in(IdFile(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void WriteIdFile(const Bytes& bytes) const
    {
        std::ofstream out(IdFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    bool LogHas(const std::string& text) const
    {
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char entry[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, entry, sizeof entry, &error);
            if (std::strstr(entry, text.c_str()))
                return true;
        }
        return false;
    }

    std::unique_ptr<evlclass> m_log;
};

TEST_F(IdCounters, MissingFileReadsOneAndUrgentCountersReachTheDiskAtOnce)
{
    i4id ids;
    ASSERT_TRUE(ids.open());
    // A new file exists but stays empty until the first change.
    ASSERT_TRUE(fs::exists(IdFile()));
    EXPECT_TRUE(ReadIdFile().empty());
    for (int i = 0; i < i4id::kCounters; ++i)
        EXPECT_EQ(ids.lastvalue(i), 1) << i;

    EXPECT_EQ(ids.assign(0), 2);
    EXPECT_EQ(ReadIdFile(), Counters({2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ids.assign(1), 2);
    EXPECT_EQ(ReadIdFile(), Counters({2, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    ids.Set(0, 41);
    EXPECT_EQ(ReadIdFile(), Counters({41, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    ids.Reset(1);
    EXPECT_EQ(ReadIdFile(), Counters({41, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ids.assigntheninc(1), 0);
    EXPECT_EQ(ReadIdFile(), Counters({41, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // The other counters wait for the flush thread or close.
    EXPECT_EQ(ids.assign(2), 2);
    EXPECT_EQ(ReadIdFile(), Counters({41, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    ids.close();
    EXPECT_EQ(ReadIdFile(), Counters({41, 1, 2, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(IdCounters, FilesOfAnyLengthAreReadAndTheirTailKept)
{
    const Bytes ten = Counters({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    Bytes longer = ten;
    for (char c : std::string("TAIL"))
        longer.push_back(static_cast<uint8_t>(c));
    const struct
    {
        const char* name;
        Bytes file;
        std::vector<int32_t> counters;  // as read
        Bytes afterClose;               // after assign(3) and close
    } cases[] = {
        {"empty", {}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, Counters({1, 1, 1, 2, 1, 1, 1, 1, 1, 1})},
        {"8 bytes", Counters({5, 9}), {5, 9, 1, 1, 1, 1, 1, 1, 1, 1}, Counters({5, 9, 1, 2, 1, 1, 1, 1, 1, 1})},
        {"6 bytes: the half counter is not read",
         {7, 0, 0, 0, 0xFF, 0xFF},
         {7, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         Counters({7, 1, 1, 2, 1, 1, 1, 1, 1, 1})},
        {"little-endian and signed",
         Counters({0x01020304, -1, INT32_MIN, INT32_MAX}),
         {0x01020304, -1, INT32_MIN, INT32_MAX, 1, 1, 1, 1, 1, 1},
         Counters({0x01020304, -1, INT32_MIN, INT32_MIN, 1, 1, 1, 1, 1, 1})},  // counter 3 wraps
        {"ten counters and a tail",
         longer,
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         [&] {
             Bytes expected = Counters({10, 11, 12, 14, 14, 15, 16, 17, 18, 19});
             for (char c : std::string("TAIL"))
                 expected.push_back(static_cast<uint8_t>(c));
             return expected;
         }()},
    };
    for (const auto& c : cases) {
        WriteIdFile(c.file);
        i4id ids;
        ASSERT_TRUE(ids.open()) << c.name;
        for (int i = 0; i < i4id::kCounters; ++i)
            EXPECT_EQ(ids.lastvalue(i), c.counters[static_cast<size_t>(i)]) << c.name << ", counter " << i;
        ids.assign(3);
        ids.close();
        EXPECT_EQ(ReadIdFile(), c.afterClose) << c.name;
    }
}

TEST_F(IdCounters, EveryCounterSurvivesClose)
{
    {
        i4id ids;
        ASSERT_TRUE(ids.open());
        for (int i = 0; i < i4id::kCounters; ++i)
            for (int n = 0; n < i; ++n)
                ids.assign(i);
        EXPECT_EQ(ids.assigntheninc(4), 5);
        EXPECT_EQ(ids.lastvalue(4), 6);
        ids.close();
    }
    i4id ids;
    ASSERT_TRUE(ids.open());
    for (int i = 0; i < i4id::kCounters; ++i)
        EXPECT_EQ(ids.lastvalue(i), i == 4 ? 6 : 1 + i) << i;
    EXPECT_EQ(ids.assign(9), 11);
}

TEST_F(IdCounters, AssignThenIncAndIndexesOutsideTheRange)
{
    WriteIdFile(Counters({1, 1, 1, 1, 7}));
    i4id ids;
    ASSERT_TRUE(ids.open());
    EXPECT_EQ(ids.assigntheninc(4), 7);
    EXPECT_EQ(ids.lastvalue(4), 8);
    for (int bad : {-1, 10, 1000}) {
        EXPECT_EQ(ids.assign(bad), 0) << bad;
        EXPECT_EQ(ids.assigntheninc(bad), 0) << bad;
        EXPECT_EQ(ids.lastvalue(bad), 0) << bad;
        ids.Set(bad, 5);
        ids.Reset(bad);
    }
    // A counter at the top wraps as the 32-bit value in the file does.
    ids.Set(5, INT32_MAX);
    EXPECT_EQ(ids.assign(5), INT32_MIN);
    ids.close();
    EXPECT_EQ(ReadIdFile(), Counters({1, 1, 1, 1, 8, INT32_MIN, 1, 1, 1, 1}));
}

TEST_F(IdCounters, ThreadsNeverGetTheSameNumber)
{
    i4id ids;
    ASSERT_TRUE(ids.open());
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Counter 2 hands out with assign, counter 3 with assigntheninc (a counter
    // is used one way or the other, never both).
    std::vector<std::vector<int32_t>> got(2 * kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) {
                got[static_cast<size_t>(t)].push_back(ids.assign(2));
                got[static_cast<size_t>(kThreads + t)].push_back(ids.assigntheninc(3));
            }
            for (int n = 0; n < 20; ++n)
                ids.assign(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int counter = 0; counter < 2; ++counter) {
        std::set<int32_t> all;
        for (int t = 0; t < kThreads; ++t) {
            const auto& values = got[static_cast<size_t>(counter * kThreads + t)];
            all.insert(values.begin(), values.end());
        }
        EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "counter " << 2 + counter;
    }
    EXPECT_EQ(ids.lastvalue(2), 1 + kThreads * kEach);
    EXPECT_EQ(ids.lastvalue(3), 1 + kThreads * kEach);
    EXPECT_EQ(ids.lastvalue(1), 1 + kThreads * 20);
    EXPECT_EQ(ReadIdFile()[4], static_cast<uint8_t>(1 + kThreads * 20));
}

// Waits up to two seconds for the file to hold counter 2 at value.
bool WaitForCounter2(const std::string& path, int32_t value)
{
    for (int n = 0; n < 200; ++n) {
        std::ifstream in(path, std::ios::binary);
        Bytes bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() >= 12 && bytes[8] == static_cast<uint8_t>(value))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(IdCounters, FlushThreadWritesThirtySecondsAfterTheLastWrite)
{
    {
        // Nothing written yet in this run: the first tick writes.
        i4id ids;
        ids.SetFlushInterval(5);
        ASSERT_TRUE(ids.open());
        ids.assign(2);
        EXPECT_TRUE(WaitForCounter2(IdFile(), 2));
        ids.close();
    }
    i4id ids;
    ids.SetFlushInterval(5);
    ASSERT_TRUE(ids.open());
    const double start = g_now.load();
    ids.assign(0);  // written now
    ids.assign(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadIdFile()[8], 2) << "written before 30 s passed";
    g_now = start + 29.9;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadIdFile()[8], 2) << "written before 30 s passed";
    g_now = start + 30;
    EXPECT_TRUE(WaitForCounter2(IdFile(), 3));
    ids.close();
}

TEST_F(IdCounters, StartupFailureWritesNothing)
{
    g_StartupFailed = true;
    {
        i4id ids;
        EXPECT_FALSE(ids.open());
        EXPECT_FALSE(fs::exists(IdFile()));
        EXPECT_EQ(ids.assign(0), 0);
        EXPECT_EQ(ids.assigntheninc(2), 0);
        EXPECT_EQ(ids.lastvalue(0), 0);
    }
    g_StartupFailed = false;
    WriteIdFile(Counters({4, 4}));
    i4id ids;
    ASSERT_TRUE(ids.open());
    ids.assign(2);
    // Start-up fails after the counters were opened: close leaves the file alone.
    g_StartupFailed = true;
    ids.Set(0, 99);
    EXPECT_FALSE(ids.Flush(true));
    ids.close();
    EXPECT_EQ(ReadIdFile(), Counters({4, 4}));
    g_StartupFailed = false;
    EXPECT_EQ(ids.lastvalue(0), 4);
}

TEST_F(IdCounters, OpenFailsWhenTheFileCannotBeOpenedOrCreated)
{
    fs::create_directory(m_folder + "/taken");
    fs::create_directory(m_folder + "/taken/IdNums.dat");
    const std::string missing = m_folder + "/no/such/folder";
    const std::string taken = m_folder + "/taken";
    const std::string tooLong(5000, 'x');
    for (const std::string& folder : {missing, taken, std::string(), "/" + tooLong}) {
        SetDataFolder(folder.c_str());
        i4id ids;
        EXPECT_FALSE(ids.open()) << folder.substr(0, 80);
        ids.close();
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(LogHas("Unable to open the id counter file"));
}

// Runs body in a child process and returns its exit status (-1 when it was killed).
template <typename Body>
int RunChild(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        int code = 1;
        body(&code);
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IdCounters, KilledRightAfterAssignTheRestartHandsOutLargerIds)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child reports each pair only after both calls returned, then dies
    // without any chance to write: what it reported must be on disk.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        i4id ids;
        if (!ids.open())
            _exit(2);
        for (int n = 0; n < 3; ++n) {
            int32_t pair[2] = {ids.assign(0), ids.assign(1)};
            if (write(fds[1], pair, sizeof pair) != sizeof pair)
                _exit(3);
        }
        raise(SIGKILL);
        _exit(4);
    }
    ::close(fds[1]);
    int32_t highest[2] = {0, 0};
    int32_t pair[2];
    int pairs = 0;
    while (read(fds[0], pair, sizeof pair) == sizeof pair) {
        highest[0] = std::max(highest[0], pair[0]);
        highest[1] = std::max(highest[1], pair[1]);
        ++pairs;
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(pairs, 3);

    i4id ids;
    ASSERT_TRUE(ids.open());
    EXPECT_EQ(ids.lastvalue(0), highest[0]);
    EXPECT_EQ(ids.lastvalue(1), highest[1]);
    EXPECT_GT(ids.assign(0), highest[0]);
    EXPECT_GT(ids.assign(1), highest[1]);
}

TEST_F(IdCounters, KilledAtAnyMomentTheRestartHandsOutLargerIds)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        i4id ids;
        if (!ids.open())
            _exit(2);
        for (;;) {
            int32_t pair[2] = {ids.assign(0), ids.assigntheninc(1)};
            if (write(fds[1], pair, sizeof pair) != sizeof pair)
                _exit(3);
        }
    }
    ::close(fds[1]);
    int32_t highest[2] = {0, 0};
    int32_t pair[2];
    for (int n = 0; n < 200 && read(fds[0], pair, sizeof pair) == sizeof pair; ++n) {
        highest[0] = std::max(highest[0], pair[0]);
        highest[1] = std::max(highest[1], pair[1]);
    }
    kill(child, SIGKILL);
    // Pairs written between the last read and the kill count too.
    while (read(fds[0], pair, sizeof pair) == sizeof pair) {
        highest[0] = std::max(highest[0], pair[0]);
        highest[1] = std::max(highest[1], pair[1]);
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(highest[0], 200);

    i4id ids;
    ASSERT_TRUE(ids.open());
    EXPECT_GT(ids.assign(0), highest[0]);
    EXPECT_GT(ids.assigntheninc(1), highest[1]);
}

TEST_F(IdCounters, FailedWriteIsLoggedOnceAndStaysDirty)
{
    // In a child, a file-size limit of 8 bytes makes the 40-byte write fail
    // (SIGXFSZ ignored, so the write reports EFBIG instead of ending the process).
    int status = RunChild([&](int* code) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit original;
        getrlimit(RLIMIT_FSIZE, &original);
        struct rlimit small = original;
        small.rlim_cur = 8;
        i4id ids;
        if (!ids.open())
            return void(*code = 2);
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            return void(*code = 3);
        // The numbers are still handed out; only the write failed.
        if (ids.assign(0) != 2 || ids.assign(0) != 3 || ids.Flush(true))
            return void(*code = 4);
        int notes = 0;
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char entry[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, entry, sizeof entry, &error);
            if (std::strstr(entry, "Unable to write the id counter file") && error)
                ++notes;
        }
        if (notes != 1)
            return void(*code = 5);
        setrlimit(RLIMIT_FSIZE, &original);
        // Still dirty: the next flush writes what was lost.
        if (!ids.Flush(true))
            return void(*code = 6);
        ids.close();
        *code = 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadIdFile(), Counters({3, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
