#include "ui/interest/CNgsProp.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/cfgclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgSelection.h"
#include "newsgroups/NgTable.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/interest/NgPicker.h"
#include "ui/interest/WizardText.h"

namespace {

constexpr int kHelpTopic = 45;
constexpr int kSortByName = 1;
constexpr int kSortByCount = 4;
constexpr int kCompletedPage = 169;
constexpr int kTakesOnlyAttachments = 2;  // tag 16

constexpr const char* kListingRefusalCaption = "Not allowed while getting newsgroup names";
constexpr const char* kListingRefusalText =
    "This operation may not be performed while you are getting the list of newsgroups from a news server.\n\n"
    "Please wait until all of the newsgroup names have been received and then try this operation again.";

QPushButton* MakeButton(const char* id, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(id));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

CNgsProp::CNgsProp(QWidget* parent)
    : GroupSheetPage(QStringLiteral("Newsgroups to scan"), kHelpTopic, parent), m_group(Group())
{
    setObjectName(QStringLiteral("166"));
    m_picker = new NgPicker(this, "1434", "1130");
    m_categoryField = new QLineEdit(this);
    m_categoryField->setObjectName(QStringLiteral("1017"));
    m_categoryField->setReadOnly(true);
    m_select = MakeButton("1131", "Select newsgroup", this);
    m_unselect = MakeButton("1132", "Unselect newsgroup", this);
    m_resetNew = MakeButton("1969", "Reset list of new groups", this);
    auto* sortGroup = new QGroupBox(QStringLiteral("Sort order"), this);
    m_byName = new QRadioButton(QStringLiteral("Name"), sortGroup);
    m_byName->setObjectName(QStringLiteral("2556"));
    m_byCount = new QRadioButton(QStringLiteral("# of messages"), sortGroup);
    m_byCount->setObjectName(QStringLiteral("2557"));
    auto* sortLayout = new QHBoxLayout(sortGroup);
    sortLayout->addWidget(m_byName);
    sortLayout->addWidget(m_byCount);

    auto* categoryRow = new QHBoxLayout;
    categoryRow->addWidget(new QLabel(QStringLiteral("Current category:"), this));
    categoryRow->addWidget(m_categoryField, 1);
    auto* middle = new QVBoxLayout;
    middle->addLayout(categoryRow);
    middle->addWidget(m_picker->FilterBox());
    middle->addWidget(m_picker->List(), 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_select);
    buttons->addWidget(m_unselect);
    buttons->addSpacing(12);
    buttons->addWidget(m_resetNew);
    buttons->addWidget(sortGroup);
    buttons->addStretch(1);
    auto* page = new QVBoxLayout(this);
    // A wizard shows no tabs: the page names itself above its controls, as
    // the wizard's own pages do.
    if (IsCreatingGroup())
        page->addWidget(MakeWizardTitle(TabTitle(), this));
    auto* top = new QHBoxLayout;
    top->addWidget(m_picker->CategoryTree());
    top->addLayout(middle, 1);
    top->addLayout(buttons);
    page->addLayout(top, 1);

    EnableButtons(false);
    connect(m_picker, &NgPicker::RefillWanted, this, &CNgsProp::Refill);
    connect(m_picker, &NgPicker::HighlightChanged, this, &CNgsProp::EnableButtons);
    connect(m_picker, &NgPicker::RowActivated, this, &CNgsProp::OnRowActivated);
    connect(m_picker, &NgPicker::CategoryChanged, this, [this] {
        const NgCategory* node = m_picker->Category();
        m_resetNew->setVisible(node != nullptr && node->isNew != 0);
    });
    connect(m_select, &QPushButton::clicked, this, [this] { ActOnHighlighted(true); });
    connect(m_unselect, &QPushButton::clicked, this, [this] { ActOnHighlighted(false); });
    connect(m_resetNew, &QPushButton::clicked, this, &CNgsProp::OnResetNew);
    connect(m_byName, &QRadioButton::clicked, this, [this] { OnSortOrder(kSortByName); });
    connect(m_byCount, &QRadioButton::clicked, this, [this] { OnSortOrder(kSortByCount); });

    // "Selected newsgroups" comes first when the group already scans a
    // newsgroup that a scanned server carries.
    bool selectedFirst = false;
    if (m_group != nullptr)
        m_group->ReadNewsgroupSet([&](const Bitvec& set) { selectedFirst = NgSetHasAvailable(set, true); });
    m_picker->Open(selectedFirst);
    m_resetNew->setVisible(m_picker->Category() != nullptr && m_picker->Category()->isNew != 0);
    Refill();
}

CNgsProp::~CNgsProp() = default;

CFastList* CNgsProp::List() const { return m_picker->List(); }
CTimeEdit* CNgsProp::FilterBox() const { return m_picker->FilterBox(); }
QTreeWidget* CNgsProp::CategoryTree() const { return m_picker->CategoryTree(); }

void CNgsProp::OnSetActive()
{
    const QSignalBlocker nameQuiet(m_byName);
    const QSignalBlocker countQuiet(m_byCount);
    (cfg.newsgroupListOption == kSortByName ? m_byName : m_byCount)->setChecked(true);
    Refill();
    m_picker->FilterBox()->setFocus();
}

void CNgsProp::FillQuery(NgPickQuery* query) const
{
    query->servers = m_group != nullptr ? NgGroupServers(*m_group) : NgSubscribedServers(true);
    query->newOn = query->servers;
    query->byCount = cfg.newsgroupListOption != kSortByName;
    query->hideProtected = NgHidesProtected();
}

void CNgsProp::Refill()
{
    m_categoryField->setText(m_picker->CategoryName());
    NgPickQuery query;
    FillQuery(&query);
    int rows = 0;
    // Workers grow the set (a newsgroup listing) under its lock: the refill
    // reads it under the same lock.
    if (m_group != nullptr)
        m_group->ReadNewsgroupSet([&](const Bitvec& set) {
            query.set = &set;
            rows = m_picker->Fill(query);
        });
    else
        rows = m_picker->Fill(query);
    m_resetNew->setEnabled(rows > 0);
    ++m_refills;
}

void CNgsProp::EnableButtons(bool any)
{
    m_select->setEnabled(any);
    m_unselect->setEnabled(any);
}

void CNgsProp::ActOnHighlighted(bool select)
{
    if (m_group == nullptr)
        return;
    NgSelection& rows = m_picker->Rows();
    std::vector<const NgEntry*> dropped;
    {
        std::unique_lock<std::shared_mutex> hold(m_group->newsgroupSetGuard);
        Bitvec& set = m_group->newsgroupSet;
        for (int row : m_picker->HighlightedRows()) {
            const int32_t index = rows.Index(row);
            if (select) {
                const int wanted = std::max(g_NgTable.HighestIndex(), index) + 1;
                if (set.GetSize() < wanted)
                    set.Resize(wanted);
                set.Set(index);
                rows.States()[row] = 1;
            } else {
                set.Clear(index);
                rows.States()[row] = 0;
                dropped.push_back(rows.Entry(row));
            }
        }
    }
    // Asked after the set's lock is released: the question reads every
    // group's set under its lock.
    for (const NgEntry* entry : dropped)
        NgForgetUnusedMarks(entry);
    m_picker->List()->ClearSelection();
    m_picker->List()->Invalidate();
    MarkChanged(m_group);
    EnableButtons(false);
}

void CNgsProp::OnRowActivated(int row)
{
    const NgSelection& rows = m_picker->Rows();
    ActOnHighlighted(row >= 0 && row < rows.Count() && rows.States()[row] == 0);
    m_picker->FilterBox()->setFocus();
}

void CNgsProp::OnSortOrder(int order)
{
    cfg.newsgroupListOption = order;
    cfg.MarkChanged();
    Refill();
}

void CNgsProp::OnResetNew()
{
    if (ShowBox(this, QStringLiteral("Reset newsgroup list so that none are considered \"new\"?"),
                QStringLiteral("Confirm reset"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    if (g_NgTable.ClearNew(NgSubscribedServers(true)) == kNgBusyListing) {
        ShowBox(this, kListingRefusalText, kListingRefusalCaption, MessageBoxIcon::Information, MessageBoxButtons::Ok);
        return;
    }
    Refill();
}

int CNgsProp::OnWizardNext()
{
    bool empty = true;
    if (m_group != nullptr)
        m_group->ReadNewsgroupSet([&](const Bitvec& set) { empty = set.NextSet(-1) < 0; });
    if (empty) {
        ShowBox(this,
                QStringLiteral("At least one Usenet newsgroup must be selected.  To select a newsgroup highlight its "
                               "name and click \"Select\"."),
                QStringLiteral("No newsgroups were selected"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return -1;
    }
    if (m_tutorial && m_group->attachmentChoice == kTakesOnlyAttachments)
        return kCompletedPage;
    return 0;
}
