// The "Duplicate msg" settings page over a large "DupMsg.db" while the
// downloads keep checking Message-IDs.
//
// "DupMsg.db" is made by the program and filled with 1,000,000 rows (--short:
// 50,000) in one transaction. Four threads call undupmsg::Check in a loop, as
// four download connections do, for known and unknown Message-IDs, while the
// page opens (offscreen) and fills its list. Printed:
//   fill     page constructed to every row in the list          (aim < 3 s)
//   stall    longest gap of a 10 ms window-thread timer, less 10 ms (aim < 100 ms)
//   check    undupmsg::Check p50, p99 and longest while filling (aim p99 < 50 ms)
// with the processor count and the peak resident memory. Times are asserted
// nowhere.
//
//   db_pages [--short]
#include <sqlite3.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/cfgclass.h"
#include "interest/DupDb.h"
#include "ui/interest/CCfgDupMs.h"

namespace {

constexpr int kCheckers = 4;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool Fill(const std::string& path, int rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO DupMessage (MessageID, Date, SibMask) VALUES (?, '20250105140311', 1)", -1,
                       &insert, nullptr);
    for (int i = 1; i <= rows; ++i) {
        const std::string id = "<" + std::to_string(i) + ".part" + std::to_string(i % 97) + "@news.example>";
        sqlite3_bind_text(insert, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

double Percentile(std::vector<double>& values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    bool brief = false;
    for (int i = 1; i < argc; ++i)
        brief = brief || std::strcmp(argv[i], "--short") == 0;
    const int rows = brief ? 50000 : 1000000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("db-pages");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    cfg.duplicateMessageExclusion = 1;
    cfg.duplicateMessageDays = 100000;
    cfg.duplicatePagesDisplay = 1;
    if (!undupmsg::Create() || !Fill(home + "/data/DupMsg.db", rows)) {
        std::fprintf(stderr, "cannot make DupMsg.db\n");
        return 1;
    }
    undupmsg::Close();
    if (!undupmsg::Open()) {
        std::fprintf(stderr, "cannot open DupMsg.db\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::mutex timesLock;
    std::vector<double> checkTimes;
    std::vector<std::thread> checkers;
    for (int t = 0; t < kCheckers; ++t)
        checkers.emplace_back([&, t] {
            std::vector<double> mine;
            uint64_t n = static_cast<uint64_t>(t) * 7919 + 1;
            while (!stop.load(std::memory_order_acquire)) {
                n = n * 6364136223846793005ULL + 1442695040888963407ULL;
                const int i = 1 + static_cast<int>((n >> 33) % static_cast<uint64_t>(rows));
                // Every other id is unknown; a known one is fresh and writes nothing.
                const std::string id = "<" + std::to_string(i) + ((n >> 20) & 1 ? ".part" : ".miss") +
                                       std::to_string(i % 97) + "@news.example>";
                const double start = Now();
                undupmsg::Check(id.c_str(), 0, false);
                mine.push_back(Now() - start);
            }
            std::lock_guard<std::mutex> hold(timesLock);
            checkTimes.insert(checkTimes.end(), mine.begin(), mine.end());
        });

    // The window thread's own pulse: a 10 ms timer whose late ticks are stalls.
    double lastTick = Now();
    double longestGap = 0;
    QTimer pulse;
    pulse.setInterval(10);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const double now = Now();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    pulse.start();

    const double start = Now();
    auto* page = new CCfgDupMs;
    page->resize(700, 520);
    page->show();
    while (page->IsFilling())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    page->repaint();
    const double fillSeconds = Now() - start;
    QCoreApplication::processEvents();
    stop.store(true, std::memory_order_release);
    for (std::thread& checker : checkers)
        checker.join();
    pulse.stop();

    const size_t calls = checkTimes.size();
    const double p50 = Percentile(checkTimes, 0.50);
    const double p99 = Percentile(checkTimes, 0.99);
    const double longest = checkTimes.empty() ? 0 : checkTimes.back();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows     %d listed of %d\n", page->List()->GetItemCount(), rows);
    std::printf("fill     %.0f ms (aim < 3000 ms)\n", fillSeconds * 1000);
    std::printf("stall    %.1f ms longest window-thread gap beyond 10 ms (aim < 100 ms)\n",
                std::max(0.0, longestGap - 0.010) * 1000);
    std::printf("check    %zu calls by %d threads: p50 %.3f ms, p99 %.3f ms, longest %.1f ms (aim p99 < 50 ms)\n",
                calls, kCheckers, p50 * 1000, p99 * 1000, longest * 1000);
    std::printf("machine  %u processors, peak resident %.0f MiB\n", std::thread::hardware_concurrency(),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    delete page;
    undupmsg::Close();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
