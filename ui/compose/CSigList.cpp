/*
 * Shows the signatures in a list and lets the user add, edit and delete them. Each row carries a
 * plain pointer to its entry, while the shared signature list owns the entries, so the handlers
 * change both together and remove a row before its entry goes or moves. Changes take effect in
 * memory at once, and Open saves them after the dialog closes. Editing goes through CSigEdit,
 * which receives its entry by way of EditedSignature.
 */
#include "ui/compose/CSigList.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "compose/Signature.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CSigEdit.h"

namespace {

// Item data role under which a row keeps the pointer to its entry.
constexpr int kEntryRole = Qt::UserRole + 1;

QPushButton* MakeButton(const char* text, const char* id, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(id));
    return button;
}

// Returns null for a null item. The pointer is not owning and is good only while the entry exists.
Signature* EntryOf(const QTreeWidgetItem* item)
{
    return item != nullptr ? static_cast<Signature*>(item->data(0, kEntryRole).value<void*>()) : nullptr;
}

}  // namespace

CSigList::CSigList(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Signature list"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("\"Signatures\" are lines of text that are automatically appended to the end of messages"),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* row = new QHBoxLayout;
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1693"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Signatures")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    // With single selection, the handlers can take the first selected item as the one meant.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    row->addWidget(m_list, 1);
    auto* side = new QVBoxLayout;
    m_add = MakeButton("Add Signature", "1690", this);
    m_edit = MakeButton("Edit Signature", "1691", this);
    m_delete = MakeButton("Delete Signature", "1692", this);
    side->addWidget(m_add);
    side->addWidget(m_edit);
    side->addWidget(m_delete);
    side->addStretch(1);
    row->addLayout(side);
    layout->addLayout(row, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* finished = buttons->addButton(QStringLiteral("Finished"), QDialogButtonBox::AcceptRole);
    finished->setObjectName(QStringLiteral("1"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CSigList::accept);
    connect(m_add, &QPushButton::clicked, this, &CSigList::OnAdd);
    connect(m_edit, &QPushButton::clicked, this, &CSigList::OnEdit);
    connect(m_delete, &QPushButton::clicked, this, &CSigList::OnDelete);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CSigList::UpdateButtons);
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { m_list->setFocus(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &CSigList::OnEdit);
    // Also done here, so that a dialog created without Open has its entries.
    EnsureSignaturesLoaded();
    Fill();
}

void CSigList::Open(QWidget* parent)
{
    EnsureSignaturesLoaded();
    CSigList dialog(parent);
    RunModalDialog(&dialog, QDialog::Accepted);
    // Saves whatever the dialog's result was, since additions, edits and deletions have already
    // been applied and there is nothing to roll back.
    SaveSignatures();
}

// Entries without a text get no row. AddRow selects each row it inserts, so the selection is
// cleared at the end and the dialog opens with nothing chosen.
void CSigList::Fill()
{
    m_list->clear();
    for (const auto& entry : GetSignatures())
        if (entry->text)
            AddRow(entry.get());
    m_list->clearSelection();
    UpdateButtons();
}

void CSigList::AddRow(Signature* entry)
{
    // The row goes where the entry stands among the entries that have rows.
    int index = 0;
    // Counts the entries with a text that stand before this one. With A, B without text, and C,
    // the row for C gets index 1. The entry must already be in the list; otherwise the row lands
    // at the end.
    for (const auto& listed : GetSignatures()) {
        if (listed.get() == entry)
            break;
        if (listed->text)
            ++index;
    }
    auto* item = new QTreeWidgetItem;
    item->setText(0, DisplayString(entry->name));
    item->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(entry)));
    m_list->insertTopLevelItem(index, item);
    // Selecting the row also brings UpdateButtons into play through the selection signal.
    m_list->setCurrentItem(item);
}

// Goes by the selection and not the current item, because a list can have a current item with
// nothing selected.
Signature* CSigList::SelectedEntry() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : EntryOf(selected.front());
}

void CSigList::UpdateButtons()
{
    const bool any = SelectedEntry() != nullptr;
    m_edit->setEnabled(any);
    m_delete->setEnabled(any);
}

void CSigList::OnAdd()
{
    auto entry = std::make_unique<Signature>();
    // Gives the new entry an empty text rather than none, as entries without one are not listed.
    entry->text = std::string();
    // Must precede the editor, whose constructor reads the pointer.
    EditedSignature = entry.get();
    CSigEdit editor(this);
    const int result = RunModalDialog(&editor, QDialog::Rejected);
    EditedSignature = nullptr;
    // On cancel or an empty name the entry was never inserted, and the unique_ptr frees it here.
    if (result != QDialog::Accepted || entry->name[0] == '\0')
        return;
    // Taken before the move, which leaves the unique_ptr null.
    Signature* added = entry.get();
    Signature::Insert(std::move(entry));
    AddRow(added);
}

void CSigList::OnEdit()
{
    Signature* entry = SelectedEntry();
    if (entry == nullptr)
        return;
    // A copy is needed because the editor changes the name in place.
    const std::string before = entry->name;
    EditedSignature = entry;
    CSigEdit editor(this);
    // The result is not used: the editor may have stored its changes and then been cancelled after
    // the length warning. The name itself shows whether the row must move.
    RunModalDialog(&editor, QDialog::Rejected);
    EditedSignature = nullptr;
    if (before == entry->name)
        return;
    // An exact comparison was made above, so a change of capitals also gets here. The old row goes
    // first, then the same entry is unlinked and inserted again, and AddRow reads its new place
    // from the list.
    delete m_list->takeTopLevelItem(m_list->indexOfTopLevelItem(m_list->selectedItems().front()));
    Signature::Insert(Signature::Unlink(entry));
    AddRow(entry);
}

void CSigList::OnDelete()
{
    Signature* entry = SelectedEntry();
    if (entry == nullptr)
        return;
    const QString text = QStringLiteral("Delete '%1', are you sure?").arg(DisplayString(entry->name));
    if (ShowBox(this, text, QStringLiteral("Confirm deletion"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    // The row is removed before the entry, so no row is left holding a pointer to an entry that is
    // gone.
    delete m_list->takeTopLevelItem(m_list->indexOfTopLevelItem(m_list->selectedItems().front()));
    // The ownership that Unlink hands back is not taken up, which ends the entry's life; entry
    // must not be used after this.
    Signature::Unlink(entry);
    UpdateButtons();
}
