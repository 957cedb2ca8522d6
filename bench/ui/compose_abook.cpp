// The composer's list windows over large record sets, in a data folder on
// tmpfs (/dev/shm unless VANTLE_BENCH_TMP names another folder), offscreen
// (--short: a tenth of the records):
//   abook open     CAbook over 10,000 entries: "Address.dat" loaded and
//                  deciphered, the rows sorted and filled, the window shown
//                  until its list's first paint; best of 5   (aim < 300 ms)
//   abook import   10,000 comma-separated rows imported into an empty book,
//                  saves included; best of 3                (aim < 1 s)
// Each case is one row of kCases: a window of its own adds a row.
// Times are asserted nowhere.
//
//   compose_abook [--short]
#include <QApplication>
#include <QEvent>
#include <QTreeView>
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

#include "bench/BenchHome.h"
#include "compose/AddressBook.h"
#include "compose/ui/CAbook.h"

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
        if (outcome.added != count)
            std::fprintf(stderr, "import added %d of %d\n", outcome.added, count);
    }
    return best;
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
    for (const BenchCase& c : kCases)
        std::printf("%-14s %8.1f ms   (aim < %s)\n", c.name, c.run(records) * 1000.0, c.aim);
    ResetAddressBookForTests();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
