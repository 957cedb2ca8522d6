// The drain's rules over a stepped clock: codes 1 and 21 of the rebuild rule,
// the 2 s budget checked every 50 events, what a frozen list drops and which
// events skip a record waiting for deletion.
#include <gtest/gtest.h>

#include "msglist/ListRules.h"
#include "msglist/tests/EngineTestTools.h"

namespace {

using list_test::SteppedClock;

// One row of the table: the inputs of a single decision and the action expected. Times are stored
// as ages in seconds and turned into clock readings by the test, so a row does not depend on where
// the clock starts.
struct RebuildCase
{
    const char* name;
    int code;
    // The bypass value is opposite for the two codes: number 0 for code 1, a nonzero record for
    // code 21. Either one rebuilds a long list one second after user input, but a long operation
    // still defers it.
    int64_t field;  // code 1: number; code 21: record
    int rows;
    double sinceInput;    // K
    double sinceRebuild;  // A
    bool rebuiltAutomatically;
    // Compared with A only when the last rebuild was automatic. 0 defers such a rebuild however
    // old the last one is, as the rows with A = 86400 show.
    int refreshSeconds;
    bool longOperation;
    bool frozen;
    bool pending;
    RebuildAction expected;
};

constexpr RebuildAction R = RebuildAction::Rebuild;
constexpr RebuildAction D = RebuildAction::Defer;
constexpr RebuildAction I = RebuildAction::Ignore;

// Neighbouring rows sit on either side of a limit: 9 and 10 rows, K of 80 and 81, A of 299 and
// 300. In the capped row A is 200000 but counts as 86400, which is below the refresh of 86401, so
// the result is Defer; without the cap it would be Rebuild.
const RebuildCase kRebuildCases[] = {
    // name                                  code field rows  K     A     auto  refr  long  froz  pend
    {"code1 9 rows user active", 1, 5, 9, 10, 10, true, 300, false, false, false, R},
    {"code1 10 rows user active", 1, 5, 10, 80, 1000, false, 300, false, false, false, D},
    {"code1 10 rows user idle", 1, 5, 10, 81, 1000, false, 300, false, false, false, R},
    {"code1 auto A below refresh", 1, 5, 10, 81, 299, true, 300, false, false, false, D},
    {"code1 auto A at refresh", 1, 5, 10, 81, 300, true, 300, false, false, false, R},
    {"code1 auto refresh 0", 1, 5, 10, 81, 86400, true, 0, false, false, false, D},
    {"code1 A capped at a day", 1, 5, 10, 81, 200000, true, 86401, false, false, false, D},
    {"code1 long operation", 1, 5, 9, 1000, 1000, false, 300, true, false, false, D},
    {"code1 number 0 user active", 1, 0, 500, 1, 1, true, 0, false, false, false, R},
    {"code1 number 0 long operation", 1, 0, 500, 1000, 1000, false, 300, true, false, false, D},
    {"code21 not pending", 21, 0, 9, 1000, 1000, false, 300, false, false, false, I},
    {"code21 frozen", 21, 1, 9, 1000, 1000, false, 300, false, true, true, I},
    {"code21 9 rows user active", 21, 0, 9, 10, 10, true, 300, false, false, true, R},
    {"code21 10 rows user active", 21, 0, 10, 80, 1000, false, 300, false, false, true, D},
    {"code21 10 rows user idle never auto", 21, 0, 10, 81, 0, false, 0, false, false, true, R},
    {"code21 auto A below refresh", 21, 0, 10, 81, 299, true, 300, false, false, true, D},
    {"code21 auto A at refresh", 21, 0, 10, 81, 300, true, 300, false, false, true, R},
    {"code21 auto refresh 0", 21, 0, 10, 81, 86400, true, 0, false, false, true, D},
    {"code21 record set user active", 21, 1, 5000, 1, 1, true, 0, false, false, true, R},
    {"code21 long operation", 21, 1, 9, 1000, 1000, false, 300, true, false, true, D},
};

TEST(ListRulesTest, RebuildRuleOfCodes1And21)
{
    for (const RebuildCase& c : kRebuildCases) {
        SCOPED_TRACE(c.name);
        SteppedClock clock;
        RebuildRule rule(clock);
        // The clock stands still within a case, so K and A reach the rule as exact differences,
        // which the limit rows need.
        const double now = clock.now;
        rule.SetLastInput(now - c.sinceInput);
        rule.SetLastRebuild(now - c.sinceRebuild);
        RebuildState state;
        state.rows = c.rows;
        state.longOperation = c.longOperation;
        state.rebuiltAutomatically = c.rebuiltAutomatically;
        state.rebuildPending = c.pending;
        state.frozen = c.frozen;
        state.refreshSeconds = c.refreshSeconds;
        const RebuildAction got = c.code == 1 ? rule.HeadersStored(c.field, state) : rule.RebuildDue(c.field, state);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ListRulesTest, UserInputStartsTheEightySecondsAgainOnTheClock)
{
    SteppedClock clock;
    RebuildRule rule(clock);
    RebuildState state;
    // The list must have at least 10 rows, since a shorter one is rebuilt even while the user is
    // active. The number passed below is 1 for the same reason: 0 would skip the wait.
    state.rows = 100;
    rule.NoteUserInput();
    clock.now += 80;
    EXPECT_EQ(rule.HeadersStored(1, state), RebuildAction::Defer);
    clock.now += 1;
    EXPECT_EQ(rule.HeadersStored(1, state), RebuildAction::Rebuild);
}

TEST(ListRulesTest, DrainStopsAtAMultipleOfFiftyAfterTwoSeconds)
{
    struct BudgetCase
    {
        double secondsPerEvent;
        int events;
        int expectedApplied;
    };
    const BudgetCase cases[] = {
        {0.03, 120, 100},  // 1.5 s at 50 goes on, 3 s at 100 stops
        {0.05, 120, 50},   // 2.5 s at 50
        {0.01, 120, 120},  // 1.2 s in all: the queue empties first
        {0.04, 120, 100},  // exactly 2 s at 50 goes on
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.secondsPerEvent);
        SteppedClock clock;
        DrainBudget budget(clock);
        int applied = 0;
        // The budget is asked before each event with the count already applied, so time is looked
        // at only when that count reaches a multiple of 50. At 0.03 s per event, 2 s have passed
        // after 67 events, yet the loop runs on to 100.
        while (applied < c.events && budget.MayApplyNext(applied)) {
            clock.now += c.secondsPerEvent;
            ++applied;
        }
        EXPECT_EQ(applied, c.expectedApplied);
    }
}

TEST(ListRulesTest, FrozenListDropsAndPendingDeletionSkips)
{
    // Every code from 0 to 34 is checked against both lists, so a code absent from a list is
    // asserted to be false there.
    for (int code = 0; code < 35; ++code) {
        SCOPED_TRACE(code);
        const bool dropped = code == 0 || code == 1 || code == 4 || code == 5 || code == 6 || code == 10 ||
                             code == 11 || code == 13 || code == 14 || (code >= 17 && code <= 21) ||
                             (code >= 23 && code <= 26) || code == 29;
        // Neither list contains the other: 8 skips without being dropped, while 1, 10, 11, 17, 18,
        // 21 and 24 are dropped without skipping.
        const bool skips = code == 0 || code == 4 || code == 5 || code == 6 || code == 8 || code == 13 || code == 14 ||
                           code == 19 || code == 20 || code == 23 || code == 25 || code == 26 || code == 29;
        EXPECT_EQ(IsDroppedWhileFrozen(code), dropped);
        EXPECT_EQ(SkipsPendingDeletion(code), skips);
    }
}

}  // namespace
