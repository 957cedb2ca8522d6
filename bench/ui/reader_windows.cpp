// The stored-files window over a group of 50,000 messages with two files each
// (--short: 5,000 messages), offscreen:
//   open    from creating the window until its first paint: the message
//           base read, sorted by subject, filled and painted    (aim < 1 s)
//           also as a multiple of reading the records and their file lists
//           alone in the same run (the reference)
//   drain   one timer tick applying 10,000 queued store events (--short:
//           1,000), each a record with one file, sorted by order
//           received                                           (aim < 200 ms)
// Times are asserted nowhere: the figures hold on an idle machine. The
// machine's core count is printed with them.
//
//   reader_windows [--short]
#include <QApplication>
#include <QEvent>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/ProgramFlags.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "reader/FileListCompare.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/reader/CFlistRvw.h"

namespace {

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Notes the first paint of a widget.
class PaintWatch : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && painted == 0)
            painted = Seconds();
        return QObject::eventFilter(watched, event);
    }
    double painted = 0;
};

const char* const kWords[] = {"holiday", "Re: beach", "harbour", "mountain", "city lights", "Re: Re: forest",
                              "river",   "sunset",    "garden",  "winter",   "old town",    "market"};

// Appends count records with files files each; the record addresses.
std::vector<int32_t> StoreRecords(igclass* group, int count, int files, int first)
{
    std::vector<int32_t> records;
    records.reserve(static_cast<size_t>(count));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    MbHold hold(base, "bench", false, kMbPriority);
    char subject[200], list[1200];
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        std::snprintf(subject, sizeof subject, "%s %d \"file%d.jpg\" yEnc (1/1)", kWords[(n * 7) % 12], n % 997, n);
        int used = 0;
        for (int f = 0; f < files; ++f)
            used += std::snprintf(list + used, sizeof list - static_cast<size_t>(used),
                                  "|/var/tmp/bench/Files/file%d-%c.jpg", n, 'a' + f);
        base->NewRecord((n % 3) == 0 ? 0x1 : 0x8000);
        base->SetString(kMbTagSubject, subject);
        base->SetString(kMbTagFrom, "Jo <jo@example.org>");
        base->SetString(kMbTagFileNames, list);
        uint32_t accession = 0;
        records.push_back(base->AppendRecord(&accession, false));
    }
    hold.Release();
    return records;
}

// The reference: every record read with its file list, under one hold.
double ReadRecordsAlone(igclass* group, size_t* files)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const double start = Seconds();
    std::vector<StoredFileEntry> entries;
    {
        const MbHold hold(base, "bench walk", false, kMbPriority);
        CollectAllFiles(base, &entries);
    }
    *files = entries.size();
    return Seconds() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    bool small = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            small = true;
    const int messages = small ? 5000 : 50000;
    const int events = small ? 1000 : 10000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("flist");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    SetWindowThread();
    QApplication app(argc, argv);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

    auto made = std::make_unique<igclass>(0);
    made->InitNamed("Stored files bench");
    if (!made->CreateFolder()) {
        std::fprintf(stderr, "no group folder\n");
        return 1;
    }
    igclass* group = igInsert(std::move(made));
    group->filesSortKey = kFilesSortSubject;
    group->filesSortAscending = 1;
    const double storeStart = Seconds();
    StoreRecords(group, messages, 2, 0);
    std::printf("stored %d messages in %.3f s\n", messages, Seconds() - storeStart);

    size_t files = 0;
    ReadRecordsAlone(group, &files);  // into the page cache
    const double reference = ReadRecordsAlone(group, &files);

    PaintWatch watch;
    const double openStart = Seconds();
    auto* window = new CFlistRvw(group, nullptr);
    window->resize(1000, 700);
    window->List()->viewport()->installEventFilter(&watch);
    while (watch.painted == 0 && Seconds() - openStart < 30)
        QApplication::processEvents();
    const double open = watch.painted - openStart;
    std::printf("open (load, sort by subject, fill, first paint): %zu files of %d messages  %8.1f ms  (aim < 1000)\n",
                static_cast<size_t>(window->RowCount()), messages, open * 1000);
    std::printf("reference (reading the records alone): %zu files  %8.1f ms  ratio %.1f\n", files, reference * 1000,
                reference > 0 ? open / reference : 0);

    // Store events in order received.
    window->SetSort(kFilesSortReceived, true);
    const std::vector<int32_t> added = StoreRecords(group, events, 1, messages);
    for (int32_t record : added) {
        Message* m = MessageGet(0);
        m->SetRecord(record);
        MsgNotify(group, m, 0, nullptr);
        MessageRelease(m);
    }
    const int before = window->RowCount();
    const double drainStart = Seconds();
    const int applied = window->OnTimer();
    const double drain = Seconds() - drainStart;
    std::printf("drain of %d queued store events (sort key 0): %d rows added  %8.1f ms  (aim < 200)\n", applied,
                window->RowCount() - before, drain * 1000);

    delete window;
    igDeleteAll();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return applied == events ? 0 : 2;
}
