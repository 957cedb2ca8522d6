/*
 * Checks thread ids, nice values and names against what the kernel reports. The priority and name
 * tests run each case on a short-lived thread of its own, which is joined before its results are
 * read, and then check that the starting thread is unchanged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "platform/Threads.h"

namespace {

int NiceOfThread(uint32_t id)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(id));
}

TEST(Threads, IdsAreNonZeroAndDifferBetweenThreads)
{
    uint32_t mine = GetCurrentThreadIdValue();
    uint32_t other = 0;
    // The starting thread is still alive while the other runs, so the kernel cannot give both the
    // same id.
    std::thread([&] { other = GetCurrentThreadIdValue(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, GetCurrentThreadIdValue());
}

TEST(Threads, LowerPrioritiesRaiseTheNiceValueOfTheCallingThreadOnly)
{
    struct Case
    {
        ThreadPriority priority;
        int niceAbove;  // above the nice value of the thread that started it
    };
    const Case cases[] = {
        {ThreadPriority::Lowest, 10},
        {ThreadPriority::BelowNormal, 5},
        {ThreadPriority::Normal, 0},
        {ThreadPriority::AboveNormal, 0},
    };
    uint32_t main = GetCurrentThreadIdValue();
    int mainNice = NiceOfThread(main);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.niceAbove);
        bool accepted = false;
        // No nice value is as low as -100, so a value that was never read cannot pass.
        int nice = -100;
        // A new thread starts with the nice value of its creator. Reusing one thread would need
        // its nice value lowered between cases, which takes privileges.
        std::thread([&] {
            accepted = SetCurrentThreadPriority(c.priority);
            nice = NiceOfThread(GetCurrentThreadIdValue());
        }).join();
        EXPECT_TRUE(accepted);
        // 19 is the highest nice value: with the starting thread at 12, Lowest gives 19 and not
        // 22, while BelowNormal gives 17.
        EXPECT_EQ(nice, mainNice + c.niceAbove > 19 ? 19 : mainNice + c.niceAbove);
        EXPECT_EQ(NiceOfThread(main), mainNice);
    }
}

TEST(Threads, NamesAreSetOnTheCallingThreadAndCutToTheKernelsLimit)
{
    struct Case
    {
        const char* given;
        const char* seen;
    };
    const Case cases[] = {
        {"Short", "Short"},
        {"FifteenCharsXYZ", "FifteenCharsXYZ"},
        {"SixteenCharsWXYZ", "SixteenCharsWXY"},
        {"A name far longer than the limit", "A name far long"},
        {"", ""},
    };
    const std::string mainName = GetCurrentThreadName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        bool accepted = false;
        // An empty name is one of the expected results, so the start value must differ from it.
        std::string seen = "unread";
        std::string inProc;
        std::thread([&] {
            accepted = SetCurrentThreadName(c.given);
            seen = GetCurrentThreadName();
            // What a debugger or ps reads: the kernel's record of the thread.
            std::ifstream comm("/proc/self/task/" + std::to_string(GetCurrentThreadIdValue()) + "/comm");
            std::getline(comm, inProc);
        }).join();
        EXPECT_TRUE(accepted);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(inProc, c.seen);
        EXPECT_EQ(GetCurrentThreadName(), mainName);
    }
}

}  // namespace
