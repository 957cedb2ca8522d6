/*
 * Timing and filtering decisions for applying group events to the message list. EnterDrain settles
 * whether a drain may start and is the one function here that changes shared state, the request
 * lock flags. DrainBudget then limits the drain's length, and RebuildRule weighs user activity
 * against the age of the last rebuild. Both read time through a ListClock held by reference, which
 * must outlive them.
 */
#include "msglist/ListRules.h"

#include <algorithm>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "requests/RequestLock.h"

double ListClock::Now() { return GetUtcNow(); }

ListClock& GetSystemListClock()
{
    static ListClock clock;
    return clock;
}

int GetListRefreshSeconds() { return cfg.listRefreshSeconds; }

double RebuildRule::SecondsSinceInput() const { return m_clock.Now() - m_lastInput; }

// With the clock at 100000 and no rebuild noted (0), this gives 86400, not 100000.
double RebuildRule::SecondsSinceRebuild() const { return std::min(m_clock.Now() - m_lastRebuild, kMaxRebuildAge); }

RebuildAction RebuildRule::HeadersStored(int64_t number, const RebuildState& state) const
{
    // Comes first, so a long operation defers even a short list or a zero number.
    if (state.longOperation)
        return RebuildAction::Defer;
    if (number == 0 || state.rows < kMinRowsToDefer)
        return RebuildAction::Rebuild;
    if (SecondsSinceInput() <= kUserActiveSeconds)
        return RebuildAction::Defer;
    // The first automatic rebuild need not wait for the interval. After it, a setting of 300
    // defers at 299 seconds and rebuilds at 300, while 0 or less defers as long as the mark stays
    // set.
    if (state.rebuiltAutomatically &&
        (state.refreshSeconds <= 0 || SecondsSinceRebuild() < static_cast<double>(state.refreshSeconds)))
        return RebuildAction::Defer;
    return RebuildAction::Rebuild;
}

RebuildAction RebuildRule::RebuildDue(int64_t record, const RebuildState& state) const
{
    if (state.frozen || state.stopping || !state.rebuildPending)
        return RebuildAction::Ignore;
    if (state.longOperation)
        return RebuildAction::Defer;
    // A non-zero record skips both the activity and the interval checks, but not the
    // long-operation check above.
    if (record != 0 || state.rows < kMinRowsToDefer)
        return RebuildAction::Rebuild;
    // The same limits as in HeadersStored, stated the other way round: exactly 80 seconds since
    // input still defers.
    if (SecondsSinceInput() > kUserActiveSeconds &&
        (!state.rebuiltAutomatically ||
         (state.refreshSeconds > 0 && SecondsSinceRebuild() >= static_cast<double>(state.refreshSeconds))))
        return RebuildAction::Rebuild;
    return RebuildAction::Defer;
}

bool IsDroppedWhileFrozen(int code)
{
    // Differs from the list in SkipsPendingDeletion: 1, 10, 11, 17, 18, 21 and 24 appear just
    // here, 8 just there.
    switch (code) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 6:
    case 10:
    case 11:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 23:
    case 24:
    case 25:
    case 26:
    case 29: return true;
    default: return false;
    }
}

bool SkipsPendingDeletion(int code)
{
    switch (code) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 8:
    case 13:
    case 14:
    case 19:
    case 20:
    case 23:
    case 25:
    case 26:
    case 29: return true;
    default: return false;
    }
}

bool DrainBudget::MayApplyNext(int applied) const
{
    // The clock is read at 50, 100 and so on, so up to 49 more events can be applied after the
    // limit has passed.
    if (applied == 0 || applied % kDrainCheckEvery != 0)
        return true;
    return m_clock.Now() - m_start <= kDrainSeconds;
}

DrainEntry EnterDrain(const DrainEntryState& state)
{
    // Checked before the lock, so a held group or a running drain clears the reservation even
    // while the lock is taken.
    if (state.groupHeldByOthers || state.drainRunning) {
        ClearMrbFlags(kMrbReserveWindow);
        return DrainEntry::EndReservation;
    }
    if (state.requestLockHeld) {
        if (state.listReady && !state.downloadsPaused && state.groupShown) {
            SetMrbFlags(kMrbReserveWindow);
            return DrainEntry::ReserveRequestLock;
        }
        // Leaves the reservation flag as it was; the other paths set or clear it.
        return DrainEntry::EndReservation;
    }
    ClearMrbFlags(kMrbReserveWindow);
    return DrainEntry::Run;
}
