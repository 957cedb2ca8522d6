/*
 * Shows the blocked senders as a list on top of DbListPage and carries out the commands that
 * change them. kSource gives the base class the functions that read and delete entries, and
 * ReadRows turns a batch of entries into tab-separated rows. Adding an address places a single row
 * by hand, while removing old entries and zeroing the counts may touch many rows and so fill the
 * list again. The check for invalid addresses is a setting in cfg, apart from the database.
 */
#include "ui/interest/CCfgBlock.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CAddBlock.h"
#include "ui/interest/CBlkOld.h"

namespace {

// The order here is the order of the tab-separated texts built in ReadRows and OnAddAddress; a
// column added or moved must change in all three places.
const DbListColumn kColumns[] = {
    {"Addresses Being Blocked", -1, -1, kAlignLeft},
    {"# hits", 52, 62, kAlignRight},
    {"Last hit", 70, 80, kAlignLeft},
};

// A date of 0 gives an empty cell, because the buffer starts zeroed and is then left alone.
std::string LastHitText(double date)
{
    char text[32] = {};
    if (date != 0)
        FormatDate(text, "%z", date);
    return text;
}

// Appends one batch of rows, asking the database for entries by key from afterKey on. The result
// is what ListByKey returned, not the size of rows, which may already hold earlier batches.
int ReadRows(int64_t afterKey, int count, std::vector<DbListRow>* rows)
{
    std::vector<BlockedSender> entries;
    entries.reserve(static_cast<size_t>(count));
    const int read = BlockDb::ListByKey(afterKey, count, &entries);
    for (const BlockedSender& entry : entries)
        rows->push_back(
            {entry.key, ColumnText(entry.name) + "\t" + std::to_string(entry.count) + "\t" + LastHitText(entry.date)});
    return read;
}

const DbListSource kSource = {
    ReadRows, [](int64_t key) { BlockDb::DeleteKey(key, false); }, BlockDb::Hold, BlockDb::Reset, "CFGBLOCK1",
};

// The name as the database keeps it: one leading at sign skipped, trailing
// line ends and blanks cut.
std::string StoredName(const char* text)
{
    // "@example.org \r\n" becomes "example.org". Only one at sign goes, and blanks at the front
    // stay. OnAddAddress needs this so that a new row reads like the stored entry.
    std::string name = text[0] == '@' ? text + 1 : text;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\n'))
        name.pop_back();
    return name;
}

}  // namespace

CCfgBlock::CCfgBlock(QWidget* parent) : DbListPage(kSource, "blocklistcol", "Remove all entries from list?", parent)
{
    setWindowTitle(QStringLiteral("Blocked senders"));
    auto* layout = new QVBoxLayout(this);
    m_invalid = new QCheckBox(QStringLiteral("Block messages that do not have a valid sender's address"), this);
    m_invalid->setObjectName(QStringLiteral("1087"));
    layout->addWidget(m_invalid);
    auto* text = new QLabel(
        QStringLiteral("You are blocking messages from the following senders.  Any messages posted by these people "
                       "will be ignored.  Note, you can specify a domain name (the part of the address to the right "
                       "of the '@') to block messages from all senders at a site."),
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    CRowList* list = CreateList(20003, kColumns, static_cast<int>(std::size(kColumns)), 122, 142);
    list->setObjectName(QStringLiteral("1598"));
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("Add address"), this);
    m_add->setObjectName(QStringLiteral("1334"));
    m_remove = new QPushButton(QStringLiteral("Remove address"), this);
    m_remove->setObjectName(QStringLiteral("1335"));
    m_removeOld = new QPushButton(QStringLiteral("Remove old"), this);
    m_removeOld->setObjectName(QStringLiteral("1602"));
    m_removeAll = new QPushButton(QStringLiteral("Remove all"), this);
    m_removeAll->setObjectName(QStringLiteral("1336"));
    m_zero = new QPushButton(QStringLiteral("Zero hit counts"), this);
    m_zero->setObjectName(QStringLiteral("1603"));
    for (QPushButton* button : {m_add, m_remove, m_removeOld, m_removeAll, m_zero})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // The base class is given these two buttons, which is why no clicked signal of theirs is
    // connected below, unlike the other three.
    SetRowButtons(m_remove, m_removeAll);

    // Any value but 0 shows as checked; a click later stores plain 1 or 0.
    m_invalid->setChecked(cfg.blockedSenderChecks != 0);
    connect(m_invalid, &QCheckBox::clicked, this, &CCfgBlock::OnInvalidAddressBox);
    connect(m_add, &QPushButton::clicked, this, &CCfgBlock::OnAddAddress);
    connect(m_removeOld, &QPushButton::clicked, this, &CCfgBlock::OnRemoveOld);
    connect(m_zero, &QPushButton::clicked, this, &CCfgBlock::OnZeroCounts);
    // Comes last because the list and the row buttons must exist before rows arrive.
    FillList();
}

void CCfgBlock::OnInvalidAddressBox(bool on)
{
    cfg.blockedSenderChecks = on ? 1 : 0;
    cfg.MarkChanged();
}

void CCfgBlock::OnAddAddress()
{
    char text[kAddBlockTextSize] = {};
    {
        CAddBlock dialog(text, sizeof text, this);
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return;
    }
    // OK with an empty field adds nothing, just like Cancel.
    if (text[0] == '\0')
        return;
    // The key returned ties the row to its database entry, so it is needed even for a name that
    // was there before; 0 ends the command without touching the list.
    const int64_t key = BlockDb::AddSender(text, false);
    if (key == 0)
        return;
    if (IsFilling()) {
        // The rows read so far may miss it: read them again.
        FillList();
        return;
    }
    CRowList* list = List();
    // A name stored already keeps its row.
    int row = list->FindItemData(static_cast<uintptr_t>(key));
    if (row < 0) {
        const std::string name = ColumnText(StoredName(text).c_str());
        // The row is built without asking the database: no hits yet, and the present time as the
        // last hit.
        const std::string line = name + "\t0\t" + LastHitText(GetLocalNow());
        // The place is searched with the stored form of the name, not the typed one: a leading at
        // sign would otherwise sort "@example.org" away from where "example.org" belongs.
        const int position = list->FindAlphabeticalInsertion(name.c_str(), false, true, 0);
        row = list->InsertItem(position, line.c_str(), static_cast<uintptr_t>(key), 0, 0, 0, true);
        list->UpdateScrollInfo();
    }
    if (row >= 0) {
        list->SelectOneItem(row, 1);
        list->Refresh();
    }
    UpdateButtons();
}

void CCfgBlock::OnRemoveOld()
{
    const int days = AskBlockedSenderAge(this);
    if (days <= 0)
        return;
    BlockDb::Expire(days);
    FillList();
}

void CCfgBlock::OnZeroCounts()
{
    if (ShowBox(this, "Set all blocking hit counts to 0?", "Confirm resetting counts", MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    BlockDb::ZeroCounts();
    // The rows hold their counts as text, so they must be read again to show 0.
    FillList();
}

void CCfgBlock::keyPressEvent(QKeyEvent* event)
{
    // F1 is used up here and does not reach the base class, which gets every other key.
    if (event->key() == Qt::Key_F1) {
        OpenHelpTopic(kHelpTopic);
        return;
    }
    DbListPage::keyPressEvent(event);
}
