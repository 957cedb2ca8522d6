/*
 * Checks a pool of fixed-size chunks, MemCache, and the byte stream ChunkChain builds from them. A
 * pool gets its first chunks from AllocMemory, grows by a step when GetChunk finds none free, and
 * returns null once another step is not allowed. A chain must be attached to a pool before it is
 * written; writes append at the end, and Rewind moves only the reading position back to the start.
 * Expected chunk counts follow from each chunk costing its data size plus 4 bytes of the requested
 * memory.
 */
#include "core/MemCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kInitial = 50000000;
constexpr int64_t kMaximum = 500000000;
constexpr int64_t kStep = 40000000;
constexpr int kChunk = 131072;

// Fills n bytes from a generator that depends only on the seed, so a failure repeats exactly and
// different seeds give threads different data. Unsigned arithmetic wraps by definition, and the
// top byte is taken because the low bits of such a generator repeat quickly.
std::vector<char> Pattern(size_t n, unsigned seed)
{
    std::vector<char> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(MemCache, ProgramPoolGrowsElevenTimesThenRefuses)
{
    MemCache cache;
    ASSERT_TRUE(cache.AllocMemory(kInitial, kMaximum, kStep, kChunk));
    // 50,000,000 / (131,072 + 4) is 381.4, rounded down to whole chunks.
    EXPECT_EQ(cache.GetTotalChunks(), 381);
    EXPECT_EQ(cache.GetFreeChunks(), 381);

    std::vector<MemChunk*> taken;
    for (int i = 0; i < 381; ++i)
        taken.push_back(cache.GetChunk());
    EXPECT_EQ(cache.GetFreeChunks(), 0);
    EXPECT_EQ(cache.GetGrowthCount(), 0);

    taken.push_back(cache.GetChunk());
    ASSERT_NE(taken.back(), nullptr);
    // One step adds 40,000,000 / 131,076 = 305 whole chunks.
    EXPECT_EQ(cache.GetTotalChunks(), 381 + 305);
    EXPECT_EQ(cache.GetGrowthCount(), 1);

    for (;;) {
        MemChunk* chunk = cache.GetChunk();
        if (!chunk)
            break;
        taken.push_back(chunk);
    }
    // Eleven steps bring the request to 50,000,000 + 11 * 40,000,000 = 490,000,000; a twelfth
    // would make 530,000,000 and pass the maximum. The chunks come to 381 + 11 * 305 = 3736.
    EXPECT_EQ(cache.GetGrowthCount(), 11);
    EXPECT_EQ(cache.GetTotalChunks(), 3736);
    EXPECT_EQ(cache.GetRequestedBytes(), 490000000);
    EXPECT_EQ(taken.size(), 3736u);
    // Bytes in use count the data part of a chunk without the 4 extra bytes.
    EXPECT_EQ(cache.GetBytesInUse(), int64_t{3736} * kChunk);
    EXPECT_EQ(cache.GetChunk(), nullptr) << "a refused pool stays refused";

    for (MemChunk* chunk : taken)
        cache.FreeChunk(chunk);
    EXPECT_EQ(cache.GetFreeChunks(), 3736);
    EXPECT_EQ(cache.GetBytesInUse(), 0);
    // The peak keeps its value after the chunks have come back.
    EXPECT_EQ(cache.GetPeakBytesInUse(), int64_t{3736} * kChunk);
}

// Limits that are not the program's: each row is (initial, maximum, step, chunk)
// and the chunk counts it must give.
struct PoolCase
{
    const char* name;
    int64_t initial, maximum, step;
    int chunk;
    int firstChunks;  // 0: AllocMemory fails
    int totalChunks;  // after taking everything
};

TEST(MemCache, LimitTable)
{
    const PoolCase cases[] = {
        {"exact multiple", 1028, 0, 0, 1024, 1, 1},
        {"one byte short of a chunk", 1027, 0, 0, 1024, 0, 0},
        {"no growth step", 10 * 1028, 100000, 0, 1024, 10, 10},
        {"maximum below initial is raised", 4 * 1028, 10, 1028, 1024, 4, 4},
        {"growth stops before the maximum", 2 * 68, 2 * 68 + 3 * 68 + 1, 68, 64, 2, 5},
        {"next step would reach the maximum exactly", 2 * 68, 3 * 68, 68, 64, 2, 2},
        {"a step too small for a chunk adds nothing", 2 * 68, 1000, 67, 64, 2, 2},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemCache cache;
        EXPECT_EQ(cache.AllocMemory(c.initial, c.maximum, c.step, c.chunk), c.firstChunks > 0);
        EXPECT_EQ(cache.GetTotalChunks(), c.firstChunks);
        std::vector<MemChunk*> taken;
        // Also runs after a failed AllocMemory, where the first GetChunk must return null.
        while (MemChunk* chunk = cache.GetChunk())
            taken.push_back(chunk);
        EXPECT_EQ(static_cast<int>(taken.size()), c.totalChunks);
        EXPECT_EQ(cache.GetTotalChunks(), c.totalChunks);
        for (MemChunk* chunk : taken)
            cache.FreeChunk(chunk);
    }
}

TEST(MemCache, ChainEdgeCases)
{
    MemCache cache;
    ASSERT_TRUE(cache.AllocMemory(kInitial, kMaximum, kStep, kChunk));
    const std::vector<char> data = Pattern(300000, 1);

    {
        SCOPED_TRACE("a limit of 100 takes 100 of 150 bytes");
        ChunkChain chain;
        // The second argument caps the chain's length in bytes; 0, as used further down, sets no
        // cap.
        chain.Attach(&cache, 100);
        EXPECT_EQ(chain.Write(data.data(), 150), 100);
        EXPECT_EQ(chain.Write(data.data(), 1), 0);
        EXPECT_EQ(chain.GetLength(), 100);
        chain.Rewind();
        std::vector<char> back(150);
        EXPECT_EQ(chain.Read(back.data(), 150), 100);
        EXPECT_EQ(std::vector<char>(back.begin(), back.begin() + 100),
                  std::vector<char>(data.begin(), data.begin() + 100));
    }
    {
        SCOPED_TRACE("one read crosses three chunks; a second read gives 0 until rewound");
        ChunkChain chain;
        chain.Attach(&cache, 0);
        EXPECT_EQ(chain.Write(data.data(), 300000), 300000);
        // 300,000 bytes fill two chunks of 131,072 and part of a third.
        EXPECT_EQ(chain.GetChunkCount(), 3);
        chain.Rewind();
        std::vector<char> back(300000);
        EXPECT_EQ(chain.Read(back.data(), 400000), 300000);
        EXPECT_EQ(back, data);
        EXPECT_EQ(chain.Read(back.data(), 10), 0);
        // The end of the data is reported as -1, which keeps it apart from a zero byte.
        EXPECT_EQ(chain.GetByte(), -1);
        chain.Rewind();
        EXPECT_EQ(chain.Read(back.data(), 10), 10);
    }
    {
        SCOPED_TRACE("Reset gives back every chunk");
        ChunkChain chain;
        chain.Attach(&cache, 0);
        const int64_t before = cache.GetBytesInUse();
        chain.Write(data.data(), 300000);
        EXPECT_EQ(cache.GetBytesInUse(), before + 3 * kChunk);
        chain.Reset();
        EXPECT_EQ(cache.GetBytesInUse(), before);
        EXPECT_EQ(chain.GetLength(), 0);
        EXPECT_EQ(chain.GetLimit(), 0);
        EXPECT_EQ(chain.GetPool(), &cache) << "the pool stays attached";
        EXPECT_EQ(chain.Write(data.data(), 5), 5);
    }
    {
        SCOPED_TRACE("an exhausted pool gives a short count");
        MemCache tiny;
        ASSERT_TRUE(tiny.AllocMemory(2 * (64 + 4), 0, 0, 64));
        ChunkChain chain;
        chain.Attach(&tiny, 0);
        // Two chunks of 64 bytes hold 128. Write returns what fitted, and those bytes stay
        // readable.
        EXPECT_EQ(chain.Write(data.data(), 200), 128);
        chain.Rewind();
        std::vector<char> back(200);
        EXPECT_EQ(chain.Read(back.data(), 200), 128);
        EXPECT_EQ(std::vector<char>(back.begin(), back.begin() + 128),
                  std::vector<char>(data.begin(), data.begin() + 128));
    }
}

TEST(MemCache, ByteAndLineReadsMatchTheWrittenBytes)
{
    MemCache cache;
    ASSERT_TRUE(cache.AllocMemory(40 * (100 + 4), 0, 0, 100));
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)) + "\n";
    text.resize(3000);
    ChunkChain chain;
    chain.Attach(&cache, 0);
    // Many small writes, as a Message appends lines.
    for (size_t at = 0; at < text.size(); at += 7)
        chain.Write(text.data() + at, static_cast<int64_t>(std::min<size_t>(7, text.size() - at)));
    ASSERT_EQ(chain.GetLength(), 3000);

    chain.Rewind();
    std::string bytes;
    for (int c; (c = chain.GetByte()) >= 0;)
        bytes += static_cast<char>(c);
    EXPECT_EQ(bytes, text);

    chain.Rewind();
    std::string lines;
    // Shorter than the longest lines, which have 36 letters and a newline, so some lines need
    // several reads.
    char buffer[16];
    bool found = false;
    for (int64_t n; (n = chain.ReadThrough(buffer, sizeof buffer, '\n', &found)) > 0;) {
        // A read may stop for three reasons: the newline was found, the buffer is full, or the
        // data has ended. The newline itself is part of the bytes returned, or lines could not
        // equal text.
        EXPECT_TRUE(found || n == static_cast<int64_t>(sizeof buffer) || chain.GetPosition() == 3000);
        lines.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(lines, text);
}

TEST(MemCache, WritingAfterARewindContinuesAtTheEnd)
{
    MemCache cache;
    ASSERT_TRUE(cache.AllocMemory(10 * (16 + 4), 0, 0, 16));
    ChunkChain chain;
    chain.Attach(&cache, 0);
    chain.Write("0123456789abcdefXYZ", 19);
    chain.Rewind();
    char head[4];
    ASSERT_EQ(chain.Read(head, 4), 4);
    // The reading position is at 4 here, yet the bytes must land after the 19 already written.
    // They fit in the second chunk, which holds only 3 so far.
    chain.Write("tail", 4);
    chain.Rewind();
    // Zeroed so that the 23 bytes read end in a terminator for the string comparison.
    char all[32] = {};
    EXPECT_EQ(chain.Read(all, sizeof all), 23);
    EXPECT_STREQ(all, "0123456789abcdefXYZtail");
}

TEST(MemCache, ThreadsShareOnePool)
{
    MemCache cache;
    // Each chain needs 20 chunks for 20,000 bytes, so four threads may want 80 while the pool
    // starts with 64. Growth can therefore happen while other threads take and return chunks. The
    // pool may reach 192 chunks, enough for every thread.
    ASSERT_TRUE(cache.AllocMemory(64 * (1024 + 4), 64 * (1024 + 4) * 4, 64 * (1024 + 4), 1024));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<char> data = Pattern(20000, static_cast<unsigned>(t + 10));
            for (int round = 0; round < 200; ++round) {
                // Built anew each round, so its destructor has to return the chunks, also on the
                // early continue.
                ChunkChain chain;
                chain.Attach(&cache, 0);
                if (chain.Write(data.data(), 20000) != 20000) {
                    ++mismatches;
                    continue;
                }
                chain.Rewind();
                std::vector<char> back(20000);
                if (chain.Read(back.data(), 20000) != 20000 || back != data)
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Any chunk a chain failed to return, or a count spoiled by a race, would show here.
    EXPECT_EQ(cache.GetBytesInUse(), 0);
    EXPECT_EQ(cache.GetFreeChunks(), cache.GetTotalChunks());
}

}  // namespace
