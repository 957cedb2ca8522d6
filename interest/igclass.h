#pragma once
// The group model and the services around it: the walk over all groups, group
// events, the duplicate and blocked-sender databases, the scanned-newsgroup
// set and the scanner's mode. Until the interest-groups work lands there are
// no groups and no duplicate is known.
#include <cstdint>

#include "core/Bitvec.h"
#include "core/IgBase.h"

// The group model: every interest group, subscribed newsgroup, mail box,
// folder, outbox and search result. Until the interest-groups work lands it
// adds nothing to what the lower layers see of a group.
class igclass : public IgBase
{
public:
    // Fetches up to count new headers of the group's newsgroup from its
    // server; automatic marks a fetch the timer started. False when nothing
    // was queued.
    bool FetchHeaders(int count, bool automatic);

    int autoFetchHeaders = 0;  // 83: the automatic header fetch takes this group (kind 8)
    int headerCountLimit = 0;  // 90: most headers one fetch takes; 0 = no limit
};

// Group events, as the message base reaches them. Until the interest-groups
// work lands no observer exists, so nothing is queued and nothing waits.
// Removes from every observer queue of group the queued events naming record.
void DeleteCancelNotification(igclass* group, int32_t record);
// True while a deletion of files of group and record waits in the group-file
// deletion queue.
bool CheckPendingDelete(igclass* group, int32_t record);

// The duplicate and blocked-sender databases.
#include "interest/BlockDb.h"
#include "interest/DupDb.h"

// Walks all groups under the group-list lock: igFirst references the first
// group, igNext releases the given one and references the following one (null
// at the end), igUnlock releases a reference without moving on.
igclass* igFirst(bool wait);
igclass* igNext(igclass* group);
void igUnlock(igclass* group);

// Grows every group's newsgroup bit vector to n bits (the newsgroup table
// calls it after loading and after each full listing).
void igExpandbv(int n);
// Rebuilds the union of the newsgroups of all enabled groups of kinds other
// than 8. Until the interest-groups work lands there is no such set.
void BuildScannedNewsgroupSet();
// That union, one bit per newsgroup index (the scanned-newsgroup set).
extern Bitvec ScannedNewsgroups;
// Gleanor's mode: 0 stopped, 1 run now, 2 run by the schedule. Until the
// scanner exists nothing runs.
void SetGleanorMode(int mode);
int GetGleanorMode();
// True while Gleanor is actively scanning (a run is in progress).
bool IsGleanorScanning();
// Reads the file-type filters ("bft.dat") at start: none until they exist.
void LoadBftFile();
