/*
 * Asks the user which attached files to save, where to put them and what to do about files already
 * there, then hands the saving itself to AttachmentSaver. The saver calls back through
 * SaveDialogPrompts, which opens the selection dialog or the output file dialog and copies the
 * answer into the saver's buffers. Folder texts pass through one helper, so a folder taken from
 * these dialogs is either empty or ends in '/'. The selection dialog works directly on the
 * caller's AfdList entries. The smaller dialogs close with their own result codes, and their Ask
 * functions turn an unexpected result into cancel.
 */
#include "ui/reader/SaveDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "core/Paths.h"
#include "core/SystemIntegration.h"
#include "storage/AfdList.h"
#include "ui/base/MessageBox.h"

namespace {

// Characters a typed folder keeps, as the dialogs' fixed fields do.
constexpr int kFolderTextLimit = kPathSize - 1;
// Pixel height of the file rows' font.
constexpr int kRowFontPixels = 13;

// text cut to the folder limit on a character boundary, with a trailing '/'.
QByteArray FolderWithSlash(const QString& text)
{
    // The limits here count UTF-8 bytes, while the edits' setMaxLength counts QString characters:
    // 300 typed "é" fit the edit but make 600 bytes and are cut here.
    QByteArray bytes = text.trimmed().toUtf8();
    // One byte below the limit stays free for the '/' appended further down, so the result with
    // its terminating NUL still fits a kPathSize buffer.
    if (bytes.size() > kFolderTextLimit - 1) {
        int cut = kFolderTextLimit - 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. With the limit at 399, cut starts
        // at 398; if a two-byte character occupies bytes 397 and 398, cut steps back to 397 and
        // the whole character is dropped instead of half of it.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    // Blank input stays empty rather than becoming "/", which would name the root folder; callers
    // test for empty to mean that no folder was given.
    if (!bytes.isEmpty() && !bytes.endsWith('/'))
        bytes.append('/');
    return bytes;
}

// Copies text into a buffer of size bytes and always terminates it when there is room for at least
// the NUL. Longer text is cut at size - 1 bytes without regard to character boundaries, so callers
// that need a whole path compare the length first.
void CopyOut(const QByteArray& text, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    const int n = text.size() < size ? static_cast<int>(text.size()) : size - 1;
    std::memcpy(out, text.constData(), static_cast<size_t>(n));
    out[n] = '\0';
}

}  // namespace

// ---- The entry point -------------------------------------------------------------

SaveOutcome SaveAttachmentFiles(QWidget* parent, igclass* group, AfdList* list, bool move)
{
    // The saver keeps using prompts while it runs, so prompts is declared first and is destroyed
    // after it.
    SaveDialogPrompts prompts(parent);
    AttachmentSaver saver(&prompts, move);
    return saver.SaveFiles(group, list);
}

// folder is both input and output: it supplies the start folder and is overwritten only when true
// is returned. The checks act on list's entries as they are clicked, so a cancelled dialog leaves
// those changes in the list.
bool SaveDialogPrompts::SelectFiles(AfdList& list, char* folder, int size, bool& promptEach)
{
    CSelectSaveFiles dialog(list, folder, promptEach, m_parent);
    const int result = RunModalDialog(&dialog, QDialog::Rejected);
    // Handed back before the result is looked at, so the caller gets the check box's state after a
    // cancel too.
    promptEach = dialog.PromptEach();
    if (result != QDialog::Accepted)
        return false;
    // accept() has already done this for a clicked "Save"; a scripted answer ends the dialog
    // without accept(), and the folder would then still be empty.
    dialog.TakeFolder();
    // A folder of exactly size bytes is refused as well, since the NUL would not fit.
    if (dialog.Folder().isEmpty() || dialog.Folder().size() >= size)
        return false;
    CopyOut(dialog.Folder(), folder, size);
    return true;
}

bool SaveDialogPrompts::AskOutputFile(const char* target, char* out, int size)
{
    return AskOutputFileName(m_parent, target, out, size);
}

// Qt keeps override cursors on a stack, so each BeginCopy needs one EndCopy, or the wait cursor
// stays for the whole application.
void SaveDialogPrompts::BeginCopy() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void SaveDialogPrompts::EndCopy() { QApplication::restoreOverrideCursor(); }

// out is emptied before the dialog opens, so every false return with a usable buffer leaves an
// empty string in it.
bool AskOutputFileName(QWidget* parent, const char* target, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return false;
    out[0] = '\0';
    const QString start = DisplayString(target);
    QFileDialog dialog(parent, QStringLiteral("Select output file"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file's name comes back without a question, so a true result does not mean that
    // the name is free.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("All files (*)"));
    // Splits target into start folder and offered name: "/home/a/x.jpg" gives "/home/a" and
    // "x.jpg". For "/x.jpg" the part left of the slash would be empty, so the root is named
    // explicitly. Without a slash the result is -1, the dialog keeps its own start folder, and
    // mid(0) offers the whole text as name.
    const int slash = start.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        dialog.setDirectory(slash == 0 ? QStringLiteral("/") : start.left(slash));
    dialog.selectFile(start.mid(slash + 1));
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty() || QFileInfo(chosen.front()).isDir())
        return false;
    const QByteArray bytes = chosen.front().toUtf8();
    // A path that is too long is refused rather than cut, because a shortened path would name
    // another file.
    if (bytes.size() >= size)
        return false;
    CopyOut(bytes, out, size);
    return true;
}

// ---- CSelectSaveFiles ----------------------------------------------------------------

CSelectSaveFiles::CSelectSaveFiles(AfdList& list, const char* folder, bool promptEach, QWidget* parent)
    : QDialog(parent), m_list(list)
{
    setWindowTitle(QStringLiteral("Select files to save"));
    auto* heading = new QLabel(QStringLiteral("Files to save"), this);
    m_rows = new QListWidget(this);
    m_rows->setObjectName(QStringLiteral("2574"));
    QFont rowFont = m_rows->font();
    rowFont.setPixelSize(kRowFontPixels);
    m_rows->setFont(rowFont);
    // Each row carries the address of its entry, not a copy, so the list must keep its entries
    // alive and in place while the dialog exists.
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
        auto* row = new QListWidgetItem(DisplayString(FileNameFromPath(entry->name)), m_rows);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        row->setCheckState(entry->selected ? Qt::Checked : Qt::Unchecked);
        row->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
    }
    // Connected after the rows are filled, so setting the initial checks does not write back to
    // the entries.
    connect(m_rows, &QListWidget::itemChanged, this, [](QListWidgetItem* row) {
        auto* entry = reinterpret_cast<AfdEntry*>(row->data(Qt::UserRole).value<quintptr>());
        if (entry != nullptr)
            entry->selected = row->checkState() == Qt::Checked ? 1 : 0;
    });

    m_selectAll = new QPushButton(QStringLiteral("Select all"), this);
    m_selectAll->setObjectName(QStringLiteral("1969"));
    m_clearAll = new QPushButton(QStringLiteral("Clear all"), this);
    m_clearAll->setObjectName(QStringLiteral("2575"));
    auto* folderLabel = new QLabel(QStringLiteral("Folder where files will be stored"), this);
    m_folderEdit = new QLineEdit(DisplayString(folder), this);
    m_folderEdit->setObjectName(QStringLiteral("1017"));
    m_folderEdit->setMaxLength(kFolderTextLimit);
    m_browse = new QPushButton(QStringLiteral("Browse"), this);
    m_browse->setObjectName(QStringLiteral("2576"));
    m_newFolder = new QPushButton(QStringLiteral("Create new folder"), this);
    m_newFolder->setObjectName(QStringLiteral("2581"));
    m_prompt = new QCheckBox(QStringLiteral("Prompt for name and folder for each file"), this);
    m_prompt->setObjectName(QStringLiteral("1087"));
    m_prompt->setChecked(promptEach);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    save->setDefault(true);
    // Qt makes push buttons in a dialog auto-default, so a focused one would take over the Enter
    // key; switching that off keeps Enter on "Save".
    for (QPushButton* b : {m_selectAll, m_clearAll, m_browse, m_newFolder, cancel})
        b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_rows);
    auto* checks = new QHBoxLayout;
    checks->addWidget(m_selectAll);
    checks->addWidget(m_clearAll);
    checks->addStretch();
    layout->addLayout(checks);
    layout->addWidget(folderLabel);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folderEdit, 1);
    folderRow->addWidget(m_browse);
    folderRow->addWidget(m_newFolder);
    layout->addLayout(folderRow);
    layout->addWidget(m_prompt);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(m_selectAll, &QPushButton::clicked, this, [this] { SetAll(true); });
    connect(m_clearAll, &QPushButton::clicked, this, [this] { SetAll(false); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        char chosen[kPathSize] = {};
        const QByteArray current = m_folderEdit->text().toUtf8();
        // Any other result leaves the typed folder as it was. The trailing '/' is not needed here,
        // since TakeFolder adds it.
        if (BrowseForFolder("Select folder for saved files", chosen, sizeof chosen, current.constData()) == 1)
            m_folderEdit->setText(DisplayString(chosen));
    });
    connect(m_newFolder, &QPushButton::clicked, this, [this] { CreateNewFolder(); });
    connect(save, &QPushButton::clicked, this, &CSelectSaveFiles::accept);
    connect(cancel, &QPushButton::clicked, this, &CSelectSaveFiles::reject);
}

void CSelectSaveFiles::SetAll(bool selected)
{
    // Changing a check runs the itemChanged handler, which updates that row's entry. A row already
    // in the wanted state emits nothing, so the loop below sets every entry directly and rows and
    // list agree afterwards.
    for (int i = 0; i < m_rows->count(); ++i)
        m_rows->item(i)->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
    for (AfdEntry* entry = m_list.First(); entry != nullptr; entry = entry->Next())
        entry->selected = selected ? 1 : 0;
}

bool CSelectSaveFiles::PromptEach() const { return m_prompt->isChecked(); }

void CSelectSaveFiles::TakeFolder() { m_folder = FolderWithSlash(m_folderEdit->text()); }

// The text must be taken before the base class closes the dialog, because Folder() returns the
// stored copy and not the edit's current text.
void CSelectSaveFiles::accept()
{
    TakeFolder();
    QDialog::accept();
}

// The name dialog starts with the current folder and its '/', so a subfolder can be typed straight
// after it. The folder edit changes only once the folder has been created; a cancel, an empty path
// or a failure leaves it alone.
void CSelectSaveFiles::CreateNewFolder()
{
    CNewFolderName ask(FolderWithSlash(m_folderEdit->text()), this);
    if (RunModalDialog(&ask, QDialog::Rejected) != QDialog::Accepted)
        return;
    ask.TakePath();
    if (ask.Path().isEmpty())
        return;
    if (CreatePath(ask.Path().constData(), false)) {
        m_folderEdit->setText(DisplayString(ask.Path().constData()));
        return;
    }
    // The path has at most kPathSize - 1 bytes and the fixed words take 25, so the message with
    // its NUL needs kPathSize + 25 bytes and is not cut.
    char text[kPathSize + 40];
    std::snprintf(text, sizeof text, "Unable to create folder, %s", ask.Path().constData());
    ShowBox(this, text, "Error creating folder", MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

// ---- CSaveConfirm --------------------------------------------------------------------

CSaveConfirm::CSaveConfirm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Save all"));
    auto* label = new QLabel(QStringLiteral("Select which files to save"), this);
    m_all = new QRadioButton(QStringLiteral("Save all files including ones that have already been saved"), this);
    m_all->setObjectName(QStringLiteral("2259"));
    m_unsaved = new QRadioButton(QStringLiteral("Save only the files that have not yet been saved"), this);
    m_unsaved->setObjectName(QStringLiteral("2260"));
    m_unsaved->setChecked(true);
    auto* save = new QPushButton(QStringLiteral("Save Files"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel Save"), this);
    save->setDefault(true);
    cancel->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_all);
    layout->addWidget(m_unsaved);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The choice is reported through done() instead of accept(), as there are two ways to say yes.
    // Escape goes through reject(), whose result 0 equals kSaveConfirmCancel.
    connect(save, &QPushButton::clicked, this,
            [this] { done(m_all->isChecked() ? kSaveConfirmAll : kSaveConfirmUnsaved); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kSaveConfirmCancel); });
}

int AskSaveConfirm(QWidget* parent)
{
    CSaveConfirm dialog(parent);
    const int result = RunModalDialog(&dialog, kSaveConfirmUnsaved);
    // Only the two known choices pass; any other result counts as a cancel, so nothing is saved by
    // mistake.
    return result == kSaveConfirmAll || result == kSaveConfirmUnsaved ? result : kSaveConfirmCancel;
}

// ---- CSaveAll ------------------------------------------------------------------------

CSaveAll::CSaveAll(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setModal(false);
    auto* label = new QLabel(QStringLiteral("Saving all files..."), this);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1247"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_bar);
}

// QProgressBar ignores a value outside its range, so without the clamp a jump from 90 to 120 would
// leave the bar at 90 instead of filling it.
void CSaveAll::SetProgress(int percent) { m_bar->setValue(percent > 100 ? 100 : percent < 0 ? 0 : percent); }

int CSaveAll::Progress() const { return m_bar->value(); }

// ---- CNewFolderName --------------------------------------------------------------------

CNewFolderName::CNewFolderName(const QByteArray& path, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Create new folder"));
    auto* label = new QLabel(QStringLiteral("Name of folder to create"), this);
    m_edit = new QLineEdit(DisplayString(path.constData()), this);
    m_edit->setObjectName(QStringLiteral("2582"));
    m_edit->setMaxLength(kFolderTextLimit);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CNewFolderName::accept);
    connect(cancel, &QPushButton::clicked, this, &CNewFolderName::reject);
    m_edit->setFocus();
}

// Also called by CreateNewFolder after the dialog has ended, to cover an answer that bypassed
// accept(); taking the same text twice gives the same path.
void CNewFolderName::TakePath() { m_path = FolderWithSlash(m_edit->text()); }

void CNewFolderName::accept()
{
    TakePath();
    QDialog::accept();
}

// ---- COvrWrite ---------------------------------------------------------------------------

COvrWrite::COvrWrite(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("File exists"));
    auto* label =
        new QLabel(QStringLiteral("A file with the specified name already exists.  What would you like to do?"), this);
    label->setTextFormat(Qt::PlainText);
    m_append = new QPushButton(QStringLiteral("Append to end"), this);
    m_overwrite = new QPushButton(QStringLiteral("Overwrite"), this);
    m_overwrite->setObjectName(QStringLiteral("1661"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter appends, which keeps the existing file's contents; replacing them takes a deliberate
    // choice of "Overwrite".
    m_append->setDefault(true);
    m_overwrite->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_append);
    buttons->addWidget(m_overwrite);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_append, &QPushButton::clicked, this, [this] { done(kOverwriteAppend); });
    connect(m_overwrite, &QPushButton::clicked, this, [this] { done(kOverwriteReplace); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kOverwriteCancel); });
}

int AskOverwrite(QWidget* parent)
{
    COvrWrite dialog(parent);
    const int result = RunModalDialog(&dialog, kOverwriteAppend);
    // Anything but the two writing choices becomes kOverwriteCancel, including Escape, which ends
    // the dialog with 0.
    return result == kOverwriteAppend || result == kOverwriteReplace ? result : kOverwriteCancel;
}
