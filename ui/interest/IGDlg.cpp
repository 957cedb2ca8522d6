/*
 * Lists the interest groups and lets the user create, copy, modify, remove, enable and disable
 * them. Fill gathers the visible groups into parallel arrays with one entry a row, and the list
 * control is handed the text and check arrays by address. Commands that change the set of groups
 * refill the arrays and then look up the row to select, since row numbers may have shifted.
 * InitDialog must run before the dialog is shown. Close saves the selected row, commits
 * outstanding changes and releases the arrays, and is reached from several places but takes effect
 * once.
 */
#include "ui/interest/IGDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "core/Paths.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "interest/GroupLists.h"
#include "interest/ScanPriority.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/base/ScreenFont.h"
#include "ui/core/CFastList.h"
#include "ui/interest/CNewIgName.h"
#include "ui/interest/GroupCreationWizard.h"
#include "ui/interest/IGProp.h"
#include "ui/reader/CreateFileFolder.h"

namespace {

constexpr int kListId = 1009;
// The registry value that keeps the selected row between openings.
constexpr const char* kLastRowValue = "lig";

QPushButton* MakeButton(const char* text, int id, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    // Button looks a button up by this name, turned back into a number.
    button->setObjectName(QString::number(id));
    return button;
}

}  // namespace

IGDlg::IGDlg(QWidget* parent, std::function<bool()> refuseWhileGettingNewsgroups)
    : QDialog(parent), m_refuse(std::move(refuseWhileGettingNewsgroups))
{
    setObjectName(QStringLiteral("IGDlg"));
    setWindowTitle(QStringLiteral("Gleanor Interest Groups"));
    const bool large = screenfont::IsLarge();
    m_list = new CFastList(kListId, kFlCheckBoxes, large ? 18 : 15, this);
    m_list->setObjectName(QString::number(kListId));
    m_list->SetImageList(CFastList::CheckImages());
    m_list->AddColumn(QStringLiteral("Interest Group"), large ? 400 : 375, 0);
    m_list->setMinimumSize(large ? 465 - 50 : 405 - 20, large ? 320 - 40 : 285 - 20);

    m_ok = MakeButton("OK", 2, this);
    m_ok->setDefault(true);
    m_new = MakeButton("New interest group", 1010, this);
    m_copy = MakeButton("Copy interest group", 1969, this);
    m_modify = MakeButton("Modify interest", 1012, this);
    m_remove = MakeButton("Remove interest", 1011, this);
    m_enable = MakeButton("Enable interest", 1105, this);
    m_disable = MakeButton("Disable interest", 1106, this);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_new, m_copy, m_modify, m_remove, m_enable, m_disable})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &IGDlg::accept);
    connect(m_new, &QPushButton::clicked, this, &IGDlg::OnNew);
    connect(m_copy, &QPushButton::clicked, this, &IGDlg::OnCopy);
    connect(m_modify, &QPushButton::clicked, this, &IGDlg::OnModify);
    connect(m_remove, &QPushButton::clicked, this, &IGDlg::OnRemove);
    connect(m_enable, &QPushButton::clicked, this, &IGDlg::OnEnable);
    connect(m_disable, &QPushButton::clicked, this, &IGDlg::OnDisable);
    connect(m_list, &CFastList::Notify, this, &IGDlg::OnListNotify);
    // There are no rows yet, so this disables the five buttons that need a selected group; OK and
    // New stay enabled.
    ShowRowButtons();
}

IGDlg::~IGDlg() = default;

void IGDlg::Open(QWidget* parent, std::function<bool()> refuseWhileGettingNewsgroups)
{
    IGDlg dialog(parent, std::move(refuseWhileGettingNewsgroups));
    // False means there was nothing to list: creation has already been offered and the dialog
    // closed, so it is never shown.
    if (dialog.InitDialog())
        RunModalDialog(&dialog, QDialog::Accepted);
    // A scripted answer closes the dialog without done().
    dialog.Close();
}

QPushButton* IGDlg::Button(int id) const
{
    for (QPushButton* button : {m_ok, m_new, m_copy, m_modify, m_remove, m_enable, m_disable})
        if (button->objectName().toInt() == id)
            return button;
    return nullptr;
}

int IGDlg::SelectedRow() const { return m_list->GetNextSelected(-1); }

igclass* IGDlg::GroupAt(int row) const
{
    // Turns the -1 of an empty selection into null, so commands need a single test. The pointer is
    // borrowed from the row's reference, which the next Fill or Close drops.
    return row >= 0 && row < RowCount() ? m_groups[static_cast<size_t>(row)].get() : nullptr;
}

bool IGDlg::RowChecked(int row) const { return row >= 0 && row < RowCount() && m_checks[size_t(row)] != 0; }

// The text belongs to m_names and lasts until the next Fill or Close.
const char* IGDlg::RowText(int row) const { return row >= 0 && row < RowCount() ? m_texts[size_t(row)] : nullptr; }

int IGDlg::RowOf(const igclass* group) const
{
    for (int row = 0; row < RowCount(); ++row)
        if (m_groups[size_t(row)].get() == group)
            return row;
    // SelectRow takes this -1 as a request to clear the selection, which covers a group that Fill
    // no longer lists.
    return -1;
}

bool IGDlg::Refused() const { return m_refuse && m_refuse(); }

void IGDlg::Fill()
{
    // Built aside, then swapped in: the list never paints half-built arrays,
    // and the old references go only after the new ones are taken.
    std::vector<IgRef> groups;
    std::vector<std::string> names;
    std::vector<uint8_t> checks;
    // Used only to reserve space; the loop below decides what is listed.
    const int expected = CountGroups(kIgInterest, true);
    groups.reserve(size_t(expected));
    names.reserve(size_t(expected));
    checks.reserve(size_t(expected));
    const bool hideProtected = ProtectedGroupsHidden();
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || igIsRemoved(group) || (hideProtected && group->IsProtected()))
            continue;
        groups.push_back(IgRef::Hold(group));
        names.emplace_back(group->GetDisplayName(true));
        checks.push_back(IsGroupEnabled(group) ? 1 : 0);
    }
    // Pointers are taken only once names is complete. Growing that vector may move its strings,
    // and a short string can keep its characters inside the object itself.
    std::vector<const char*> texts(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        texts[i] = names[i].c_str();
    m_list->SetItemArrays(texts.data(), checks.data());
    m_list->SetItemCount(static_cast<int>(groups.size()));
    // Swapping vectors leaves their elements in place, so the addresses just given to the list
    // stay valid in the members. The old contents are freed when the locals go out of scope.
    m_groups.swap(groups);
    m_names.swap(names);
    m_texts.swap(texts);
    m_checks.swap(checks);
    m_list->Invalidate();
}

bool IGDlg::InitDialog()
{
    WaitForNewsgroupData();
    Fill();
    // With nothing to list, the user goes straight to making a group, and the dialog ends whether
    // or not one was made.
    if (m_groups.empty()) {
        OnNew();
        Close();
        return false;
    }
    uint32_t stored = 0;
    // The stored row is just a number and may be out of date: 7 with five groups left selects
    // nothing, and only the buttons are updated.
    if (GetRegDword(kLastRowValue, &stored) && stored < static_cast<uint32_t>(RowCount()))
        SelectRow(static_cast<int>(stored));
    else
        ShowRowButtons();
    return true;
}

void IGDlg::SelectRow(int row)
{
    if (row >= 0 && row < RowCount())
        m_list->SelectRow(row);
    else
        m_list->ClearSelection();
    m_list->Invalidate();
    ShowRowButtons();
}

void IGDlg::ShowRowButtons()
{
    igclass* group = GroupAt(SelectedRow());
    const bool any = group != nullptr;
    m_modify->setEnabled(any);
    m_remove->setEnabled(any);
    m_copy->setEnabled(any);
    // With a group selected exactly one of Enable and Disable is available; without one, neither
    // is.
    m_enable->setEnabled(any && !IsGroupEnabled(group));
    m_disable->setEnabled(any && IsGroupEnabled(group));
}

void IGDlg::OnListNotify(int code, int row)
{
    switch (code) {
    case kFlSelectionChanged: ShowRowButtons(); return;
    case kFlDoubleClick: OnModify(); return;
    case kFlStateSet:
    case kFlStateCleared:
        if (igclass* group = GroupAt(row)) {
            SetGroupEnabled(group, code == kFlStateSet);
            // A check box can be clicked on a row other than the selected one, and the buttons
            // describe only the selected row.
            if (row == SelectedRow())
                ShowRowButtons();
        }
        return;
    default: return;
    }
}

void IGDlg::SetSelectedEnabled(bool on)
{
    const int row = SelectedRow();
    igclass* group = GroupAt(row);
    if (group == nullptr)
        return;
    SetGroupEnabled(group, on);
    // The list was given this array by address, so the new mark has to be stored here before the
    // row is repainted.
    m_checks[size_t(row)] = on ? 1 : 0;
    m_list->InvalidateRow(row);
    m_list->setFocus();
    ShowRowButtons();
    BuildScannedNewsgroupSet();
}

void IGDlg::OpenProperties(igclass* group)
{
    if (Refused())
        return;
    // The sheet holds the group under edit; OnModify commits what it wrote.
    IGProp sheet(group, this);
    // The result is ignored because pages write to the group as they are left, so even a cancelled
    // sheet may have changed it.
    RunModalDialog(&sheet, QDialog::Rejected);
}

void IGDlg::RunCreation()
{
    // The newsgroup page of the wizards reads the newsgroup table.
    if (Refused())
        return;
    // With true, protected groups that are currently hidden do not count, so the tutorial can run
    // although such groups exist.
    CreateInterestGroup(this, true);
}

void IGDlg::OnModify()
{
    const int row = SelectedRow();
    igclass* group = GroupAt(row);
    if (group == nullptr)
        return;
    // Fill may drop the row's reference further down, so this one keeps the group alive to the
    // end.
    IgRef hold = IgRef::Hold(group);
    OpenProperties(group);
    if (igIsRemoved(group))
        return;
    // The sheet may have switched the group on or off, so the check mark is read again.
    m_checks[size_t(row)] = IsGroupEnabled(group) ? 1 : 0;
    m_list->InvalidateRow(row);
    // The exchange tests and clears the mark in one step, so a rename marked between the two
    // cannot be lost. A new name means new row texts, a new group list on disk and a new folder
    // tree.
    if (group->nameChanged.exchange(false)) {
        Fill();
        WriteGroupList(false);
        RefreshFolderTree();
    }
    if (group->changed.load())
        igCommit(group);
    // Rebuilt even when the scanner's periodic save cleared the change mark
    // while the sheet was open: screening must see the sheet's rules.
    BuildScannedNewsgroupSet();
    // Looked up again, because a refill may have moved the group or left it out.
    SelectRow(RowOf(group));
    m_list->setFocus();
}

void IGDlg::OnNew()
{
    // Remembers the listed groups by address. Their references in m_groups last until Fill has
    // taken the new ones, so the new group cannot reuse an address from this set.
    std::set<const igclass*> before;
    for (const IgRef& group : m_groups)
        before.insert(group.get());
    // Counts hidden protected groups as well, so a group is noticed even if it will not be listed.
    const int count = CountGroups(kIgInterest, false);
    RunCreation();
    if (CountGroups(kIgInterest, false) <= count)
        return;
    Fill();
    // The first row not in the old set is taken as the new group. If it is hidden, no row is
    // selected here.
    for (int row = 0; row < RowCount(); ++row)
        if (before.count(GroupAt(row)) == 0) {
            SelectRow(row);
            break;
        }
    RefreshFolderTree();
}

void IGDlg::OnCopy()
{
    igclass* source = GroupAt(SelectedRow());
    if (source == nullptr || Refused())
        return;
    std::string name;
    CNewIgName dialog(source->GetDisplayName(true), &name, this);
    // An accepted dialog with an empty name is treated like a cancelled one.
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted || name.empty())
        return;
    std::unique_ptr<igclass> copy = source->Duplicate(name.c_str());
    if (!copy->CreateFolder()) {
        // The copy was never listed: it goes with nothing written.
        char folder[kPathSize] = {};
        copy->GetFolder(folder, sizeof folder);
        ShowBox(this, QStringLiteral("Unable to create folder %1").arg(DisplayString(folder)), QStringLiteral("Error"),
                MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    // The folder exists by now, so a failure there never leaves a listed group behind. Ownership
    // moves to the group list, and only the returned pointer may be used from here on.
    igclass* listed = igInsert(std::move(copy));
    igCommit(listed);
    WriteGroupList(false);
    BuildScannedNewsgroupSet();
    // Everything has just been written, so the marks are cleared; otherwise Close would commit the
    // copy again and a later OnModify would take it for renamed.
    listed->changed = false;
    listed->nameChanged = false;
    Fill();
    SelectRow(RowOf(listed));
    RefreshFolderTree();
}

void IGDlg::OnRemove()
{
    const int row = SelectedRow();
    igclass* group = GroupAt(row);
    if (group == nullptr || Refused())
        return;
    // Expiry and scans must not start on the group while it goes.
    const bool background = SetBackgroundAllowed(false);
    const QString text = QStringLiteral("Remove %1?").arg(DisplayString(group->GetDisplayName(true)));
    if (ShowBox(this, text, QStringLiteral("Confirm removal"), MessageBoxIcon::Question, MessageBoxButtons::OkCancel) ==
        MessageBoxResult::Ok) {
        igRemove(group);
        Fill();
        WriteGroupList(false);
        // The selection stays at the same position. Of five rows, removing row 2 selects the new
        // row 2, while removing row 4 selects row 3, the new last one.
        if (RowCount() > 0)
            SelectRow(std::min(row, RowCount() - 1));
        else
            SelectRow(-1);
    }
    RefreshFolderTree();
    // Restores the earlier setting instead of switching it on, in case it was already off. It must
    // be reached on a declined removal too, so there is no return after the switch-off.
    SetBackgroundAllowed(background);
}

void IGDlg::Close()
{
    // Open calls this again after the modal loop. A second pass would find no selection and
    // overwrite the stored row with 0.
    if (m_closed)
        return;
    m_closed = true;
    const int row = SelectedRow();
    WriteRegDword(kLastRowValue, row >= 0 ? static_cast<uint32_t>(row) : 0);
    bool committed = false;
    for (int i = 0; i < RowCount(); ++i) {
        igclass* group = GroupAt(i);
        if (igIsRemoved(group))
            continue;
        const bool checked = m_checks[size_t(i)] != 0;
        // The check mark wins over the group's own state where they differ. Groups that match and
        // carry no change mark are not written.
        if (checked != IsGroupEnabled(group) || group->changed.load()) {
            SetGroupEnabled(group, checked);
            igCommit(group);
            committed = true;
        }
    }
    // One rebuild after the loop serves all the groups committed in it.
    if (committed)
        BuildScannedNewsgroupSet();
    // The count drops to zero before the arrays are taken away, so the list never has rows without
    // data behind them.
    m_list->SetItemCount(0);
    m_list->SetItemArrays(nullptr, nullptr);
    m_groups.clear();
    m_names.clear();
    m_texts.clear();
    m_checks.clear();
}

void IGDlg::done(int result)
{
    // OK, Cancel and Escape all end here. Close runs first, while the rows and the selection it
    // saves are still there.
    Close();
    QDialog::done(result);
}
