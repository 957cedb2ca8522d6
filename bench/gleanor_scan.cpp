// The scanner on a large newsgroup of a real news server: StartGleanorDownloads
// over a group of 500,000 binary-post articles (200 senders) on a private INN,
// where one interest group's subject expression accepts 0.1 % of the lines,
// beside a reference in the same run that reads the same range with the raw
// XOVER reader, screens each line with ScreenOverview on one thread and then
// fetches the accepted articles on that one connection.
//
// The scanner is timed from the call of StartGleanorDownloads to its return:
// the date search of a first scan, the XOVER batches, the screening, the
// downloads on the scanning connection and its workers, and the hand-off of
// each article to a MsgList with the program's limits, from which a consumer
// thread takes them. Each round scans a newsgroup id of its own, so each is a
// first scan of the group. The clock the scanner reads runs at real speed from
// two days after the group's articles were posted.
//
// After a warming pass (the overview into the page cache), the raw XOVER
// reader (count of lines only), the reference and the scanner run in
// alternating rounds; the medians of 3 rounds are reported: the raw XOVER
// rate, lines/s of both, their ratio, messages/s handed over and the core
// count. Targets: at least 100,000 lines/s and at least 0.8 times the
// reference, printed as met or not (timing never fails the run). Each round also shows the CPU seconds of the thread
// that read the lines, and the reference's reading and screening apart from its fetches (its rate is printed too). A
// round that accepts, fetches or hands over another count than the group's accepted articles fails the run.
//
// The data set is made once and kept outside the checkout (BenchDataInn.h):
// the articles are written straight into INN's tradspool tree and the
// overview is rebuilt by "makehistory -O -x -F" while innd is stopped.
//
// --short (or VANTLE_BENCH_SHORT=1): 20,000 articles (20 accepted), one round,
// for CI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDataInn.h"
#include "bench/BenchHome.h"
#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/ParseOverviewField.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/BlockDb.h"
#include "interest/DupDb.h"
#include "interest/GroupLists.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "storage/Message.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

constexpr const char* kGroup = "vantle.bench.gleanor";
constexpr int kServerId = 1;
constexpr int kSenders = 200;
constexpr int kPartsPerFile = 80;
// Every kNeedleEvery-th article (at kNeedleAt) is a part of the one file the
// interest group wants; its subject alone holds kNeedleWord.
constexpr int64_t kNeedleEvery = 1000;
constexpr int64_t kNeedleAt = 500;
constexpr const char* kNeedleWord = "aurora";
// The wanted parts carry bodies of this many 128-character lines (a common
// part of about 384,000 bytes); the others two lines.
constexpr int kNeedleLines = 3000;
// The articles were posted from this Unix time on, ten a second.
constexpr int64_t kPostedFrom = 1796083200;  // 1 December 2026 00:00:00 UTC
// The first newsgroup id of the rounds' scans; each scan takes the next one.
constexpr int kFirstNewsgroup = 100;
constexpr int kNewsgroups = 100;

int64_t g_articles = 500000;
int g_rounds = 3;
BenchDataInn* g_inn = nullptr;
double g_buildSeconds = 0;
bool g_reused = false;

int64_t Needles() { return g_articles / kNeedleEvery; }

// ---- The data set ----------------------------------------------------------------------

const char* const kWords[] = {"holiday", "summer", "beach",  "mountain", "city",   "night",  "concert", "garden",
                              "family",  "travel", "sunset", "river",    "island", "winter", "harbour", "meadow"};
constexpr int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

bool IsNeedle(int64_t number) { return number % kNeedleEvery == kNeedleAt; }

// One article as tradspool keeps it with wireformat on: CR LF line ends, the
// end line included. A binary poster's headers; the wanted file's parts are
// scattered through the group between the parts of the others.
std::string Article(int64_t number)
{
    const int64_t file = (number - 1) / kPartsPerFile;
    const int sender = static_cast<int>(file % kSenders);
    char subject[200];
    int64_t part = (number - 1) % kPartsPerFile + 1;
    if (IsNeedle(number)) {
        part = number / kNeedleEvery + 1;
        snprintf(subject, sizeof subject, "%s.borealis.part%03lld.rar (%lld/%lld) yEnc", kNeedleWord,
                 static_cast<long long>(part), static_cast<long long>(part), static_cast<long long>(Needles()));
    } else {
        snprintf(subject, sizeof subject, "%s.%s.%04lld.part%03lld.rar (%lld/%d) yEnc", kWords[file % kWordCount],
                 kWords[(file / kWordCount) % kWordCount], static_cast<long long>(file % 10000),
                 static_cast<long long>(part), static_cast<long long>(part), kPartsPerFile);
    }
    const time_t posted = static_cast<time_t>(kPostedFrom + number / 10);
    tm when{};
    gmtime_r(&posted, &when);
    char date[64];
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &when);
    std::string body;
    int lines = 2;
    if (IsNeedle(number)) {
        lines = kNeedleLines;
        std::string line(128, 'x');
        for (int i = 0; i < kNeedleLines; ++i) {
            for (size_t k = 0; k < line.size(); ++k)
                line[k] = static_cast<char>('A' + (number + i * 7 + static_cast<int64_t>(k)) % 26);
            if (i % 9 == 4)
                line[0] = '.';  // dot lines travel stuffed
            body += line[0] == '.' ? "." + line : line;
            body += "\r\n";
        }
    } else {
        char text[200];
        snprintf(text, sizeof text,
                 "=ybegin part=%lld total=%d line=128 size=61440000 name=%s\r\n=yend size=768000\r\n",
                 static_cast<long long>(part), kPartsPerFile, kWords[file % kWordCount]);
        body = text;
    }
    char head[1024];
    const int length = snprintf(head, sizeof head,
                                "Path: vantle.bench!not-for-mail\r\n"
                                "From: Poster %d <poster%d@bench.invalid>\r\n"
                                "Newsgroups: %s\r\n"
                                "Subject: %s\r\n"
                                "Date: %s\r\n"
                                "Message-ID: <gleanor.%lld@bench.invalid>\r\n"
                                "Lines: %d\r\n"
                                "Xref: vantle.test %s:%lld\r\n"
                                "\r\n",
                                sender, sender, kGroup, subject, date, static_cast<long long>(number), lines, kGroup,
                                static_cast<long long>(number));
    return std::string(head, static_cast<size_t>(length)) + body + ".\r\n";
}

bool BuildDataSet(BenchDataInn* inn)
{
    if (!inn->Make())
        return false;
    // nnrpd lists an overview line only after finding its article in the spool
    // (one file look-up a line); a server whose overview is trusted reads the
    // overview alone, and the client, not the server, is what is timed here.
    if (!inn->Shell("sed -i 's/^nnrpdcheckart:.*/nnrpdcheckart: false/' '" + inn->InnConf() + "'"))
        return false;
    return inn->FillNewsgroup(kGroup, g_articles, Article);
}

// ---- The program's state -----------------------------------------------------------------

// The scanner's clock: real speed, from two days after the first article.
std::chrono::steady_clock::time_point g_clockStart;
double BenchUtcNow()
{
    return UnixEpochSeconds + static_cast<double>(kPostedFrom + 2 * 86400) +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - g_clockStart).count();
}

// The scanner's checks as the program answers them (ShellTransferHooks), for
// the newsgroup the bench scans.
class BenchScanHooks : public TransferHooks
{
public:
    bool ScanServerMayContinue(const sib* server) override
    {
        return MayScanContinue(const_cast<sib*>(server), newsgroup.load(std::memory_order_relaxed), nullptr);
    }
    std::atomic<int> newsgroup{kFirstNewsgroup};
};

// A temporary home and data folder, the settings, the databases screening
// reads (made empty), the interest group, one server record for the port.
class ScanWorld
{
public:
    explicit ScanWorld(int port)
    {
        // The scanner's dates are UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        m_folder = MakeBenchHome("scan");
        if (m_folder.empty())
            return;
        cfg.showGroupInStatus = 1;
        cfg.gleanorDuplicateChecks = 1;
        cfg.duplicateMessageExclusion = 1;
        cfg.multipartReconstruction = 1;
        g_clockStart = std::chrono::steady_clock::now();
        SetUtcClockSource(BenchUtcNow);
        if (!undupmsg::Create() || !undup::Create() || !BlockDb::Create()) {
            fprintf(stderr, "the duplicate and blocking databases could not be made\n");
            return;
        }
        igDeleteAll();
        g_i4id.Set(0, 1000);
        g_i4id.Set(1, 100);
        auto group = std::make_unique<igclass>(0);
        group->kind = kIgInterest;
        group->enabled = 1;
        group->headersOnly = 0;
        group->includeText = kNeedleWord;
        group->syntax = 0;
        group->scope = 1;
        for (int n = 0; n < kNewsgroups; ++n)
            group->newsgroupSet.SetGrow(kFirstNewsgroup + n, 1000);
        group->CompileFilters();
        igInsert(std::move(group));
        BuildScannedNewsgroupSet();
        SetGleanorMode(1);
        InstallTransferHooks(&m_hooks);
        server = AddBenchServer(port, kServerId);
        server->maxGleanor = 3;
        server->maxTotal = 4;
        m_ok = true;
    }
    ~ScanWorld()
    {
        if (m_folder.empty())
            return;
        SetGleanorMode(0);
        FreeAllSessions();
        igDeleteAll();
        FreeSibList();
        InstallTransferHooks(nullptr);
        SetUtcClockSource(nullptr);
        undupmsg::Close();
        undup::Close();
        BlockDb::Close();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    ScanWorld(const ScanWorld&) = delete;
    ScanWorld& operator=(const ScanWorld&) = delete;

    bool Ok() const { return m_ok; }
    void ScanNewsgroup(int id) { m_hooks.newsgroup.store(id); }

    sib* server = nullptr;

private:
    std::string m_folder;
    bool m_ok = false;
    BenchScanHooks m_hooks;
};

std::unique_ptr<ScanWorld> g_world;
int g_nextNewsgroup = kFirstNewsgroup;

// ---- The runs ----------------------------------------------------------------------------

struct ScanRun
{
    int64_t lines = 0;     // overview lines read
    int64_t accepted = 0;  // lines screening accepted
    int64_t messages = 0;  // articles fetched (and, for the scanner, handed over)
    double seconds = 0;
    double listSeconds = 0;  // the reference: reading and screening the lines, before the fetches
    double cpuSeconds = 0;   // CPU time of the thread that read the lines
};

// CPU seconds of the calling thread so far.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The raw XOVER reader: the count of lines only.
bool RunRawXover(int port, ScanRun* run)
{
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    run->lines = rawnntp::RawXover(port, kGroup, "1-" + std::to_string(g_articles), &bytes);
    run->seconds = SecondsSince(start);
    return run->lines == g_articles;
}

// The header Message a line is screened as: its overview fields, article
// number and server id, and the header lines Subject, From, Message-ID and
// References.
Message* LineMessage(const char* line, int64_t article, int newsgroup)
{
    Message* message = MessageGet(newsgroup);
    message->SetFlags(1);
    message->SetArticleNumber(article);
    message->SetTag21(kServerId);
    message->SetFromOverview(line);
    static const std::pair<const char*, int> kFields[] = {
        {"Subject: ", 1}, {"From: ", 2}, {"Message-ID: ", 4}, {"References: ", 5}};
    char field[1024];
    std::string header;
    for (const auto& [name, index] : kFields) {
        ParseOverviewField(line, field, sizeof field, index);
        header += name;
        header += field;
        header += "\r\n";
    }
    header += "\r\n";
    message->AppendString(header.c_str());
    message->SetHeaderOnly(true);
    message->EndWrite();
    return message;
}

// The reference: GROUP and XOVER of the whole range on a bare socket, each
// line screened as it comes on this thread, then ARTICLE for each accepted
// article on the same connection (reading to the end line only).
bool RunReference(int port, int newsgroup, ScanRun* run)
{
    const double cpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    rawnntp::RawStream stream;
    std::string pending;
    std::string status;
    if (!rawnntp::OpenRaw(&stream, port) || !rawnntp::RawGreet(&stream, &pending)) {
        stream.Close();
        return false;
    }
    stream.Write(std::string("GROUP ") + kGroup + "\r\n");
    if (!rawnntp::RawStatus(&stream, &pending, &status) || status.compare(0, 3, "211") != 0) {
        stream.Close();
        return false;
    }
    stream.Write("XOVER 1-" + std::to_string(g_articles) + "\r\n");
    if (!rawnntp::RawStatus(&stream, &pending, &status) || status.compare(0, 3, "224") != 0) {
        stream.Close();
        return false;
    }
    std::vector<int64_t> accepted;
    std::vector<char> buffer(256 * 1024);
    std::string data = pending;
    pending.clear();
    size_t at = 0;
    bool ended = false;
    while (!ended) {
        size_t end;
        while ((end = data.find("\r\n", at)) != std::string::npos) {
            const char* line = data.data() + at;
            const size_t length = end - at;
            data[end] = '\0';
            at = end + 2;
            if (length == 1 && line[0] == '.') {
                ended = true;
                break;
            }
            if (line[0] == '.')
                ++line;
            ++run->lines;
            const int64_t article = strtoll(line, nullptr, 10);
            Message* message = LineMessage(line, article, newsgroup);
            if (ScreenOverview(message, kServerId, newsgroup, true, 0) != 0)
                accepted.push_back(article);
            MessageRelease(message);
        }
        if (ended)
            break;
        data.erase(0, at);
        at = 0;
        const long n = stream.Read(buffer.data(), buffer.size());
        if (n <= 0) {
            stream.Close();
            return false;
        }
        data.append(buffer.data(), static_cast<size_t>(n));
    }
    pending = data.substr(at);
    run->listSeconds = SecondsSince(start);
    run->accepted = static_cast<int64_t>(accepted.size());
    for (int64_t article : accepted) {
        stream.Write("ARTICLE " + std::to_string(article) + "\r\n");
        if (!rawnntp::RawStatus(&stream, &pending, &status) || status.compare(0, 3, "220") != 0 ||
            rawnntp::RawReadToEnd(&stream, &pending, &buffer) < 0) {
            stream.Close();
            return false;
        }
        ++run->messages;
    }
    stream.Write("QUIT\r\n");
    stream.Close();
    run->seconds = SecondsSince(start);
    run->cpuSeconds = ThreadCpuSeconds() - cpu;
    return true;
}

// The scanner: StartGleanorDownloads on a connected task, a consumer thread
// taking the articles from the MsgList the scanner hands them to.
bool RunScanner(int newsgroup, ScanRun* run)
{
    sib* server = g_world->server;
    g_world->ScanNewsgroup(newsgroup);
    MsgList list(kMsgListFullArticleLimit, kMsgListTotalLimit);
    InstallGleanorMsgList(&list);
    std::atomic<int64_t> taken{0};
    std::thread consumer([&] {
        for (;;) {
            Message* message = list.GetMessage();
            if (message == nullptr)
                return;
            const bool last = message->GetArticleNumber() < 0;
            if (!last)
                taken.fetch_add(1, std::memory_order_relaxed);
            MessageRelease(message);
            if (last)
                return;
        }
    });
    TaskStatus status;
    auto task = std::make_unique<Nntp>(false, false, nullptr);
    task->SetTaskStatus(&status);
    int result = -100;
    if (task->Connect(server) == 0) {
        NgEntry entry;
        entry.name = kGroup;
        entry.index = newsgroup;
        const double cpu = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        result = StartGleanorDownloads(task.get(), server, newsgroup, &entry);
        run->seconds = SecondsSince(start);
        run->cpuSeconds = ThreadCpuSeconds() - cpu;
    } else {
        fprintf(stderr, "the scanner's connection failed: %s\n", task->GetErrorText());
    }
    // The end marker after the last article.
    Message* end = MessageGet(newsgroup);
    end->SetArticleNumber(-1);
    end->SetHeaderOnly(true);
    end->EndWrite();
    list.AddMessage(end);
    consumer.join();
    InstallGleanorMsgList(nullptr);
    if (task->GetSession() != nullptr)
        DisconnectSession(task->GetSession(), 1);
    task.reset();
    run->lines = g_articles;
    run->messages = taken.load();
    run->accepted = run->messages;
    if (result != kScanDone) {
        char text[kTaskTextSize] = {};
        status.GetText(text, sizeof text);
        fprintf(stderr, "StartGleanorDownloads returned %d: %s\n", result, text);
        return false;
    }
    return true;
}

bool g_failed = false;

void Fail(benchmark::State& state, const char* what)
{
    g_failed = true;
    state.SkipWithError(what);
}

void BM_GleanorScan(benchmark::State& state)
{
    const int port = g_inn->Port();
    std::vector<double> rawRate, refRate, refListRate, scanRate, scanMessages, ratios;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            ScanRun raw;
            if (!RunRawXover(port, &raw))
                return Fail(state, "the raw XOVER reader did not get every line");
            rawRate.push_back(static_cast<double>(raw.lines) / raw.seconds);
            ScanRun ref;
            if (!RunReference(port, kFirstNewsgroup, &ref) || ref.lines != g_articles || ref.accepted != Needles() ||
                ref.messages != Needles()) {
                fprintf(stderr, "reference: %lld lines, %lld accepted, %lld fetched\n",
                        static_cast<long long>(ref.lines), static_cast<long long>(ref.accepted),
                        static_cast<long long>(ref.messages));
                return Fail(state, "the reference did not read, accept and fetch what it should");
            }
            refRate.push_back(static_cast<double>(ref.lines) / ref.seconds);
            refListRate.push_back(static_cast<double>(ref.lines) / ref.listSeconds);
            ScanRun scan;
            if (g_nextNewsgroup >= kFirstNewsgroup + kNewsgroups)
                return Fail(state, "no newsgroup id left for a first scan");
            if (!RunScanner(g_nextNewsgroup++, &scan) || scan.messages != Needles()) {
                fprintf(stderr, "scanner: %lld articles handed over of %lld\n", static_cast<long long>(scan.messages),
                        static_cast<long long>(Needles()));
                return Fail(state, "the scanner did not hand over every accepted article");
            }
            scanRate.push_back(static_cast<double>(scan.lines) / scan.seconds);
            scanMessages.push_back(static_cast<double>(scan.messages) / scan.seconds);
            ratios.push_back(scanRate.back() / refRate.back());
            fprintf(stderr,
                    "round %d: raw XOVER %.0f lines/s (%.2f s); reference %.0f lines/s (%.2f s, %.2f s CPU; lines "
                    "read and screened in %.2f s, %.1f ms an article fetched); scanner %.0f lines/s (%.2f s, "
                    "%.2f s CPU on the scanning thread), ratio %.2f\n",
                    round + 1, rawRate.back(), raw.seconds, refRate.back(), ref.seconds, ref.cpuSeconds,
                    ref.listSeconds, 1000.0 * (ref.seconds - ref.listSeconds) / static_cast<double>(ref.messages),
                    scanRate.back(), scan.seconds, scan.cpuSeconds, ratios.back());
        }
    }
    const double scanned = Median(scanRate);
    const double reference = Median(refRate);
    state.counters["lines"] = static_cast<double>(g_articles);
    state.counters["accepted"] = static_cast<double>(Needles());
    state.counters["raw_xover_lines_per_s"] = Median(rawRate);
    state.counters["reference_lines_per_s"] = reference;
    state.counters["lines_per_s"] = scanned;
    state.counters["ratio"] = scanned / reference;
    state.counters["messages_per_s"] = Median(scanMessages);
    state.counters["reference_read_screen_lines_per_s"] = Median(refListRate);
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["data_set_s"] = g_buildSeconds;
    state.counters["data_set_reused"] = g_reused ? 1 : 0;
    printf("gleanor_scan: %lld lines, %lld accepted; raw XOVER %.0f lines/s; reference %.0f lines/s; scanner %.0f "
           "lines/s, %.1f messages/s; ratio %.2f (median of round ratios %.2f); %u cores\n",
           static_cast<long long>(g_articles), static_cast<long long>(Needles()), Median(rawRate), reference, scanned,
           Median(scanMessages), scanned / reference, Median(ratios), std::thread::hardware_concurrency());
    printf(
        "the reference's reading and screening alone (before its fetches): %.0f lines/s; the scanner at %.2f of it\n",
        Median(refListRate), scanned / Median(refListRate));
    printf("targets: 100,000 lines/s %s; 0.8 x the reference %s\n", scanned >= 100000 ? "met" : "not met",
           scanned >= 0.8 * reference ? "met" : "not met");
}
BENCHMARK(BM_GleanorScan)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = TakeShortFlag(&argc, argv);
    if (shortRun) {
        g_articles = 20000;
        g_rounds = 1;
    }
    BenchDataInn inn(shortRun ? "gleanor_scan-short" : "gleanor_scan",
                     "gleanor_scan 3: " + std::to_string(g_articles) + " articles in " + kGroup + "\n");
    g_inn = &inn;
    if (!inn.Prepare(BuildDataSet, &g_reused, &g_buildSeconds))
        return 1;
    ScanRun warm;
    if (!RunRawXover(inn.Port(), &warm)) {
        fprintf(stderr, "the server listed %lld of the %lld lines\n", static_cast<long long>(warm.lines),
                static_cast<long long>(g_articles));
        return 1;
    }
    g_world = std::make_unique<ScanWorld>(inn.Port());
    if (!g_world->Ok()) {
        fprintf(stderr, "the program's state could not be set up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return g_failed ? 1 : 0;
}
