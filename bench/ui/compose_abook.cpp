// The composer's list windows over large record sets, in a data folder on
// tmpfs (/dev/shm unless VANTLE_BENCH_TMP names another folder), offscreen
// (--short: a tenth of the records):
//   abook open     CAbook over 10,000 entries: "Address.dat" loaded and
//                  deciphered, the rows sorted and filled, the window shown
//                  until its list's first paint; best of 5   (aim < 300 ms)
//   abook import   10,000 comma-separated rows imported into an empty book,
//                  saves included; best of 3                (aim < 1 s)
//   outbox open    COutBox over an outbox of 10,000 submitted records until
//                  its list has painted once; the median of three opens
//                  after one that warms the page cache      (aim < 300 ms)
// Each case is one row of kCases: a window of its own adds a row. A case
// that does not show what it should prints why and fails the run.
// Times are asserted nowhere.
//
//   compose_abook [--short]
#include <QApplication>
#include <QEvent>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "compose/AddressBook.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "ui/compose/CAbook.h"
#include "ui/compose/COutBox.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The i-th contact's text: prefix, a number that scatters the sort order, suffix.
std::string Contact(int i, const char* prefix, const char* suffix)
{
    return prefix + std::to_string((i * 7919) % 100000) + "-" + std::to_string(i) + suffix;
}

// A book of count entries, written as the program writes it.
void WriteBook(int count)
{
    ResetAddressBookForTests();
    std::filesystem::remove(AddressBookPath());
    AddressBookSession session;
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<AddressEntry>();
        entry->SetText(kAbName, Contact(i, "Contact ", ""));
        entry->SetText(kAbAddress, Contact(i, "user", "@example.com"));
        entry->SetText(kAbCompany, "Example Company");
        entry->SetText(kAbHomePhone, Contact(i, "+1 555 ", ""));
        session.Book().Insert(std::move(entry));
    }
}

double OpenAbook(int count)
{
    WriteBook(count);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        ResetAddressBookForTests();
        PaintWatch watch;
        const double start = Now();
        auto window = std::make_unique<CAbook>(nullptr);
        window->List()->viewport()->installEventFilter(&watch);
        window->show();
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        best = std::min(best, Now() - start);
        window.reset();
    }
    return best;
}

double ImportRows(int count)
{
    const std::string csv = std::filesystem::path(AddressBookPath()).parent_path().string() + "/contacts.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        out << "Name,E-mail Address,Company,Home Phone,Notes\r\n";
        for (int i = 0; i < count; ++i)
            out << Contact(i, "Contact ", "") << ',' << Contact(i, "user", "@example.com") << ",\"Example, Inc.\","
                << Contact(i, "+1 555 ", "") << ",\"first line\nsecond line\"\r\n";
    }
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        ResetAddressBookForTests();
        std::filesystem::remove(AddressBookPath());
        AddressBookSession session;
        const double start = Now();
        const ImportOutcome outcome = ImportAddressBook(csv, session.Book());
        best = std::min(best, Now() - start);
        if (outcome.added != count) {
            std::fprintf(stderr, "import added %d of %d\n", outcome.added, count);
            return -1;
        }
    }
    return best;
}

bool SubmitOutboxRecords(int count)
{
    char subject[80];
    for (int i = 0; i < count; ++i) {
        OutgoingMessage message;
        std::snprintf(subject, sizeof subject, "Outgoing message number %d about the weekly figures", i);
        message.SetSubject(subject);
        message.SetText("A short body of the message.\r\n");
        message.AddRecipient("someone@example.com");
        if (i % 3 == 0)
            message.AddNewsgroup(i % 50, 0);
        if (!message.Submit(false).stored)
            return false;
    }
    return true;
}

// Opens the window, paints its list once and closes it; the seconds to the
// end of the paint and the rows shown.
double OpenOutboxOnce(int* shown)
{
    const double start = Now();
    auto window = std::make_unique<COutBox>(nullptr);
    window->show();
    window->List()->viewport()->repaint();
    const double seconds = Now() - start;
    *shown = window->List()->topLevelItemCount();
    window.reset();
    QCoreApplication::processEvents();
    return seconds;
}

double OpenOutbox(int count)
{
    SetWindowThread();
    if (GetOutbox() == nullptr || !SubmitOutboxRecords(count)) {
        std::fprintf(stderr, "outbox: the records could not be submitted\n");
        return -1;
    }
    int shown = 0;
    OpenOutboxOnce(&shown);
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(OpenOutboxOnce(&shown));
    std::sort(opens.begin(), opens.end());
    if (igclass* outbox = GetOutbox())
        outbox->CloseMessageBase();
    ForgetOutbox();
    igDeleteAll();
    if (shown != count) {
        std::fprintf(stderr, "outbox: %d rows shown of %d\n", shown, count);
        return -1;
    }
    return opens[1];
}

struct BenchCase
{
    const char* name;
    const char* aim;
    std::function<double(int scale)> run;  // seconds for scale records
};

const BenchCase kCases[] = {
    {"abook open", "300 ms", OpenAbook},
    {"abook import", "1000 ms", ImportRows},
    {"outbox open", "300 ms", OpenOutbox},
};

}  // namespace

int main(int argc, char** argv)
{
    int records = 10000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            records = 1000;
    setenv("VANTLE_BENCH_TMP", "/dev/shm", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("compose-abook");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    std::printf("%u cores, %d records\n", std::thread::hardware_concurrency(), records);
    bool failed = false;
    for (const BenchCase& c : kCases) {
        const double seconds = c.run(records);
        failed = failed || seconds < 0;
        std::printf("%-14s %8.1f ms   (aim < %s)\n", c.name, seconds * 1000.0, c.aim);
    }
    ResetAddressBookForTests();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return failed ? 1 : 0;
}
