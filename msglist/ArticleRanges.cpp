/*
 * Keeps one hash map from server and newsgroup to an article range, with a single named lock
 * around each access. Ranges come in through ListSeam or UpdateIgMessageRange, and
 * MessageIsUnavailable compares article numbers with them. InstallArticleRangeList connects the
 * map to the code that feeds and asks it.
 */
#include "msglist/ArticleRanges.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/Bitvec.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "postproc/BackMP.h"
#include "storage/Md.h"
#include "transfer/ArticleRangeSeam.h"
#include "transfer/sib.h"

namespace {

// The entries by (server, newsgroup). A map rather than a walked chain: the
// combiner and expiry ask once per record of groups that hold millions.
struct RangeList
{
    NamedLock lock{"mnrcs"};
    std::unordered_map<uint64_t, ArticleRange> entries;
};

RangeList& Ranges()
{
    // Never destroyed: workers may still ask while the program exits.
    static RangeList* list = new RangeList;
    return *list;
}

uint64_t Key(int32_t server, int32_t newsgroup)
{
    // The server fills the upper 32 bits and the newsgroup the lower: server 2, newsgroup 5 gives
    // 0x0000000200000005. The casts through uint32_t keep the sign bits of a negative newsgroup
    // out of the server half.
    return (static_cast<uint64_t>(static_cast<uint32_t>(server)) << 32) | static_cast<uint32_t>(newsgroup);
}

class ListSeam final : public ArticleRangeSeam
{
public:
    void Update(int32_t server, int32_t newsgroup, int64_t low, int64_t high, int64_t count) override
    {
        // The entry holds 32 bits, so a count of 3000000000 is stored as 2147483647 and -1 as 0.
        const int64_t kept = std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max());
        UpdateIgMessageRange(server, newsgroup, low, high, static_cast<int32_t>(kept), 0);
    }
    bool IsUnavailable(int64_t article, int32_t server, int32_t newsgroup) override
    {
        return MessageIsUnavailable(article, server, newsgroup, true);
    }
};

ListSeam g_seam;

}  // namespace

void UpdateIgMessageRange(int32_t server, int32_t newsgroup, int64_t low, int64_t high, int32_t value1, int32_t value2)
{
    if (g_StartupFailed.load(std::memory_order_acquire) || MultiServerScan())
        return;
    RangeList& list = Ranges();
    const NamedLockHold hold(list.lock, "UpdateIgMessageRange");
    // Adds a zeroed entry when there is none; otherwise the new values replace the old ones, with
    // no merging of ranges.
    ArticleRange& entry = list.entries[Key(server, newsgroup)];
    entry.low = low;
    entry.high = high;
    entry.value1 = value1;
    entry.value2 = value2;
}

bool MessageIsUnavailable(int64_t article, int32_t server, int32_t newsgroup, bool lock)
{
    RangeList& list = Ranges();
    // With lock false this is an empty hold, which lets a caller test many articles under one hold
    // of its own.
    const NamedLockHold hold = lock ? NamedLockHold(list.lock, "MessageIsUnavailable") : NamedLockHold();
    const auto found = list.entries.find(Key(server, newsgroup));
    if (found == list.entries.end())
        return false;
    // Both ends belong to the range: for 100 to 200, articles 100 and 200 are available, 99 and
    // 201 are not. When low is above high, every article is unavailable.
    return article < found->second.low || article > found->second.high;
}

void MnrIgDelete(const igclass* group)
{
    if (group == nullptr)
        return;
    // Copied first: the set has a lock of its own, never taken inside "mnrcs".
    const Bitvec newsgroups = group->CopyNewsgroupSet();
    RangeList& list = Ranges();
    const NamedLockHold hold(list.lock, "MnrIgDelete");
    // The set knows newsgroups but not servers, so the whole map is walked and a newsgroup's
    // entries go for every server. The newsgroup is read back from the lower half of the key.
    for (auto it = list.entries.begin(); it != list.entries.end();) {
        const int32_t newsgroup = static_cast<int32_t>(static_cast<uint32_t>(it->first));
        if (newsgroups.Test(newsgroup))
            it = list.entries.erase(it);
        else
            ++it;
    }
}

bool FindArticleRange(int32_t server, int32_t newsgroup, ArticleRange* out)
{
    RangeList& list = Ranges();
    const NamedLockHold hold(list.lock, "FindArticleRange");
    const auto found = list.entries.find(Key(server, newsgroup));
    if (found == list.entries.end())
        return false;
    if (out != nullptr)
        *out = found->second;
    return true;
}

int CountArticleRanges()
{
    RangeList& list = Ranges();
    const NamedLockHold hold(list.lock, "CountArticleRanges");
    return static_cast<int>(list.entries.size());
}

void ClearArticleRanges()
{
    RangeList& list = Ranges();
    const NamedLockHold hold(list.lock, "ClearArticleRanges");
    list.entries.clear();
}

NamedLock& GetArticleRangeLock() { return Ranges().lock; }

bool IsRecordOutsideArticleRange(igclass*, const Md* md)
{
    if (md == nullptr || md->tag21 == kMdTag21Unset)
        return false;
    return MessageIsUnavailable(md->articleNumber, md->tag21, md->newsgroup, true);
}

void InstallArticleRangeList(bool install)
{
    // Removing the hooks leaves the stored ranges in place; ClearArticleRanges drops those.
    InstallArticleRangeSeam(install ? &g_seam : nullptr);
    InstallMessageUnavailableTest(install ? &IsRecordOutsideArticleRange : nullptr);
}
