/*
 * Takes an .nzb file from its path to queued downloads: it checks the extension and size, reads
 * and parses the text, shows the summary, then passes the user's choices to the queueing function.
 * Failures up to the parsing return before a dialog is shown, and nothing is queued unless the
 * summary is accepted.
 */
#include "ui/decoding/OpenNzbFile.h"

#include <QApplication>
#include <QCursor>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/memalloc.h"
#include "decoding/NzbClass.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "postproc/NzbOrders.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/decoding/CNzbQueueing.h"
#include "ui/decoding/CNzbSummary.h"

namespace {

NzbQueueFilesFunction g_queueFiles = nullptr;

// The file's text (a tracked block) freed with the object.
struct FileText
{
    char* text = nullptr;
    ~FileText() { memfree(text); }
};

}  // namespace

void SetNzbQueueFilesFunction(NzbQueueFilesFunction function) { g_queueFiles = function; }

int OpenNzbFile(QWidget* parent, const char* path, bool stored)
{
    if (!path || !*path)
        return 0;
    char extension[kFileNameSize];
    GetFileExtension(path, extension, sizeof extension, true);
    if (strcasecmp(extension, "nzb") != 0)
        return 0;
    // The text is read whole: one larger than the reader takes is refused
    // before it is read.
    if (!stored && CheckFile(path) > static_cast<int64_t>(kNzbMaxTextBytes))
        return -1;
    FileText file;
    file.text = ReadFileString(path, stored);
    if (!file.text)
        return 0;
    // A stored file skipped the size test above, so its length is checked here, after reading.
    if (std::strlen(file.text) > kNzbMaxTextBytes)
        return -1;

    // Declared after file, so it is destroyed first and the text stays valid for as long as nzb
    // exists.
    NzbClass nzb;
    int files = 0, parts = 0;
    int64_t size = 0;
    {
        WaitCursor wait;
        if (!nzb.Parse(file.text, nullptr, path) || !nzb.Summarize(&files, &parts, &size, nullptr, nullptr))
            return -1;
    }
    CNzbSummary summary(nzb, parent);
    if (RunModalDialog(&summary, QDialog::Rejected) != QDialog::Accepted)
        return 1;

    char text[100];
    std::snprintf(text, sizeof text,
                  summary.IsTagOnly() ? "Tagging %d messages for later download" : "Queueing %d messages for download",
                  parts);
    CNzbQueueing* queueing = nullptr;
    // Exactly 1000 parts still queue without the window; 1001 bring it up.
    if (parts > kNzbQueueingWindowParts) {
        queueing = new CNzbQueueing(parent);
        queueing->setAttribute(Qt::WA_DeleteOnClose);
        queueing->SetText(text);
        queueing->show();
        // The queueing below is a direct call from this function, so pending events are handled
        // now to let the new window paint first.
        QCoreApplication::processEvents();
    }
    {
        WaitCursor wait;
        IgRef group = QueryShownGroup();
        if (group) {
            NzbQueueFilesFunction queue = g_queueFiles ? g_queueFiles : QueueFiles;
            queue(nzb, group.get(), path, summary.IsTagOnly(), summary.GetFileSets(), summary.GetDeleteParts());
        } else {
            // A missing group is reported in the log alone: the function still returns 1, as after
            // a successful queueing.
            LogEvent(g_EventLog.load(), kEventError, "No message group is shown to queue %s into", path);
        }
    }
    if (queueing)
        queueing->close();
    return 1;
}
