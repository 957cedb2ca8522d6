// Printing a message to PDF (offscreen), through the print command as the
// message pane runs it: the print dialog (answered by a script), the decode
// and rewrap of the body, the page layout and the drawing of every page.
//   print      a 1 MB body (about 270 pages) to one PDF file   (aim < 1 s)
//   reference  the same wrapped lines drawn by a bare QPainter, a fixed
//              number a page, into a PDF of the same printer settings; the
//              print time is also printed as a multiple of it
// Each figure is the median of three runs. Times are asserted nowhere: the
// figures hold on an idle machine.
//
//   reader_print [--short]      (--short: a 100 KB body)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reader/PrintLayout.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/MessagePrint.h"

namespace {

// A message body of about `bytes` bytes: paragraphs of ordinary words, some
// quoted, some with TABs, one line in five with an accented word in UTF-8
// and one in twenty in Windows-1252.
std::string MakeBody(size_t bytes)
{
    static const char* const words[] = {"the",     "owl",  "flew",   "over",   "a",       "quiet", "meadow",
                                        "where",   "mice", "hid",    "under",  "tangled", "grass", "while",
                                        "evening", "fell", "slowly", "across", "hills",   "and",   "fields"};
    std::string body;
    body.reserve(bytes + 200);
    unsigned seed = 12345;
    int line = 0;
    while (body.size() < bytes) {
        std::string text = line % 9 == 0 ? "> " : "";
        if (line % 13 == 0)
            text += "\tcolumn\tvalues\t";
        while (text.size() < 72) {
            seed = seed * 1103515245u + 12345u;
            text += words[(seed >> 16) % (sizeof words / sizeof words[0])];
            text += ' ';
        }
        if (line % 5 == 0)
            text += "caf\xC3\xA9 cr\xC3\xA8me";
        else if (line % 20 == 1)
            text += "caf\xE9 cr\xE8me";
        body += text + "\n";
        if (line % 12 == 11)
            body += "\n";
        ++line;
    }
    return body;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int CountPages(const QString& pdf)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.readAll();
    return static_cast<int>(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page>") +
                            data.count("/Type /Page "));
}

// The bare drawing: the wrapped lines, linesPerPage a page, no heading.
double ReferenceSeconds(const PrinterInfo& info, const std::string& wrapped, int linesPerPage, const QString& pdf)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QPrinter> printer = MakePdfJobPrinter(*info.printer, pdf);
    QPainter painter(printer.get());
    painter.setFont(info.font);
    const qreal ascent = QFontMetricsF(info.font, printer.get()).ascent();
    int row = 0;
    size_t start = 0;
    while (start < wrapped.size()) {
        size_t end = wrapped.find('\n', start);
        if (end == std::string::npos)
            end = wrapped.size();
        if (row == linesPerPage) {
            printer->newPage();
            row = 0;
        }
        painter.drawText(QPointF(0, 2 + (row + 2) * info.lineHeight + ascent),
                         QString::fromUtf8(wrapped.data() + start, static_cast<qsizetype>(end - start)));
        ++row;
        start = end + 1;
    }
    painter.end();
    return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString printed = folder.filePath(QStringLiteral("print.pdf"));
    const QString reference = folder.filePath(QStringLiteral("reference.pdf"));
    SetPrinterFactory([&](const QPrinter& chosen, int) { return MakePdfJobPrinter(chosen, printed); });
    BeginBoxScript();

    const std::string body = MakeBody(shortRun ? 100 * 1024 : 1024 * 1024);
    std::vector<double> printSeconds;
    std::vector<double> referenceSeconds;
    int pages = 0;
    for (int run = 0; run < 3; ++run) {
        QueueBoxAnswer(QDialog::Accepted);
        QElapsedTimer clock;
        clock.start();
        if (PrintText(nullptr, "Owl talk", body) != 1) {
            std::fprintf(stderr, "printing failed\n");
            return 1;
        }
        printSeconds.push_back(clock.nsecsElapsed() / 1e9);
        pages = CountPages(printed);

        // The reference with the same printer, font and page length.
        QueueBoxAnswer(QDialog::Accepted);
        PrinterInfo info;
        if (!SetUpPrinter(&info, nullptr))
            return 1;
        const std::string wrapped = WrapPrintText(DecodePrintText(body), info.columns);
        const int linesPerPage = std::max(1, (info.pageHeight - 3 * info.lineHeight - (2 * info.lineHeight + 2)) /
                                                 std::max(1, info.lineHeight));
        referenceSeconds.push_back(ReferenceSeconds(info, wrapped, linesPerPage, reference));
    }
    EndBoxScript();
    SetPrinterFactory(nullptr);

    const double print = Median(printSeconds);
    const double bare = Median(referenceSeconds);
    std::printf("body %zu bytes, %d pages: print %.0f ms (aim < 1000 ms)\n", body.size(), pages, print * 1000);
    std::printf("reference (bare QPainter, same lines) %.0f ms; print / reference %.2f\n", bare * 1000,
                bare > 0 ? print / bare : 0);
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    return 0;
}
