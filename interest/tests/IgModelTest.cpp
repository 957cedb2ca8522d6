// The group list under concurrent walks and removals, deferred removal of a
// held group, what a removal deletes from a folder, the scanned-newsgroup
// set, the counters, the finders and the busy flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/tests/StressRounds.h"
#include "interest/IgEvents.h"
#include "interest/tests/IgFixture.h"

namespace ig_test {
namespace {

namespace fs = std::filesystem;

// Generous bound for a condition other threads bring about.
constexpr auto kWaitBound = std::chrono::seconds(30);

// Test base for the group model. AddGroup first writes a group's project file and then hands the
// group to the list, so a test starts with both a listed object and a folder on disk. The tests
// then change, walk or remove groups and compare three views that must agree: the list, the
// folders and the published newsgroup set. The list owns what AddGroup returns, so that pointer is
// good only until the group's removal completes. IgFixture empties the list and sets the id
// counters before each test.
class IgModel : public IgFixture
{
protected:
    // Lists a group of that number whose project file is in its folder.
    igclass* AddGroup(int number, int kind = kIgInterest, const std::string& home = "")
    {
        auto group = std::make_unique<igclass>(number);
        group->kind = kind;
        if (!home.empty())
            group->SetHomeFolder(home.c_str());
        // The commit comes before the insert because the insert gives the object away. A failed
        // commit is only noted here, since a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_EQ(igCommit(group.get()), 1);
        return igInsert(std::move(group));
    }
    static void Touch(const std::string& path)
    {
        // Names such as "sub/deep.txt" need their parent folders to exist before the file is
        // written.
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, {'x'});
    }
};

// Checks that removal is deferred while any walker holds a group: no walker may read a destroyed
// group, and once all walks have ended the list and the folders must be gone.
TEST_F(IgModel, EightWalkersWhileTheWindowThreadRemovesGroups)
{
    constexpr int kGroups = 64;
    constexpr int kWalkers = 8;
    for (int n = 1; n <= kGroups; ++n)
        AddGroup(n);

    std::atomic<bool> stop{false};
    std::atomic<int> walked{0};
    std::atomic<int> badNumbers{0};
    std::vector<std::thread> walkers;
    for (int t = 0; t < kWalkers; ++t) {
        walkers.emplace_back([&] {
            bool counted = false;
            while (!stop.load()) {
                // igNext releases the group it is given and holds the one it returns. The walk
                // runs to nullptr even after stop is set, so a walker ends without holding a
                // group. Leaving the loop early would need an igUnlock.
                for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
                    // A held group is alive: its fields read as they were set.
                    if (g->number < 1 || g->number > kGroups || g->kind != kIgInterest)
                        badNumbers.fetch_add(1);
                }
                // Each walker adds to walked once, after its first full pass. A total of 8 thus
                // means eight different walkers are running, not one that walked eight times, and
                // the removals below overlap with real walks.
                if (!counted) {
                    counted = true;
                    walked.fetch_add(1);
                }
            }
        });
    }
    // The deadline turns a walker that never finishes a pass into a failed test instead of an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (walked.load() < kWalkers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(walked.load(), kWalkers);

    // The window thread removes every group while the walkers go on.
    for (int n = 1; n <= kGroups; ++n) {
        igclass* group = FindGroupOnServer(n, -1);
        ASSERT_NE(group, nullptr) << n;
        igRemove(group);
    }
    // The list and the folders are checked only after the joins. A group that a walker still held
    // at its igRemove goes away at that walker's later release, so an earlier check could still
    // find it.
    stop = true;
    for (std::thread& t : walkers)
        t.join();

    EXPECT_EQ(badNumbers.load(), 0);
    EXPECT_TRUE(ListedNumbers().empty());
    for (int n = 1; n <= kGroups; ++n)
        EXPECT_FALSE(fs::exists(ProjectFolder(n))) << n;
}

// Follows one removed group through its holds: two at the removal, one after the walk moves on,
// none after the handle is reset. Only the last step may unlink it.
TEST_F(IgModel, HeldGroupStaysListedUntilItsLastRelease)
{
    AddGroup(1);
    igclass* held = AddGroup(2);
    AddGroup(3);
    held->newsgroupSet.SetGrow(7, 10);
    BuildScannedNewsgroupSet();
    ASSERT_TRUE(ScannedNewsgroups.Test(7));

    // A worker's walk stands on group 2; a second holder keeps a handle.
    igclass* walking = igFirst(true);
    // This step releases group 1 and holds group 2. With the IgRef taken next, group 2 has the two
    // references checked below.
    walking = igNext(walking);
    ASSERT_EQ(walking, held);
    IgRef handle = IgRef::Hold(held);
    EXPECT_EQ(igReferences(held), 2u);

    igRemove(held);
    EXPECT_TRUE(igIsRemoved(held));
    // ListedNumbers itself walks over group 2, taking and releasing a hold. That release is not
    // the last one, as two others remain, so looking at the list does not complete the removal.
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(ProjectFolder(2)));
    // Until its removal completes it still counts and is still written.
    EXPECT_TRUE(ScannedNewsgroups.Test(7));

    // The walk can go on from a removed group because that group is still linked. The call also
    // gives back the walk's hold, which leaves the handle's as the only one.
    igclass* next = igNext(walking);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->number, 3);
    // The walk stops here before its end, so the hold on group 3 must be given back by hand.
    igUnlock(next);
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(ProjectFolder(2)));

    // The last release unlinks it and deletes its folder.
    IgRef moved = std::move(handle);
    // Moving passes the hold on without adding one. The old handle is empty, and the reset of the
    // new one is therefore the last release.
    EXPECT_FALSE(handle);
    moved.Reset();
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(fs::exists(ProjectFolder(2)));
    // Group 2 was the only one with newsgroup 7. The bit is gone without a call to
    // BuildScannedNewsgroupSet here, so completing the removal also renews the published set.
    EXPECT_FALSE(ScannedNewsgroups.Test(7));
    EXPECT_TRUE(fs::exists(ProjectFolder(1)));
}

// Each case fills a group's folder with program files and user files, removes the group and checks
// what is left. A folder under Projects is deleted whole; a home folder elsewhere loses only known
// program files and goes itself only if nothing else is in it.
TEST_F(IgModel, RemovalDeletesOnlyWhatTheProgramMade)
{
    struct Case
    {
        const char* what;
        std::string home;               // "" for the default folder
        std::vector<std::string> made;  // created before the removal, relative to the group folder
        std::vector<std::string> gone;  // must be gone afterwards
        std::vector<std::string> kept;  // must still be there
        bool folderKept;
        // When set, the group saves straight into its own Files folder. The files there then count
        // as the user's downloads and stay, while Gallery is still deleted.
        bool saveFolderIsFiles = false;
    };
    const std::string elsewhere = Path("elsewhere/group");
    const std::string userHome = Path("home");
    const std::vector<std::string> programFiles = {"New.vtl",   "MainIndex.vtl",     "MpData.vtl", "MpIndex.vtl",
                                                   "msg/1.msg", "Gallery/a-jpg.bmp", "Files/a.jpg"};
    // The climbing path begins with the text of the Projects folder but resolves to
    // elsewhere/group. A plain prefix comparison would take it for a folder under Projects and
    // delete mine.txt with it.
    const std::vector<Case> cases = {
        {"a folder under Projects goes whole", "", {"New.vtl", "mine.txt", "sub/deep.txt"}, {""}, {}, false},
        {"a home folder elsewhere keeps the user's files",
         elsewhere,
         {"New.vtl", "Files/a.jpg", "mine.txt"},
         {"Project.tio", "New.vtl", "Files"},
         {"mine.txt"},
         true},
        {"the user's own home folder",
         userHome,
         {"New.vtl", "msg/1.msg", "Documents/letter.txt", ".profile"},
         {"Project.tio", "New.vtl", "msg"},
         {"Documents/letter.txt", ".profile"},
         true},
        {"a home folder holding only what the program made", elsewhere, programFiles, {""}, {}, false},
        {"a path climbing out of Projects is not under it",
         Path("data/Projects/../../elsewhere/group"),
         {"New.vtl", "mine.txt"},
         {"Project.tio", "New.vtl"},
         {"mine.txt"},
         true},
        {"files stored straight into the group's Files folder stay",
         elsewhere,
         {"Files/a.jpg", "Gallery/x.bmp"},
         {"Project.tio", "Gallery"},
         {"Files/a.jpg"},
         true,
         true},
    };
    int number = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own number, 11 to 16, and so its own default folder.
        ++number;
        igclass* group = AddGroup(number, kIgInterest, c.home);
        char folder[kPathSize];
        ASSERT_TRUE(group->GetFolder(folder, sizeof folder));
        for (const std::string& name : c.made)
            Touch(std::string(folder) + "/" + name);
        if (c.saveFolderIsFiles) {
            group->storeInSaveFolder = 1;
            CopyString(group->saveFolder, (std::string(folder) + "/Files").c_str(), sizeof group->saveFolder);
        }
        // The message base always lives in the default folder, home folder or not.
        char project[kPathSize];
        ASSERT_TRUE(GetProjectFolder(number, project, sizeof project));
        Touch(std::string(project) + "/New.vtl");
        Touch(std::string(project) + "/Msg/1.tmp");
        // Nothing holds the group, so the removal completes inside this call and the disk can be
        // checked at once. The group pointer must not be used after it.
        igRemove(group);
        EXPECT_FALSE(fs::exists(project)) << "the default folder with the message base";
        for (const std::string& name : c.gone)
            EXPECT_FALSE(fs::exists(std::string(folder) + "/" + name)) << name;
        for (const std::string& name : c.kept)
            EXPECT_TRUE(fs::exists(std::string(folder) + "/" + name)) << name;
        EXPECT_EQ(fs::exists(folder), c.folderKept);
        EXPECT_TRUE(ListedNumbers().empty());
        // Four cases use this folder. The mine.txt kept by the second case would otherwise still
        // be there in the fourth, whose folder must vanish because it holds only program files.
        fs::remove_all(elsewhere);
    }
}

// Both kinds of notice are sent when the group is marked removed, not when its last holder lets
// go: they are checked while held still keeps the group alive.
TEST_F(IgModel, RemovalTellsTheWindowsShowingTheGroup)
{
    igclass* group = AddGroup(3);
    std::vector<uint32_t> codes;
    RequestNotifications(group, kObserverMessageList, [&](const IgnEvent& event) { codes.push_back(event.code); });
    EnablePgNotifications(group);
    // Without this hold the first igRemove would complete the removal, and the second call and
    // CheckPgNotification would be given a dead pointer.
    IgRef held = IgRef::Hold(group);
    igRemove(group);
    igRemove(group);  // a second removal of a group still held changes nothing
    EXPECT_EQ(codes, std::vector<uint32_t>{kIgnGroupRemoved});
    std::unique_ptr<PgnEvent> page = CheckPgNotification(group);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->code, kPgnGroupRemoved);
    held.Reset();
    EXPECT_TRUE(ListedNumbers().empty());
}

// Deleting the default folder must not follow a symbolic link, or the user's files behind it would
// be lost.
TEST_F(IgModel, DefaultFolderThatIsALinkLosesOnlyTheLink)
{
    const std::string user = Path("user-files");
    Touch(user + "/keep.txt");
    igclass* group = AddGroup(5);
    // The commit in AddGroup made a real folder here. It has to go first, since a link cannot be
    // created over an existing path.
    fs::remove_all(ProjectFolder(5));
    fs::create_directory_symlink(user, ProjectFolder(5));
    igRemove(group);
    // symlink_status looks at the link itself. A plain exists would follow it and report on the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ProjectFolder(5))));
    EXPECT_TRUE(fs::exists(user + "/keep.txt"));
}

// A build publishes a new set instead of changing the old one, so a reader that took a copy
// earlier can go on using it without a lock.
TEST_F(IgModel, ScannedSetIsPublishedWholeAndReadersKeepTheirCopy)
{
    struct Member
    {
        int kind;
        int enabled;
        int newsgroup;
        bool scanned;
    };
    const std::vector<Member> members = {
        {kIgInterest, 1, 4, true},
        {kIgInterest, 0, 5, false},    // disabled
        {kIgSubscribed, 1, 6, false},  // subscribed newsgroups are not scanned here
        {kIgFileFolder, 1, 7, true},   // any other enabled kind counts
    };
    int number = 1;
    for (const Member& m : members) {
        igclass* group = AddGroup(number++, m.kind);
        group->enabled = m.enabled;
        group->newsgroupSet.SetGrow(m.newsgroup, 10);
    }
    // Taken before the build on purpose: it must still be empty afterwards, although the new set
    // has bits 4 and 7.
    const std::shared_ptr<const Bitvec> before = ScannedNewsgroups.Get();
    EXPECT_EQ(BuildScannedNewsgroupSet(), 0);
    const std::shared_ptr<const Bitvec> after = ScannedNewsgroups.Get();
    EXPECT_EQ(before->CountSet(0, -1), 0);  // an old copy is not changed under its reader
    for (const Member& m : members)
        EXPECT_EQ(after->Test(m.newsgroup), m.scanned) << m.newsgroup;
    // The set is sized from the newsgroup counter plus 801, here 1000 + 801 = 1801, and not from
    // the highest bit in use.
    EXPECT_EQ(after->GetSize(), kHighestNewsgroup + 801);

    igExpandbv(5000);
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        EXPECT_GE(group->newsgroupSet.GetSize(), 5000);
}

// The newsgroup list's worker grows every group's set while other threads
// read it: readers go through the set's lock, so none reads a freed block
// (the sanitizer build would report it) and a set bit stays set. 2,000
// growths (StressRounds).
TEST_F(IgModel, SetsGrowWhileOtherThreadsReadThem)
{
    const int growths = StressRounds(2000);
    igclass* group = AddGroup(6);
    // The bit is set before the readers start, so a reader that finds it clear has met a real
    // loss.
    group->newsgroupSet.SetGrow(7, 1);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                if (!group->TestNewsgroup(7))
                    misses.fetch_add(1);
                (void)group->CopyNewsgroupSet();
            }
        });
    // Sizes go 64, 128, 192 and so on, so each call asks for more than the last. With 2000 growths
    // the final request is 64 + 1999 * 64 = 128000, the lower bound checked at the end.
    for (int n = 64; n < 64 + growths * 64; n += 64)
        igExpandbv(n);
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_GE(group->CopyNewsgroupSet().GetSize(), 64 + (growths - 1) * 64);
}

TEST_F(IgModel, CountsNeverGoBelowZero)
{
    igclass* group = AddGroup(1);
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int64_t messages;
        int32_t fresh;
    };
    // The steps run in order on one group, each starting from the counts the last one left. The
    // final step shows that zero itself was stored: from 0, plus 2 gives 2, while a stored -7
    // would give -5.
    const std::vector<Step> steps = {
        {"set to 3 and 2", [&] { group->SetMessageCount(3), group->SetNewCount(2); }, 3, 2},
        {"minus 5 messages", [&] { group->AddMessageCount(-5, true); }, 0, 2},
        {"minus 4 new", [&] { group->AddNewCount(-4); }, 0, 0},
        {"set below zero", [&] { group->SetMessageCount(-7), group->SetNewCount(-1); }, 0, 0},
        {"plus 2 messages", [&] { group->AddMessageCount(2, false); }, 2, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        group->changed = false;
        s.change();
        EXPECT_EQ(group->messageCount.load(), s.messages);
        EXPECT_EQ(group->newCount.load(), s.fresh);
    }
    // An unchanged value is not announced again.
    group->changed = false;
    // The count is already 2 after the last step, so setting 2 again must neither post a notice
    // nor mark the group as changed.
    const int posted = group->countsPosted.load();
    group->SetMessageCount(2);
    EXPECT_EQ(group->countsPosted.load(), posted);
    EXPECT_FALSE(group->changed.load());
}

// A duplicate takes over the search settings and the newsgroup set but starts with its own number,
// no home folder, no display name and zero counts, so two groups never share a folder.
TEST_F(IgModel, DuplicateCopiesSettingsButNotCountsOrFolders)
{
    igclass original(4);
    original.InitNamed("Original");
    CopyString(original.displayName, "Shown", sizeof original.displayName);
    original.SetHomeFolder(Path("mine").c_str());
    original.includeText = "cats AND dogs";
    original.priority = 77;
    original.newsgroupSet.SetGrow(12, 10);
    original.SetMessageCount(5);
    original.SetCurrentMessage(99, 3);
    std::unique_ptr<igclass> copy = original.Duplicate("Copy");
    // The original was built with a given number and drew none, so the copy gets the first one
    // from the counter: 100 + 1 = 101.
    EXPECT_EQ(copy->number, kGroupCounter + 1);
    EXPECT_STREQ(copy->name, "Copy");
    EXPECT_STREQ(copy->displayName, "");
    EXPECT_STREQ(copy->GetHomeFolder(), "");
    EXPECT_EQ(copy->includeText, "cats AND dogs");
    EXPECT_EQ(copy->priority, 77);
    EXPECT_TRUE(copy->newsgroupSet.Test(12));
    EXPECT_EQ(copy->messageCount.load(), 0);
    EXPECT_EQ(copy->currentMessage.load(), 0);
    EXPECT_TRUE(copy->changed.load());
    // With no name given, the copy keeps the source's name.
    EXPECT_STREQ(original.Duplicate(nullptr)->name, "Original");
}

TEST_F(IgModel, FindersAndCounts)
{
    igclass* subscribed = AddGroup(1, kIgSubscribed);
    subscribed->serverId = 2;
    subscribed->newsgroupIndex = 40;
    // Bit n of the mask stands for server n. 0x5 is servers 0 and 2, so clearing server 2 leaves
    // 0x1 here and turns the other group's 0x4 into 0.
    subscribed->serverMask = 0x5;
    AddGroup(2, kIgMp3Results);
    AddGroup(3, kIgTextResults);
    igclass* interest = AddGroup(4);
    interest->serverMask = 0x4;

    EXPECT_EQ(FindSubscribedGroup(2, 40, true), subscribed);
    EXPECT_EQ(FindSubscribedGroup(2, 41, true), nullptr);
    EXPECT_EQ(FindGroupOnServer(1, 2), subscribed);
    EXPECT_EQ(FindGroupByNumber(4), interest);
    EXPECT_EQ(FindGroupByNumber(1), subscribed);
    EXPECT_EQ(FindGroupByNumber(99), nullptr);
    EXPECT_EQ(FindMp3Group()->number, 2);
    EXPECT_EQ(FindTextSearchGroup()->number, 3);
    // Kinds are combined as bits. Of the four groups listed, numbers 1 and 4 match.
    EXPECT_EQ(CountGroups(kIgSubscribed | kIgInterest, false), 2);
    ClearServerFromGroups(2);
    EXPECT_EQ(subscribed->serverMask, 0x1u);
    EXPECT_EQ(interest->serverMask, 0x0u);
    EXPECT_TRUE(interest->changed.load());

    char name[221];
    // The part after the two spaces is dropped when the group's server does not exist, which
    // leaves "alt.test".
    std::snprintf(subscribed->name, sizeof subscribed->name, "alt.test  (gone)");
    subscribed->serverId = 9;  // no such server
    subscribed->GetListName(name);
    EXPECT_STREQ(name, "alt.test");
}

TEST_F(IgModel, NewsgroupSearchGroupIsMadeOnceWithItsFolder)
{
    ReadGroupLists();
    igclass* made = GetNewsgroupSearchGroup();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->number, kGroupCounter + 1);
    EXPECT_STREQ(made->name, "Newsgroup Search");
    EXPECT_EQ(made->displayFilterType, 5);
    EXPECT_TRUE(fs::exists(ProjectTio(made->number)));
    EXPECT_EQ(ReadBytes(DataFile("ig.tio")), ListFile({{made->number, ""}}));
    // The second call finds the existing group and returns the same object instead of making
    // another.
    EXPECT_EQ(GetNewsgroupSearchGroup(), made);
}

TEST_F(IgModel, GroupWhoseFolderCannotBeMadeIsListedNowhere)
{
    ReadGroupLists();
    // A plain file in place of Projects makes every folder creation below it fail, whatever rights
    // the test runs with.
    fs::remove_all(m_data + "/Projects");
    WriteBytes(m_data + "/Projects", {'x'});  // a file where the folders would go
    EXPECT_EQ(GetNewsgroupSearchGroup(), nullptr);
    EXPECT_EQ(GetSubscribedGroup(0, 12), nullptr);
    EXPECT_TRUE(ListedNumbers().empty());
    // An empty list is still a complete file: tag 10, length 1, count 0 and the end byte, that is
    // 0a 01 00 00.
    EXPECT_EQ(ReadBytes(DataFile("ig.tio")), ListFile({}));
}

TEST_F(IgModel, BusyFlagIsExclusive)
{
    igclass group(1);
    ASSERT_TRUE(group.BusyTry());
    EXPECT_FALSE(group.BusyTry());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        group.BusyWait();
        taken = true;
    });
    // This holds however the threads are scheduled: the waiter has either not started or is
    // blocked in BusyWait, and it can set taken only after the BusyClear below.
    EXPECT_FALSE(taken.load());
    group.BusyClear();
    waiter.join();
    EXPECT_TRUE(taken.load());
    // BusyWait returns with the flag taken, so it is busy again. The flag is not tied to a thread:
    // the main thread clears what the waiter took.
    EXPECT_FALSE(group.BusyTry());
    group.BusyClear();
    EXPECT_TRUE(group.BusyTry());
}

// Opening a group's base notes its layout (tag 82), and a base left dirty by
// a crash hands the group to the background multipart worker.
TEST_F(IgModel, OpeningABaseLeftDirtyMarksTheGroupForBackgroundWork)
{
    igclass* group = AddGroup(8);
    group->sideFileLayout = 0;
    ASSERT_NE(group->OpenMessageBase(0), nullptr);
    EXPECT_EQ(group->sideFileLayout, 1);
    group->CloseMessageBase();
    // Reset so that the next open shows its own effect. The base was closed properly, so this open
    // must leave the value at 0.
    group->backgroundWork = 0;
    ASSERT_NE(group->OpenMessageBase(0), nullptr);
    EXPECT_EQ(group->backgroundWork, 0) << "a clean base";
    group->CloseMessageBase();

    char project[kPathSize];
    ASSERT_TRUE(GetProjectFolder(8, project, sizeof project));
    const std::string main = std::string(project) + "/New.vtl";
    {
        // Header flags: 32-bit little-endian at offset 8; 0x02 is dirty.
        std::fstream file(main, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file.good());
        unsigned char flags[4];
        file.seekg(8);
        file.read(reinterpret_cast<char*>(flags), 4);
        // The low byte comes first in little-endian order, so 0x02 goes into flags[0]. Reading the
        // four bytes first keeps the other flags as they were.
        flags[0] |= 0x02;
        // A file stream needs a seek between reading and writing, and the read has moved the
        // position on to 12.
        file.seekp(8);
        file.write(reinterpret_cast<const char*>(flags), 4);
    }
    // The stream was closed at the end of its block, so the changed header has reached the file
    // before the base is opened again.
    ASSERT_NE(group->OpenMessageBase(0), nullptr);
    EXPECT_EQ(group->backgroundWork, 1);
    group->CloseMessageBase();
}

TEST_F(IgModel, NamesAndFolders)
{
    igclass group(7);
    group.InitNamed(std::string(300, 'n').c_str());
    // The 300 characters are cut to 219 instead of running past the name field.
    EXPECT_EQ(std::strlen(group.name), 219u);
    std::snprintf(group.name, sizeof group.name, "binaries  (news.example.com)");
    char shortName[221];
    group.GetShortName(shortName, -1, false);
    EXPECT_STREQ(shortName, "binaries");
    group.GetShortName(shortName, -1, true);
    EXPECT_STREQ(shortName, "binaries  (news.example.com)");
    CopyString(group.displayName, "Shown", sizeof group.displayName);
    EXPECT_STREQ(group.GetDisplayName(true), "Shown");
    EXPECT_STREQ(group.GetDisplayName(false), group.name);

    // Folder comparisons are exact: another spelling is another folder.
    const std::string other = ProjectFolder(7) + "X";
    group.SetHomeFolder(other.c_str());
    EXPECT_STREQ(group.GetHomeFolder(), other.c_str());
    // The trailing tab and slash are trimmed, which leaves the group's default folder. That is
    // stored as having no home folder, while the path ending in "X" above is kept.
    group.SetHomeFolder((ProjectFolder(7) + "\t/").c_str());
    EXPECT_STREQ(group.GetHomeFolder(), "");

    // The favourite folder falls back to the registry value, then the home folder.
    char favourite[kPathSize];
    group.GetFavoriteFolder(favourite, sizeof favourite);
    EXPECT_EQ(std::string(favourite), Path("home/"));
    // A file path is cut back to its folder, with the slash kept. The folder also goes to the
    // registry, which is why the new group below reports it without having set one.
    group.SetFavoriteFolder((Path("downloads") + "/file.zip").c_str());
    EXPECT_EQ(std::string(group.favoriteFolder), Path("downloads/"));
    igclass fresh(8);
    fresh.GetFavoriteFolder(favourite, sizeof favourite);
    EXPECT_EQ(std::string(favourite), Path("downloads/"));
}

}  // namespace
}  // namespace ig_test

namespace ig_test {
namespace {

TEST_F(IgModel, FileTypeRuleComparesFileSetKinds)
{
    struct Case
    {
        // 0 accepts only listed types, 1 accepts all and 2 accepts all but the listed ones. With
        // rule 2 and "jpg", x.jpeg is refused as the same kind, while x.png passes.
        int rule;
        const char* list;
        const char* file;
        bool wanted;
    };
    const Case cases[] = {
        {1, "jpg", "x.zip", true},      // all types
        {0, "", "x.zip", true},         // only listed, but no list
        {0, "jpg gif", "x.GIF", true},  // case does not matter
        {0, "jpg gif", "x.zip", false},
        {2, "jpg", "x.jpeg", false},  // jpg and jpeg are one kind
        {2, "jpg", "x.png", true},
        {0, "rar", "x.part01.rar", true},   // a set member by its kind
        {0, "avi", "movie.avi.001", true},  // a numbered piece by the extension before it
        {2, "  jpg   zip ", "x.zip", false},
        {0, "jpg", "noextension", false},
    };
    igclass group(1);
    for (const Case& c : cases) {
        // Both fields are set anew for each case, so the one group can be reused without a case
        // seeing the previous one's rule or list.
        group.fileTypeRule = c.rule;
        CopyString(group.extensionList, c.list, sizeof group.extensionList);
        EXPECT_EQ(group.IsFileTypeWanted(c.file), c.wanted) << c.rule << " '" << c.list << "' " << c.file;
    }
}

}  // namespace
}  // namespace ig_test
