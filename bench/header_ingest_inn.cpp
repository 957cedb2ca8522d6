// Header download from a real news server: a group of 500,000 binary-post
// articles on a private INN, read by a raw XOVER reader on a bare socket (the
// reference: headers/s, CPU seconds, peak RSS) and by the program's header
// download when this build has one (RunProgramIngest), in alternating rounds
// after a warming pass; the medians of 3 rounds and their ratio are reported.
//
// The data set is made once and kept outside the checkout (BenchDataInn.h):
// the articles are written straight into INN's tradspool tree with the group's
// numbers in the active file, and the overview is rebuilt by
// "makehistory -O -x -F" (in one batch) while innd is stopped. Later runs only start innd.
//
// --short (or VANTLE_BENCH_SHORT=1): a group of 5,000 articles, one round; no
// figure is checked.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDataInn.h"
#include "bench/DownloadBenchWorld.h"
#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "core/TaskStatus.h"
#include "storage/MsgBase.h"

namespace {

constexpr const char* kGroup = "vantle.bench.headers";
int64_t g_articles = 500000;
int g_rounds = 3;
BenchDataInn* g_inn = nullptr;
double g_buildSeconds = 0;
bool g_reused = false;
std::unique_ptr<DownloadBenchWorld> g_world;

// One timed read of the group's headers.
struct IngestRun
{
    int64_t headers = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

// The program's header download over the whole group on the server at port:
// timed from queueing the header request to FinishHeaders with every header
// stored and flushed. A fresh group (kind 8, its base in a temporary data
// folder on disk) takes each round. False when not every header was stored.
bool RunProgramIngest(int port, const std::string& group, int64_t articles, IngestRun* run)
{
    static int round = 0;
    if (!g_world) {
        g_world = std::make_unique<DownloadBenchWorld>(port, group);
        if (!g_world->Ok()) {
            fprintf(stderr, "no temporary folder for the program's data\n");
            return false;
        }
    }
    Oig* context = g_world->NewGroup(group + ".round" + std::to_string(++round));
    if (context == nullptr)
        return false;
    const double cpu = rawnntp::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    context->QueueHeaderDownload(static_cast<int>(articles), false, false, false, false);
    // The block is gone once its session queued the batch's end marker; the
    // header thread then stores what is left and runs FinishHeaders.
    const bool ended = DownloadBenchWorld::WaitIdle(600) && WaitHeadersIdle(context->GetId(), nullptr);
    run->seconds = SecondsSince(start);
    run->cpuSeconds = rawnntp::CpuSeconds() - cpu;
    run->headers = context->base != nullptr ? context->base->CountRecords() : 0;
    if (!ended || run->headers != articles) {
        char text[kTaskTextSize] = {};
        if (context->GetStatus() != nullptr)
            context->GetStatus()->GetText(text, sizeof text);
        fprintf(stderr, "the program stored %lld of %lld headers: %s\n", static_cast<long long>(run->headers),
                static_cast<long long>(articles), text);
        return false;
    }
    return true;
}

bool RunRawIngest(int port, IngestRun* run)
{
    const double cpu = rawnntp::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    run->headers = rawnntp::RawXover(port, kGroup, "1-" + std::to_string(g_articles), &bytes);
    run->seconds = SecondsSince(start);
    run->cpuSeconds = rawnntp::CpuSeconds() - cpu;
    return run->headers == g_articles;
}

// One article as tradspool keeps it with wireformat on: CR LF line ends, the
// end line included. Headers as a binary poster writes them: one of 400
// files of 1,250 yEnc parts each.
std::string Article(int64_t number)
{
    const int64_t file = (number - 1) / 1250 + 1;
    const int64_t part = (number - 1) % 1250 + 1;
    char text[1024];
    const int length = snprintf(
        text, sizeof text,
        "Path: vantle.bench!not-for-mail\r\n"
        "From: Poster %lld <poster%lld@bench.invalid>\r\n"
        "Newsgroups: %s\r\n"
        "Subject: [%lld/400] - \"holiday.film.%04lld.part%03lld.rar\" yEnc (%lld/1250)\r\n"
        "Date: Mon, 14 Dec 2026 %02lld:%02lld:%02lld +0000\r\n"
        "Message-ID: <part%lldof1250.%lld.%lld@bench.invalid>\r\n"
        "Lines: 6002\r\n"
        "Xref: vantle.test %s:%lld\r\n"
        "\r\n"
        "=ybegin part=%lld total=1250 line=128 size=958464000 name=holiday.film.%04lld.part%03lld.rar\r\n"
        "=yend size=768000 part=%lld pcrc32=%08llx\r\n"
        ".\r\n",
        static_cast<long long>(file % 37), static_cast<long long>(file % 37), kGroup, static_cast<long long>(file),
        static_cast<long long>(file), static_cast<long long>(part % 100), static_cast<long long>(part),
        static_cast<long long>((number / 3600) % 24), static_cast<long long>((number / 60) % 60),
        static_cast<long long>(number % 60), static_cast<long long>(part), static_cast<long long>(file),
        static_cast<long long>(number), kGroup, static_cast<long long>(number), static_cast<long long>(part),
        static_cast<long long>(file), static_cast<long long>(part % 100), static_cast<long long>(part),
        static_cast<unsigned long long>(number * 2654435761u & 0xffffffffu));
    return std::string(text, static_cast<size_t>(length));
}

bool BuildDataSet(BenchDataInn* inn)
{
    if (!inn->Make())
        return false;
    return inn->FillNewsgroup(kGroup, g_articles, Article);
}

void BM_HeaderIngest(benchmark::State& state)
{
    const int port = g_inn->Port();
    std::vector<double> rawRate;
    std::vector<double> rawCpu;
    std::vector<double> ownRate;
    std::vector<double> ownCpu;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            IngestRun raw;
            if (!RunRawIngest(port, &raw)) {
                state.SkipWithError("the raw XOVER reader did not get every header");
                return;
            }
            rawRate.push_back(static_cast<double>(raw.headers) / raw.seconds);
            rawCpu.push_back(raw.cpuSeconds);
            IngestRun own;
            if (RunProgramIngest(port, kGroup, g_articles, &own)) {
                ownRate.push_back(static_cast<double>(own.headers) / own.seconds);
                ownCpu.push_back(own.cpuSeconds);
            }
        }
    }
    state.counters["headers"] = static_cast<double>(g_articles);
    state.counters["raw_headers_per_s"] = Median(rawRate);
    state.counters["raw_cpu_s"] = Median(rawCpu);
    if (!ownRate.empty()) {
        state.counters["headers_per_s"] = Median(ownRate);
        state.counters["cpu_s"] = Median(ownCpu);
        state.counters["ratio"] = Median(ownRate) / Median(rawRate);
    }
    state.counters["peak_rss_MiB"] = rawnntp::PeakRssMiB();
    state.counters["data_set_s"] = g_buildSeconds;
    state.counters["data_set_reused"] = g_reused ? 1 : 0;
}
BENCHMARK(BM_HeaderIngest)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = TakeShortFlag(&argc, argv);
    if (shortRun) {
        g_articles = 5000;
        g_rounds = 1;
    }
    BenchDataInn inn(shortRun ? "header_ingest_inn-short" : "header_ingest_inn",
                     "header_ingest_inn 1: " + std::to_string(g_articles) + " articles in " + kGroup + "\n");
    g_inn = &inn;
    if (!inn.Prepare(BuildDataSet, &g_reused, &g_buildSeconds))
        return 1;
    // The warming pass: the overview into the page cache, and a check that the
    // server lists every header.
    IngestRun warm;
    if (!RunRawIngest(inn.Port(), &warm)) {
        fprintf(stderr, "the server listed %lld of the %lld headers\n", static_cast<long long>(warm.headers),
                static_cast<long long>(g_articles));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return 0;
}
