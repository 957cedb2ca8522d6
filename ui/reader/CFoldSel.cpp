/*
 * Lets the user pick a file folder from a list or make a new one on the spot. SelectFileFolder
 * builds the dialog, runs it modally and asks for the result only after it was accepted. Rows and
 * a newly made folder are remembered by group number, not by pointer, and Chosen looks the folder
 * up again by that number.
 */
#include "ui/reader/CFoldSel.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "interest/igclass.h"
#include "reader/FolderMenuSplit.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/CreateFileFolder.h"

namespace {
constexpr int kFolderRole = Qt::UserRole;
}  // namespace

CFoldSel::CFoldSel(QWidget* parent, const igclass* leaveOut) : QDialog(parent)
{
    setObjectName(QStringLiteral("CFoldSel"));
    setWindowTitle(QStringLiteral("File Folder Selection"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("File Folder"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);
    for (igclass* folder : CollectFolders(leaveOut)) {
        auto* item = new QListWidgetItem(DisplayString(folder->GetDisplayName(true)), m_list);
        item->setData(kFolderRole, folder->number);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_create = buttons->addButton(QStringLiteral("Create New Folder"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &CFoldSel::OnCreate);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { accept(); });
}

void CFoldSel::OnCreate()
{
    // Without a folder the dialog stays open, so the user can still pick a row or cancel.
    if (igclass* folder = CreateFileFolder(this)) {
        m_created = folder->number;
        accept();
    }
}

igclass* CFoldSel::Chosen() const
{
    // A new folder wins over the selected row: with row 7 selected and folder 12 just made, 12 is
    // looked up. -1 means none was made.
    if (m_created >= 0)
        return FindFolderByNumber(m_created);
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : FindFolderByNumber(selected.first()->data(kFolderRole).toInt());
}

igclass* SelectFileFolder(QWidget* parent, const igclass* leaveOut)
{
    CFoldSel dialog(parent, leaveOut);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return nullptr;
    return dialog.Chosen();
}
