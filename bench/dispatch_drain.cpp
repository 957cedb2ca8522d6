// 100,000 part blocks of one multipart post drain through the dispatcher
// against a fake server: each block is queued as the multipart code queues
// it (DispatcherQueueMrb: serial, master list, server assignment, pending
// list by priority), the passes (DispatchStep) choose the block and the
// server through a world of one server with 8 connections, and the fake
// server's stand-in fetch ends each started block (off the pending and master
// lists, freed) once the connections are all busy, as finished sessions do.
// The dispatcher's own thread is held, so the passes run here, with no thread
// or socket.
//
// The reference: the same number of blocks of the same size allocated, put
// through a plain queue and ended 8 at a time by the same stand-in fetch, in
// the same process. Reported: the drain's seconds (the blocks queued and
// drained) and its ratio to the reference.
//
// --short (or VANTLE_BENCH_SHORT=1): 5,000 blocks; no figure is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/BenchDataInn.h"
#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "core/ProgramFlags.h"
#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "transfer/sib.h"

namespace {

int g_blocks = 100000;
int g_rounds = 3;
constexpr int kConnections = 8;

// One server, id 0, with kConnections connections; the ones in use are the
// blocks the fake server works on.
class FakeServerWorld : public DispatchWorld
{
public:
    bool GetServer(int id, DispatchServer* out) override
    {
        if (id != 0)
            return false;
        out->id = 0;
        out->connectionsInUse = static_cast<int>(working.size());
        out->effectiveLimit = kConnections;
        out->onlineInUse = static_cast<int>(working.size());
        out->onlineLimit = kConnections;
        return true;
    }
    DispatchFocus GetFocus() override { return {}; }
    bool OldestFirst() override { return false; }
    bool PreferShownGroup() override { return true; }
    bool IsPaused() override { return false; }
    bool IsRebuilding(IgBase*) override { return false; }

    std::vector<mrb*> working;
    uint64_t fetched = 0;
};

// The fake server's answer to one article: a stand-in for the fetch.
uint64_t FakeFetch(int32_t record, int32_t part)
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t v : {static_cast<uint64_t>(record), static_cast<uint64_t>(part)}) {
        h ^= v;
        h *= 1099511628211ull;
    }
    return h;
}

void StartOnFakeServer(mrb* block, int serverId, void* user)
{
    (void)serverId;
    auto* world = static_cast<FakeServerWorld*>(user);
    block->inProgress.store(1);
    world->working.push_back(block);
}

// The sessions' ends: each working block fetched, off the lists and freed
// (request lock held).
void EndWorking(FakeServerWorld* world)
{
    for (mrb* block : world->working) {
        world->fetched += FakeFetch(block->record, block->partIndex);
        RemovePending(block);
        MasterDelink(block, false);
        FreeMrb(block);
    }
    world->working.clear();
}

struct DrainRun
{
    double seconds = 0;
    int drained = 0;
};

bool RunDrain(igclass* group, Oig* context, DrainRun* run)
{
    FakeServerWorld world;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= g_blocks; ++n) {
        mrb* block = AllocateMrb();
        block->context = context;
        block->group = group;
        block->record = n * 16;
        block->rowRecord = 16;
        block->partIndex = n;
        block->priority = 2;
        block->sizeEstimate = 768000;
        DispatcherQueueMrb(block);
    }
    int drained = 0;
    MrbHold requestHold("bench");
    for (;;) {
        while (world.working.size() < kConnections && DispatchStep(world, StartOnFakeServer, &world)) {
        }
        if (world.working.empty())
            break;
        drained += static_cast<int>(world.working.size());
        EndWorking(&world);
    }
    const int left = GetMasterCount();
    requestHold.Release();
    run->seconds = SecondsSince(start);
    run->drained = drained;
    benchmark::DoNotOptimize(world.fetched);
    return drained == g_blocks && left == 0;
}

// The same blocks through a plain queue, ended kConnections at a time.
double RunReference()
{
    const auto start = std::chrono::steady_clock::now();
    std::deque<mrb*> queue;
    for (int n = 1; n <= g_blocks; ++n) {
        mrb* block = new mrb;
        block->record = n * 16;
        block->partIndex = n;
        block->priority = 2;
        queue.push_back(block);
    }
    uint64_t fetched = 0;
    while (!queue.empty()) {
        for (int i = 0; i < kConnections && !queue.empty(); ++i) {
            mrb* block = queue.front();
            queue.pop_front();
            fetched += FakeFetch(block->record, block->partIndex);
            delete block;
        }
    }
    benchmark::DoNotOptimize(fetched);
    return SecondsSince(start);
}

void BM_DispatchDrain(benchmark::State& state)
{
    FreeSibList();
    sib* server = new sib();
    server->id = 0;
    server->Append();
    SetCurrentSib(server);
    igclass group(0);
    group.kind = kIgSubscribed;
    group.serverId = 0;
    Oig* context = new Oig();
    context->group = &group;
    InstallDispatcher();
    // The dispatcher thread starts with the first block but runs no pass: the
    // passes are this benchmark's.
    SetDispatchPause(true);
    std::vector<double> drain;
    std::vector<double> reference;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            DrainRun run;
            if (!RunDrain(&group, context, &run)) {
                state.SkipWithError("not every block drained");
                break;
            }
            drain.push_back(run.seconds);
            reference.push_back(RunReference());
        }
    }
    SetDispatchPause(false);
    (void)KillDispatcher(10000);
    InstallRequestDispatch(nullptr);
    Oig::Destroy(context);
    FreeSibList();
    state.counters["blocks"] = g_blocks;
    state.counters["drain_s"] = Median(drain);
    state.counters["reference_s"] = Median(reference);
    state.counters["ratio"] = Median(reference) > 0 ? Median(drain) / Median(reference) : 0;
    state.counters["peak_rss_MiB"] = rawnntp::PeakRssMiB();
}
BENCHMARK(BM_DispatchDrain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (TakeShortFlag(&argc, argv)) {
        g_blocks = 5000;
        g_rounds = 1;
    }
    g_Stopping.store(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
