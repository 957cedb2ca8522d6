#include "shell/GroupScanStart.h"

#include "interest/igclass.h"
#include "newsgroups/NgTable.h"

bool SetGroupScanStart(const igclass& group, double date)
{
    // A copy: the newsgroup list's workers may grow the set meanwhile.
    const Bitvec set = group.CopyNewsgroupSet();
    bool ok = true;
    for (int n = set.NextSet(-1); n >= 0; n = set.NextSet(n)) {
        if (const NgEntry* entry = NgGetEntry(n))
            ok = NgSetMarkExpiry(entry, date) && ok;
    }
    return ok;
}
