/*
 * Sets up the page of file signatures by handing DupSettingsPage two constant tables. ReadRows
 * turns entries from undupcrc into rows of name, date and digest, and kForm ties the controls to
 * the signature settings in cfg. The page adds no behaviour of its own.
 */
#include "ui/interest/CCfgFileSig.h"

#include <iterator>
#include <vector>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "interest/AddDupWalk.h"
#include "interest/DupDb.h"

namespace {

// The digest is the third column, so in ReadRows it has to follow the date.
const DbListColumn kColumns[] = {
    {"File name", 280, 330, kAlignLeft},
    {"Date", 60, 72, kAlignCentre},
    {"SHA1 File Signature", 320, 384, kAlignLeft},
};

int ReadRows(int64_t afterKey, int count, std::vector<DbListRow>* rows)
{
    std::vector<DupSignatureEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    const int read = undupcrc::ListByKey(afterKey, count, &entries);
    for (const DupSignatureEntry& entry : entries) {
        char date[32];
        FormatDate(date, "%e", entry.date);
        // The digest is added as it is, while the name goes through ColumnText first.
        rows->push_back({entry.key, ColumnText(entry.name) + "\t" + date + "\t" + entry.digest});
    }
    return read;
}

const DbListSource kSource = {
    ReadRows, [](int64_t key) { undupcrc::DeleteKey(key, false); }, undupcrc::Hold, undupcrc::Reset, "CFGDUP2",
};

// Filled by position, in the order of DupPageForm. cfg.gleanorDuplicateChecks is also used by the
// duplicate files page, there with 1 and here with 2, so a change to how that setting is stored
// concerns both pages. The number of days, the last expiry and the list option are separate for
// each page.
const DupPageForm kForm = {
    "Enable duplicate file signature exclusion for Gleanor downloads",
    2238,
    &cfg.gleanorDuplicateChecks,
    2,
    "Add entries for files downloaded by subscribed newsgroups",
    1087,
    4,
    "Keep file signatures for this many days:",
    2239,
    &cfg.fileSignatureDays,
    &cfg.lastFileSignatureExpiry,
    "Display list of file signatures  (this may take a long time)",
    2240,
    &cfg.fileSignatureListOption,
    true,
    "Signatures of files already downloaded",
    2241,
    20001,
    kColumns,
    static_cast<int>(std::size(kColumns)),
    "Delete",
    2242,
    "Delete all",
    2243,
    false,
    2244,
    kAddDupSignatures,
    202,
};

}  // namespace

CCfgFileSig::CCfgFileSig(QWidget* parent)
    : DupSettingsPage(kForm, kSource, "filesigcol", "Remove all files from list?", parent)
{
    setWindowTitle(QStringLiteral("File signatures"));
}
