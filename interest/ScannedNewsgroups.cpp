// The scanned-newsgroup set, rebuilt aside and published whole, so that a
// reader on any thread sees either the old set or the new one.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/i4id.h"
#include "interest/Screening.h"
#include "interest/igclass.h"

namespace {

// Bits beyond the newsgroup-id counter.
constexpr int kScannedSlack = 801;
constexpr int kNewsgroupIdCounter = 0;

// One build at a time; a build asked for while one runs (even from inside its
// walk, when a removal completes there) makes it build once more.
std::mutex g_buildLock;
std::atomic<bool> g_buildWanted{false};
thread_local bool t_building = false;

}  // namespace

ScannedNewsgroupSet ScannedNewsgroups;

ScannedNewsgroupSet::ScannedNewsgroupSet() : m_bits(std::make_shared<const Bitvec>()) {}

std::shared_ptr<const Bitvec> ScannedNewsgroupSet::Get() const { return m_bits.load(); }

void ScannedNewsgroupSet::Publish(Bitvec bits) { m_bits.store(std::make_shared<const Bitvec>(std::move(bits))); }

int BuildScannedNewsgroupSet(ScannedNewsgroupSet& set)
{
    // Whatever changed the scanned set changed the screened groups too.
    PublishGroupChanges();
    g_buildWanted.store(true);
    if (t_building)
        return 0;
    std::lock_guard<std::mutex> hold(g_buildLock);
    t_building = true;
    while (g_buildWanted.exchange(false)) {
        Bitvec bits(std::max(g_i4id.lastvalue(kNewsgroupIdCounter), 0) + kScannedSlack);
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            if (group->enabled != 0 && group->kind != kIgSubscribed)
                group->ReadNewsgroupSet([&bits](const Bitvec& set) { bits.Or(set); });
        set.Publish(std::move(bits));
    }
    t_building = false;
    return 0;
}
