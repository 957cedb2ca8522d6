#pragma once
// Printing a message as plain text: the print dialog, the page layout of
// reader/PrintLayout.h drawn in the printing font, one print job per copy.
// Window thread only.
#include <QFont>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QPrinter;
class QWidget;

// One print command's printer and measures (SetUpPrinter fills it).
struct PrinterInfo
{
    // The printer as the print dialog set it up; every job copies its
    // settings (PrinterFactory).
    std::shared_ptr<QPrinter> printer;
    int pageWidth = 0;  // printable area, device pixels
    int pageHeight = 0;
    int leftMargin = 0;  // device pixels, 0 or 1
    int columns = 0;     // characters a line: page width / character width
    int lines = 0;       // lines a page: page height / line height
    int charWidth = 0;   // device pixels
    int lineHeight = 0;  // character height and leading, device pixels
    int copies = 1;      // print jobs, at least 1
    QFont font;          // the printing font (the monospace family)
    unsigned flags = 0;  // bit 0: the device draws pictures
};

// Makes the printer of one print job: copy (from 0) of a command whose print
// dialog set up `chosen`. The job prints one copy. Tests install a factory
// whose printers write PDF files (MakePdfJobPrinter).
using PrinterFactory = std::function<std::unique_ptr<QPrinter>(const QPrinter& chosen, int copy)>;
// Installs factory; an empty one restores the default (MakeJobPrinter).
void SetPrinterFactory(PrinterFactory factory);

// The default job printer: the settings of chosen and a copy count of 1.
// When chosen writes a file, copy n > 0 writes its own file, named with
// "-<n+1>" before the extension, so that no copy overwrites another.
std::unique_ptr<QPrinter> MakeJobPrinter(const QPrinter& chosen, int copy);
// A job printer with the settings of chosen that writes a PDF file at path.
std::unique_ptr<QPrinter> MakePdfJobPrinter(const QPrinter& chosen, const QString& path);

// Shows the print dialog (through RunModalDialog, with collation and one
// copy) and measures the chosen printer into info; false when cancelled.
bool SetUpPrinter(PrinterInfo* info, QWidget* parent = nullptr);
// Fills info's measures from info->printer: the font (a pixel height of a
// 66th of the page), character width, line height, columns, lines, margin.
void MeasurePrinter(PrinterInfo* info);

// Prints text (UTF-8, already wrapped to info.columns) as one document named
// documentName on printer, each page under the heading "<title> -- Page <n>"
// (none when title is null or empty; a heading too wide for the page is
// elided). False when the job could not start or be written.
bool PrintPages(std::string_view text, const PrinterInfo& info, QPrinter* printer, const char* documentName,
                const char* title);

// The whole print command: the print dialog, then the message text (stored
// bytes, decoded line by line as UTF-8 or Windows-1252) rewrapped to the
// page and printed once for every copy, each copy its own job named "Vantle"
// under the subject. Returns 1 when printed; 0 when the dialog was cancelled
// or a job failed ("Unable to print the message" is shown then).
int PrintText(QWidget* parent, const char* subject, const std::string& text);
