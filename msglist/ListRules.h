#pragma once
// The rules the message list's group-event drain follows: when a drain may
// run at all, how long one drain runs, which events a frozen list drops and
// which skip a record waiting for deletion, and when the events "headers
// stored" (code 1) and "a rebuild may be due" (code 21) rebuild the list or
// wait. Pure decisions over an injected clock; the drain acts on the answers.
#include <cstdint>

// Seconds on the UTC scale (GetUtcNow); tests step it.
class ListClock
{
public:
    virtual ~ListClock() = default;
    virtual double Now();
};
// The program's clock (GetUtcNow).
ListClock& GetSystemListClock();

// ---- Rebuild rule --------------------------------------------------------------

// A user that typed or clicked in the list this recently keeps a list of
// kMinRowsToDefer rows or more from being rebuilt under him.
constexpr double kUserActiveSeconds = 80;
constexpr int kMinRowsToDefer = 10;
// Seconds since the last rebuild are counted up to one day.
constexpr double kMaxRebuildAge = 86400;
// Drain ticks before a deferred rebuild is looked at again (queued as code 21).
constexpr int kRebuildCountdownTicks = 20;

enum class RebuildAction
{
    Ignore,   // code 21 while frozen, stopping or no rebuild pending: nothing
    Defer,    // set the rebuild countdown (and, for code 1, the rebuild-pending mark)
    Rebuild,  // rebuild now and set the group's rebuilt-automatically mark
};

// What the rule looks at besides the clock.
struct RebuildState
{
    int rows = 0;                       // rows in the list
    bool longOperation = false;         // the list's long-operation count is above 0
    bool rebuiltAutomatically = false;  // the group's rebuilt-automatically mark
    bool rebuildPending = false;        // the group's rebuild-pending mark (code 21)
    bool frozen = false;                // the list freeze flag
    bool stopping = false;              // the program stops
    int refreshSeconds = 0;             // "Message list refresh seconds" (tag 287)
};

class RebuildRule
{
public:
    explicit RebuildRule(ListClock& clock = GetSystemListClock()) : m_clock(clock) {}

    // A click or key in the list.
    void NoteUserInput() { m_lastInput = m_clock.Now(); }
    // The group's list was rebuilt (any rebuild).
    void NoteRebuilt() { m_lastRebuild = m_clock.Now(); }
    void SetLastRebuild(double utc) { m_lastRebuild = utc; }
    void SetLastInput(double utc) { m_lastInput = utc; }

    // Code 1 (a header batch was stored); number is the event's number field
    // (non-zero lets the list defer). Never Ignore.
    RebuildAction HeadersStored(int64_t number, const RebuildState& state) const;
    // Code 21; record is the event's record field (non-zero: rebuild even while
    // the user is active).
    RebuildAction RebuildDue(int64_t record, const RebuildState& state) const;

    // K: seconds since the last click or key; A: seconds since the last
    // rebuild, at most a day.
    double SecondsSinceInput() const;
    double SecondsSinceRebuild() const;

private:
    ListClock& m_clock;
    double m_lastInput = 0;
    double m_lastRebuild = 0;
};

// The setting "Message list refresh seconds".
int GetListRefreshSeconds();

// ---- Events -------------------------------------------------------------------

// Whether the list drops the event code while it is frozen (all messages of
// the group being deleted).
bool IsDroppedWhileFrozen(int code);
// Whether an event of that code naming a record skips it while a file
// deletion for the record waits.
bool SkipsPendingDeletion(int code);

// ---- Drain budget ---------------------------------------------------------------

// One drain runs about 2 s at most: before every 50th event the time since its
// start is checked; past the limit the rest waits for the next tick.
constexpr double kDrainSeconds = 2.0;
constexpr int kDrainCheckEvery = 50;

class DrainBudget
{
public:
    explicit DrainBudget(ListClock& clock = GetSystemListClock()) : m_clock(clock), m_start(clock.Now()) {}
    // Asked before applying each event with the number applied so far; false:
    // stop the drain here.
    bool MayApplyNext(int applied) const;

private:
    ListClock& m_clock;
    double m_start;
};

// ---- Drain entry ---------------------------------------------------------------

// What the drain's opening steps look at.
struct DrainEntryState
{
    bool groupHeldByOthers = false;  // the shown group's hold count is above 0
    bool drainRunning = false;       // a drain runs already on the window thread
    bool requestLockHeld = false;    // anybody holds the request lock
    bool listReady = false;
    bool downloadsPaused = false;
    bool groupShown = false;
};

enum class DrainEntry
{
    EndReservation,      // end the base's UI reservation and return
    ReserveRequestLock,  // the window thread's reservation was set: return; the full release asks back
    Run,                 // the reservation was cleared: go on with the drain
};

// Decides the opening steps and keeps the window thread's reservation of the
// request lock: cleared when the group is held by others, a drain runs or the
// drain goes on; set when the lock is held, the list ready, downloads not paused
// and a group shown.
DrainEntry EnterDrain(const DrainEntryState& state);
