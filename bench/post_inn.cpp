// Posting speed of the sender against a minimal raw POST writer.
//
// Four files of seeded random bytes (50 MiB each, 200 MiB) are submitted to
// the outbox as yEnc at the default split (600,000 bytes), untimed; the clock
// runs from ResumeSending until the sender's pass has done the last record,
// on the sender's one connection to a private INN. The reference posts the
// same articles (built by the same code, each to a group of the same name
// length) with POST on one bare socket. A warming pass, then rounds that
// alternate which goes first; medians of 3 give the ratio (target >= 0.8).
// After the clock every posted file is read back from the server, decoded and
// its SHA-1 compared with the original's.
//
// Reported besides: CPU seconds per MB of the sending process, its peak RSS,
// and Submit's MB/s.
//
// --short (or VANTLE_BENCH_SHORT=1): four files of 2 MiB, one round, for CI.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "compose/NewsPost.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sender.h"
#include "compose/Sending.h"
#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "decoding/Yenc.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

namespace {

// SetUp creates this many files, Submit attaches them to one message, Articles tells BuildArticle
// the same number, and CheckReadBack expects as many names back.
constexpr int kFiles = 4;
// One id ties the parts together: the group rows, the sib entry, the message's newsgroup and each
// DeliveryRecord must carry the same value for the post to reach the bench server.
constexpr int kServerId = 1;
// Must be a multiple of 8, because SetUp fills g_fileBytes / 8 words and then writes and hashes
// g_fileBytes bytes from them. main changes it before SetUp runs; later changes would not match
// the files on disk.
size_t g_fileBytes = 50u << 20;
int g_rounds = 3;
bool g_warm = true;
BenchPeers g_peers;
std::string g_folder;
std::vector<std::string> g_files;    // paths
std::vector<std::string> g_digests;  // their SHA-1s

using Clock = std::chrono::steady_clock;

// Gives lower-case hex, two characters per byte, so the 20 bytes of a SHA-1 become 40 characters.
// Digests are compared as these strings.
std::string Sha1(const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// User plus system time of the whole process, all threads together, so the sender's thread is
// counted. Only the difference between two calls is useful.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that never
// falls, so it also covers set-up, the raw articles held in memory and the read-back.
double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Takes a copy, so sorting leaves the caller's order alone. Three values give index 1, a single
// value index 0, and an even number the upper of the middle two. The list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool NewGroup(const std::string& name)
{
    // INNCONF points ctlinnd at the private server's configuration instead of the machine's own.
    const std::string command = "INNCONF='" + g_peers.Value("INN_CONF") + "' /usr/lib/news/bin/ctlinnd -s newgroup " +
                                name + " y vantle >/dev/null 2>&1";
    (void)system(command.c_str());
    // The group must be in the local table as well as on the server, since Submit turns its name
    // into a table entry with NgFindByName. The result speaks for the local table only.
    return g_NgTable.AddFromServer(kServerId, name.c_str(), 0, false, true) == 1 && NgFindByName(name.c_str()) > 0;
}

bool SetUp()
{
    const char* tmp = getenv("VANTLE_BENCH_TMP");
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. An empty VANTLE_BENCH_TMP counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/vantle-bench-post-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    g_folder = pattern;
    for (const char* sub : {"home/.config", "home/.local/share", "machine", "data/Projects", "program", "files"})
        std::filesystem::create_directories(g_folder + "/" + sub);
    // Home and XDG folders are moved into the scratch folder before the configuration calls and
    // before the send thread starts, so lookups through these variables do not reach the user's
    // own settings.
    setenv("HOME", (g_folder + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_folder + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_folder + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (g_folder + "/machine").c_str(), 1);
    cfg.SetNewInstallationValues();
    SetDataFolder((g_folder + "/data").c_str());
    cfg.programFolder.Set((g_folder + "/program").c_str());
    cfg.ioTimeoutSeconds = 120;
    cfg.serverConnectTries = 1;
    cfg.lineUtilisation = 100;
    cfg.logServerIo = 0;
    cfg.idleHangUpMinutes = 10;
    cfg.newsAttachmentEncoding = 3;
    cfg.identityField94.Set("Bench");
    cfg.identityField95.Set("bench@vantle.test");
    SetMessageCacheLimits();
    g_i4id.Set(0, 1000);
    g_i4id.Set(1, 100);
    g_NgTable.ResetForTest();
    char path[400];
    char text[200] = {};
    if (g_NgTable.Open(path, text, sizeof text) != 1) {
        fprintf(stderr, "newsgroup table: %s\n", text);
        return false;
    }
    g_NgTable.Load();
    g_NgTable.SetLoaded();
    sib* server = new sib();
    snprintf(server->address, sizeof server->address, "127.0.0.1");
    server->port = g_peers.Port("INN");
    // CheckReadBack later finds this entry again through FindSib with the same id.
    server->id = kServerId;
    server->idleSeconds = 60;
    server->connectSpacing = 0;
    server->Append();
    if (GetOutbox() == nullptr)
        return false;

    // The fixed seed gives the same bytes on every run. The generator is not reseeded between
    // files, so the four differ from each other.
    std::mt19937_64 rng(2026);
    std::vector<uint64_t> words(g_fileBytes / 8);
    for (int f = 0; f < kFiles; ++f) {
        for (uint64_t& w : words)
            w = rng();
        const std::string file = g_folder + "/files/file" + std::to_string(f) + ".bin";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(g_fileBytes));
        g_files.push_back(file);
        g_digests.push_back(Sha1(words.data(), g_fileBytes));
    }
    // Started last, when the configuration, group table, server entry and outbox are all in place.
    return StartSendThread();
}

// The records waiting, with their subjects.
struct Waiting
{
    int32_t accession;
    std::string subject;
};

std::vector<Waiting> WaitingRecords()
{
    std::vector<Waiting> out;
    // Held until the function returns, so it covers both the pending list and the record reads.
    // Without the hold the result is an empty list.
    const MbHold hold = HoldOutbox("bench");
    if (!hold)
        return out;
    MsgBase* base = GetOutboxBase();
    for (const PendingDelivery& p : GetPendingDeliveries()) {
        // Zeroed for each record, so one that cannot be read gets an empty subject and not the
        // previous record's.
        char subject[600] = {};
        if (base->ReadRecord(p.record))
            base->GetString(kObSubject, subject, sizeof subject);
        out.push_back({p.accession, subject});
    }
    return out;
}

// Submits the four files to group; Submit's seconds in *seconds.
bool Submit(const std::string& group, double* seconds)
{
    OutgoingMessage message;
    message.SetSubject("bench files");
    message.SetText("four files\r\n");
    for (const std::string& file : g_files)
        message.AddAttachment(file.c_str(), false);
    message.AddNewsgroup(NgFindByName(group.c_str()), kServerId);
    // Attaching the files and looking up the group stay outside the timing.
    const Clock::time_point start = Clock::now();
    const SubmitResult result = message.Submit(false);
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.stored)
        fprintf(stderr, "submit failed: %s\n", result.error.c_str());
    return result.stored;
}

// The sender's run: bytes posted (the articles' sizes), or -1.
int64_t SenderRun(double* seconds, double* cpu)
{
    // Read before ResumeSending: a short pass could otherwise end before the count is taken, and
    // the wait would then be for one pass too many. With a count of 4, the wait is for 5.
    const unsigned passes = GetSendPassCount();
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    ResumeSending();
    if (!WaitForSendPasses(passes + 1, 3600 * 1000))
        return -1;
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu = CpuSeconds() - cpuStart;
    // Zero means the outbox was emptied; the byte total comes from Round instead. After a failed
    // wait, seconds and cpu are left unset.
    return GetPendingDeliveries().empty() ? 0 : -1;
}

// The articles the sender posted for records, as BuildArticle writes them,
// with the group named by newsgroupsLine.
std::vector<std::string> Articles(const std::vector<Waiting>& records, const std::string& newsgroupsLine)
{
    std::vector<std::string> articles;
    for (const Waiting& w : records) {
        DeliveryRecord record;
        record.accession = w.accession;
        record.subject = w.subject;
        // The record is rebuilt by hand, so these fields have to agree with what Submit was given.
        record.attachments = kFiles;
        record.postingServer = kServerId;
        record.identity = GetDefaultIdentity();
        Message* message = MessageGet(0);
        // A record whose article cannot be built is left out of the list, while its message is
        // still released.
        if (BuildArticle(record, newsgroupsLine.c_str(), message)) {
            // The text is a separate buffer that must go back through memfree, apart from the
            // message's own release.
            char* bytes = message->GetText(0);
            articles.emplace_back(bytes, static_cast<size_t>(message->GetSize()));
            memfree(bytes);
        }
        MessageRelease(message);
    }
    return articles;
}

// The raw writer: POST, the article dot-stuffed, the end mark, one connection.
bool RawPostAll(const std::vector<std::string>& articles, double* seconds)
{
    std::vector<std::string> wire;
    for (const std::string& article : articles) {
        std::string out;
        // Leaves room for about one added dot per 64 bytes: a 640,000-byte article reserves 10,008
        // bytes extra.
        out.reserve(article.size() + article.size() / 64 + 8);
        size_t at = 0;
        while (at < article.size()) {
            size_t end = article.find('\n', at);
            // Moves past the line feed so that it is copied with its line; a last line without one
            // runs to the end of the article. A line ".a" goes out as "..a".
            end = end == std::string::npos ? article.size() : end + 1;
            if (article[at] == '.')
                out += '.';
            out.append(article, at, end - at);
            at = end;
        }
        // The article has to end with a line break, or this dot would not stand alone on its line
        // and the server would keep waiting for the end.
        out += ".\r\n";
        wire.push_back(std::move(out));
    }
    // Stuffing is finished by now, so the timed part holds connecting, greeting, writing, waiting
    // for replies and closing.
    const Clock::time_point start = Clock::now();
    rawnntp::RawStream stream;
    std::string pending;
    std::string line;
    if (!rawnntp::OpenRaw(&stream, g_peers.Port("INN")) || !rawnntp::RawGreet(&stream, &pending))
        return false;
    for (const std::string& out : wire) {
        stream.Write("POST\r\n");
        // 340 invites the article and 240 confirms it. Each reply is awaited before the next
        // command, so nothing is pipelined.
        if (!rawnntp::RawStatus(&stream, &pending, &line) || line.compare(0, 3, "340") != 0)
            return false;
        stream.Write(out);
        if (!rawnntp::RawStatus(&stream, &pending, &line) || line.compare(0, 3, "240") != 0) {
            fprintf(stderr, "raw post failed: %s\n", line.c_str());
            return false;
        }
    }
    stream.Close();
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

// Reads every article of group, decodes the yEnc parts and compares each
// file's SHA-1 with the original's.
bool CheckReadBack(const std::string& group)
{
    sib* server = FindSib(kServerId);
    NntpSession* s = AllocateSession(server, nullptr, nullptr, 0, nullptr);
    if (s->Connect_NNTP1() != kConnectOk || s->Moderdr() != kIoOk || s->CmdGroup(group.c_str()) != 0)
        return false;
    // The reply has the form "211 350 1 350 group"; skipping four characters leaves the article
    // count, here 350. Counting from 1 below relies on the group being new. An empty group fails
    // later, when no file is found.
    const long count = strtol(s->GetStatusLine() + 4, nullptr, 10);
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<uint8_t> decoded(8192);
    for (long n = 1; n <= count; ++n) {
        if (NntpRequest(s, "BODY", std::to_string(n).c_str()) != 0)
            return false;
        // Points into the map, whose elements keep their address when others are inserted. It
        // starts null for each article, so data lines count only after a =ybegin.
        std::vector<uint8_t>* file = nullptr;
        int64_t offset = 0;
        bool data = false;
        for (;;) {
            const char* line = nullptr;
            size_t length = 0;
            if (s->ReadDataLine(&line, &length, 60, false) != kIoOk)
                return false;
            // The lone dot must be tested before unstuffing, because it ends the body. Any longer
            // line starting with a dot loses one: "..abc" becomes ".abc".
            if (length == 1 && line[0] == '.')
                break;
            if (length >= 2 && line[0] == '.')
                ++line, --length;
            const std::string text(line, length);
            if (text.compare(0, 8, "=ybegin ") == 0) {
                // The name is the last field of a =ybegin line, so everything after " name="
                // belongs to it.
                const size_t name = text.find(" name=");
                const size_t size = text.find(" size=");
                file = &files[text.substr(name + 6)];
                // The size is that of the whole file, not of the part. Later parts resize to the
                // same length, which keeps the bytes already placed.
                file->resize(static_cast<size_t>(strtoll(text.c_str() + size + 6, nullptr, 10)));
                data = true;
            } else if (text.compare(0, 7, "=ypart ") == 0) {
                // yEnc counts begin from 1, so begin=600001 gives offset 600000.
                offset = strtoll(text.c_str() + text.find(" begin=") + 7, nullptr, 10) - 1;
            } else if (text.compare(0, 6, "=yend ") == 0) {
                data = false;
            } else if (data && file != nullptr) {
                // Decoding never lengthens a line, so a buffer as long as the encoded line is
                // enough.
                if (decoded.size() < length)
                    decoded.resize(length);
                const size_t got = DecodeYencLine(line, length, decoded.data());
                // A line that would run past the declared size fails the check before the copy.
                if (offset + static_cast<int64_t>(got) > static_cast<int64_t>(file->size()))
                    return false;
                std::memcpy(file->data() + offset, decoded.data(), got);
                offset += static_cast<int64_t>(got);
            }
        }
    }
    s->Disconnect();
    s->SesInactive();
    for (int f = 0; f < kFiles; ++f) {
        const std::string name = "file" + std::to_string(f) + ".bin";
        auto it = files.find(name);
        // Bytes of a part that never arrived are still the zeros from resize, so a gap shows up as
        // a different digest.
        if (it == files.end() || Sha1(it->second.data(), it->second.size()) != g_digests[static_cast<size_t>(f)]) {
            fprintf(stderr, "%s does not read back whole\n", name.c_str());
            return false;
        }
    }
    return true;
}

// One round: submit to a fresh group, the sender's timed run, the raw
// writer's timed run of the same articles (order by rawFirst). MB/s of each.
bool Round(int number, bool rawFirst, double* oursMbps, double* rawMbps, double* cpuPerMb, double* submitMbps)
{
    char ours[64];
    char raw[64];
    // The two names differ in one letter only, so both sets of articles have equally long
    // Newsgroups lines. The number makes the groups new in each round, as CheckReadBack needs.
    snprintf(ours, sizeof ours, "vantle.bench.post.a%02d", number);
    snprintf(raw, sizeof raw, "vantle.bench.post.b%02d", number);
    if (!NewGroup(ours) || !NewGroup(raw))
        return false;
    double submitSeconds = 0;
    if (!Submit(ours, &submitSeconds))
        return false;
    // Has to happen between Submit and SenderRun, because a successful run leaves no pending
    // records to list.
    const std::vector<Waiting> records = WaitingRecords();
    const std::vector<std::string> rawArticles = Articles(records, std::string("Newsgroups: ") + raw + "\r\n");
    int64_t bytes = 0;
    for (const std::string& a : rawArticles)
        bytes += static_cast<int64_t>(a.size());
    // Article bytes before dot-stuffing, in units of 1,000,000. Both speeds divide this same
    // figure, so their ratio depends on the times alone.
    const double mb = static_cast<double>(bytes) / 1e6;
    *submitMbps = static_cast<double>(g_fileBytes) * kFiles / 1e6 / submitSeconds;

    double rawSeconds = 0;
    double ourSeconds = 0;
    double cpu = 0;
    // Exactly one of the two RawPostAll calls runs in a round, either before or after the sender.
    if (rawFirst && !RawPostAll(rawArticles, &rawSeconds))
        return false;
    if (SenderRun(&ourSeconds, &cpu) != 0) {
        fprintf(stderr, "the sender left records: %s\n", GetSendStatus().Snapshot().status);
        return false;
    }
    if (!rawFirst && !RawPostAll(rawArticles, &rawSeconds))
        return false;
    *oursMbps = mb / ourSeconds;
    *rawMbps = mb / rawSeconds;
    *cpuPerMb = cpu / mb;
    // Checks only the sender's group, and after both clocks have stopped.
    if (!CheckReadBack(ours))
        return false;
    // The sent records and their bodies go: the next round starts empty.
    for (const Waiting& w : records)
        std::filesystem::remove(OutboxBodyPath(w.accession));
    return true;
}

void BM_PostInn(benchmark::State& state)
{
    std::vector<double> ours, raw, cpu, submit;
    for (auto _ : state) {
        int number = 0;
        // The warming results are dropped, but the round uses up number 1, so the measured rounds
        // get 2, 3 and 4.
        if (g_warm) {
            double a, b, c, d;
            if (!Round(++number, false, &a, &b, &c, &d)) {
                state.SkipWithError("the warming round failed");
                return;
            }
        }
        for (int round = 0; round < g_rounds; ++round) {
            double a, b, c, d;
            // Rounds 0 and 2 run the sender first, round 1 the raw writer.
            if (!Round(++number, round % 2 == 1, &a, &b, &c, &d)) {
                state.SkipWithError("a round failed");
                return;
            }
            ours.push_back(a);
            raw.push_back(b);
            cpu.push_back(c);
            submit.push_back(d);
        }
    }
    state.counters["sender_MBps"] = Median(ours);
    state.counters["raw_MBps"] = Median(raw);
    // The ratio of the two medians, which may come from different rounds, not the median of each
    // round's ratio.
    state.counters["ratio"] = Median(ours) / Median(raw);
    state.counters["cpu_s_per_MB"] = Median(cpu);
    state.counters["submit_MBps"] = Median(submit);
    state.counters["peak_RSS_MB"] = PeakRssMb();
    // The size of the original files, not of the articles: 4 x 52,428,800 bytes is about 209.7 MB.
    state.counters["MB_per_round"] = static_cast<double>(g_fileBytes) * kFiles / 1e6;
}
// One iteration only: a second would count from 0 again and post into groups that already hold
// articles. The results are in the counters, as the benchmark's own time includes the untimed
// steps.
BENCHMARK(BM_PostInn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // Comes before SetUp, which sizes the files from g_fileBytes, and before the benchmark library
    // parses the remaining arguments.
    if (TakeShortFlag(&argc, argv)) {
        g_fileBytes = 2u << 20;
        g_rounds = 1;
        g_warm = false;
    }
    // The server must be up first, since SetUp asks g_peers for its port.
    if (!g_peers.Start() || !SetUp()) {
        fprintf(stderr, "could not set up the news server or the outbox\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)JoinSendThread(10000);
    // Sessions are freed after the join, so that the send thread is not still using one, and the
    // scratch folder goes last.
    FreeAllSessions();
    // With an error code remove_all reports a failure there instead of throwing, so leftover files
    // do not end the program.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
