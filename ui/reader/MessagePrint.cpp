/*
 * Turns a message into print jobs. The dialog's printer is measured once, the text is wrapped once
 * to the resulting columns, and then each copy gets a printer of its own on which the same pages
 * are drawn. The measures come from the dialog's printer but are used on the jobs' printers, which
 * works because a job takes over its resolution and page layout. The installed factory is the only
 * state kept between print commands.
 */
#include "ui/reader/MessagePrint.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "reader/PrintLayout.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"

namespace {

// The page is laid out for this many lines of the font's height.
constexpr int kLinesForFont = 66;
// The layout is centred for this many columns (then kept at the left edge).
constexpr int kCentredColumns = 80;
// The heading ends this many character widths before the right edge.
constexpr int kHeadingRightGap = 5;
constexpr const char* kDocumentName = "Vantle";

PrinterFactory& Factory()
{
    // Made on first use, so a factory can be installed at any time; an empty one means
    // MakeJobPrinter.
    static PrinterFactory factory;
    return factory;
}

// The settings a job takes over from the printer the dialog set up; the
// output (device or file) comes first, because choosing it resets the rest.
void CopySettings(const QPrinter& chosen, QPrinter* job)
{
    job->setResolution(chosen.resolution());
    job->setPageLayout(chosen.pageLayout());
    job->setFullPage(chosen.fullPage());
    job->setColorMode(chosen.colorMode());
    job->setDuplex(chosen.duplex());
    job->setPageOrder(chosen.pageOrder());
    // The caller runs one job per copy, so taking over a chosen count of 3 would print 9.
    job->setCopyCount(1);
    job->setCollateCopies(false);
}

// Copy 0 keeps the chosen path; for copy 1 "out/report.pdf" becomes "out/report-2.pdf", and a name
// without an extension gets "-2" at its end.
QString CopyFileName(const QString& path, int copy)
{
    if (path.isEmpty() || copy <= 0)
        return path;
    const QFileInfo file(path);
    const QString suffix = file.suffix();
    const QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    QString named = base + QStringLiteral("-%1").arg(copy + 1);
    if (!suffix.isEmpty())
        named += QLatin1Char('.') + suffix;
    return named;
}

}  // namespace

void SetPrinterFactory(PrinterFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<QPrinter> MakeJobPrinter(const QPrinter& chosen, int copy)
{
    auto job = std::make_unique<QPrinter>(QPrinter::HighResolution);
    job->setOutputFormat(chosen.outputFormat());
    if (chosen.outputFormat() == QPrinter::NativeFormat)
        job->setPrinterName(chosen.printerName());
    // Qt goes back to native output when given an empty file name, so the name is set only when
    // there is one.
    if (!chosen.outputFileName().isEmpty())
        job->setOutputFileName(CopyFileName(chosen.outputFileName(), copy));
    CopySettings(chosen, job.get());
    return job;
}

std::unique_ptr<QPrinter> MakePdfJobPrinter(const QPrinter& chosen, const QString& path)
{
    auto job = std::make_unique<QPrinter>(QPrinter::HighResolution);
    job->setOutputFormat(QPrinter::PdfFormat);
    // The path is used as it stands, without a copy number, so a factory calling this for several
    // copies has to pass a different path each time.
    job->setOutputFileName(path);
    CopySettings(chosen, job.get());
    return job;
}

bool SetUpPrinter(PrinterInfo* info, QWidget* parent)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setCopyCount(1);
    printer->setCollateCopies(true);
    QPrintDialog dialog(printer.get(), parent);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    if (RunModalDialog(&dialog, QDialog::Accepted) != QDialog::Accepted)
        return false;
    // Set only after the dialog was accepted, so a cancelled one leaves info untouched; it must
    // come before MeasurePrinter, which reads it.
    info->printer = std::move(printer);
    MeasurePrinter(info);
    return true;
}

void MeasurePrinter(PrinterInfo* info)
{
    QPrinter& printer = *info->printer;
    info->copies = std::max(1, printer.copyCount());
    info->pageWidth = std::max(1, printer.width());
    info->pageHeight = std::max(1, printer.height());
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // A page 6600 pixels high gives a font of 100 pixels. The line height measured below is
    // usually larger than that, so fewer than 66 lines fit.
    font.setPixelSize(std::max(1, info->pageHeight / kLinesForFont));
    info->font = font;
    // Measured against the printer, because widths at screen resolution would not match what is
    // drawn.
    const QFontMetricsF metrics(font, &printer);
    // The widest of the usual measures, so that a line of `columns`
    // characters always fits the page.
    const qreal width = std::max({metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('M')),
                                  metrics.horizontalAdvance(QLatin1Char('0'))});
    info->charWidth = std::max(1, static_cast<int>(std::ceil(width)));
    info->lineHeight =
        std::max(1, static_cast<int>(std::ceil(metrics.height() + std::max<qreal>(0, metrics.leading()))));
    // A width of 5100 with characters 60 wide gives 85 columns. The lower bounds of 1 above keep
    // these divisions from dividing by zero.
    info->columns = std::max(1, info->pageWidth / info->charWidth);
    info->lines = std::max(1, info->pageHeight / info->lineHeight);
    // The clamp leaves just 0 or 1: 5100 - 80 * 60 halves to 150 and becomes 1, while a page
    // narrower than 80 columns goes negative and becomes 0.
    info->leftMargin = std::clamp((info->pageWidth - kCentredColumns * info->charWidth) / 2, 0, 1);
    info->flags = 1;
}

bool PrintPages(std::string_view text, const PrinterInfo& info, QPrinter* printer, const char* documentName,
                const char* title)
{
    if (printer == nullptr)
        return false;
    printer->setDocName(QString::fromUtf8(documentName != nullptr ? documentName : ""));
    printer->setCopyCount(1);
    const bool titled = title != nullptr && title[0] != '\0';
    const int lineHeight = std::max(1, info.lineHeight);
    const int charWidth = std::max(1, info.charWidth);
    // Text lines start below the heading and stop three lines above the
    // bottom; a page too small for that still takes one line, so the pages
    // always move on through the text.
    const int firstY = titled ? 2 * lineHeight + 2 : 2;
    const int lastY = info.pageHeight - 3 * lineHeight;
    // Rounded up to count each line that starts above lastY. With a height of 6600, lines of 117
    // and a title, firstY is 236 and lastY 6249, which gives 52 lines; the last starts at 6203 and
    // ends at 6320, still on the page.
    const int linesPerPage = lastY > firstY ? (lastY - firstY + lineHeight - 1) / lineHeight : 1;
    // The margin costs a column only when a character is a single pixel wide; otherwise the
    // division gives 0.
    const int lineLength = std::max(1, info.columns - info.leftMargin / charWidth);
    const std::vector<PrintedPage> pages = LayOutPages(text, lineLength, linesPerPage);

    QPainter painter;
    if (!painter.begin(printer))
        return false;
    painter.setFont(info.font);
    const QFontMetricsF metrics(info.font, printer);
    const qreal ascent = metrics.ascent();
    const QString subject = DisplayString(title);
    const qreal headingRight = info.pageWidth - kHeadingRightGap * charWidth;
    bool written = true;
    for (size_t n = 0; n < pages.size() && written; ++n) {
        // begin() has already opened the first page, so a new one is asked for only from the
        // second on. After a failure the loop ends but painter.end() below still closes the job.
        if (n > 0 && !printer->newPage()) {
            written = false;
            break;
        }
        if (titled) {
            const QString suffix = QStringLiteral(" -- Page %1").arg(n + 1);
            // The page number is measured first and only the subject is shortened, so a long
            // subject cannot push the number off the heading.
            const qreal room = headingRight - info.leftMargin - metrics.horizontalAdvance(suffix);
            QString heading = subject;
            if (metrics.horizontalAdvance(heading) > room)
                heading = metrics.elidedText(heading, Qt::ElideRight, std::max<qreal>(0, room));
            heading += suffix;
            // Right-aligned, but not starting left of the margin when even the suffix is too wide.
            const qreal x = std::max<qreal>(info.leftMargin, headingRight - metrics.horizontalAdvance(heading));
            // drawText places the baseline, hence the ascent added to the top of the line.
            painter.drawText(QPointF(x, 2 + ascent), heading);
        }
        int y = firstY;
        for (const std::string& line : pages[n].lines) {
            // An empty line draws nothing but still moves y down, which keeps the blank lines of
            // the text.
            if (!line.empty())
                painter.drawText(QPointF(info.leftMargin, y + ascent),
                                 QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
            y += lineHeight;
        }
    }
    if (!painter.end())
        written = false;
    // A job can also fail without newPage() or end() reporting it, so the printer's own state has
    // the last word.
    return written && printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
}

int PrintText(QWidget* parent, const char* subject, const std::string& text)
{
    PrinterInfo info;
    if (!SetUpPrinter(&info, parent))
        return 0;
    bool printed = true;
    {
        // The inner block ends the wait cursor before the error box is shown.
        WaitCursor wait;
        const std::string wrapped = WrapPrintText(DecodePrintText(text), info.columns);
        for (int copy = 0; copy < info.copies && printed; ++copy) {
            std::unique_ptr<QPrinter> job =
                Factory() ? Factory()(*info.printer, copy) : MakeJobPrinter(*info.printer, copy);
            // A null printer counts as a failure. The first failed copy stops the rest, and the
            // command then returns 0 even if earlier copies were printed.
            printed = job != nullptr && PrintPages(wrapped, info, job.get(), kDocumentName, subject);
        }
    }
    if (!printed) {
        ShowBox(parent, "Unable to print the message", "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return 0;
    }
    return 1;
}
