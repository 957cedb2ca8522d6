#pragma once
// The program-wide list of article ranges: for each server and newsgroup the
// lowest and highest article numbers the server holds, as the last GROUP reply
// gave them. A header-only record of an interest group whose article number
// lies outside the range of its server and newsgroup is gone from the server:
// the combiner drops it, expiry deletes it and the list shows it unavailable.
//
// Shared by the scanner's threads, the combiner and the window thread under
// the named lock "mnrcs".
#include <cstdint>

class NamedLock;
class igclass;
struct Md;

// Finds the entry of (server, newsgroup), or adds one, and stores low, high
// and the two values. Does nothing while several servers are scanned
// (MultiServerScan: their ranges differ, so no one range describes a
// newsgroup) or after a failed start-up.
void UpdateIgMessageRange(int32_t server, int32_t newsgroup, int64_t low, int64_t high, int32_t value1, int32_t value2);
// True when an entry exists for (server, newsgroup) and article lies below its
// low or above its high; false without an entry. With lock false the caller
// holds GetArticleRangeLock().
bool MessageIsUnavailable(int64_t article, int32_t server, int32_t newsgroup, bool lock);
// Removes the entries whose newsgroup is in group's newsgroup set (when the
// group's list is rebuilt).
void MnrIgDelete(const igclass* group);

// The stored values of an entry; false without one.
struct ArticleRange
{
    int64_t low = 0;
    int64_t high = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};
bool FindArticleRange(int32_t server, int32_t newsgroup, ArticleRange* out);
// Entries held.
int CountArticleRanges();
// Empties the list (shutdown and tests).
void ClearArticleRanges();
NamedLock& GetArticleRangeLock();

// The combiner's availability test of a record: its server (record tag 21;
// none known: available) and newsgroup against the list.
bool IsRecordOutsideArticleRange(igclass* group, const Md* md);

// Installs the list into the lower layers' seams (the scanner's and expiry's
// ArticleRangeSeam and the combiner's availability test); false removes it.
void InstallArticleRangeList(bool install);
