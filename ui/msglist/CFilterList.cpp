/*
 * Keeps three things in step: the program's display filters, the tree rows and m_rows, which holds
 * the filter behind each row. The button handlers change them together and record what happened in
 * m_saveNeeded and m_listChanged. GetResultCode turns those two flags into the dialog's result,
 * and the destructor uses the first to decide whether to write the filters to disk. Selection
 * changes run UpdateButtons, which enables the buttons that need a selected row.
 */
#include "ui/msglist/CFilterList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CFilterEdit.h"

namespace {
constexpr int kHelpTopic = 171;
const char* const kAllMessagesRefusal =
    "You may not edit or delete the \"All messages\" filter, but you can copy it and create a custom filter that you "
    "can modify.";
}  // namespace

CFilterList::CFilterList(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Message Display Filters"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1628"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Filter")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    const auto button = [this](const char* text, const char* id) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(id));
        // Without auto-default, Enter pressed in the list doesn't click one of these buttons.
        b->setAutoDefault(false);
        return b;
    };
    m_create = button("Create filter", "1625");
    m_modify = button("Modify filter", "1626");
    m_delete = button("Delete filter", "1627");
    m_copy = button("Copy filter", "1657");
    m_defaults = button("Defaults", "1658");
    m_finished = button("Finished", "1");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_create, m_modify, m_delete, m_copy, m_defaults})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_finished);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    connect(m_create, &QPushButton::clicked, this, &CFilterList::OnCreate);
    connect(m_modify, &QPushButton::clicked, this, &CFilterList::OnModify);
    connect(m_delete, &QPushButton::clicked, this, &CFilterList::OnDelete);
    connect(m_copy, &QPushButton::clicked, this, &CFilterList::OnCopy);
    connect(m_defaults, &QPushButton::clicked, this, &CFilterList::OnDefaults);
    connect(m_finished, &QPushButton::clicked, this, [this]() { done(GetResultCode()); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CFilterList::UpdateButtons);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this]() { OnModify(); });

    // The marks start at zero so that a non-zero one after the dialog means a filter touched in
    // this session; the filter bar tests it to decide whether to re-apply its current filter.
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        filter->changed = 0;
    FillRows();
    UpdateButtons();
}

CFilterList::~CFilterList()
{
    // Saving here works whichever way the dialog was closed, and writes once however many edits
    // were made.
    if (m_saveNeeded)
        SaveFiltersFile();
}

int CFilterList::GetResultCode() const
{
    if (m_listChanged)
        return 2;
    return m_saveNeeded ? 1 : 0;
}

// Escape and the window's close button arrive here; the base version would end with 0 and hide
// changes already made from the caller.
void CFilterList::reject() { done(GetResultCode()); }

void CFilterList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(kHelpTopic);
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFilterList::FillRows()
{
    m_list->clear();
    m_rows.clear();
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        InsertRow(static_cast<int>(m_rows.size()), filter);
}

void CFilterList::InsertRow(int position, const DisplayFilterPtr& filter)
{
    const QString name = DisplayString(filter->name);
    // Filters of a type other than kFilterUser show a leading star, which exists only in the row
    // text and not in the name.
    auto* item = new QTreeWidgetItem({filter->type != kFilterUser ? QStringLiteral("* ") + name : name});
    m_list->insertTopLevelItem(position, item);
    m_rows.insert(m_rows.begin() + position, filter);
}

DisplayFilterPtr CFilterList::Selected() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return nullptr;
    const int row = m_list->indexOfTopLevelItem(items.front());
    // The range check matters while the two lists differ in length: InsertRow adds the tree item
    // first, so for a moment the tree has one row more than m_rows.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)] : nullptr;
}

bool CFilterList::SelectFilter(const char* name)
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (CompareNoCase(m_rows[i]->name, name) == 0) {
            m_list->setCurrentItem(m_list->topLevelItem(static_cast<int>(i)));
            return true;
        }
    return false;
}

void CFilterList::UpdateButtons()
{
    const bool selected = Selected() != nullptr;
    m_modify->setEnabled(selected);
    m_delete->setEnabled(selected);
    m_copy->setEnabled(selected);
    if (selected)
        m_list->setFocus();
}

bool CFilterList::Edit(const DisplayFilterPtr& filter)
{
    CFilterEdit sheet(filter, this);
    return RunModalDialog(&sheet, QDialog::Rejected) == QDialog::Accepted;
}

bool CFilterList::RefuseAllMessages(const DisplayFilter& filter)
{
    if (filter.type != kFilterAllMessages)
        return false;
    ShowBox(this, kAllMessagesRefusal, "Error deleting filter", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return true;
}

void CFilterList::OnCreate()
{
    // The new filter stays outside the program's list until the editor ends with OK, so giving up
    // leaves nothing to undo.
    DisplayFilterPtr filter = MakeDisplayFilter();
    // A filter left without a name is dropped without a word.
    if (!Edit(filter) || filter->name[0] == '\0')
        return;
    // InsertDisplayFilter returns the place it chose, and using it as the row keeps rows and list
    // in the same order.
    InsertRow(InsertDisplayFilter(filter), filter);
    filter->changed = 1;
    m_saveNeeded = m_listChanged = true;
}

void CFilterList::OnModify()
{
    const DisplayFilterPtr filter = Selected();
    if (filter == nullptr) {
        UpdateButtons();
        return;
    }
    if (RefuseAllMessages(*filter))
        return;
    // The editor writes into the same object, so the old name has to be copied first to detect a
    // rename.
    char before[kFilterNameSize];
    std::strcpy(before, filter->name);
    // The pages write into the filter as they are left, so even a Cancel may
    // have changed it.
    Edit(filter);
    filter->changed = 1;
    m_saveNeeded = true;
    // The comparison is exact, so a change of case alone counts as a rename too. A renamed filter
    // leaves the list before it is inserted again, so with five filters its new position is found
    // among the other four.
    if (std::strcmp(before, filter->name) != 0) {
        const int row = m_list->indexOfTopLevelItem(m_list->selectedItems().front());
        // takeTopLevelItem gives up ownership of the item, so it must be deleted here.
        delete m_list->takeTopLevelItem(row);
        m_rows.erase(m_rows.begin() + row);
        RemoveDisplayFilter(filter.get());
        const int position = InsertDisplayFilter(filter);
        InsertRow(position, filter);
        m_list->setCurrentItem(m_list->topLevelItem(position));
        m_listChanged = true;
    }
}

void CFilterList::OnDelete()
{
    const DisplayFilterPtr filter = Selected();
    if (filter == nullptr) {
        UpdateButtons();
        return;
    }
    if (RefuseAllMessages(*filter))
        return;
    const QString text = QStringLiteral("Delete '%1', are you sure?").arg(DisplayString(filter->name));
    if (ShowBox(this, text, QStringLiteral("Confirm filter deletion"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    const int row = m_list->indexOfTopLevelItem(m_list->selectedItems().front());
    delete m_list->takeTopLevelItem(row);
    m_rows.erase(m_rows.begin() + row);
    // Whoever still holds the filter keeps it until letting go.
    RemoveDisplayFilter(filter.get());
    m_saveNeeded = m_listChanged = true;
    UpdateButtons();
}

void CFilterList::OnCopy()
{
    const DisplayFilterPtr source = Selected();
    if (source == nullptr) {
        UpdateButtons();
        return;
    }
    // Editing works on a separate object, so the editor's writes don't land in the source filter,
    // even when the copy is abandoned.
    DisplayFilterPtr filter = MakeDisplayFilter();
    filter->CopyFrom(*source);
    if (!Edit(filter) || filter->name[0] == '\0')
        return;
    InsertRow(InsertDisplayFilter(filter), filter);
    filter->changed = 1;
    m_saveNeeded = m_listChanged = true;
}

void CFilterList::OnDefaults()
{
    if (ShowBox(this, QStringLiteral("Reset default values for standard, built-in filters?"),
                QStringLiteral("Confirm reset"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    CreateBuiltinFilters();
    // Marking the filters makes the bar apply its current one again, even when the object is the
    // same as before.
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        filter->changed = 1;
    m_saveNeeded = m_listChanged = true;
    // The reset may have replaced filter objects, so m_rows is rebuilt from the list; that leaves
    // no row selected, and UpdateButtons switches the dependent buttons off.
    FillRows();
    UpdateButtons();
}
