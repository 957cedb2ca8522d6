// Binary download from a real news server at 1, 4 and 8 connections: four
// 50 MiB seeded random files and their "par2 create -r5" files, posted as
// yEnc parts of 6,000 lines of 128 bytes ("uuenview -y -6000"), read by the
// raw ARTICLE reader (NntpRawReader.h) over as many parallel sockets, and by
// the program's download when this build has one (RunProgramDownload). After
// a warming pass each connection count runs 3 rounds, raw and program
// alternating; the medians are reported: MB/s (the set's article bytes over
// wall seconds), CPU seconds per MB (getrusage, user + system), peak RSS.
//
// The data set is made once and kept outside the checkout on a disk file
// system (BenchDataInn.h): the originals and their par2 files, a list of the
// Message-IDs of every part, and INN's spool holding the articles.
//
// --short (or VANTLE_BENCH_SHORT=1): two 1 MiB files, one round; no figure
// is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDataInn.h"
#include "bench/DownloadBenchWorld.h"
#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "core/Paths.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "requests/MultipartRequest.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

constexpr const char* kGroup = "vantle.bench.download";
constexpr int kLinesPerPart = 6000;
int g_files = 4;
size_t g_fileBytes = 50u << 20;
int g_rounds = 3;

// One posted file of the data set.
struct PostedFile
{
    std::string name;                     // as posted
    std::string path;                     // the original
    std::string sha1;                     // of the original, hex as sha1sum prints it
    std::vector<std::string> messageIds;  // [i] is part i + 1
};

struct DataSet
{
    int port = 0;
    std::string group = kGroup;
    std::vector<PostedFile> files;
    std::vector<std::string> messageIds;  // every part of every file
    int64_t articleBytes = 0;             // the replies' data of all ARTICLE commands
    int64_t decodedBytes = 0;             // the originals' sizes
};

DataSet g_data;
double g_buildSeconds = 0;
bool g_reused = false;

// One timed download of the whole set.
struct DownloadRun
{
    double seconds = 0;
    double cpuSeconds = 0;
};

std::unique_ptr<DownloadBenchWorld> g_world;
int g_round = 0;

// The SHA-1 of the file of that name under folder as sha1sum prints it, or
// "" when there is none.
std::string Sha1Of(const std::string& folder, const std::string& name)
{
    FILE* pipe =
        popen(("find '" + folder + "' -type f -name '" + name + "' -exec sha1sum {} + 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return "";
    char text[64] = {};
    const size_t n = fread(text, 1, 40, pipe);
    pclose(pipe);
    return n == 40 ? std::string(text, 40) : "";
}

// What the list shows after its grouping over every record of the group's
// base: one stored head per multipart file, and the records of files posted
// in one article.
struct Grouped
{
    std::vector<int32_t> heads;
    std::vector<int32_t> singles;
};

Grouped GroupIntoHeads(igclass* group, MsgBase* base)
{
    std::vector<int32_t> records;
    MbHold hold(base, "bench", false, kMbPriority);
    base->Rewind();
    int32_t address = 0;
    while (base->ReadNext(&address))
        records.push_back(address);
    hold.Release();
    auto list = std::make_unique<MdList>(group);
    std::vector<Md*> mds;
    for (int32_t r : records) {
        Md* md = MdGet(list.get());
        if (md->Load(base, r, group) == 1)
            mds.push_back(md);
        else
            MdRelease(md);
    }
    std::vector<int> results(mds.size());
    list->AddManyToList(mds.data(), mds.size(), results.data());
    for (size_t i = 0; i < mds.size(); ++i) {
        if (results[i] != kMdListed)
            MdRelease(mds[i]);
    }
    list->ProcessPendingParts(nullptr);
    list.reset();
    Grouped grouped;
    hold.Retake();
    base->Rewind();
    while (base->ReadNext(&address)) {
        const uint32_t flags = base->GetFlags();
        if ((flags & kMsgMultipartHead) != 0)
            grouped.heads.push_back(address);
        else if ((flags & kMbUnlinkedPart) == 0)
            grouped.singles.push_back(address);
    }
    hold.Release();
    return grouped;
}

// The program's download of every file of the set over that many connections
// to the server: the headers come untimed into a fresh kind-8 group and are
// grouped into heads; the clock runs from queueing the posts
// (BuildMultipartRequest, QueueMultipartRequests) to the last decoded file
// closed (every multipart request settled), the files' SHA-1s checked after
// the clock stops. False when a file is missing or differs.
bool RunProgramDownload(const DataSet& data, int connections, DownloadRun* run)
{
    if (!g_world)
        return false;
    sib* server = g_world->server;
    server->maxOnline = connections;
    server->maxTotal = connections + 1;
    Oig* context = g_world->NewGroup(std::string(kGroup) + ".round" + std::to_string(++g_round));
    if (context == nullptr)
        return false;
    igclass* group = context->GetGroup();
    context->QueueHeaderDownload(1000000, false, false, false, false);
    if (!DownloadBenchWorld::WaitIdle(600) || !WaitHeadersIdle(context->GetId(), nullptr) ||
        context->base->CountRecords() != static_cast<int64_t>(data.messageIds.size())) {
        fprintf(stderr, "the program's header download stored %lld of %zu headers\n",
                static_cast<long long>(context->base->CountRecords()), data.messageIds.size());
        return false;
    }
    const Grouped grouped = GroupIntoHeads(group, context->base);
    if (grouped.heads.size() + grouped.singles.size() != data.files.size()) {
        fprintf(stderr, "the grouping made %zu heads and %zu singles for %zu files\n", grouped.heads.size(),
                grouped.singles.size(), data.files.size());
        return false;
    }
    const int before = CountMultipartRequests();
    const double cpu = rawnntp::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    MultipartRequest* list = nullptr;
    MbHold hold(context->base, "bench", false, kMbPriority);
    for (int32_t head : grouped.heads) {
        if (context->base->ReadRecord(head))
            BuildMultipartRequest(group, context, head, nullptr, context->base->GetFlags(), 0, &list);
    }
    // Files of one article go as single messages, as the group queues them.
    for (int32_t single : grouped.singles) {
        if (!context->base->ReadRecord(single))
            continue;
        char subject[kMbSubjectSize];
        context->base->GetSubject(subject, sizeof subject);
        const uint32_t flags = context->base->GetFlags() | kMsgQueued;
        context->base->SetFlags(flags, true);
        QueueMessageMrb(context, group, group->serverId, nullptr, single, subject, flags, context->base->GetDate(),
                        context->base->GetLines(), nullptr, 2, 0, 0, 0);
    }
    hold.Release();
    QueueMultipartRequests(context, list);
    bool settled = false;
    const auto limit = start + std::chrono::seconds(1800);
    while (std::chrono::steady_clock::now() < limit) {
        if (CountMultipartRequests() <= before && DownloadBenchWorld::WaitIdle(0)) {
            settled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run->seconds = SecondsSince(start);
    run->cpuSeconds = rawnntp::CpuSeconds() - cpu;
    if (!settled) {
        fprintf(stderr, "the program's download did not settle\n");
        return false;
    }
    char folder[kPathSize] = {};
    group->GetFilesFolder(folder, -1);
    bool same = true;
    for (const PostedFile& file : data.files) {
        const std::string sum = Sha1Of(folder, file.name);
        if (sum != file.sha1) {
            fprintf(stderr, "%s/%s: SHA-1 %s, the original's %s\n", folder, file.name.c_str(),
                    sum.empty() ? "(none)" : sum.c_str(), file.sha1.c_str());
            same = false;
        }
    }
    // The decoded files go before the next round.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return same;
}

bool RunRawDownload(const DataSet& data, int connections, DownloadRun* run, int64_t* bytes)
{
    const double cpu = rawnntp::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    *bytes = rawnntp::RawFetchParallel(data.port, data.messageIds, connections);
    run->seconds = SecondsSince(start);
    run->cpuSeconds = rawnntp::CpuSeconds() - cpu;
    return *bytes > 0;
}

std::string MessageId(const std::string& name, size_t part)
{
    return "<e2e-" + name + "-" + std::to_string(part) + "@vantle.bench>";
}

std::vector<std::string> ListFolder(BenchDataInn* inn, const std::string& folder, const std::string& pattern)
{
    const std::string list = inn->DataFolder() + "/ls.txt";
    std::vector<std::string> names;
    if (!inn->Shell("cd '" + folder + "' && ls " + pattern + " >'" + list + "'"))
        return names;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line))
        names.push_back(line);
    return names;
}

// Writes the originals and their par2 files, posts them through the capture
// script and nntp-post.pl, and writes the list "name TAB part TAB Message-ID".
bool BuildDataSet(BenchDataInn* inn)
{
    if (!inn->Make() || !inn->AddGroup(kGroup) || !inn->GiveToNews() || !inn->Start())
        return false;
    const std::string files = inn->DataFolder() + "/files";
    const std::string capture = inn->DataFolder() + "/capture";
    if (!inn->Shell("mkdir -p '" + files + "' '" + capture + "'"))
        return false;
    for (int i = 1; i <= g_files; ++i) {
        std::mt19937_64 rng(static_cast<uint64_t>(1000 + i));
        std::string bytes(g_fileBytes, '\0');
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            const uint64_t value = rng();
            std::memcpy(&bytes[at], &value, 8);
        }
        const std::string name = "film" + std::to_string(i) + ".bin";
        std::ofstream(files + "/" + name, std::ios::binary) << bytes;
        if (!inn->Shell("cd '" + files + "' && par2 create -q -r5 film" + std::to_string(i) + ".par2 " + name))
            return false;
    }
    const std::string script = capture + "/inews.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "n=$(cat \"$CAPTURE_INTO/next\" 2>/dev/null || echo 0)\n"
                             "echo $((n + 1)) >\"$CAPTURE_INTO/next\"\n"
                             "cat >\"$CAPTURE_INTO/$(printf %05d \"$n\").art\"\n";
    if (!inn->Shell("chmod 755 '" + script + "'"))
        return false;
    std::string posts;
    std::string listing;
    for (const std::string& name : ListFolder(inn, files, "*.bin *.par2")) {
        const std::string into = capture + "/" + name;
        if (!inn->Shell("mkdir -p '" + into + "' && cd '" + files + "' && CAPTURE_INTO='" + into + "' INEWS='" +
                        script + "' uuenview -y -" + std::to_string(kLinesPerPart) + " -p " + kGroup +
                        " -f 'Bench <bench@vantle.invalid>' -s 'Download bench' " + name))
            return false;
        std::vector<std::string> articles = ListFolder(inn, into, "*.art");
        if (articles.empty())
            return false;
        for (size_t part = 1; part <= articles.size(); ++part) {
            posts += into + "/" + articles[part - 1] + "\t" + MessageId(name, part) + "\n";
            listing += name + "\t" + std::to_string(part) + "\t" + MessageId(name, part) + "\n";
        }
    }
    std::ofstream(inn->DataFolder() + "/posts.list") << posts;
    const std::string post = "perl '" + SourceDir() + "/tools/testpeers/nntp-post.pl' --files " +
                             std::to_string(inn->Port()) + " '' '' '" + inn->DataFolder() + "/posts.list'";
    if (!inn->Shell(post) || !inn->Shell("cd '" + files + "' && sha1sum * >'" + inn->DataFolder() + "/sha1.txt'"))
        return false;
    std::ofstream(inn->DataFolder() + "/parts.txt") << listing;
    // The articles are in the spool now.
    return inn->Shell("rm -rf '" + capture + "'") && inn->MarkReady();
}

bool LoadDataSet(BenchDataInn* inn)
{
    g_data.port = inn->Port();
    std::ifstream sums(inn->DataFolder() + "/sha1.txt");
    std::string line;
    std::vector<std::pair<std::string, std::string>> sha1s;
    while (std::getline(sums, line)) {
        size_t space = line.find("  ");
        if (space != std::string::npos)
            sha1s.emplace_back(line.substr(space + 2), line.substr(0, space));
    }
    std::ifstream parts(inn->DataFolder() + "/parts.txt");
    while (std::getline(parts, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string part;
        std::string id;
        if (!std::getline(fields, name, '\t') || !std::getline(fields, part, '\t') || !std::getline(fields, id))
            return false;
        if (g_data.files.empty() || g_data.files.back().name != name) {
            PostedFile file;
            file.name = name;
            file.path = inn->DataFolder() + "/files/" + name;
            for (const auto& [sumName, sum] : sha1s) {
                if (sumName == name)
                    file.sha1 = sum;
            }
            g_data.files.push_back(file);
        }
        g_data.files.back().messageIds.push_back(id);
        g_data.messageIds.push_back(id);
    }
    for (const PostedFile& file : g_data.files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file.path, error);
        if (!error)
            g_data.decodedBytes += static_cast<int64_t>(size);
    }
    return !g_data.messageIds.empty();
}

void BM_DownloadE2e(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    std::vector<double> rawRate;
    std::vector<double> rawCpu;
    std::vector<double> ownRate;
    std::vector<double> ownCpu;
    std::vector<double> ownDecoded;
    const double mb = static_cast<double>(g_data.articleBytes) / 1e6;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            DownloadRun raw;
            int64_t bytes = 0;
            if (!RunRawDownload(g_data, connections, &raw, &bytes) || bytes != g_data.articleBytes) {
                state.SkipWithError("the raw reader did not get every article");
                return;
            }
            rawRate.push_back(mb / raw.seconds);
            rawCpu.push_back(raw.cpuSeconds / mb);
            DownloadRun own;
            if (RunProgramDownload(g_data, connections, &own)) {
                ownRate.push_back(mb / own.seconds);
                ownDecoded.push_back(static_cast<double>(g_data.decodedBytes) / 1e6 / own.seconds);
                ownCpu.push_back(own.cpuSeconds / mb);
            }
        }
    }
    state.counters["set_MB"] = mb;
    state.counters["raw_MBps"] = Median(rawRate);
    state.counters["raw_cpu_s_per_MB"] = Median(rawCpu);
    if (!ownRate.empty()) {
        state.counters["MBps"] = Median(ownRate);
        state.counters["cpu_s_per_MB"] = Median(ownCpu);
        state.counters["decoded_MBps"] = Median(ownDecoded);
        state.counters["ratio"] = Median(ownRate) / Median(rawRate);
    }
    state.counters["peak_rss_MiB"] = rawnntp::PeakRssMiB();
    state.counters["data_set_s"] = g_buildSeconds;
    state.counters["data_set_reused"] = g_reused ? 1 : 0;
}
BENCHMARK(BM_DownloadE2e)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = TakeShortFlag(&argc, argv);
    if (shortRun) {
        g_files = 2;
        g_fileBytes = 1u << 20;
        g_rounds = 1;
    }
    BenchDataInn inn(shortRun ? "download_e2e-short" : "download_e2e",
                     "download_e2e 1: " + std::to_string(g_files) + " files of " + std::to_string(g_fileBytes) +
                         " bytes, par2 -r5, uuenview -y -" + std::to_string(kLinesPerPart) + "\n");
    if (!shortRun && inn.OnMemoryFileSystem()) {
        fprintf(stderr, "%s is on a memory file system; set VANTLE_BENCH_DATA to a folder on disk\n",
                inn.Folder().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    g_reused = inn.Ready();
    if (g_reused ? !inn.Start() : !BuildDataSet(&inn)) {
        fprintf(stderr, "could not make or start the data set in %s\n", inn.Folder().c_str());
        return 1;
    }
    if (!LoadDataSet(&inn)) {
        fprintf(stderr, "the data set in %s lists no parts\n", inn.Folder().c_str());
        return 1;
    }
    g_buildSeconds = SecondsSince(start);
    fprintf(stderr, "data set %s in %.1f s: %zu articles in %s\n", g_reused ? "reused" : "made", g_buildSeconds,
            g_data.messageIds.size(), inn.Folder().c_str());
    // The warming pass: the spool into the page cache, and the set's size.
    g_data.articleBytes = rawnntp::RawFetchParallel(g_data.port, g_data.messageIds, 4);
    if (g_data.articleBytes <= 0) {
        fprintf(stderr, "the raw reader could not fetch the data set\n");
        return 1;
    }
    g_world = std::make_unique<DownloadBenchWorld>(g_data.port, kGroup);
    if (!g_world->Ok()) {
        fprintf(stderr, "no temporary folder for the program's data\n");
        return 1;
    }
    InstallGroupDownloads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopCombineThread();
    g_world.reset();
    return 0;
}
