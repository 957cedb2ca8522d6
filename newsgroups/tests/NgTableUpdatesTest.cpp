// Listings, additions and the window-thread changes of the newsgroup table,
// its queries, and readers walking it while a listing adds names.
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "core/Dates.h"
#include "interest/igclass.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "storage/mmoclass.h"

// Every test starts with an open, empty table. Indices are handed out from 1 in the order in which
// names first arrive, and many tests below rely on that when they use literal indices.
class NgTableUpdates : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(OpenAndLoad());
    }

    // The match is exact, including case, and an unknown name gives null; tests that dereference
    // the result must have added the name first.
    NgEntry* Find(const char* name) { return g_NgTable.FindByName(name); }
};

TEST_F(NgTableUpdates, NamesAcceptedAndRefused)
{
    struct Case
    {
        std::string name;
        int result;
    };
    // The longest accepted name has 92 characters. An empty name, a leading '-' or '.', and a tab
    // inside the name are refused, while a leading digit or capital is fine.
    const Case cases[] = {
        {std::string(92, 'a'), 1}, {std::string(93, 'a'), 0},
        {"-alt.bad", 0},           {"alt\tbad", 0},
        {"3d.graphics", 1},        {"", 0},
        {"Upper.Case", 1},         {".dot", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g_NgTable.AddFromServer(0, c.name.c_str(), 1, false, false), c.result) << c.name;
    // Once the program is stopping, even a valid name is refused with 0.
    g_Stopping.store(true);
    EXPECT_EQ(g_NgTable.AddFromServer(0, "late.name", 1, false, false), 0);
    g_Stopping.store(false);
}

TEST_F(NgTableUpdates, FullListingKeepsHandAddedAndTakesTheServerOffTheRest)
{
    // The last two arguments are "new" and "added by hand": the first sets the server's bit in
    // NewOn, the second sets kNgHandAdded.
    g_NgTable.AddFromServer(0, "by.hand", 1, false, true);
    g_NgTable.AddFromServer(0, "gone.away", 1, true, false);
    // The second server adds its bit to the same entry, so Servers and NewOn are now both 1 | 2 =
    // 3.
    g_NgTable.AddFromServer(1, "gone.away", 1, true, false);
    g_NgTable.AddFromServer(0, "stays.here", 1, false, false);

    g_NgTable.BeginFullList();
    g_NgTable.AddFromServer(0, "stays.here", 1, false, false);
    // The end of the listing takes bit 0 off the names that were not repeated since BeginFullList.
    // For "gone.away" both masks go from 3 to 2, while "by.hand" keeps its bit although the reply
    // did not name it.
    g_NgTable.EndFullList(0);

    EXPECT_EQ(Find("by.hand")->Servers(), 1u);
    EXPECT_EQ(Find("by.hand")->Flags(), kNgHandAdded);
    EXPECT_EQ(Find("gone.away")->Servers(), 2u);
    EXPECT_EQ(Find("gone.away")->NewOn(), 2u);
    EXPECT_EQ(Find("stays.here")->Servers(), 1u);
    // kNgUnseen has a meaning only between the start and the end of a listing, so no entry may
    // still carry it here.
    for (NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
        EXPECT_EQ(e->Flags() & kNgUnseen, 0) << e->name;

    // The records say the same after a reload.
    g_NgTable.Shutdown();
    // Emptying the table in memory makes sure that the values checked next come from the file.
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(Find("gone.away")->Servers(), 2u);
    EXPECT_EQ(Find("by.hand")->Flags(), kNgHandAdded);
}

TEST_F(NgTableUpdates, ListingThatEndsEarlyPrunesNothingAndLeavesNoMarks)
{
    g_NgTable.AddFromServer(0, "a.one", 1, false, false);
    g_NgTable.BeginFullList();
    // Releasing the name index without EndFullList is how a listing is given up. The server keeps
    // "a.one" although it was not seen, and the mark set at the start is gone.
    g_NgTable.UnlockNameIndex();
    EXPECT_EQ(Find("a.one")->Servers(), 1u);
    EXPECT_EQ(Find("a.one")->Flags(), 0);
}

TEST_F(NgTableUpdates, EveryNameKeepsItsIndexAcrossListings)
{
    // Upper-case and digit first bytes, and a name listed twice in one reply.
    const char* names[] = {"Zeta.Upper", "alt.lower", "9x.digit", "Alpha.first", "alt.lower"};
    // The first round creates the entries; the next two must find them again. Five lines give four
    // entries, because the repeated "alt.lower" is found and not added.
    for (int round = 0; round < 3; ++round) {
        g_NgTable.BeginFullList();
        for (const char* name : names)
            ASSERT_EQ(g_NgTable.AddFromServer(0, name, 10, false, false), 1);
        g_NgTable.EndFullList(0);
        EXPECT_EQ(g_NgTable.EntryCount(), 4);
        EXPECT_EQ(g_NgTable.HighestIndex(), 4);
        std::string why;
        EXPECT_TRUE(g_NgTable.CheckInvariants(&why)) << why;
    }
    // Indices follow arrival, not name order: Zeta.Upper 1, alt.lower 2, 9x.digit 3, Alpha.first
    // 4.
    EXPECT_EQ(Find("Zeta.Upper")->index, 1);
    EXPECT_EQ(Find("Alpha.first")->index, 4);
    // The chain is sorted by byte value, where digits come before capitals and capitals before
    // small letters.
    EXPECT_STREQ(g_NgTable.First()->name, "9x.digit");
}

// A listing tries the entry after the last one found first: replies in the
// first listing's order, reversed, rotated and with new names between old ones
// all find every name once.
TEST_F(NgTableUpdates, ListingsInAnyOrderFindEveryNameOnce)
{
    std::vector<std::string> names;
    // 37 and 300 have no common factor, so (i * 37) % 300 gives each number from 0 to 299 once:
    // 300 different names, out of order. Every seventh one starts with a capital and so sorts into
    // another part of the chain.
    for (int i = 0; i < 300; ++i)
        names.push_back((i % 7 == 0 ? "Up.group." : "low.group.") + std::to_string((i * 37) % 300));
    // A failed ASSERT inside the lambda leaves only the lambda, and the test goes on with its own
    // checks.
    auto feed = [](const std::vector<std::string>& reply) {
        g_NgTable.BeginFullList();
        for (const std::string& name : reply)
            ASSERT_EQ(g_NgTable.AddFromServer(0, name.c_str(), 1, false, false), 1) << name;
        g_NgTable.EndFullList(0);
    };
    feed(names);
    // The indices after the first listing are the reference; no later order may move a name to
    // another index.
    std::map<std::string, int32_t> indices;
    for (const std::string& name : names)
        indices[name] = Find(name.c_str())->index;

    std::vector<std::string> reversed(names.rbegin(), names.rend());
    std::vector<std::string> rotated(names.begin() + 100, names.end());
    // Starts at the 101st name and wraps round, so the search has to jump back once in the middle
    // of the reply.
    rotated.insert(rotated.end(), names.begin(), names.begin() + 100);
    std::vector<std::string> interleaved;
    for (size_t i = 0; i < names.size(); ++i) {
        interleaved.push_back(names[i]);
        // True for i = 0, 50, 100, 150, 200 and 250, which adds six names and makes the 306
        // entries expected below.
        if (i % 50 == 0)
            interleaved.push_back("new.between." + std::to_string(i));
    }
    for (const auto* reply : {&names, &reversed, &rotated, &interleaved}) {
        feed(*reply);
        for (const std::string& name : names)
            EXPECT_EQ(Find(name.c_str())->index, indices[name]) << name;
        std::string why;
        EXPECT_TRUE(g_NgTable.CheckInvariants(&why)) << why;
    }
    EXPECT_EQ(g_NgTable.EntryCount(), 306);
    EXPECT_EQ(g_NgTable.HighestIndex(), 306);
    // The last reply held all the old names, so its pruning must have left server 0 on each of
    // them.
    for (const std::string& name : names)
        EXPECT_TRUE(NgOnServer(Find(name.c_str()), 0)) << name;
}

TEST_F(NgTableUpdates, CountsBlendAcrossTwoServers)
{
    g_NgTable.SetServerCountForTest(2);
    g_NgTable.AddFromServer(0, "a.b", 1000, false, false);
    g_NgTable.AddFromServer(1, "a.b", 500, false, false);
    // 820 is 1000 moved a fifth of the way towards 500 twice: 1000, 900, 820. The repeated count
    // below moves it one such step more, 820 - 320 / 5 = 756.
    EXPECT_EQ(Find("a.b")->Count(), 820u);
    g_NgTable.AddFromServer(1, "a.b", 500, false, false);
    EXPECT_EQ(Find("a.b")->Count(), 756u);

    // With a single server there is nothing to blend, and the new count simply replaces the old
    // one.
    g_NgTable.SetServerCountForTest(1);
    g_NgTable.AddFromServer(0, "a.b", 42, false, false);
    EXPECT_EQ(Find("a.b")->Count(), 42u);
}

TEST_F(NgTableUpdates, LookupsExactAndIgnoringCase)
{
    g_NgTable.AddFromServer(0, "Comp.Lang.C", 1, false, false);
    EXPECT_EQ(Find("comp.lang.c"), nullptr);
    EXPECT_NE(Find("Comp.Lang.C"), nullptr);
    // Unlike Find, this lookup ignores case. It returns the index, with 0 for "not found", and a
    // mere prefix such as "comp.lang" does not match.
    EXPECT_EQ(NgFindByName("comp.lang.c"), 1);
    EXPECT_EQ(NgFindByName("COMP.LANG.C"), 1);
    EXPECT_EQ(NgFindByName("comp.lang"), 0);
    // Room for four characters and the terminator, so the name must come back cut to "Comp".
    char name[5];
    NgGetName(1, name, sizeof name);
    EXPECT_STREQ(name, "Comp");
    // Index 2 is past the last entry, which gives an empty string and not the text left from the
    // call before.
    NgGetName(2, name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(NgGetEntry(0), nullptr);
    EXPECT_EQ(NgGetEntry(2), nullptr);
}

TEST_F(NgTableUpdates, WindowThreadChanges)
{
    g_NgTable.AddFromServer(0, "x.new", 1, true, false);
    g_NgTable.AddFromServer(1, "x.new", 1, true, false);
    // The argument is a mask of servers, not a server number: 1u clears bit 0, and NewOn goes from
    // 3 to 2.
    EXPECT_EQ(g_NgTable.ClearNew(1u), kNgDone);
    EXPECT_EQ(Find("x.new")->NewOn(), 2u);

    // A server that carried only names outside the default list ends with exactly the default list.
    g_NgTable.AddFromServer(2, "not.default", 1, false, false);
    Find("x.new")->flags.fetch_or(kNgDefaultList);
    // This takes a server number. Server 2 is added to "x.new", whose mask goes from 3 to 7, and
    // is taken off "not.default".
    EXPECT_EQ(g_NgTable.ApplyDefaultList(2), kNgDone);
    EXPECT_FALSE(NgOnServer(Find("not.default"), 2));
    EXPECT_TRUE(NgOnServer(Find("x.new"), 2));

    // Also a server number: bit 1 leaves both masks, so Servers goes from 7 to 5 and NewOn from 2
    // to 0.
    EXPECT_EQ(g_NgTable.RemoveServer(1), kNgDone);
    EXPECT_EQ(Find("x.new")->Servers(), 5u);
    EXPECT_EQ(Find("x.new")->NewOn(), 0u);

    EXPECT_EQ(g_NgTable.SetProtected(Find("x.new")->index, true, true), kNgDone);
    EXPECT_EQ(g_NgTable.SetProtected(99, true, true), kNgDone);  // no record: nothing written

    // While a listing holds the table the window thread is refused at once.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The listing runs on a thread of its own, as the table must be held by someone other than the
    // caller for the refusals below. It sets held only after BeginFullList has returned, so the
    // calls cannot come too early.
    std::thread listing([&] {
        g_NgTable.BeginFullList();
        held = true;
        while (!release)
            std::this_thread::yield();
        // Given up without EndFullList, so nothing is pruned and "x.new" still has the mask 5
        // after the reload.
        g_NgTable.UnlockNameIndex();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(g_NgTable.RemoveServer(0), kNgBusyListing);
    EXPECT_EQ(g_NgTable.ClearNew(~0u), kNgBusyListing);
    EXPECT_EQ(g_NgTable.ApplyDefaultList(0), kNgBusyListing);
    // Index 1 is "x.new", protected a moment ago. Had this call gone through, the flag would be
    // missing after the reload at the end of the test.
    EXPECT_EQ(g_NgTable.SetProtected(1, false, false), kNgBusyListing);
    EXPECT_FALSE(g_NgTable.TryLockNameIndex());
    // Must come before the join, because the listing thread spins until it sees the flag.
    release = true;
    listing.join();

    // The protection flag reached the record.
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(Find("x.new")->Flags() & kNgProtected, kNgProtected);
    EXPECT_EQ(Find("x.new")->Servers(), 5u);
}

// A protection change that "ng.dat" cannot take is refused and forgotten: a
// later write of the same block does not store it behind the caller's back.
TEST_F(NgTableUpdates, AProtectionChangeThatCannotBeWrittenIsRefused)
{
    g_NgTable.AddFromServer(0, "x.kept", 1, true, false);
    g_NgTable.AddFromServer(0, "x.other", 1, true, false);
    // Writes both records out while writing still works, so that the only change outstanding under
    // the limit is the protection flag.
    ASSERT_TRUE(g_NgTable.WriteCache(true));
    const int32_t kept = Find("x.kept")->index;
    {
        // Any write at an offset past the limit fails (EFBIG).
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write
        // returns an error that the table can report.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        limited.rlim_cur = 1;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int result = g_NgTable.SetProtected(kept, true, true);
        // Limit and signal handler are put back before anything is checked, so that a failure
        // message can still be written to a file.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(result, kNgWriteFailed);
    }
    // Another record of the same block is written afterwards.
    EXPECT_EQ(g_NgTable.SetProtected(Find("x.other")->index, true, true), kNgDone);

    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    // The second SetProtected wrote the same block. A flag left behind in memory by the refused
    // call would have reached the file with it and would show here.
    EXPECT_EQ(Find("x.kept")->Flags() & kNgProtected, 0);
    EXPECT_EQ(Find("x.other")->Flags() & kNgProtected, kNgProtected);
}

TEST_F(NgTableUpdates, CarriedByTheCurrentServer)
{
    // The first server added becomes the current one, which the two queries below go by.
    AddServer(0);
    g_NgTable.AddFromServer(0, "on.zero", 1, false, false);
    g_NgTable.AddFromServer(3, "on.three", 1, false, false);
    EXPECT_TRUE(NgIsSubscribed(Find("on.zero"), false, false));
    EXPECT_FALSE(NgIsSubscribed(Find("on.three"), false, false));
    EXPECT_FALSE(NgIsCarried(Find("on.three")));
    Bitvec bits(8);
    bits.Set(Find("on.zero")->index);
    bits.Set(Find("on.three")->index);
    // Changes the set in place: index 1 is on server 0 and stays, index 2 is only on server 3 and
    // is cleared.
    NgKeepSubscribed(bits, 0);
    EXPECT_TRUE(bits.Test(Find("on.zero")->index));
    EXPECT_FALSE(bits.Test(Find("on.three")->index));
}

TEST_F(NgTableUpdates, PickNextToScanByPriorityThenOlderHeaderDate)
{
    sib* server = AddServer(0);
    for (const char* name : {"a.one", "b.two", "c.three"})
        g_NgTable.AddFromServer(0, name, 1, false, false);
    const double now = GetUtcNow();
    // The dates are in seconds, and a smaller one is older: b.two was read 6000 seconds ago, a.one
    // 600 and c.three 60.
    server->SetGroupHeaderDate(1, now - 600);
    server->SetGroupHeaderDate(2, now - 6000);
    server->SetGroupHeaderDate(3, now - 60);
    // Indexed by newsgroup index, so slot 0 belongs to no newsgroup; a.one and b.two share
    // priority 5 and c.three has 9.
    unsigned char priorities[8] = {0, 5, 5, 9, 0, 0, 0, 0};
    int priority = 0;
    // Priority decides first, so c.three wins although it was read last. Each pick uses up its
    // newsgroup: the next calls give b.two, the older of the two with priority 5, then a.one, then
    // null with the priority set to 0.
    EXPECT_EQ(NgPickNextToScan(priorities, 8, server, &priority)->index, 3);
    EXPECT_EQ(priority, 9);
    EXPECT_EQ(NgPickNextToScan(priorities, 8, server, &priority)->index, 2);
    EXPECT_EQ(NgPickNextToScan(priorities, 8, server, &priority)->index, 1);
    EXPECT_EQ(NgPickNextToScan(priorities, 8, server, &priority), nullptr);
    EXPECT_EQ(priority, 0);
}

// Heavy: 200,000 names written to "ng.dat" (30 MB) while two readers look up
// and walk; about 1 s, a few seconds under the sanitizers.
TEST_F(NgTableUpdates, ReadersLookUpAndWalkWhileAListingAdds)
{
    constexpr int kNames = 200000;
    std::atomic<bool> done{false};
    std::atomic<long> walked{0};
    // Each reader has its own generator, as std::mt19937 must not be shared between threads
    // without a lock. The readers take no lock on the table, which is the point of the test.
    auto reader = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (!done.load()) {
            const int32_t highest = g_NgTable.HighestIndex();
            // The highest index is read once per round, and the check for zero keeps the modulo
            // from dividing by zero while the table is still empty.
            for (int i = 0; i < 1000 && highest > 0; ++i) {
                const NgEntry* e = g_NgTable.GetEntry(static_cast<int32_t>(random() % highest) + 1);
                // A null entry is accepted here; what must not happen is that a reader gets an
                // entry before its name is in place.
                if (e != nullptr && (e->name == nullptr || e->name[0] == '\0'))
                    ADD_FAILURE() << "entry without a name";
            }
            const NgEntry* previous = nullptr;
            // The acquire order makes the fields of an entry visible once its link is seen,
            // provided the writer stores the link with release order.
            for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
                if (previous != nullptr && std::strcmp(previous->name, e->name) > 0)
                    ADD_FAILURE() << "chain out of order";
                previous = e;
                // Relaxed is enough for a plain counter, because the joins come before the final
                // read.
                walked.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    std::thread first(reader, 1u);
    std::thread second(reader, 2u);
    std::mt19937 random(7);
    // Twenty batches of 10,000 names. The name index is released between them, so the writer takes
    // and gives back the lock repeatedly while the readers walk.
    for (int batch = 0; batch < 20; ++batch) {
        g_NgTable.LockNameIndex();
        for (int i = 0; i < kNames / 20; ++i) {
            char name[40];
            // The first character is a small letter, a capital or a digit, which spreads the
            // insertions over the whole chain. The loop number keeps names apart within a batch,
            // but a later batch may repeat one, so the test does not count on exactly 200,000
            // entries.
            std::snprintf(name, sizeof name, "%c%u.group.%d", "abcXYZ019"[random() % 9],
                          static_cast<unsigned>(random() % 1000), i);
            g_NgTable.AddFromServer(0, name, 1, false, false);
        }
        g_NgTable.UnlockNameIndex();
    }
    // Has to be set before the joins, as the readers loop until they see it.
    done = true;
    first.join();
    second.join();
    EXPECT_GT(walked.load(), 0);
    // One more than the highest index, because index 0 takes a place without being an entry.
    EXPECT_GE(g_NgTable.VectorCapacity(), g_NgTable.HighestIndex() + 1);
    std::string why;
    EXPECT_TRUE(g_NgTable.CheckInvariants(&why)) << why;
}

// ---- Queries that read the groups and the mark stores ----------------------------------

namespace {

// The vector owns the group and the caller gets a plain pointer to adjust it. The pointer stays
// good when the vector grows, since only the unique_ptrs move. The set has 16 places, so newsgroup
// indices must stay below 16.
igclass* MakeGroup(std::vector<std::unique_ptr<igclass>>& keep, int kind, std::initializer_list<int> newsgroups)
{
    auto group = std::make_unique<igclass>();
    group->kind = kind;
    group->newsgroupSet.Resize(16);
    for (int i : newsgroups)
        group->newsgroupSet.Set(i);
    keep.push_back(std::move(group));
    return keep.back().get();
}

}  // namespace

TEST_F(NgTableUpdates, HeaderLimitIsTheLargestUnlessOneGroupHasNone)
{
    std::vector<std::unique_ptr<igclass>> keep;
    MakeGroup(keep, kIgInterest, {1, 2})->headerLimit = 30;
    MakeGroup(keep, kIgInterest, {1})->headerLimit = 90;
    igclass* disabled = MakeGroup(keep, kIgInterest, {1, 3});  // no limit, but not scanning
    disabled->enabled = 0;
    MakeGroup(keep, kIgSubscribed, {1, 2, 4});  // only interest groups count
    MakeGroup(keep, kIgInterest, {2});          // no limit
    MakeGroup(keep, kIgInterest, {3})->headerLimit = 15;
    // Borrowed pointers: keep must outlive this list.
    std::vector<const igclass*> groups;
    for (const auto& g : keep)
        groups.push_back(g.get());

    struct Case
    {
        int32_t index;
        int minutes;
    };
    // Index 1 is in groups with 30 and 90, so 90 wins. Index 2 is also in an enabled group without
    // a limit, which gives 0, "no limit". For index 3 the group without a limit is disabled and
    // only the 15 counts. Index 4 is only in a subscription, and 0 and 99 are in no group.
    const Case cases[] = {{1, 90}, {2, 0}, {3, 15}, {4, 0}, {0, 0}, {99, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(NgHeaderLimitAmong(c.index, groups.data(), static_cast<int>(groups.size())), c.minutes) << c.index;
    // The program's group list is empty until the interest groups land: no limit.
    EXPECT_EQ(NgGetHeaderLimit(1), 0);
}

TEST_F(NgTableUpdates, ProtectedByFlagInterestGroupOrSubscription)
{
    for (const char* name : {"by.flag", "by.interest", "by.subscription", "open.one"})
        g_NgTable.AddFromServer(0, name, 1, false, false);
    Find("by.flag")->flags.fetch_or(kNgProtected);
    std::vector<std::unique_ptr<igclass>> keep;
    MakeGroup(keep, kIgInterest, {Find("by.interest")->index})->protectedSwitch = true;
    MakeGroup(keep, kIgInterest, {Find("open.one")->index});  // includes it, not protected
    // A subscription names its one newsgroup in newsgroupIndex, and its set stays empty; an
    // interest group lists its newsgroups in the set.
    igclass* subscribed = MakeGroup(keep, kIgSubscribed, {});
    subscribed->newsgroupIndex = Find("by.subscription")->index;
    subscribed->protectedSwitch = true;
    // "open.one" is both in an interest group and subscribed to, neither of them protected, so
    // belonging to a group must not be enough.
    igclass* openSubscription = MakeGroup(keep, kIgSubscribed, {});
    openSubscription->newsgroupIndex = Find("open.one")->index;
    std::vector<const igclass*> groups;
    for (const auto& g : keep)
        groups.push_back(g.get());
    const int n = static_cast<int>(groups.size());

    const unsigned char check[] = {1, 2, 3};
    // Stands for a password having been set; without one the flags and switches have no effect, as
    // the last loop shows.
    cfg.passwordCheckValue.Set(check, 3);
    for (const char* name : {"by.flag", "by.interest", "by.subscription"})
        EXPECT_TRUE(NgIsProtectedAmong(Find(name), groups.data(), n)) << name;
    EXPECT_FALSE(NgIsProtectedAmong(Find("open.one"), groups.data(), n));
    // Unlike NgIsProtectedAmong, this goes by the program's own group list, which is empty here,
    // so only the flag on the entry itself can protect.
    EXPECT_TRUE(NgIsProtected(Find("by.flag")));
    EXPECT_FALSE(NgIsProtected(Find("by.subscription")));  // no group list yet

    // Without a password nothing is protected.
    cfg.passwordCheckValue.Set(nullptr, 0);
    for (const char* name : {"by.flag", "by.interest", "by.subscription"})
        EXPECT_FALSE(NgIsProtectedAmong(Find(name), groups.data(), n)) << name;
}

TEST_F(NgTableUpdates, MarkExpiryRestartsTheStoreOnEveryServer)
{
    AddServer(0);
    AddServer(3);
    g_NgTable.AddFromServer(0, "marked.group", 1, false, false);
    const NgEntry* e = Find("marked.group");
    {
        // Only server 0 gets a store beforehand. Server 3 has none, yet the loop below expects one
        // on both.
        mmoclass store(0, e->index, 0);
        store.SetHigh(5000);
        ASSERT_EQ(store.mmoWrite(0, e->index, 0), 1);
    }
    const double now = GetUtcNow();
    struct Case
    {
        double date;
        double expected;  // start date stored; 0 = about now
    };
    // A past date is stored as given, while a negative one and one in the future are both replaced
    // by the current time.
    const Case cases[] = {{now - 86400, now - 86400}, {-5, 0}, {now + 86400, 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(NgSetMarkExpiry(e, c.date));
        for (int server : {0, 3}) {
            mmoclass store(server, e->index, 0);
            // A new object read from the disk, so the check does not see values kept in memory.
            ASSERT_EQ(store.mmoRead(server, e->index, 0), 1) << server;
            if (c.expected != 0)
                EXPECT_DOUBLE_EQ(store.GetStartDate(), c.expected) << server;
            else
                EXPECT_NEAR(store.GetStartDate(), GetUtcNow(), 5.0) << server;
            EXPECT_EQ(store.GetHigh(), 0) << server;  // the marks start again
        }
    }
    EXPECT_FALSE(NgSetMarkExpiry(nullptr, now));
}

TEST_F(NgTableUpdates, CountDueAndMarkAllDue)
{
    sib* zero = AddServer(0);
    sib* one = AddServer(1);
    for (const char* name : {"a.scanned", "b.not.scanned", "c.scanned"})
        g_NgTable.AddFromServer(0, name, 1, false, false);
    g_NgTable.AddFromServer(1, "c.scanned", 1, false, false);
    Bitvec scanned(8);
    // Indices follow the order of adding: 1 is a.scanned and 3 is c.scanned, while b.not.scanned
    // at 2 is left out.
    scanned.Set(1);
    scanned.Set(3);
    ScannedNewsgroups.Publish(scanned);
    // Sixty minutes are 3600 seconds: a date 7200 seconds back is due, those 600 and 3590 seconds
    // back are not.
    cfg.gleanorMinutes = 60;
    const double now = GetUtcNow();
    zero->SetGroupHeaderDate(1, now - 7200);  // due
    zero->SetGroupHeaderDate(2, now - 7200);  // due, but not scanned
    zero->SetGroupHeaderDate(3, now - 600);   // scanned 10 minutes ago
    one->SetGroupHeaderDate(3, now - 3590);   // 10 seconds short of due

    // Index 1 is due, index 2 is old enough but not in the scanned set, and index 3 is too recent,
    // which leaves one.
    EXPECT_EQ(NgCountDue(zero), 1);
    EXPECT_EQ(NgCountDue(one), 0);
    EXPECT_EQ(NgCountDue(nullptr), 0);

    // A date that a server has not read yet, still in the newsgroup's mark
    // file (written before the server record existed).
    {
        // Server 2 and index 4, the index that "d.scanned" gets below as the fourth name added.
        mmoclass store(2, 4, 0);
        store.SetExpireDate(now - 60);
        ASSERT_EQ(store.mmoWrite(2, 4, 0), 1);
    }
    sib* two = AddServer(2);
    g_NgTable.AddFromServer(2, "d.scanned", 1, false, false);
    scanned.Set(4);
    ScannedNewsgroups.Publish(scanned);

    // Moves recent dates back beyond the interval. Server 0 then has indices 1 and 3 due, server 1
    // has index 3 and server 2 has index 4.
    NgMarkAllDue();
    EXPECT_EQ(NgCountDue(zero), 2);
    EXPECT_EQ(NgCountDue(one), 1);
    EXPECT_EQ(NgCountDue(two), 1);
    // At least ten seconds more than the 3600 of the interval, so the newsgroup is clearly due and
    // not just on the edge.
    EXPECT_LE(zero->GetGroupHeaderDate(3), now - 3610);
    EXPECT_LE(two->GetGroupHeaderDate(4), now - 3610);
    EXPECT_DOUBLE_EQ(zero->GetGroupHeaderDate(1), now - 7200);  // older dates stay

    // The set of scanned newsgroups and the interval are program-wide, and NgTableFixture does not
    // reset them, so the test does it itself.
    ScannedNewsgroups.Publish(Bitvec());
    cfg.gleanorMinutes = 0;
}
