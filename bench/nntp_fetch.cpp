// Article fetch speed of one NNTP session against a minimal raw reader.
//
// 200 articles of 750 KB (128-character lines) are posted to a private INN,
// then fetched with ARTICLE over one session (io_write, io_readsts and the
// data-line reader) and by a minimal reader that sends the same commands on a
// bare socket and only looks for the terminating dot line. Each of 5 rounds
// runs both, interleaved; the medians give the ratio (target >= 0.9). The same
// again through stunnel, against a raw OpenSSL reader.
//
// --short (or VANTLE_BENCH_SHORT=1): 10 articles, one round, for CI.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/NntpBenchPeers.h"
#include "bench/NntpRawReader.h"
#include "core/cfgclass.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

namespace {

constexpr size_t kArticleBytes = 750 * 1000;
constexpr size_t kLineLength = 128;
int g_articles = 200;
int g_rounds = 5;
BenchPeers g_peers;
std::vector<std::string> g_ids;

using Clock = std::chrono::steady_clock;

// Our session: the same commands through io_write, io_readsts and ReadDataLine,
// which finds every line (the raw reader only looks for the end).
int64_t SessionFetchAll(sib* server)
{
    NntpSession* s = AllocateSession(server, nullptr, nullptr, 0, nullptr);
    if (s->Connect_NNTP1() != kConnectOk || s->Moderdr() != kIoOk)
        return -1;
    int64_t bytes = 0;
    char command[300];
    for (const std::string& id : g_ids) {
        snprintf(command, sizeof(command), "ARTICLE %s", id.c_str());
        if (s->io_write(command) != kIoOk || s->io_readsts(60) != kIoOk || s->GetStatusCode() != 220)
            return -1;
        for (;;) {
            const char* line = nullptr;
            size_t length = 0;
            if (s->ReadDataLine(&line, &length, 60, false) != kIoOk)
                return -1;
            bytes += static_cast<int64_t>(length + 2);
            if (length == 1 && line[0] == '.')
                break;
        }
    }
    s->Disconnect();
    s->SesInactive();
    return bytes;
}

bool PostArticles(int port)
{
    rawnntp::RawStream stream;
    if (!rawnntp::OpenRaw(&stream, port))
        return false;
    std::string pending;
    std::string line;
    rawnntp::RawStatus(&stream, &pending, &line);
    std::string body;
    std::string text(kLineLength, 'x');
    for (size_t n = 0; n < kArticleBytes; n += kLineLength + 2) {
        for (size_t i = 0; i < kLineLength; i++)
            text[i] = static_cast<char>('A' + (n / 130 + i) % 26);
        if (n % 9 == 0)
            text[0] = '.';  // some lines start with a dot: they travel stuffed
        body += text[0] == '.' ? "." + text : text;
        body += "\r\n";
    }
    for (int i = 0; i < g_articles; i++) {
        std::string id = "<bench." + std::to_string(i) + "." + std::to_string(getpid()) + "@vantle.bench>";
        stream.Write("POST\r\n");
        if (!rawnntp::RawStatus(&stream, &pending, &line) || line.compare(0, 3, "340") != 0)
            return false;
        std::string head = "From: bench <bench@vantle.test>\r\nNewsgroups: vantle.test.post\r\nSubject: bench " +
                           std::to_string(i) + "\r\nMessage-ID: " + id + "\r\n\r\n";
        stream.Write(head + body + ".\r\n");
        if (!rawnntp::RawStatus(&stream, &pending, &line) || line.compare(0, 3, "240") != 0) {
            fprintf(stderr, "post failed: %s\n", line.c_str());
            return false;
        }
        g_ids.push_back(id);
    }
    stream.Close();
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void RunRounds(benchmark::State& state, bool tls)
{
    int port = g_peers.Port(tls ? "TLSVALID" : "INN");
    if (port == 0 || g_ids.empty()) {
        state.SkipWithError("peer not running");
        return;
    }
    sib server;
    snprintf(server.address, sizeof(server.address), "%s", tls ? "localhost" : "127.0.0.1");
    server.port = g_peers.Port("INN");
    server.ssl = tls ? 1 : 0;
    server.sslPort = port;
    server.connectSpacing = 0;
    server.maxTotal = 10;
    std::vector<double> raw;
    std::vector<double> ours;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; round++) {
            Clock::time_point start = Clock::now();
            int64_t rawBytes = rawnntp::RawFetchAll(port, g_ids, tls ? g_peers.Value("CA_FILE") : std::string());
            double rawSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            start = Clock::now();
            int64_t ourBytes = SessionFetchAll(&server);
            double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (rawBytes <= 0 || ourBytes <= 0) {
                state.SkipWithError("a fetch failed");
                return;
            }
            bytes = ourBytes;
            raw.push_back(static_cast<double>(rawBytes) / rawSeconds / 1e6);
            ours.push_back(static_cast<double>(ourBytes) / ourSeconds / 1e6);
        }
    }
    state.counters["session_MBps"] = Median(ours);
    state.counters["raw_MBps"] = Median(raw);
    state.counters["ratio"] = Median(ours) / Median(raw);
    state.counters["MB_per_round"] = static_cast<double>(bytes) / 1e6;
    FreeAllSessions();
}

void BM_ArticleFetchPlain(benchmark::State& state) { RunRounds(state, false); }
void BM_ArticleFetchTls(benchmark::State& state)
{
    setenv("SSL_CERT_FILE", g_peers.Value("CA_FILE").c_str(), 1);
    RunRounds(state, true);
}
BENCHMARK(BM_ArticleFetchPlain)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ArticleFetchTls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (TakeShortFlag(&argc, argv)) {
        g_articles = 10;
        g_rounds = 1;
    }
    cfg.ioTimeoutSeconds = 120;
    cfg.serverConnectTries = 1;
    cfg.lineUtilisation = 100;
    if (!g_peers.Start() || !PostArticles(g_peers.Port("INN"))) {
        fprintf(stderr, "could not set up the news server\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
