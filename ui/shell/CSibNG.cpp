/*
 * Runs a dialog whose list answers one query made of the current server, category, filter text and
 * sort order. Choosing a server, category or order refills at once, while typing waits until the
 * timer finds that the filter box's pause has ended. Subscribing edits the server's live bits; the
 * copies taken in the constructor are the earlier state that Apply passes along with them. Closing
 * goes through done, which stops the timer and applies once.
 */
#include "ui/shell/CSibNG.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Protection.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "shell/NotBuilt.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/msglist/CDefFiltr.h"
#include "ui/shell/CSetCat.h"
#include "ui/shell/CSubUpd.h"
#include "ui/shell/NewsgroupFetch.h"

namespace {
constexpr int kListId = 105;
// Counted in timer ticks, so it depends on kTimerMs: 12 ticks of 10 ms make a pause of about 120
// ms.
constexpr int kFilterDelayTicks = 12;
constexpr int kTimerMs = 10;
constexpr int kHelpTopic = 45;
// Holds a raw pointer as a quintptr: an NgCategory in tree items, a sib in server items. Readers
// must cast back to the matching type.
constexpr int kNodeRole = Qt::UserRole + 1;

bool PasswordGiven() { return IsPrivilegedMode(); }
}  // namespace

CSibNG::CSibNG(sib* server, QWidget* parent) : QDialog(parent), m_saved(32)
{
    setObjectName(QStringLiteral("CSibNG"));
    setWindowTitle(QStringLiteral("Newsgroup Subscription Control"));
    // Stays null when the server list is empty; Refill, SubscribeSelected and OnResetNew check for
    // that.
    m_server = server != nullptr ? server : GetSibList();

    const bool largeFonts = QApplication::font().pointSizeF() > 10.5;
    m_list = new CFastList(kListId, 0, largeFonts ? 18 : 15, this);
    m_list->SetImageList(CFastList::MarkerImages());
    const int countWidth = largeFonts ? 120 : 100;
    // Both columns fit beside the scroll bar.
    m_list->setMinimumSize(460 + m_list->verticalScrollBar()->sizeHint().width() + 2 * m_list->frameWidth(), 300);
    // With small fonts the count column takes 100 and the name column 460 - 100 - 4 less the icon
    // cell, so icon, name and count come to 456 of the 460 reserved above.
    m_list->AddColumn(QStringLiteral("Newsgroup"), 460 - countWidth - 4 - m_list->IconCellWidth(), 0);
    m_list->AddColumn(QStringLiteral("# Messages"), countWidth, 2);

    m_filter = new CTimeEdit(this);
    m_filter->setMaxLength(99);
    m_filter->SetDelay(kFilterDelayTicks);
    m_filter->SetWheelTarget(m_list);
    m_filter->SetKeyTarget(m_list);

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(180);
    m_servers = new QListWidget(this);
    m_servers->setMaximumHeight(90);
    m_categoryText = new QLineEdit(this);
    m_categoryText->setReadOnly(true);

    m_subscribe = new QPushButton(QStringLiteral("Subscribe"), this);
    m_unsubscribe = new QPushButton(QStringLiteral("Unsubscribe"), this);
    m_finished = new QPushButton(QStringLiteral("Finished"), this);
    m_finished->setDefault(true);
    m_resetNew = new QPushButton(QStringLiteral("Reset new"), this);
    m_protectLabel = new QLabel(QStringLiteral("New subscriptions:"), this);
    m_protect = new QCheckBox(QStringLiteral("Password protect"), this);
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt"), this);
    auto* sortGroup = new QGroupBox(QStringLiteral("Sort order"), this);
    m_byName = new QRadioButton(QStringLiteral("Name"), sortGroup);
    m_byCount = new QRadioButton(QStringLiteral("# of messages"), sortGroup);
    auto* sortLayout = new QHBoxLayout(sortGroup);
    sortLayout->addWidget(m_byName);
    sortLayout->addWidget(m_byCount);

    auto* left = new QVBoxLayout;
    left->addWidget(m_tree, 1);
    left->addWidget(m_servers);
    auto* middle = new QVBoxLayout;
    middle->addWidget(m_categoryText);
    middle->addWidget(m_filter);
    middle->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_subscribe);
    buttons->addWidget(m_unsubscribe);
    buttons->addWidget(m_resetNew);
    buttons->addSpacing(12);
    buttons->addWidget(m_protectLabel);
    buttons->addWidget(m_protect);
    buttons->addWidget(m_encrypt);
    buttons->addWidget(sortGroup);
    buttons->addStretch(1);
    buttons->addWidget(m_finished);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(middle, 1);
    top->addLayout(buttons);

    // Subscribe and Unsubscribe wait for a selection; the protection boxes
    // show only while protection is on and the password was given.
    EnableButtons(false);
    m_protect->setChecked(false);
    m_encrypt->setChecked(false);
    const bool protection = IsProtectionOn() && PasswordGiven();
    m_protect->setVisible(protection);
    m_encrypt->setVisible(protection);
    m_protectLabel->setVisible(protection);
    m_resetNew->setVisible(false);
    (cfg.newsgroupListOption == kSubSortByName ? m_byName : m_byCount)->setChecked(true);

    // The row texts are built beside the category tree: the table is read
    // without a lock, and both only read it.
    auto buildRows = [this] { m_rows.Open(g_NgTable); };
    WorkerThread rowsBuilder;
    if (!rowsBuilder.Start("SibNgRows", buildRows))
        buildRows();
    BuildCategoryTree();

    // Every server, with its bits as they are now.
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        auto* item = new QListWidgetItem(DisplayString(SibDisplayName(s)), m_servers);
        item->setData(kNodeRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(s)));
        if (s->id >= 0 && s->id < 32)
            m_saved[static_cast<size_t>(s->id)] = s->subscribed;
        s->groupsApplied = false;
        if (s == m_server)
            m_servers->setCurrentItem(item);
    }

    // The join must precede the connections and the first Refill, because both lead to m_rows,
    // which the worker fills. Connecting this late also keeps the starting check marks and current
    // items set above from running the handlers.
    rowsBuilder.Join();
    connect(m_list, &CFastList::Notify, this, &CSibNG::OnListNotify);
    connect(m_subscribe, &QPushButton::clicked, this, [this] { SubscribeSelected(true); });
    connect(m_unsubscribe, &QPushButton::clicked, this, [this] { SubscribeSelected(false); });
    connect(m_finished, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_resetNew, &QPushButton::clicked, this, &CSibNG::OnResetNew);
    connect(m_protect, &QCheckBox::toggled, this, &CSibNG::OnProtectToggled);
    connect(m_encrypt, &QCheckBox::toggled, this, &CSibNG::OnEncryptToggled);
    // clicked comes from the pressed button alone, so a change of order refills once; toggled
    // would also come from the button losing its mark.
    connect(m_byName, &QRadioButton::clicked, this, [this] { OnSortOrder(kSubSortByName); });
    connect(m_byCount, &QRadioButton::clicked, this, [this] { OnSortOrder(kSubSortByCount); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { OnCategoryItem(item); });
    connect(m_servers, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item, QListWidgetItem*) {
        if (item != nullptr)
            ChooseServer(reinterpret_cast<sib*>(item->data(kNodeRole).value<quintptr>()));
    });
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [] { OpenHelpTopic(kHelpTopic); });

    Refill();
    m_filter->setFocus();
    connect(&m_timer, &QTimer::timeout, this, &CSibNG::OnTick);
    m_timer.start(kTimerMs);
}

CSibNG::~CSibNG() = default;

// Leaves the tree empty and m_category null when the categories could not be built; Refill then
// shows an empty category text. The shown values must be computed before the items are added,
// because AddCategoryItems goes by them.
void CSibNG::BuildCategoryTree()
{
    EnsureNewsgroupCategories(this);
    NgComputeShownCategories();
    m_tree->clear();
    m_items.clear();
    AddCategoryItems(NgCategoryHead(), nullptr);
    m_category = NgCategoryHead();
    if (m_tree->topLevelItemCount() > 0) {
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    }
}

// Walks siblings through next and descends through child. A node that is not shown is skipped with
// everything below it and gets no entry in m_items, so lookups there must allow for a miss.
void CSibNG::AddCategoryItems(NgCategory* first, QTreeWidgetItem* parent)
{
    for (NgCategory* node = first; node != nullptr; node = node->next) {
        if (node->shown == 0)
            continue;
        // Category names come from a file and newsgroup names from servers:
        // tree items show plain text.
        auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, DisplayString(node->name));
        item->setData(0, kNodeRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node)));
        m_items[node] = item;
        if (node->child != nullptr)
            AddCategoryItems(node->child, item);
    }
}

bool CSibNG::OnTick()
{
    if (!m_filter->Tick())
        return false;
    Refill();
    return true;
}

// Turns the current members into a query, lets m_rows pick the matching rows and hands them to the
// list. Row numbers from before a refill no longer apply afterwards, so the subscribe buttons go
// back to disabled.
void CSibNG::Refill()
{
    m_categoryText->setText(DisplayString(m_category != nullptr ? m_category->name : ""));
    SubscriptionQuery query;
    query.serverId = m_server != nullptr ? m_server->id : -1;
    // Points at the server's live bits, so changes not yet applied show up in the rows.
    query.subscribed = m_server != nullptr ? &m_server->subscribed : nullptr;
    query.category = m_category;
    query.filter = m_filter->text().left(99).toStdString();
    query.sortOrder = cfg.newsgroupListOption == kSubSortByName ? kSubSortByName : kSubSortByCount;
    // With protection on, protected rows are hidden while the password is missing, and the
    // constructor shows the protection boxes when it was given. With protection off, neither
    // happens.
    query.hideProtected = IsProtectionOn() && !PasswordGiven();
    const int n = m_rows.Refill(query);
    m_list->SetItemArrays(m_rows.Texts(), m_rows.States());
    m_list->SetItemCount(n);
    m_list->Invalidate();
    m_resetNew->setEnabled(n > 0);
    EnableButtons(false);
    ++m_refills;
    emit Refilled();
}

void CSibNG::EnableButtons(bool on)
{
    m_subscribe->setEnabled(on);
    m_unsubscribe->setEnabled(on);
}

void CSibNG::OnListNotify(int code, int row)
{
    if (code == kFlSelectionChanged) {
        EnableButtons(m_list->GetNextSelected(-1) >= 0);
    } else if (code == kFlDoubleClick && row >= 0 && row < m_rows.Count()) {
        // The clicked row decides the direction, but the whole selection is changed: a
        // double-click on a row with state 0 subscribes every selected row.
        SubscribeSelected(m_rows.States()[row] == 0);
    }
}

void CSibNG::SubscribeSelected(bool subscribe)
{
    if (m_server == nullptr)
        return;
    uint8_t* states = m_rows.States();
    for (int row = m_list->GetNextSelected(-1); row >= 0 && row < m_rows.Count(); row = m_list->GetNextSelected(row)) {
        const int32_t index = m_rows.Index(row);
        if (subscribe) {
            // Makes room for the whole table at once: with a highest index of 4999 and a row index
            // of 120, wanted is 5000. The max covers an index above the highest.
            const int wanted = std::max(g_NgTable.HighestIndex(), index) + 1;
            if (m_server->subscribed.GetSize() < wanted)
                m_server->subscribed.Resize(wanted);
            m_server->subscribed.Set(index);
            // The marker is written straight into the current rows, so the row keeps its place and
            // no new query runs.
            states[row] = 1;
        } else {
            m_server->subscribed.Clear(index);
            states[row] = 0;
        }
    }
    // Stays true even if the user undoes the change by hand; Apply then still runs.
    m_changed = true;
    m_server->subscriptionsChanged = true;
    m_server->groupVectorStale = true;
    cfg.MarkChanged();
    m_list->ClearSelection();
    m_list->Invalidate();
    EnableButtons(false);
    m_filter->setFocus();
}

void CSibNG::OnCategoryItem(QTreeWidgetItem* item)
{
    if (item == nullptr)
        return;
    ChooseCategory(reinterpret_cast<const NgCategory*>(item->data(0, kNodeRole).value<quintptr>()));
}

// Reached from the tree, where the item is already current, and from callers passing a node, for
// whom the tree's selection has to be moved. Choosing the category already shown does nothing, so
// the filter text survives.
void CSibNG::ChooseCategory(const NgCategory* node)
{
    if (node == nullptr || node == m_category)
        return;
    m_category = node;
    const auto shown = m_items.find(node);
    if (shown != m_items.end() && m_tree->currentItem() != shown->second) {
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(shown->second);
    }
    m_filter->clear();
    m_resetNew->setVisible(node->isNew != 0);
    Refill();
}

// Unlike ChooseCategory this keeps the filter text, and it refills even for the current server.
// The category falls back to the root with the tree's signals blocked: otherwise ChooseCategory
// could run, clear the filter and refill a second time.
void CSibNG::ChooseServer(sib* server)
{
    if (server == nullptr)
        return;
    m_server = server;
    for (int i = 0; i < m_servers->count(); ++i) {
        QListWidgetItem* item = m_servers->item(i);
        if (reinterpret_cast<sib*>(item->data(kNodeRole).value<quintptr>()) == server &&
            m_servers->currentItem() != item) {
            const QSignalBlocker quiet(m_servers);
            m_servers->setCurrentItem(item);
        }
    }
    const NgCategory* all = NgCategoryHead();
    const auto shown = m_items.find(all);
    if (shown != m_items.end()) {
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(shown->second);
    }
    m_category = all;
    m_resetNew->setVisible(false);
    Refill();
    m_filter->setFocus();
}

void CSibNG::OnResetNew()
{
    if (m_server == nullptr)
        return;
    if (ShowBox(this, QStringLiteral("Reset newsgroup list so that none are considered \"new\"?"),
                QStringLiteral("Confirm reset"), MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    // A listing under way refuses the change: the user is told and the rows stay as they were.
    if (g_NgTable.ClearNew(1u << m_server->id) == kNgBusyListing) {
        RefuseWhileGettingNewsgroups(this);
        return;
    }
    Refill();
}

void CSibNG::OnSortOrder(int order)
{
    cfg.newsgroupListOption = order;
    cfg.MarkChanged();
    Refill();
}

// Encrypt implies protect. Unchecking protect therefore unchecks encrypt too, and OnEncryptToggled
// checks protect when encrypt is checked.
void CSibNG::OnProtectToggled(bool on)
{
    // Asked again at each click, since the boxes were shown by the state at opening.
    if (on && !PasswordGiven()) {
        const QSignalBlocker quiet(m_protect);
        m_protect->setChecked(false);
        return;
    }
    if (!on && m_encrypt->isChecked()) {
        const QSignalBlocker quiet(m_encrypt);
        m_encrypt->setChecked(false);
    }
}

void CSibNG::OnEncryptToggled(bool on)
{
    if (!on)
        return;
    if (!PasswordGiven()) {
        const QSignalBlocker quiet(m_encrypt);
        m_encrypt->setChecked(false);
        return;
    }
    const QSignalBlocker quiet(m_protect);
    m_protect->setChecked(true);
}

// accept and reject both end up here, so Esc applies changes just as Finished does. The flag is
// set before Apply, whose questions run event loops: a second close arriving meanwhile goes
// straight to QDialog::done. The timer stops first so that no tick refills the rows during the
// work.
void CSibNG::done(int result)
{
    if (!m_appliedOnce) {
        m_appliedOnce = true;
        m_timer.stop();
        Apply();
    }
    QDialog::done(result);
}

void CSibNG::Apply()
{
    if (!m_changed)
        return;
    CSubUpd updating(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<sib*> servers;
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        servers.push_back(s);
    SubscriptionApply choices;
    // Works because done calls Apply before QDialog::done hides the dialog; after that isVisible
    // would be false and both choices would be lost. A hidden box counts as unchecked.
    choices.protect = m_protect->isVisible() && m_protect->isChecked();
    choices.encrypt = m_encrypt->isVisible() && m_encrypt->isChecked();
    choices.confirmDrop = [this](const std::vector<igclass*>& groups) {
        QString names;
        for (igclass* group : groups) {
            char name[kNgMaxName + 8];
            NgGetName(group->newsgroupIndex, name, sizeof name);
            const sib* server = FindSib(group->serverId);
            names += DisplayString(name) + QStringLiteral(" (") +
                     DisplayString(server != nullptr ? SibDisplayName(server) : "") + QStringLiteral(")\n");
        }
        // Override cursors form a stack: the wait cursor is popped for the question and pushed
        // again after it. Both callbacks must keep this pairing, so that the final restore in
        // Apply matches its first push.
        QApplication::restoreOverrideCursor();
        const MessageBoxResult answer = ShowBox(
            this,
            QStringLiteral("You are unsubscribing from newsgroups that hold messages or files:\n\n") + names +
                QStringLiteral("\nThis will delete all messages in the group and attached files.\n\n"
                               "Unsubscribe from them?"),
            QStringLiteral("Unsubscribe"), MessageBoxIcon::Question, MessageBoxButtons::YesNo, MessageBoxResult::No);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return answer == MessageBoxResult::Yes;
    };
    choices.askInitialFilter = [this](const std::vector<std::pair<igclass*, int>>& groups) {
        QApplication::restoreOverrideCursor();
        CDefFiltr dialog(this);
        dialog.SetGroups(groups);
        const int result = RunModalDialog(&dialog, QDialog::Accepted);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Leaving the dialog without accepting reports 0 groups handled, whatever its own count
        // says.
        return result == QDialog::Accepted ? dialog.HandledCount() : 0;
    };
    m_applied = ApplySubscriptions(servers, m_saved, choices);
    for (sib* s : servers)
        s->groupVectorStale = true;
    QApplication::restoreOverrideCursor();
}
