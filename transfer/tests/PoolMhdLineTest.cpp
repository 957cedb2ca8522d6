// The header-line pool: bounded records in use, buffers kept or freed by size,
// attachments freed with the record's release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transfer/MhdLine.h"

namespace {

TEST(PoolMhdLine, ProducerWaitsAtTheBoundUntilTheConsumerReleases)
{
    int base = MhdInUseCount();
    std::vector<MhdLine*> held;
    for (int i = base; i < kMhdMaxInUse; i++)
        held.push_back(MhdGet());
    while (MhdFreeCount() > 0)
        held.push_back(MhdGet());  // use up the free list too
    std::atomic<bool> got{false};
    std::thread producer([&] {
        MhdLine* line = MhdGet();
        got.store(true);
        MhdRelease(line);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(got.load());
    MhdRelease(held.back());
    held.pop_back();
    producer.join();
    EXPECT_TRUE(got.load());
    for (MhdLine* line : held)
        MhdRelease(line);
    EXPECT_EQ(MhdInUseCount(), base);
}

TEST(PoolMhdLine, BuffersGrowForLongLinesAndLargeOnesAreNotKept)
{
    MhdLine* line = MhdGet();
    line->SetLine("short", 5);
    EXPECT_EQ(line->capacity, kMhdMinBuffer + 1);
    EXPECT_STREQ(line->text, "short");
    std::string big(10000, 'b');
    line->SetLine(big.data(), big.size());
    EXPECT_EQ(std::string(line->text, static_cast<size_t>(line->length)), big);
    MhdRelease(line);
    MhdLine* again = MhdGet();
    EXPECT_EQ(again->capacity, 0);  // the 10,000-byte buffer was not kept
    EXPECT_EQ(again->length, 0);
    again->SetLine("x", 1);
    MhdRelease(again);
    MhdLine* reused = MhdGet();
    EXPECT_EQ(reused->capacity, kMhdMinBuffer + 1);  // a small buffer is kept, cleared
    EXPECT_EQ(reused->text[0], '\0');
    MhdRelease(reused);
    MhdFreeAll();
    EXPECT_EQ(MhdFreeCount(), 0);
}

// Counts the live attachments.
class CountedAttachment : public MhdAttachment
{
public:
    CountedAttachment() { ++live; }
    ~CountedAttachment() override { --live; }
    static inline int live = 0;
};

TEST(PoolMhdLine, AnAttachmentGoesWithTheRecordsRelease)
{
    MhdLine* line = MhdGet();
    line->attachment = std::make_unique<CountedAttachment>();
    EXPECT_EQ(CountedAttachment::live, 1);
    MhdRelease(line);
    EXPECT_EQ(CountedAttachment::live, 0);
    MhdLine* reused = MhdGet();
    EXPECT_EQ(reused->attachment, nullptr);
    MhdRelease(reused);
}

}  // namespace
