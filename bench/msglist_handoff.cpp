// The hand-off queue against a plain bounded queue in the same run.
//
// Four producers and one consumer pass 2,000,000 header-only messages, then
// 200,000 full articles (--short: 100,000 and 10,000) through MsgList with the
// program's limits (20 full articles, 25,000 messages), and the same numbers
// through the reference: a std::deque under one std::mutex with two
// std::condition_variable (room and added) and the same two limits, a producer
// notifying the consumer after each append and the consumer notifying every
// producer after each take. With one consumer against four producers both
// queues run full, so the header phase works at the total limit and the
// full-article phase at the limit of 20, where every take wakes producers.
//
// The Message objects are the program's; each producer recycles its own set
// through a ring the consumer fills, identically for both queues, so the pool
// is not timed. Each phase and queue runs five times interleaved; printed
// are the best times as messages per second, the ratio of the reference's
// time to MsgList's (1.0 = as fast; the aim is 0.8 or more) and the median of
// the ratios of runs made side by side.
//
//   msglist_handoff [--short] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/Message.h"
#include "transfer/MsgList.h"

namespace {

constexpr int kProducers = 4;
constexpr int kRuns = 5;
// Messages each producer owns: more than the queue can hold, so its ring
// never runs dry.
constexpr int kOwned = kMsgListTotalLimit + 1024;
constexpr int kRingSize = 32768;  // a power of two above kOwned
static_assert(kRingSize > kOwned);

int64_t g_headers = 2000000;
int64_t g_fulls = 200000;

// The messages a producer may send: filled by the consumer, emptied by the
// producer (one of each).
class Ring
{
public:
    void Push(Message* m)
    {
        const uint32_t tail = m_tail.load(std::memory_order_relaxed);
        m_slots[tail & (kRingSize - 1)] = m;
        m_tail.store(tail + 1, std::memory_order_release);
    }
    Message* Pop()
    {
        const uint32_t head = m_head.load(std::memory_order_relaxed);
        while (m_tail.load(std::memory_order_acquire) == head)
            std::this_thread::yield();
        Message* m = m_slots[head & (kRingSize - 1)];
        m_head.store(head + 1, std::memory_order_release);
        return m;
    }

private:
    Message* m_slots[kRingSize] = {};
    alignas(64) std::atomic<uint32_t> m_head{0};
    alignas(64) std::atomic<uint32_t> m_tail{0};
};

std::vector<std::unique_ptr<Ring>> g_rings;

void MakeMessages()
{
    for (int p = 0; p < kProducers; ++p) {
        g_rings.push_back(std::make_unique<Ring>());
        for (int i = 0; i < kOwned; ++i) {
            Message* m = MessageGet(0);
            m->SetArticleNumber(p);  // whose ring it goes back to
            g_rings.back()->Push(m);
        }
    }
}

void FreeMessages()
{
    for (auto& ring : g_rings)
        for (int i = 0; i < kOwned; ++i)
            MessageRelease(ring->Pop());
    g_rings.clear();
}

// The reference queue: the textbook bounded queue with MsgList's two limits.
class ReferenceQueue
{
public:
    void AddMessage(Message* m)
    {
        const bool full = !m->IsHeaderOnly();
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_room.wait(hold, [&] {
                return static_cast<int>(m_queue.size()) < kMsgListTotalLimit &&
                       (!full || m_full < kMsgListFullArticleLimit);
            });
            m_queue.push_back(m);
            if (full)
                ++m_full;
        }
        m_added.notify_one();
    }
    Message* GetMessage()
    {
        Message* m = nullptr;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_added.wait(hold, [&] { return !m_queue.empty(); });
            m = m_queue.front();
            m_queue.pop_front();
            if (!m->IsHeaderOnly())
                --m_full;
        }
        m_room.notify_all();
        return m;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_added;
    std::deque<Message*> m_queue;
    int m_full = 0;
};

// One phase: count messages of one kind from four producers to one consumer.
// The seconds it took.
template <typename Queue>
double RunPhase(Queue& queue, int64_t count, bool headerOnly)
{
    const int64_t each = count / kProducers;
    const int64_t total = each * kProducers;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p, each, headerOnly] {
            Ring& ring = *g_rings[static_cast<size_t>(p)];
            for (int64_t i = 0; i < each; ++i) {
                Message* m = ring.Pop();
                m->SetHeaderOnly(headerOnly);
                queue.AddMessage(m);
            }
        });
    }
    for (int64_t i = 0; i < total; ++i) {
        Message* m = queue.GetMessage();
        g_rings[static_cast<size_t>(m->GetArticleNumber())]->Push(m);
    }
    for (std::thread& producer : producers)
        producer.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Pair
{
    const char* name;
    bool headerOnly;
    int64_t* count;
    double ours = 0;  // best seconds
    double raw = 0;
    std::vector<double> oursRuns;  // every run's seconds, in order
    std::vector<double> rawRuns;
};
Pair g_pairs[] = {{"header-only", true, &g_headers, 0, 0, {}, {}}, {"full articles", false, &g_fulls, 0, 0, {}, {}}};

void Keep(double* best, double seconds)
{
    // The best of the runs: the machine's other work only ever adds time.
    if (*best == 0 || seconds < *best)
        *best = seconds;
}

void BM_MsgList(benchmark::State& state, Pair* pair)
{
    for (auto _ : state) {
        MsgList queue(kMsgListFullArticleLimit, kMsgListTotalLimit);
        const double seconds = RunPhase(queue, *pair->count, pair->headerOnly);
        state.SetIterationTime(seconds);
        Keep(&pair->ours, seconds);
        pair->oursRuns.push_back(seconds);
        if (queue.PeakCount() > kMsgListTotalLimit || queue.PeakFullCount() > kMsgListFullArticleLimit)
            state.SkipWithError("a limit was passed");
    }
    state.SetItemsProcessed(state.iterations() * *pair->count);
}

void BM_Reference(benchmark::State& state, Pair* pair)
{
    for (auto _ : state) {
        ReferenceQueue queue;
        const double seconds = RunPhase(queue, *pair->count, pair->headerOnly);
        state.SetIterationTime(seconds);
        Keep(&pair->raw, seconds);
        pair->rawRuns.push_back(seconds);
    }
    state.SetItemsProcessed(state.iterations() * *pair->count);
}

// The median of the ratios of runs side by side in time: on a machine busy
// with other work it moves less than the ratio of the best times.
double MedianPairedRatio(const Pair& pair)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < pair.oursRuns.size() && i < pair.rawRuns.size(); ++i)
        if (pair.oursRuns[i] > 0)
            ratios.push_back(pair.rawRuns[i] / pair.oursRuns[i]);
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    const size_t mid = ratios.size() / 2;
    return ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Google Benchmark keeps pointers into the argument list.
    static std::vector<char*> args;
    bool shortRun = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
        else
            args.push_back(argv[i]);
    }
    if (shortRun) {
        g_headers = 100000;
        g_fulls = 10000;
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    // Interleaved, so that a slow moment of the machine falls on both.
    for (int run = 0; run < kRuns; ++run) {
        for (Pair& pair : g_pairs) {
            const std::string suffix = std::string(pair.headerOnly ? "headers" : "full") + "/" + std::to_string(run);
            benchmark::RegisterBenchmark(("MsgList/" + suffix).c_str(), BM_MsgList, &pair)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("reference/" + suffix).c_str(), BM_Reference, &pair)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    MakeMessages();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("%d producers, 1 consumer, %u cores; limits %d full articles, %d messages\n", kProducers,
                std::thread::hardware_concurrency(), kMsgListFullArticleLimit, kMsgListTotalLimit);
    for (const Pair& pair : g_pairs) {
        if (pair.ours <= 0 || pair.raw <= 0)
            continue;
        const double count = static_cast<double>(*pair.count);
        const double ratio = pair.raw / pair.ours;
        std::printf("%-14s %9lld messages: MsgList %10.0f/s, reference %10.0f/s, ratio %.2f%s; "
                    "median of paired runs %.2f\n",
                    pair.name, static_cast<long long>(*pair.count), count / pair.ours, count / pair.raw, ratio,
                    ratio < 0.8 ? " (below 0.8)" : "", MedianPairedRatio(pair));
    }
    benchmark::Shutdown();
    FreeMessages();
    return 0;
}
