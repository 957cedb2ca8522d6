/*
 * Manages the global list of file-type filters behind a one-column tree. Each row carries a raw
 * pointer to its filter, and rows stand in the same order as the list, so the position returned by
 * InsertBftFilter or RemoveBftFilter is also the row number. Changes are made in memory at once.
 * Two marks remember them: m_saveNeeded makes the destructor write the file, and both together
 * decide the result code. Every way of closing the dialog reports that code, so there is no
 * cancelling of changes already made.
 */
#include "ui/interest/CBftList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "interest/BftFilter.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CBftEdit.h"

namespace {

// Any type other than 0 gets the star that the legend explains as built-in.
QString RowText(const BftFilter& filter)
{
    const QString name = DisplayString(filter.name.c_str());
    return filter.type != 0 ? QStringLiteral("* ") + name : name;
}

}  // namespace

CBftList::CBftList(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("File Type Filters"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1842"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Filter")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformRowHeights(true);
    auto* legend = new QLabel(QStringLiteral("(* = Standard, built-in filters)"), this);
    legend->setTextFormat(Qt::PlainText);

    auto button = [this](const char* text, const char* id) {
        auto* made = new QPushButton(QString::fromLatin1(text), this);
        made->setObjectName(QString::fromLatin1(id));
        // Without this, a focused button would take over Enter from Finished, as push buttons in a
        // dialog are auto-default.
        made->setAutoDefault(false);
        return made;
    };
    m_create = button("Create filter", "1843");
    m_modify = button("Modify filter", "1844");
    m_delete = button("Delete filter", "1845");
    m_copy = button("Copy filter", "1846");
    m_defaults = button("Defaults", "1847");
    m_finished = button("Finished", "1");
    m_finished->setDefault(true);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {m_create, m_modify, m_delete, m_copy, m_defaults})
        side->addWidget(b);
    side->addStretch(1);
    side->addWidget(m_finished);
    auto* left = new QVBoxLayout;
    left->addWidget(m_list, 1);
    left->addWidget(legend);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(side);

    connect(m_create, &QPushButton::clicked, this, &CBftList::OnCreate);
    connect(m_modify, &QPushButton::clicked, this, &CBftList::OnModify);
    connect(m_delete, &QPushButton::clicked, this, &CBftList::OnDelete);
    connect(m_copy, &QPushButton::clicked, this, &CBftList::OnCopy);
    connect(m_defaults, &QPushButton::clicked, this, &CBftList::OnDefaults);
    connect(m_finished, &QPushButton::clicked, this, &CBftList::accept);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CBftList::UpdateButtons);

    // The marks say what this visit changed.
    for (BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        filter->changed = false;
    Fill();
    m_list->setFocus();
}

// Saving happens once per visit, when the dialog object goes away. A caller that reads the result
// of the closed dialog may therefore still be ahead of the write.
CBftList::~CBftList()
{
    if (m_saveNeeded)
        SaveBftFile();
}

// A changed list outranks a mere save. Modifying a filter without renaming it gives kBftSaved; a
// rename, a new filter, a deletion or a reset gives kBftListChanged; an untouched visit gives 0.
int CBftList::Outcome() const
{
    if (m_listChanged)
        return kBftListChanged;
    return m_saveNeeded ? kBftSaved : 0;
}

void CBftList::accept() { done(Outcome()); }

// Escape and the close button give the same result as Finished, since the changes are already in
// the list.
void CBftList::reject() { done(Outcome()); }

// Reverses InsertRow, which stores the pointer as an integer under UserRole. The pointer is good
// only while the filter exists, so a row must go before or together with its filter.
BftFilter* CBftList::FilterOf(const QTreeWidgetItem* item)
{
    return item != nullptr ? reinterpret_cast<BftFilter*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

BftFilter* CBftList::SelectedFilter() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : FilterOf(selected.front());
}

// Rebuilds all rows in list order, which is what keeps row numbers and list positions equal. The
// selection is lost, so the buttons are set again.
void CBftList::Fill()
{
    m_list->clear();
    int position = 0;
    for (BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        InsertRow(filter, position++);
    UpdateButtons();
}

void CBftList::InsertRow(BftFilter* filter, int position)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, RowText(*filter));
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(filter)));
    m_list->insertTopLevelItem(position, item);
}

void CBftList::UpdateButtons()
{
    const bool selected = SelectedFilter() != nullptr;
    m_modify->setEnabled(selected);
    m_delete->setEnabled(selected);
    m_copy->setEnabled(selected);
}

// Returns true when the user pressed OK, with the new values already in the filter.
bool CBftList::Edit(BftFilter& filter)
{
    CBftEdit dialog(filter, this);
    if (RunModalDialog(&dialog, QDialog::Accepted) != QDialog::Accepted)
        return false;
    // A scripted answer closes the dialog without accept().
    dialog.Store();
    return true;
}

// Returns true, after telling the user, when the filter is the one for all types; callers then
// leave it alone.
bool CBftList::RefuseAllTypes(const BftFilter* filter)
{
    if (filter->type != kBftAllTypes)
        return false;
    ShowBox(this, QStringLiteral("You may not edit or delete the 'All file types' filter"),
            QStringLiteral("Error deleting filter"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return true;
}

// Takes made over. A cancelled edit or an empty name frees it and leaves list, rows and marks as
// they were.
void CBftList::AddNew(BftFilter* made)
{
    std::unique_ptr<BftFilter> filter(made);
    if (!Edit(*filter) || filter->name.empty())
        return;
    filter->changed = true;
    // From here the list holds the filter, so the unique_ptr must let go of it first.
    BftFilter* listed = filter.release();
    InsertRow(listed, InsertBftFilter(listed));
    m_saveNeeded = true;
    m_listChanged = true;
    UpdateButtons();
}

void CBftList::OnCreate() { AddNew(new BftFilter); }

void CBftList::OnCopy()
{
    const BftFilter* from = SelectedFilter();
    if (from == nullptr)
        return;
    auto* copy = new BftFilter;
    // Only the extensions are taken over, not the name or the type; the name is given in the edit
    // dialog that AddNew opens.
    copy->extensions = from->extensions;
    AddNew(copy);
}

void CBftList::OnModify()
{
    BftFilter* filter = SelectedFilter();
    if (filter == nullptr || RefuseAllTypes(filter))
        return;
    // A copy, because the edit writes straight into the filter and the old name would be gone.
    const std::string oldName = filter->name;
    Edit(*filter);
    // Whichever way the edit closed, the search screens look at this filter again.
    filter->changed = true;
    m_saveNeeded = true;
    if (filter->name != oldName) {
        // A new name can mean a new place, so the filter is taken out and inserted again, and its
        // row follows. For example, if it leaves position 4 and comes back at 1, row 4 is deleted
        // and a new row 1 is made. The filter object itself stays the same.
        delete m_list->takeTopLevelItem(RemoveBftFilter(filter));
        InsertRow(filter, InsertBftFilter(filter));
        m_listChanged = true;
    } else {
        // The place is unchanged, so the row is found by its pointer and only its text is renewed.
        for (int row = 0; row < m_list->topLevelItemCount(); ++row)
            if (FilterOf(m_list->topLevelItem(row)) == filter)
                m_list->topLevelItem(row)->setText(0, RowText(*filter));
    }
    UpdateButtons();
}

void CBftList::OnDelete()
{
    BftFilter* filter = SelectedFilter();
    if (filter == nullptr || RefuseAllTypes(filter))
        return;
    const QString text = QStringLiteral("Delete '%1', are you sure?").arg(DisplayString(filter->name.c_str()));
    if (ShowBox(this, text, QStringLiteral("Confirm filter deletion"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    // The filter leaves the list and the tree before it is freed, so neither keeps a pointer to
    // freed memory.
    delete m_list->takeTopLevelItem(RemoveBftFilter(filter));
    delete filter;
    m_saveNeeded = true;
    m_listChanged = true;
    UpdateButtons();
}

void CBftList::OnDefaults()
{
    if (ShowBox(this, QStringLiteral("Reset default values for standard, built-in filters?"),
                QStringLiteral("Confirm reset"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    // The rows of the built-in filters carry filters the reset frees: refill at once.
    m_list->clear();
    // This has to stand between the clear above and the Fill below: rows kept across it would
    // point to freed filters.
    ResetBftDefaults();
    // Marks each filter now in the list, the user's own included, not just the built-in ones.
    for (BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        filter->changed = true;
    Fill();
    m_saveNeeded = true;
    m_listChanged = true;
}
