/*
 * Offers the debug reports in a list and writes the chosen one into the data folder. One table
 * ties each choice to a file name and a writer; the constructor fills the list from it, and
 * accept() finds the entry again by its text. The small functions in front give writers of
 * different kinds the same signature. The outcome is told in a box, and the dialog then closes.
 */
#include "ui/core/CDebugLog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ConfigAccessors.h"
#include "core/NamedLock.h"
#include "core/memalloc.h"
#include "download/Dispatcher.h"
#include "postproc/RdcSet.h"
#include "transfer/DownloadLog.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "ui/base/MessageBox.h"

namespace {
// Creates the file (keeping what it holds) to learn whether it can be
// written, for the writers that do not say so themselves.
bool CanCreate(const char* path)
{
    FILE* file = std::fopen(path, "a");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

bool WriteLocks(const char* path) { return WriteLockReport(path); }
bool WriteMemory(const char* path) { return WriteMemoryReport(path, nullptr); }
bool WriteNntp(const char* path)
{
    // ReportNntp gives no result to pass on, so the file is tried first; true means that it could
    // be opened for writing.
    if (!CanCreate(path))
        return false;
    ReportNntp(path);
    return true;
}
bool WriteSessions(const char* path) { return ReportSessions(path); }
bool WriteRar(const char* path)
{
    if (!CanCreate(path))
        return false;
    ReportRarStatus(path);
    return true;
}
bool WriteFailures(const char* path) { return WriteFailureReport(path); }
bool WriteIoErrors(const char* path) { return WriteIoErrorReport(path); }
bool WriteAborts(const char* path) { return WriteAbortReport(path); }
}  // namespace

// The texts double as keys for accept(), so they must differ from each other. Their order here
// does not matter, because the list is sorted.
const CDebugLog::Report CDebugLog::kReports[CDebugLog::kReportCount] = {
    {"Locks", "Locks.txt", WriteLocks},
    {"Memory use", "Memory.txt", WriteMemory},
    {"Clock disable", "Disable.txt", nullptr},
    {"Event time", "Event.txt", nullptr},
    {"NNTP connections", "Nntp.txt", WriteNntp},
    {"Sessions", "Sessions.txt", WriteSessions},
    {"RAR list", "RARstatus.txt", WriteRar},
    {"Download failures", "DownloadFailures.txt", WriteFailures},
    {"I/O errors", "IoErrors.txt", WriteIoErrors},
    {"Download aborts", "DownloadAborts.txt", WriteAborts},
};

CDebugLog::CDebugLog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantle debugging logs"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select the report to write:"), this));
    m_choices = new QComboBox(this);
    m_choices->setObjectName(QStringLiteral("2407"));
    m_choices->setEditable(false);
    m_choices->setInsertPolicy(QComboBox::InsertAlphabetically);
    QStringList texts;
    for (const Report& report : kReports)
        texts << QString::fromLatin1(report.choice);
    // The insert policy above applies to entries typed by a user, not to addItems, so the sorting
    // is done here.
    texts.sort();
    m_choices->addItems(texts);
    // Chosen by text because sorting puts it sixth, not first.
    m_choices->setCurrentText(QStringLiteral("Locks"));
    layout->addWidget(m_choices);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDebugLog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDebugLog::reject);
}

// Adds a slash only where the folder lacks one: "/data" and "/data/" both give "/data/Locks.txt".
// An empty folder leaves the bare file name, relative to the working directory.
std::string CDebugLog::ReportPath(const char* file)
{
    std::string path = GetDataFolder();
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + file;
}

void CDebugLog::accept()
{
    const QByteArray chosen = m_choices->currentText().toLatin1();
    const Report* report = nullptr;
    for (const Report& r : kReports)
        if (std::strcmp(r.choice, chosen.constData()) == 0)
            report = &r;
    if (report == nullptr) {
        ShowBox(this, "Invalid selection", "Vantle", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        // Returns without QDialog::accept(), so the dialog stays open for another choice.
        return;
    }
    if (report->write == nullptr) {
        const std::string text = std::string("\"") + report->choice + "\" writes no report file.";
        ShowBox(this, text.c_str(), "Finished", MessageBoxIcon::Information, MessageBoxButtons::Ok);
        QDialog::accept();
        return;
    }
    const std::string path = ReportPath(report->file);
    // Successful calls do not reset errno, so an old value could otherwise be shown as the reason
    // for this failure.
    errno = 0;
    if (report->write(path.c_str())) {
        const std::string text = "Report is in " + path;
        ShowBox(this, text.c_str(), "Finished", MessageBoxIcon::Information, MessageBoxButtons::Ok);
    } else {
        // Saved at once, since building the text may change errno; 0 means the writer left no
        // reason.
        const int error = errno;
        const std::string text =
            "Unable to write " + path + "\n" + (error != 0 ? std::strerror(error) : "The file could not be written.");
        ShowBox(this, text.c_str(), "Error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    }
    QDialog::accept();
}
