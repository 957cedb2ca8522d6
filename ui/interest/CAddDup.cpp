/*
 * Lets the user choose databases and files, then runs one walk at a time on a worker thread.
 * OnSelect leads through AddFiles or AddFolder to Start, which creates the walk and its progress
 * window and hands the work to the worker. When the work ends, the worker queues a call back to
 * the window thread, where OnAddingDone joins it and removes the window. Widgets are touched on
 * the window thread only. Closing or destroying the dialog stops the walk and joins the worker
 * first.
 */
#include "ui/interest/CAddDup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <vector>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "ui/base/WindowServices.h"
#include "ui/interest/AddDupProg.h"

CAddDup::CAddDup(int choice, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add files to the duplicate checking databases"));
    auto* layout = new QVBoxLayout(this);
    m_names = new QCheckBox(QStringLiteral("File names"), this);
    m_names->setObjectName(QStringLiteral("1087"));
    m_signatures = new QCheckBox(QStringLiteral("SHA1 file signatures"), this);
    m_signatures->setObjectName(QStringLiteral("2250"));
    m_files = new QRadioButton(QStringLiteral("Select and add individual files"), this);
    m_files->setObjectName(QStringLiteral("2253"));
    m_folders = new QRadioButton(QStringLiteral("Add all files in selected directories"), this);
    m_folders->setObjectName(QStringLiteral("2254"));
    m_subfolders = new QCheckBox(QStringLiteral("Add all files in subdirectories below selected directories"), this);
    m_subfolders->setObjectName(QStringLiteral("2251"));
    m_select = new QPushButton(QStringLiteral("Select files to add"), this);
    m_select->setObjectName(QStringLiteral("2252"));
    m_exit = new QPushButton(QStringLiteral("Exit"), this);
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_files);
    modes->addButton(m_folders);
    layout->addWidget(m_names);
    layout->addWidget(m_signatures);
    layout->addWidget(m_files);
    layout->addWidget(m_folders);
    auto* below = new QHBoxLayout;
    below->addSpacing(20);
    below->addWidget(m_subfolders);
    layout->addLayout(below);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_select);
    buttons->addStretch(1);
    buttons->addWidget(m_exit);
    layout->addLayout(buttons);

    m_names->setChecked((choice & kAddDupNames) != 0);
    m_signatures->setChecked((choice & kAddDupSignatures) != 0);
    m_files->setChecked(true);
    // Ticked in advance, though the box stays disabled until the folder mode is chosen.
    m_subfolders->setChecked(true);
    UpdateControls();
    connect(m_names, &QCheckBox::clicked, this, &CAddDup::UpdateControls);
    connect(m_signatures, &QCheckBox::clicked, this, &CAddDup::UpdateControls);
    connect(m_files, &QRadioButton::toggled, this, &CAddDup::UpdateControls);
    connect(m_folders, &QRadioButton::toggled, this, &CAddDup::UpdateControls);
    connect(m_select, &QPushButton::clicked, this, &CAddDup::OnSelect);
    connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);
}

// The worker's function holds this, so it must be joined before the members go away. After done()
// this is a second call, which finds no progress window left.
CAddDup::~CAddDup() { StopAdding(); }

int CAddDup::Databases() const
{
    return (m_names->isChecked() ? kAddDupNames : 0) | (m_signatures->isChecked() ? kAddDupSignatures : 0);
}

// Brings the controls in line with the ticks and the worker. While a walk runs, the databases and
// the mode are locked and selecting is off; selecting also needs at least one database.
void CAddDup::UpdateControls()
{
    const bool idle = !IsAdding();
    m_select->setEnabled(idle && Databases() != 0);
    m_subfolders->setEnabled(m_folders->isChecked());
    for (QWidget* control : {static_cast<QWidget*>(m_names), static_cast<QWidget*>(m_signatures),
                             static_cast<QWidget*>(m_files), static_cast<QWidget*>(m_folders)})
        control->setEnabled(idle);
}

void CAddDup::OnSelect()
{
    if (IsAdding() || Databases() == 0)
        return;
    const char* home = std::getenv("HOME");
    if (m_files->isChecked()) {
        // The dialog opens in the home folder, or gets an empty start folder when HOME is not set.
        // An empty selection starts nothing.
        const QStringList files =
            ChooseFileNames("Select files to add to duplicate list", "All files|*", home != nullptr ? home : "");
        if (!files.isEmpty())
            AddFiles(files);
        return;
    }
    char folder[kPathSize] = {};
    if (home != nullptr)
        CopyString(folder, home, sizeof folder);
    if (SelectDirectory("Select folders to add to the duplicate databases", folder, sizeof folder))
        AddFolder(folder);
}

bool CAddDup::AddFiles(const QStringList& paths)
{
    // The paths become UTF-8 strings here and the lambda keeps its own copy, as it runs on the
    // worker after this method may have returned.
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(path.toUtf8().toStdString());
    return Start([files](AddDupWalk& walk) {
        // The first file for which AddFile returns false ends the whole list.
        for (const std::string& file : files)
            if (!walk.AddFile(file))
                break;
    });
}

bool CAddDup::AddFolder(const std::string& folder)
{
    // The box is read here on the window thread; the worker gets only the value.
    const bool subfolders = m_subfolders->isChecked();
    return Start([folder, subfolders](AddDupWalk& walk) { walk.AddFolder(folder, subfolders); });
}

// Common start of both ways of adding. Returns true once the worker runs, not when the files are
// added; the outcome can be read later through LastWalk.
bool CAddDup::Start(const std::function<void(AddDupWalk&)>& work)
{
    if (IsAdding() || Databases() == 0)
        return false;
    // Each run gets a fresh walk, so its count and stop request do not carry over from the run
    // before. The databases are fixed at this point.
    m_walk = std::make_shared<AddDupWalk>(Databases());
    m_progress = new AddDupProg(m_walk, this);
    m_progress->show();
    // The worker holds its own share, which keeps the walk alive whatever happens to m_walk.
    std::shared_ptr<AddDupWalk> walk = m_walk;
    const bool started = m_worker.Start("AddDup", [this, walk, work] {
        work(*walk);
        const AddDupWalk* finished = walk.get();
        // Queued, because OnAddingDone joins the worker: called directly, it would run on that
        // very thread and wait for itself. With this as the context, Qt drops the call if the
        // dialog is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, finished] {
                // Only the walk running now; one stopped and replaced is joined already.
                if (finished == m_walk.get())
                    OnAddingDone();
            },
            Qt::QueuedConnection);
    });
    if (!started) {
        OnAddingDone();  // no thread to be had: nothing was added
        return false;
    }
    UpdateControls();
    return true;
}

// Cleans up after a run, on the window thread. It is reached from the queued call, from StopAdding
// and from a failed start, so it must bear being called again; the null check on m_progress serves
// that.
void CAddDup::OnAddingDone()
{
    m_worker.Join();
    if (m_progress != nullptr) {
        // A last refresh after the join, when the count no longer changes.
        m_progress->Tick();
        delete m_progress;
        m_progress = nullptr;
    }
    UpdateControls();
}

// The stop request has to come before OnAddingDone, or the join there would wait for the full
// walk. m_walk is null if nothing was ever added.
void CAddDup::StopAdding()
{
    if (m_walk != nullptr)
        m_walk->Stop();
    OnAddingDone();
}

// Accept and reject both end in done, so Exit, Escape and the close button all stop a running walk
// here.
void CAddDup::done(int result)
{
    // The walk ends within one file or one MiB of a digest.
    StopAdding();
    QDialog::done(result);
}
