/*
 * Runs the list dialog in which file folders are opened, created, removed and configured. A row
 * carries its folder's number instead of a pointer, and the handlers look the folder up by that
 * number when they need it. Fill rebuilds the list with its signals blocked, so callers afterwards
 * set the button state themselves or select a row again.
 */
#include "ui/reader/CFileFold.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Paths.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "reader/FolderMenuSplit.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/CFFProp.h"
#include "ui/reader/CMsgRevw.h"
#include "ui/reader/CreateFileFolder.h"

namespace {
constexpr int kFolderRole = Qt::UserRole;
constexpr int kHelpTopic = 90;
}  // namespace

void OpenFolderReview(igclass* folder, QWidget* owner)
{
    // The folder list gets its row back when the review window closes.
    QListWidget* list = owner != nullptr ? owner->findChild<QListWidget*>() : nullptr;
    CMsgRevw::Open(folder, owner, list, list != nullptr ? list->currentRow() : -1);
}

void OpenFileFolders(QWidget* parent)
{
    CFileFold dialog(parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}

CFileFold::CFileFold(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CFileFold"));
    setWindowTitle(QStringLiteral("File folders"));
    auto* layout = new QHBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("File Folders"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    auto add = [&](const char* text) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        // An auto-default button would become the default while it has the focus and take Enter
        // away from Close.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    m_browse = add("Browse folder");
    m_new = add("New folder");
    m_remove = add("Remove folder");
    m_properties = add("Folder properties");
    buttons->addStretch(1);
    QPushButton* help = add("Help");
    QPushButton* close = add("Close");
    close->setDefault(true);
    layout->addLayout(buttons);
    resize(460, 300);

    connect(m_browse, &QPushButton::clicked, this, &CFileFold::OnBrowse);
    connect(m_new, &QPushButton::clicked, this, &CFileFold::OnNewFolder);
    connect(m_remove, &QPushButton::clicked, this, &CFileFold::OnRemove);
    connect(m_properties, &QPushButton::clicked, this, &CFileFold::OnProperties);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CFileFold::UpdateButtons);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { OnBrowse(); });
    Fill();
    EnableButtons(false);
}

void CFileFold::Fill()
{
    // Clearing a list with a selection would otherwise emit itemSelectionChanged and run
    // UpdateButtons in the middle of the rebuild.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (igclass* folder : CollectFolders(nullptr)) {
        auto* item = new QListWidgetItem(DisplayString(folder->GetDisplayName(true)), m_list);
        item->setData(kFolderRole, folder->number);
    }
}

// The list allows several selected rows, but browsing and properties act on one: the first that
// selectedItems returns. The result is null when nothing is selected, and callers also allow for a
// number that finds no folder.
igclass* CFileFold::SelectedFolder() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return FindFolderByNumber(selected.first()->data(kFolderRole).toInt());
}

void CFileFold::EnableButtons(bool on)
{
    m_browse->setEnabled(on);
    m_remove->setEnabled(on);
    m_properties->setEnabled(on);
}

void CFileFold::UpdateButtons() { EnableButtons(SelectedFolder() != nullptr); }

// Finds the row by folder number, since Fill has replaced the items. Selecting it after a rebuild
// emits itemSelectionChanged, through which UpdateButtons enables the buttons again. A null folder
// leaves the list as it is.
void CFileFold::ShowRowSelected(igclass* folder)
{
    if (folder == nullptr)
        return;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        if (item->data(kFolderRole).toInt() == folder->number) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
            m_list->setFocus();
            return;
        }
    }
}

void CFileFold::OnBrowse()
{
    igclass* folder = SelectedFolder();
    if (folder == nullptr)
        return;
    OpenFolderReview(folder, this);
    ShowRowSelected(FindFolderByNumber(folder->number));
}

void CFileFold::OnNewFolder()
{
    if (CreateFileFolder(this) != nullptr) {
        Fill();
        EnableButtons(false);
    }
}

void CFileFold::OnRemove()
{
    // Each round takes the first selected row, and deleting the item also removes it from the
    // selection, so the loop ends when none is left. A No stops the whole run but undoes nothing:
    // with A, B and C selected, Yes to A and No to B removes A and keeps B and C. A row whose
    // folder is no longer found goes without a question.
    for (;;) {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        if (selected.isEmpty())
            break;
        QListWidgetItem* item = selected.first();
        igclass* folder = FindFolderByNumber(item->data(kFolderRole).toInt());
        if (folder != nullptr) {
            const QString text = QStringLiteral("Remove %1 and all associated messages and files?").arg(item->text());
            if (ShowBox(this, text, QStringLiteral("Confirm removal"), MessageBoxIcon::Question,
                        MessageBoxButtons::YesNo) != MessageBoxResult::Yes)
                break;
            // Removing deletes the group folder; files of a save folder
            // outside it stay on disk.
            igRemove(folder);
        }
        delete item;
    }
    // This also runs after a No, because earlier rounds may have removed folders. The group list
    // is written once for the whole run.
    Fill();
    RefreshFolderTree();
    EnableButtons(false);
    WriteGroupList(false);
}

void CFileFold::OnProperties()
{
    igclass* folder = SelectedFolder();
    if (folder == nullptr)
        return;
    // Read before the sheet runs, so the lookup afterwards does not depend on the folder pointer
    // still being valid.
    const int number = folder->number;
    OpenFolderProperties(folder, this);
    Fill();
    ShowRowSelected(FindFolderByNumber(number));
}
