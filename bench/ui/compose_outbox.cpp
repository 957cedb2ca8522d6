// The pending-messages window over an outbox of 10,000 records (--short:
// 1,000; --rows=N another count), offscreen, in a fresh bench home:
//   open    COutBox until its list has painted once (aim < 300 ms), the
//           median of three opens after one that warms the page cache
//   walk    the reference of the same run: one pass of ReadNextOutboxStatus
//           over the records under the outbox lock
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
//
//   compose_outbox [--short] [--rows=N]
#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/ui/COutBox.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"

using msglist_bench::Seconds;

namespace {

bool SubmitRecords(int rows)
{
    char subject[80];
    for (int i = 0; i < rows; ++i) {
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
// end of the paint, and the rows shown.
double OpenOnce(int* shown)
{
    const double start = Seconds();
    auto* box = new COutBox(nullptr);
    box->show();
    box->List()->viewport()->repaint();
    const double seconds = Seconds() - start;
    *shown = box->List()->topLevelItemCount();
    delete box;
    QApplication::processEvents();
    return seconds;
}

double WalkOnce()
{
    const double start = Seconds();
    if (!LockOutbox("bench"))
        return -1;
    RewindOutbox();
    OutboxEntry row;
    int n = 0;
    while (ReadNextOutboxStatus(&row))
        ++n;
    UnlockOutbox();
    return n > 0 ? Seconds() - start : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int rows = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            rows = 1000;
        else if (std::strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::max(1, std::atoi(argv[i] + 7));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (MakeBenchHome("outbox").empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    SetWindowThread();
    if (GetOutbox() == nullptr) {
        std::fprintf(stderr, "no outbox\n");
        return 1;
    }
    const double submitStart = Seconds();
    if (!SubmitRecords(rows)) {
        std::fprintf(stderr, "the records could not be submitted\n");
        return 1;
    }
    std::printf("cores %u, outbox records %d (submitted in %.1f s)\n", std::thread::hardware_concurrency(), rows,
                Seconds() - submitStart);

    int shown = 0;
    const double warm = OpenOnce(&shown);
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(OpenOnce(&shown));
    std::sort(opens.begin(), opens.end());
    const double open = opens[1];
    const double walk = WalkOnce();
    std::printf("first open (cold)            %8.1f ms\n", warm * 1000);
    std::printf("open to first paint          %8.1f ms  (aim < 300 ms), %d rows\n", open * 1000, shown);
    std::printf("walk of the records alone    %8.1f ms\n", walk * 1000);
    if (igclass* outbox = GetOutbox())
        outbox->CloseMessageBase();
    ForgetOutbox();
    igDeleteAll();
    return open >= 0 && shown == rows ? 0 : 1;
}
