// One mark store shared by a scan and its download workers: marks, high-mark
// changes and writes from many threads at once lose nothing.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "storage/tests/MmoTestSupport.h"

using namespace mmo_test;

namespace {

class MmoSharedTest : public MmoFixture
{};

struct SharedCase
{
    const char* name;
    bool rescan;
};

class MmoSharedCases : public MmoSharedTest, public ::testing::WithParamInterface<SharedCase>
{};

constexpr int kWorkers = 8;
constexpr int64_t kFirst = 100000;
constexpr int64_t kCount = 64000;

TEST_P(MmoSharedCases, EightWorkersAndTheScanLoseNoMark)
{
    SetRescan(GetParam().rescan);
    mmoclass store(3, 41, 0);
    store.SetRange(kFirst, kFirst + kCount - 1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            while (!go.load())
                std::this_thread::yield();
            // Neighbouring articles go to different workers, so every word of
            // the bit vector is written by all of them.
            for (int64_t a = kFirst + w; a < kFirst + kCount; a += kWorkers) {
                store.Mark(a);
                store.RaiseHigh(a);
                (void)store.IsMarked(a);
                if (a % 997 == 0)
                    store.LowerHigh(a - 1);
            }
        });
    }
    // The scan thread reads runs and counts and writes the file meanwhile.
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            int64_t first = 0, last = 0;
            (void)store.NextUnmarked(kFirst - 1, &first, &last, 100, 3);
            (void)store.CountUnmarked(kFirst, kFirst + kCount - 1);
            EXPECT_EQ(1, store.mmoWrite(3, 41, 0));
        }
    });
    go.store(true);
    for (std::thread& t : threads)
        t.join();

    if (GetParam().rescan) {
        EXPECT_EQ(0, store.CountUnmarked(kFirst, kFirst + kCount - 1));
        for (int64_t a = kFirst; a < kFirst + kCount; ++a)
            ASSERT_TRUE(store.IsMarked(a)) << a;
    }
    store.RaiseHigh(kFirst + kCount - 1);
    EXPECT_EQ(kFirst + kCount - 1, store.GetHigh());
    ASSERT_EQ(1, store.mmoWrite(3, 41, 0));
    mmoclass again(3, 41, 0);
    ASSERT_EQ(1, again.mmoRead(3, 41, 0));
    EXPECT_EQ(kFirst + kCount - 1, again.GetHigh());
}

INSTANTIATE_TEST_SUITE_P(Modes, MmoSharedCases,
                         ::testing::Values(SharedCase{"HighMarkOnly", false}, SharedCase{"RescanBits", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
