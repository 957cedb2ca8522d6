/*
 * Sets up the page of downloaded Message-IDs by handing DupSettingsPage two constant tables.
 * kSource connects the list to the undupmsg functions, and kForm names the texts, control numbers
 * and settings in cfg. No other behaviour is added here.
 */
#include "ui/interest/CCfgDupMs.h"

#include <iterator>
#include <vector>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "interest/AddDupWalk.h"
#include "interest/DupDb.h"

namespace {

// Two columns only, so ReadRows puts a single tab in each row.
const DbListColumn kColumns[] = {
    {"Message ID", 280, 320, kAlignLeft},
    {"Date", 65, 80, kAlignCentre},
};

int ReadRows(int64_t afterKey, int count, std::vector<DbListRow>* rows)
{
    // The batch is collected in full before it is turned into rows; reserving count entries first
    // saves growing the vector while the database is read.
    std::vector<DupMessageEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    const int read = undupmsg::ListByKey(afterKey, count, &entries);
    for (const DupMessageEntry& entry : entries) {
        char date[32];
        FormatDate(date, "%e", entry.date);
        rows->push_back({entry.key, ColumnText(entry.messageId) + "\t" + date});
    }
    return read;
}

const DbListSource kSource = {
    ReadRows, [](int64_t key) { undupmsg::DeleteKey(key, false); }, undupmsg::Hold, undupmsg::Reset, "CFGDUPMS1",
};

// The fields are filled by position, so their order must follow DupPageForm. Unlike the two file
// pages, this one points at a setting of its own, cfg.duplicateMessageExclusion, and gives 0 in
// the place where those have kAddDupNames or kAddDupSignatures.
const DupPageForm kForm = {
    "Enable duplicate message exclusion for Gleanor",
    1317,
    &cfg.duplicateMessageExclusion,
    0,
    "Add entries for messages downloaded from subscribed newsgroups",
    2257,
    1,
    "Keep message ID's for this many days:",
    1318,
    &cfg.duplicateMessageDays,
    &cfg.lastDuplicateMessageExpiry,
    "Display list of message ID's  (may take a long time)",
    1087,
    &cfg.duplicatePagesDisplay,
    false,
    "Message ID's already downloaded",
    1593,
    20001,
    kColumns,
    static_cast<int>(std::size(kColumns)),
    "Delete",
    1320,
    "Delete all",
    1321,
    true,
    0,
    0,
    29,
};

}  // namespace

CCfgDupMs::CCfgDupMs(QWidget* parent)
    : DupSettingsPage(kForm, kSource, "dupmsgcol", "Remove all entries from list?", parent)
{
    setWindowTitle(QStringLiteral("Duplicate msg"));
}
