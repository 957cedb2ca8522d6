/*
 * Shows the settings for pending parts and lets the user work on the files in the parts database.
 * The constructor loads the settings and fills the list when that is allowed; a row's text starts
 * with the file's database key, which RowKey reads back for the row actions. The boxes for
 * reconstruction and for the list store their setting on a click, while the day count and the keep
 * box only raise a flag and are stored by Leave. One preview file at most is remembered; it is
 * erased before the next preview, in Leave and in the destructor.
 */
#include "ui/decoding/CCfgParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Dates.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "decoding/PartsDb.h"
#include "postproc/PartialFiles.h"
#include "storage/Message.h"
#include "ui/base/MessageBox.h"
#include "ui/base/ScreenFont.h"
#include "ui/base/WaitCursor.h"
#include "ui/decoding/CMPinfo.h"
#include "ui/decoding/Cfileprvw.h"

namespace {
constexpr int kColumns = 4;
// Room for a key with its ending null; the buffers for a whole row and for the parts message add
// to this size.
constexpr int kKeySize = 600;

// The list may be shown when protection is off, or when it is on and privileged mode has been
// entered.
bool ListAllowed() { return !IsProtectionOn() || IsPrivilegedMode(); }

// The folder last saved into, else the home folder.
std::string SaveFolder()
{
    char folder[kPathSize] = {};
    if (GetRegString("MPsavedir", folder, sizeof folder) && folder[0] != '\0')
        return folder;
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? home : "/";
}

// Keeps the slash only for the root: "/home/x/a.bin" gives "/home/x", "/a.bin" gives "/", and a
// name without a slash gives an empty string.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

CCfgParts::CCfgParts(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Multipart"));
    auto* layout = new QVBoxLayout(this);
    m_reconstruct = new QCheckBox(QStringLiteral("Enable multi-message file reconstruction"), this);
    layout->addWidget(m_reconstruct);
    m_expiry = new QGroupBox(QStringLiteral("Multipart file expiration control"), this);
    auto* expiry = new QVBoxLayout(m_expiry);
    auto* daysRow = new QHBoxLayout;
    m_daysLabel = new QLabel(QStringLiteral("Expire pending parts after this many days:"), m_expiry);
    m_days = new QLineEdit(m_expiry);
    m_days->setValidator(new QIntValidator(0, 99999, m_days));
    m_days->setMaximumWidth(80);
    daysRow->addWidget(m_daysLabel);
    daysRow->addWidget(m_days);
    daysRow->addStretch(1);
    expiry->addLayout(daysRow);
    m_keep = new QCheckBox(QStringLiteral("Save incomplete expired entries in interest groups"), m_expiry);
    expiry->addWidget(m_keep);
    layout->addWidget(m_expiry);
    m_showList = new QCheckBox(QStringLiteral("Display list of pending parts  (this may take a long time)"), this);
    layout->addWidget(m_showList);
    m_listLabel = new QLabel(QStringLiteral("Files that are in the process of being assembled from parts"), this);
    layout->addWidget(m_listLabel);

    // Opening: the settings, then the list over the place of the group box.
    m_reconstruct->setChecked(cfg.multipartReconstruction != 0);
    const int days = cfg.pendingPartsDays;
    // A day count of 0 is shown as an empty field; Leave turns an empty field back into 0, so the
    // two agree.
    m_days->setText(days != 0 ? QString::number(days) : QString());
    m_keep->setChecked(cfg.keepIncompleteExpired != 0);
    EnableExpiry(m_reconstruct->isChecked());
    // A stored wish to see the list does not get round the protection: the box starts unchecked
    // when the list is not allowed, and the setting itself stays as it was.
    m_showList->setChecked(cfg.showPendingParts != 0 && ListAllowed());

    const bool large = screenfont::IsLarge();
    m_list = new CRowList(this);
    m_list->Create(0, true, true, this, this, kListId, nullptr, large ? 13 : 12);
    int widths[kColumns] = {231, 45, 55, 56};
    if (large) {
        const int big[kColumns] = {321, 52, 64, 78};
        std::copy(big, big + kColumns, widths);
    }
    char stored[100] = {};
    int read[kColumns] = {};
    // The stored widths count only when all four can be read; otherwise the defaults stay. Each is
    // raised to at least 10, so that a column stored as 0 can still be seen and dragged.
    if (GetRegString("multipartcol", stored, sizeof stored) &&
        std::sscanf(stored, "%d %d %d %d", &read[0], &read[1], &read[2], &read[3]) == kColumns)
        for (int i = 0; i < kColumns; ++i)
            widths[i] = std::max(10, read[i]);
    // The order of the columns must match the tab-separated fields that FillList writes and the
    // order of the widths in "multipartcol".
    m_list->AddColumn("File", widths[0], kAlignLeft);
    m_list->AddColumn("Total", widths[1], kAlignRight);
    m_list->AddColumn("Found", widths[2], kAlignRight);
    m_list->AddColumn("Date", widths[3], kAlignLeft);
    m_list->FinishCreate();
    m_list->SetListSize(1000, 1000);
    m_list->setMinimumHeight(160);
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_deleteAll = new QPushButton(QStringLiteral("Delete all"), this);
    m_preview = new QPushButton(QStringLiteral("Preview"), this);
    m_saveAs = new QPushButton(QStringLiteral("Save as"), this);
    m_saveIn = new QPushButton(QStringLiteral("Save in"), this);
    m_listParts = new QPushButton(QStringLiteral("List parts"), this);
    for (QPushButton* button : {m_delete, m_deleteAll, m_preview, m_saveAs, m_saveIn, m_listParts})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    m_delete->setEnabled(false);
    m_preview->setEnabled(false);
    m_listParts->setEnabled(false);
    // Both branches also set the enabled state of the list, its label and buttons, so the list and
    // all buttons must exist by now.
    if (m_showList->isChecked())
        FillList();
    else
        EmptyList();

    // clicked and textEdited come from the user's actions, not from setChecked or setText. Setting
    // a box or the day field in code therefore neither calls these slots nor raises the changed
    // flags.
    connect(m_reconstruct, &QCheckBox::clicked, this, &CCfgParts::OnReconstruct);
    connect(m_showList, &QCheckBox::clicked, this, &CCfgParts::OnShowList);
    connect(m_days, &QLineEdit::textEdited, this, [this] { m_daysChanged = true; });
    connect(m_keep, &QCheckBox::clicked, this, [this] { m_keepChanged = true; });
    connect(m_delete, &QPushButton::clicked, this, &CCfgParts::OnDelete);
    connect(m_deleteAll, &QPushButton::clicked, this, &CCfgParts::OnDeleteAll);
    connect(m_preview, &QPushButton::clicked, this, &CCfgParts::OnPreview);
    connect(m_saveAs, &QPushButton::clicked, this, &CCfgParts::OnSaveAs);
    connect(m_saveIn, &QPushButton::clicked, this, &CCfgParts::OnSaveIn);
    connect(m_listParts, &QPushButton::clicked, this, &CCfgParts::OnListParts);
}

// The list is a child widget, deleted by the QWidget base destructor after this body, so its
// column widths can still be read here.
CCfgParts::~CCfgParts()
{
    ErasePreview();
    char text[100];
    std::snprintf(text, sizeof text, "%d %d %d %d ", m_list->GetColumnWidth(0), m_list->GetColumnWidth(1),
                  m_list->GetColumnWidth(2), m_list->GetColumnWidth(3));
    WriteRegString("multipartcol", text);
}

void CCfgParts::EnableExpiry(bool on)
{
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    m_expiry->setEnabled(on);
    m_keep->setEnabled(on);
}

void CCfgParts::EmptyList()
{
    m_list->DeleteAllItems(true);
    m_list->EnableList(false);
    m_list->setEnabled(false);
    m_listLabel->setEnabled(false);
    for (QPushButton* button : {m_delete, m_preview, m_saveAs, m_saveIn, m_listParts})
        button->setEnabled(false);
    // "Delete all" works on the database and not on the rows, so it stays usable while the list is
    // hidden.
    m_deleteAll->setEnabled(true);
}

void CCfgParts::FillList()
{
    WaitCursor wait;
    m_list->setEnabled(true);
    m_list->EnableList(true);
    m_listLabel->setEnabled(true);
    m_list->DeleteAllItems(false);
    char key[kKeySize];
    int count = 0;
    int present = 0;
    double date = 0;
    // FirstFile sets the start of the walk and each NextFile call fills in one file, until it
    // returns false.
    PartsDb::FirstFile();
    while (PartsDb::NextFile(key, sizeof key, &count, &present, &date)) {
        char when[64] = {};
        FormatDate(when, "%e", date);
        // The key has to come first, since RowKey takes all up to the first tab. A file with 7 of
        // 12 parts gives its key, 12, 7 and the date.
        const std::string text =
            std::string(key) + "\t" + std::to_string(count) + "\t" + std::to_string(present) + "\t" + when;
        m_list->InsertItem(-1, text.c_str(), 0);
    }
    m_list->Refresh();
    if (m_list->GetItemCount() == 0) {
        m_delete->setEnabled(false);
        return;
    }
    m_deleteAll->setEnabled(true);
    UpdateButtons();
}

// This is the link from a row back to the database: the result is passed to PartsDb and
// PreviewPartial as the key. A text without a tab is returned whole.
std::string CCfgParts::RowKey(int row) const
{
    char text[kKeySize + 100] = {};
    m_list->GetItemText(row, text, sizeof text);
    std::string key(text);
    const size_t tab = key.find('\t');
    return tab == std::string::npos ? key : key.substr(0, tab);
}

// Deleting and saving work on any number of rows, previewing and listing parts on exactly one.
// With 3 rows selected, "Preview" and "List parts" are off and the other three are on.
void CCfgParts::UpdateButtons()
{
    const int selected = m_list->GetSelectedCount();
    m_delete->setEnabled(selected > 0);
    m_saveAs->setEnabled(selected > 0);
    m_saveIn->setEnabled(selected > 0);
    m_preview->setEnabled(selected == 1);
    m_listParts->setEnabled(selected == 1);
}

void CCfgParts::OnRowListNotify(CRowList&, const RowListNotification& notification)
{
    switch (notification.code) {
    case kRowNoteSelect:
    case kRowNoteSelectOther:
    case kRowNoteSelectAll: UpdateButtons(); break;
    default: break;
    }
}

// Stored at once, unlike the day count and the keep box, which wait for Leave.
void CCfgParts::OnReconstruct(bool on)
{
    cfg.multipartReconstruction = on ? 1 : 0;
    cfg.MarkChanged();
    EnableExpiry(on);
}

void CCfgParts::OnShowList(bool on)
{
    if (on && !ListAllowed()) {
        // The click has already checked the box, so it is unchecked again. The return comes before
        // showPendingParts is written, so a refused click leaves that setting alone.
        m_showList->setChecked(false);
        ShowBox(this,
                "You must enter your password and get into Privileged Mode before you can view the file list.  To do "
                "this, click \"Control\" on the main menu followed by \"Begin privileged access mode\".",
                "You are not privileged to do this", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        cfg.MarkChanged();
        return;
    }
    cfg.showPendingParts = on ? 1 : 0;
    cfg.MarkChanged();
    if (on)
        FillList();
    else
        EmptyList();
}

void CCfgParts::OnDelete()
{
    WaitCursor wait;
    {
        // The hold spans the whole loop, so the deletions run under one hold, and it ends with
        // this block, before the list is redrawn.
        const NamedLockHold hold = PartsDb::Hold("CFGPARTS2");
        // From the last selected row upwards, so the rows above keep their places.
        for (int row = m_list->NextSelectedItem(m_list->GetItemCount(), false); row >= 0;
             row = m_list->NextSelectedItem(row, false)) {
            // The key must be read before DeleteItem, because afterwards this row number belongs
            // to another row or to none.
            PartsDb::DeleteFile(RowKey(row).c_str(), 0);
            m_list->DeleteItem(row, false);
        }
    }
    m_list->Refresh();
    m_delete->setEnabled(false);
    if (m_list->GetItemCount() == 0)
        m_preview->setEnabled(false);
    UpdateButtons();
}

void CCfgParts::OnDeleteAll()
{
    if (ShowBox(this, "Delete all pending file parts?", "Confirm deletion", MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    m_list->DeleteAllItems(true);
    PartsDb::DeleteAll();
    m_delete->setEnabled(false);
    m_deleteAll->setEnabled(false);
    m_preview->setEnabled(false);
}

// Clearing the path makes a second call do nothing, so Leave and the destructor can both call
// this.
void CCfgParts::ErasePreview()
{
    if (m_previewPath.empty())
        return;
    EraseFile(m_previewPath.c_str());
    m_previewPath.clear();
}

void CCfgParts::OnPreview()
{
    const int row = m_list->NextSelectedItem(-1);
    if (row < 0)
        return;
    // The earlier file goes first, because m_previewPath holds a single path and would lose track
    // of it once overwritten.
    ErasePreview();
    char path[kPathSize] = {};
    // The path is kept only when the call succeeds and gives one; otherwise there is nothing to
    // erase later.
    if (PreviewPartial(RowKey(row).c_str(), path, kPartialPreview, nullptr, nullptr) && path[0] != '\0')
        m_previewPath = path;
}

void CCfgParts::OnSaveAs()
{
    // The keys are copied before the first dialog opens, so the loop does not depend on the rows
    // or the selection while the dialogs run.
    std::vector<std::string> keys;
    for (int row = m_list->NextSelectedItem(-1); row >= 0; row = m_list->NextSelectedItem(row))
        keys.push_back(RowKey(row));
    for (const std::string& key : keys) {
        char decoded[kPathSize] = {};
        Message* message = nullptr;
        PreviewPartial(key.c_str(), decoded, kPartialSaveAs, nullptr, &message);
        // With nothing decoded the path is the key: it still names the file offered.
        const std::string name = decoded[0] != '\0' ? NameOf(decoded) : key;
        char chosen[kPathSize] = {};
        if (ChooseSaveFileName("Save reconstructed multipart as", "All files (*.*)|*.*", name.c_str(),
                               SaveFolder().c_str(), chosen, sizeof chosen)) {
            WaitCursor wait;
            // Stored for each file, so the dialog for the next key already opens in the folder
            // just chosen: after "/home/x/a.bin" it starts in "/home/x".
            WriteRegString("MPsavedir", FolderOf(chosen).c_str());
            const int mode = cfg.existingFileAction == 1 ? kCopyReplace : kCopyNoReplace;
            // A path equal to the key is no decoded file, so there is nothing to transfer; the
            // same test guards the erase below.
            if (decoded[0] != '\0' && std::string(decoded) != key)
                TransferFile(decoded, chosen, mode, true, false, false);
        }
        // The message and the decoded file are given up here for each key, also when the user
        // cancels the save dialog.
        if (message != nullptr)
            MessageRelease(message);
        if (decoded[0] != '\0' && std::string(decoded) != key)
            EraseFile(decoded);
    }
}

void CCfgParts::OnSaveIn()
{
    igclass* group = nullptr;
    for (int row = m_list->NextSelectedItem(-1); row >= 0; row = m_list->NextSelectedItem(row)) {
        // The group is asked for once, at the first selected row, and then serves all the others.
        // Cancelling, or closing without a group, returns before anything is stored.
        if (group == nullptr) {
            Cfileprvw dialog(RowKey(row).c_str(), this);
            if (RunModalDialog(&dialog, 2) != 1 || dialog.Group() == nullptr)
                return;
            group = dialog.Group();
        }
        PreviewPartial(RowKey(row).c_str(), nullptr, kPartialStoreIn, group, nullptr);
    }
}

void CCfgParts::OnListParts()
{
    const int row = m_list->NextSelectedItem(-1);
    if (row < 0)
        return;
    const std::string key = RowKey(row);
    int count = 0;
    std::vector<int32_t> numbers;
    double date = 0;
    if (!PartsDb::GetInfo(key.c_str(), &count, &numbers, &date)) {
        ErrorMessageBox("%s", "Unable to retrieve information for this file");
        return;
    }
    int present = 0;
    // One element per part, 0 meaning missing, because CMPinfo reads exactly count elements. With
    // count 5 and numbers {12, 0, 7} the result is {12, 0, 7, 0, 0} and present is 2; numbers
    // beyond count are ignored.
    std::vector<int> files(static_cast<size_t>(count), 0);
    for (int i = 0; i < count && i < static_cast<int>(numbers.size()); ++i) {
        files[i] = numbers[i];
        present += numbers[i] > 0 ? 1 : 0;
    }
    char when[64] = {};
    FormatDate(when, "%E", date);
    char text[kKeySize + 200];
    std::snprintf(text, sizeof text,
                  "File %s was posted in %d total parts.  Vantle has retrieved %d of these.  The last was retrieved "
                  "on %s.",
                  key.c_str(), count, present, when);
    CMPinfo dialog(count, files.data(), text, this);
    RunModalDialog(&dialog, 1);
}

// Only values the user touched are stored. Each flag is cleared once its value is written, so a
// second call without new edits leaves the settings alone.
void CCfgParts::Leave()
{
    bool changed = false;
    if (m_daysChanged) {
        cfg.pendingPartsDays = m_days->text().toInt();
        // The next maintenance pass expires with the new period at once.
        cfg.lastPendingPartsExpiry = 0.0;
        m_daysChanged = false;
        changed = true;
    }
    if (m_keepChanged) {
        cfg.keepIncompleteExpired = m_keep->isChecked() ? 1 : 0;
        m_keepChanged = false;
        changed = true;
    }
    if (changed)
        cfg.MarkChanged();
    ErasePreview();
}
