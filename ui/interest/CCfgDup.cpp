/*
 * Sets up the page of downloaded file names; the behaviour itself lives in DupSettingsPage. The
 * page is described by two constant tables: kSource holds the functions that read and delete the
 * entries, and kForm holds the texts, control numbers and addresses of the settings. Both have
 * static storage, so they last as long as any page built on them.
 */
#include "ui/interest/CCfgDup.h"

#include <iterator>
#include <vector>

#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/cfgclass.h"
#include "interest/AddDupWalk.h"
#include "interest/DupDb.h"

namespace {

// ReadRows must build its texts in this order: name, size, date.
const DbListColumn kColumns[] = {
    {"File name", 230, 195, kAlignLeft},
    {"Size", 66, 90, kAlignRight},
    {"Date", 55, 80, kAlignCentre},
};

int ReadRows(int64_t afterKey, int count, std::vector<DbListRow>* rows)
{
    std::vector<DupFileEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    const int read = undup::ListByKey(afterKey, count, &entries);
    for (const DupFileEntry& entry : entries) {
        char size[16];
        FormatInt64Commas(entry.size, size, 1, sizeof size);
        char date[32];
        FormatDate(date, "%e", entry.date);
        // The key travels with the row, so that a row can later be deleted by key without looking
        // up its name.
        rows->push_back({entry.key, ColumnText(entry.name) + "\t" + size + "\t" + date});
    }
    return read;
}

const DbListSource kSource = {
    ReadRows, [](int64_t key) { undup::DeleteKey(key, false); }, undup::Hold, undup::Reset, "CFGDUP2",
};

// Values are matched to DupPageForm by position alone, so one left out shifts those after it. The
// settings are given by address, not by value. cfg.gleanorDuplicateChecks is shared with the file
// signature page, which pairs it with 2 where this form has 1.
const DupPageForm kForm = {
    "Enable duplicate file name exclusion for Gleanor downloads",
    1089,
    &cfg.gleanorDuplicateChecks,
    1,
    "Add entries for files downloaded by subscribed newsgroups",
    2258,
    2,
    "Keep file names for this many days:",
    1017,
    &cfg.duplicateFileDays,
    &cfg.lastDuplicateFileExpiry,
    "Display list of files  (this may take a long time)",
    1087,
    &cfg.duplicateFileListOption,
    true,
    "File names already downloaded",
    1592,
    20000,
    kColumns,
    static_cast<int>(std::size(kColumns)),
    "Delete",
    1094,
    "Delete all",
    1099,
    false,
    1291,
    kAddDupNames,
    33,
};

}  // namespace

CCfgDup::CCfgDup(QWidget* parent) : DupSettingsPage(kForm, kSource, "dupfilecol", "Remove all files from list?", parent)
{
    setWindowTitle(QStringLiteral("Duplicate files"));
}
