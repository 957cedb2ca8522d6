// "ig.tio" and "pig.tio": the golden lists read and written back, and one
// table of loading and recovery cases, each with its start-up log lines, the
// groups listed afterwards and the list files left on disk.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interest/tests/IgFixture.h"
#include "transfer/sib.h"

namespace ig_test {
namespace {

using Entries = std::vector<std::pair<int, std::string>>;

// Writes list and project files by hand, runs ReadGroupLists or RecoverGroups on them, and
// compares the groups listed, the start-up log and the bytes of the lists left behind. GroupList
// supplies the helpers that build such files, and GroupListRecovery runs one table row per test on
// top of it. Recovery compares the lists with the numbered folders below Projects and with the
// server's subscriptions, so a case usually prepares all three. The order matters: files first,
// then a cleared log, then the call under test.
class GroupList : public IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        // One server, id 0, as a first start makes it.
        cfg.LoadConfig();
        // The tests use FindSib(0) without checking it, so a missing server has to stop them here.
        ASSERT_NE(FindSib(0), nullptr);
    }

    // "@name" stands for Path("name"): the test folder is made per test.
    std::string Folder(const std::string& text) const { return text.rfind('@', 0) == 0 ? Path(text.substr(1)) : text; }
    // The rows are built before any test folder exists, so they can only hold "@name"; the real
    // path is put in here, once a test runs.
    Entries Resolve(const Entries& entries) const
    {
        Entries resolved;
        for (const auto& [number, folder] : entries)
            resolved.emplace_back(number, Folder(folder));
        return resolved;
    }
    void WriteList(const char* name, const Entries& entries) const
    {
        WriteBytes(DataFile(name), ListFile(Resolve(entries)));
    }
    // An unknown tag pads a project file to the size given.
    void WritePaddedProject(int number, size_t size) const
    {
        std::vector<unsigned char> file;
        // The record's head takes four bytes and the closing 0 one more, so a file of 502984 bytes
        // carries 502979 bytes of filling.
        PutRecord(file, 99, std::vector<unsigned char>(size - 5, 'x'));
        file.push_back(0);
        std::filesystem::create_directories(ProjectFolder(number));
        WriteBytes(ProjectTio(number), file);
    }
};

TEST_F(GroupList, ThreeGroupsReadAndWrittenBackByteForByte)
{
    const std::string home = Path("chosen/six");
    MakeProject(5);
    MakeProject(6, kIgInterest, home);
    MakeProject(20, kIgSubscribed, "", 0, 3);
    // Group 20 stands for newsgroup 3 on server 0, so that server has to be subscribed to it.
    // SetGrow enlarges the set to 10 as it sets the bit.
    FindSib(0)->subscribed.SetGrow(3, 10);
    const std::vector<unsigned char> pig = ReadHexFixture("pig-one-group.hex");
    // "ig.tio": two groups, the second in its own folder.
    std::vector<unsigned char> ig = ParseHex("0a 01 02  # 10 two groups\n"
                                             "64 06 0a 01 05 0b 00 00  # 100: project 5, default folder\n");
    // This entry is put together here because the folder's path, and with it the record's length,
    // differs from run to run.
    std::vector<unsigned char> second = ParseHex("0a 01 06");  // project 6
    PutRecord(second, 11, Text(home));
    second.push_back(0);
    PutRecord(ig, 101, second);
    ig.push_back(0);
    WriteBytes(DataFile("ig.tio"), ig);
    WriteBytes(DataFile("pig.tio"), pig);

    // Making the projects may have written to the log; only the lines of the load below are to be
    // compared.
    ClearStartupLog();
    ReadGroupLists();
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{5, 6, 20}));
    EXPECT_EQ(StartupLines(), (std::vector<std::string>{"Setting up 2 groups", "Setting up 1 groups"}));
    // The input files go first, so that the comparison below cannot succeed on files that were
    // never written again.
    std::filesystem::remove(DataFile("ig.tio"));
    std::filesystem::remove(DataFile("pig.tio"));
    ASSERT_TRUE(WriteGroupList(false));
    ASSERT_TRUE(WriteGroupList(true));
    EXPECT_EQ(ReadBytes(DataFile("ig.tio")), ig) << Hex(ReadBytes(DataFile("ig.tio")));
    EXPECT_EQ(ReadBytes(DataFile("pig.tio")), pig) << Hex(ReadBytes(DataFile("pig.tio")));
    // Nothing may be left under the temporary name once the list has been written.
    EXPECT_FALSE(std::filesystem::exists(DataFile("ig.tio.tmp")));
}

TEST_F(GroupList, ANewGroupNeverTakesTheNumberOfAListedOne)
{
    // The lists name groups 5, 6 and 20 while the counter file says 3 (it
    // was lost, or is older than the lists).
    MakeProject(5);
    MakeProject(6);
    MakeProject(20, kIgSubscribed, "", 0, 3);
    FindSib(0)->subscribed.SetGrow(3, 10);
    std::vector<unsigned char> ig = ParseHex("0a 01 02  # 10 two groups\n"
                                             "64 06 0a 01 05 0b 00 00  # 100: project 5\n"
                                             "65 06 0a 01 06 0b 00 00  # 101: project 6\n");
    WriteBytes(DataFile("ig.tio"), ig);
    WriteBytes(DataFile("pig.tio"), ReadHexFixture("pig-one-group.hex"));
    // The counter is set after the projects are made, so that making them cannot move it again
    // before the read.
    g_i4id.Set(kGroupNumberCounter, 3);
    ReadGroupLists();
    std::vector<int> listed = ListedNumbers();
    // Only which groups are listed matters in this test, not their order.
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, (std::vector<int>{5, 6, 20}));
    // Number 0 asks the constructor for a fresh number. The read must have raised the counter from
    // 3 to 20, the highest number in either list, so the next is 21. Without that it would be 4,
    // then 5, which is taken.
    EXPECT_EQ(igclass(0).number, 21);
    // A counter already past them stays where it is.
    g_i4id.Set(kGroupNumberCounter, 40);
    ReadGroupLists();
    EXPECT_EQ(g_i4id.lastvalue(kGroupNumberCounter), 40);
}

TEST_F(GroupList, NothingIsWrittenBeforeTheListsWereRead)
{
    MakeProject(5);
    auto group = std::make_unique<igclass>(5);
    // A group is listed, so the missing file is not due to an empty list but to ReadGroupLists not
    // having run. Writing now would replace a list on disk that nobody has read yet.
    igInsert(std::move(group));
    // Leaving the list alone counts as success, so a caller cannot tell from the result that
    // nothing was written.
    EXPECT_TRUE(WriteGroupList(false));
    EXPECT_FALSE(std::filesystem::exists(DataFile("ig.tio")));
}

// ---- Loading and recovery ----------------------------------------------------------------

class GroupListRecovery;

struct Row;
// GoogleTest finds this function by the type's namespace and prints a row by its name. Without it
// a failure would show the raw bytes of the structure.
void PrintTo(const Row& row, std::ostream* out);

// One recovery case. The rows are written as plain value lists, so the order of these members is
// also the order of the values there, and a new member has to be added to match. The functions
// take GroupListRecovery by reference, for which the forward declaration above is enough.
struct Row
{
    const char* name;
    std::function<void(GroupListRecovery&)> setup;
    // What runs; null for ReadGroupLists.
    std::function<void(GroupListRecovery&)> run;
    // The log has to match line by line and in this order, after the lines named in ignored have
    // been taken out.
    std::vector<std::string> lines;
    std::vector<int> listed;
    // An empty Entries is not the same as nullopt: it demands a list file that exists and holds no
    // groups.
    std::optional<Entries> ig;   // "ig.tio" afterwards; nullopt: not checked
    std::optional<Entries> pig;  // "pig.tio" afterwards
    // Lines starting with these are left out of the comparison.
    std::vector<std::string> ignored;
    std::function<void(GroupListRecovery&)> check;
};

// The lambdas in the rows are not members of the fixture and could not reach its protected
// helpers. The using declarations make those public here.
class GroupListRecovery : public GroupList, public ::testing::WithParamInterface<Row>
{
public:
    // The fixture's helpers for the rows.
    using GroupList::DataFile;
    using GroupList::MakeProject;
    using GroupList::Path;
    using GroupList::ProjectFolder;
    using GroupList::ProjectTio;
    using GroupList::Reload;
    using GroupList::WriteList;
    using GroupList::WritePaddedProject;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::vector<Row>& Rows()
{
    // The table is a local static because the suite is registered before main runs; it is built
    // when first asked for and not in an unknown order among globals. The lambdas only run later,
    // inside their tests.
    static const std::vector<Row> rows = {
        {"ProjectOf502984BytesLoadsOneMoreDoesNot",
         [](GroupListRecovery& r) {
             r.WritePaddedProject(5, 502984);
             // One byte above the limit keeps group 6 from loading, but this does not count as a
             // damaged list. No recovery follows, and ig.tio still names the group that could not
             // be read.
             r.WritePaddedProject(6, 502985);
             r.WriteList("ig.tio", {{5, ""}, {6, ""}});
             r.WriteList("pig.tio", {});
         },
         nullptr,
         {"Setting up 2 groups", "Invalid file size: 502985 for project # 6",
          "Invalid file size: 502985 for project # 6", "Setting up 0 groups"},
         {5},
         Entries{{5, ""}, {6, ""}},
         Entries{},
         {},
         nullptr},
        {"InvalidRecordEndsTheFileAndRecoveryFindsTheRest",
         [](GroupListRecovery& r) {
             r.MakeProject(5);
             r.MakeProject(6);
             std::vector<unsigned char> list;
             PutRecord(list, 10, Int(2));
             PutRecord(list, 100, ListEntry(5, ""));
             std::vector<unsigned char> bad;
             // The damaged entry does contain the number 6, but under a tag the reader refuses.
             // Group 6 therefore comes back through its folder, while group 5, read before the
             // damage, is only matched.
             PutRecord(bad, 30, Int(6));  // above the highest tag of a group record
             bad.push_back(0);
             PutRecord(list, 101, bad);
             list.push_back(0);
             WriteBytes(r.DataFile("ig.tio"), list);
             // With a valid, empty pig.tio in place, the recovery can only be caused by the
             // damaged ig.tio.
             r.WriteList("pig.tio", {});
         },
         nullptr,
         {"Setting up 2 groups", "Group record is corrupt", "Setting up 0 groups", "Attempting to recover lost groups",
          "Checking group with ID 5", "Group/directory match for project # 5", "Reconstructing lost project 6",
          "Successfully read project file for group 6", "Updating group control file", "Finished recovering groups"},
         {5, 6},
         Entries{{5, ""}, {6, ""}},
         Entries{},
         {},
         nullptr},
        {"DeletedPigTioBringsTheSubscribedNewsgroupsBack",
         [](GroupListRecovery& r) {
             r.MakeProject(5);
             r.MakeProject(20, kIgSubscribed, "", 0, 3);
             r.MakeProject(21, kIgSubscribed, "", 0, 4);
             FindSib(0)->subscribed.SetGrow(3, 10);
             // The set already has room for ten entries after the SetGrow above, so a plain Set is
             // enough for 4.
             FindSib(0)->subscribed.Set(4);
             // Only ig.tio is written. The missing pig.tio starts the recovery, which finds
             // folders 20 and 21 and puts them into pig.tio because of their kind.
             r.WriteList("ig.tio", {{5, ""}});
         },
         nullptr,
         {"Setting up 1 groups", "Attempting to recover lost groups", "Checking group with ID 5",
          "Group/directory match for project # 5", "Reconstructing lost project 20",
          "Successfully read project file for group 20", "Reconstructing lost project 21",
          "Successfully read project file for group 21", "Updating group control file", "Finished recovering groups"},
         {5, 20, 21},
         Entries{{5, ""}},
         Entries{{20, ""}, {21, ""}},
         {},
         nullptr},
        {"ListOfOneMillionAndOneBytesIsDamaged",
         [](GroupListRecovery& r) {
             r.MakeProject(5);
             r.MakeProject(6);
             std::vector<unsigned char> list = ListFile({{5, ""}, {6, ""}});
             // The entries at the start are valid and only the length is wrong. The size is judged
             // before anything is read, so both groups are reconstructed from their folders and
             // neither appears as already listed.
             list.resize(1000001, 0);
             WriteBytes(r.DataFile("ig.tio"), list);
             r.WriteList("pig.tio", {});
         },
         nullptr,
         {"File appears to be corrupt. Size = 1000001", "Setting up 0 groups", "Attempting to recover lost groups",
          "Reconstructing lost project 5", "Successfully read project file for group 5",
          "Reconstructing lost project 6", "Successfully read project file for group 6", "Updating group control file",
          "Finished recovering groups"},
         {5, 6},
         Entries{{5, ""}, {6, ""}},
         Entries{},
         {},
         nullptr},
        {"MissingRecordEndsTheFile",
         [](GroupListRecovery& r) {
             for (int n : {5, 6, 7})
                 r.MakeProject(n);
             std::vector<unsigned char> list;
             PutRecord(list, 10, Int(3));
             PutRecord(list, 100, ListEntry(5, ""));
             PutRecord(list, 101, ListEntry(6, ""));
             // The third entry should have tag 102, which is 100 plus its index 2. The reader
             // misses that one, reports group 2 and stops, so the entry under 103 is not used and
             // group 7 has to be found through its folder.
             PutRecord(list, 103, ListEntry(7, ""));
             list.push_back(0);
             WriteBytes(r.DataFile("ig.tio"), list);
             r.WriteList("pig.tio", {});
         },
         nullptr,
         {"Setting up 3 groups", "Group record is missing for group 2", "Setting up 0 groups",
          "Attempting to recover lost groups", "Checking group with ID 5", "Group/directory match for project # 5",
          "Checking group with ID 6", "Group/directory match for project # 6", "Reconstructing lost project 7",
          "Successfully read project file for group 7", "Updating group control file", "Finished recovering groups"},
         {5, 6, 7},
         Entries{{5, ""}, {6, ""}, {7, ""}},
         Entries{},
         {},
         nullptr},
        {"FolderNamesThatAreNotNumbers",
         [](GroupListRecovery& r) {
             r.MakeProject(40);
             // The leading digits count: "12abc" is taken for 12, and then Projects/12 holds no
             // project file. "abc" and "0" give no group number and are passed over without a log
             // line.
             for (const char* name : {"12abc", "abc", "0"}) {
                 std::filesystem::create_directories(r.Path("data/Projects/") + name);
                 // Each folder gets a real project file, so nothing but its name can keep it from
                 // being recovered.
                 std::filesystem::copy_file(r.ProjectTio(40), r.Path("data/Projects/") + name + "/Project.tio");
             }
             // The source of the copies has to go, or group 40 would be recovered as well.
             std::filesystem::remove_all(r.ProjectFolder(40));
             // The name is a number, but it belongs to a file and not to a folder, so no group 33
             // is looked for.
             WriteBytes(r.Path("data/Projects/33"), {0});  // a plain file
             // Here ig.tio is the missing list. Although no group is recovered, an empty ig.tio is
             // there afterwards.
             r.WriteList("pig.tio", {});
         },
         nullptr,
         {"Setting up 0 groups", "Attempting to recover lost groups", "Reconstructing lost project 12",
          "Cannot find project file for group 12", "Finished recovery.  No groups were recovered."},
         {},
         Entries{},
         Entries{},
         {},
         nullptr},
        {"HomeFolderOutsideProjectsSurvives",
         [](GroupListRecovery& r) {
             // The group has no folder below Projects, so no match is logged for it. It must not
             // be removed for that, since its own folder lies elsewhere and exists.
             r.MakeProject(8, kIgInterest, r.Path("elsewhere/eight"));
             // Without pig.tio the recovery runs, which is what puts the group at risk in this
             // case.
             r.WriteList("ig.tio", {{8, "@elsewhere/eight"}});
         },
         nullptr,
         {"Setting up 1 groups", "Attempting to recover lost groups", "Checking group with ID 8",
          "Finished recovery.  No groups were recovered."},
         {8},
         Entries{{8, "@elsewhere/eight"}},
         Entries{},
         {},
         nullptr},
        {"GroupWithoutItsFolderIsRemoved",
         [](GroupListRecovery& r) {
             r.MakeProject(30000);
             r.WriteList("ig.tio", {{30000, ""}});
             r.WriteList("pig.tio", {});
         },
         [](GroupListRecovery& r) {
             // The group has to be loaded while its folder still exists. Only then is the folder
             // removed and recovery called directly.
             ReadGroupLists();
             std::filesystem::remove_all(r.ProjectFolder(30000));
             // Removing the log drops the lines of the load, so the row compares those of
             // RecoverGroups alone.
             std::filesystem::remove(r.Path("data/Startup.log"));
             // Taking the group out of the list is counted as one change, so the lists are written
             // again.
             EXPECT_EQ(RecoverGroups(), 1);
         },
         {"Checking group with ID 30000", "No directory for group 30000.  Removing group.",
          "Updating group control file", "Finished recovering groups"},
         {},
         Entries{},
         Entries{},
         {},
         nullptr},
        {"TwentyThousandNumberedFoldersRemoveNoGroup",
         [](GroupListRecovery& r) {
             r.MakeProject(30000);
             r.WriteList("ig.tio", {{30000, ""}});
             r.WriteList("pig.tio", {});
             // These folders use up the 20000 places for folder numbers. The collected list may
             // then be incomplete, and a number missing from it no longer proves that the folder
             // is gone.
             for (int n = 1; n <= 20000; ++n)
                 std::filesystem::create_directory(r.ProjectFolder(n));
         },
         [](GroupListRecovery& r) {
             ReadGroupLists();
             // The folder really is gone, as in the row before. Only the full folder list makes
             // the difference, and group 30000 stays listed.
             std::filesystem::remove_all(r.ProjectFolder(30000));
             std::filesystem::remove(r.Path("data/Startup.log"));
             EXPECT_EQ(RecoverGroups(), 0);
         },
         {"Accumulated maximum directories of 20000", "Checking group with ID 30000",
          "Finished recovery.  No groups were recovered."},
         {30000},
         Entries{{30000, ""}},
         Entries{},
         {"Reconstructing lost project ", "Cannot find project file for group "},
         nullptr},
        {"SubscriptionsReconciledBothWays",
         [](GroupListRecovery& r) {
             // Groups and subscriptions disagree in both directions. Newsgroup 3 has both, 4 has a
             // group but no subscription, and 9 has a subscription but no group. Afterwards the
             // server has 3 and 4: the groups decide. Group 22 stays listed although its server
             // cannot be found.
             r.MakeProject(20, kIgSubscribed, "", 0, 3);
             r.MakeProject(21, kIgSubscribed, "", 0, 4);
             r.MakeProject(22, kIgSubscribed, "", 5, 6);  // server 5 does not exist
             // A named server, so that the configuration is saved.
             CopyString(FindSib(0)->address, "news.example.com", kSibTextSize);
             FindSib(0)->subscribed.SetGrow(3, 10);
             FindSib(0)->subscribed.Set(9);  // no group for it
             r.WriteList("ig.tio", {});
         },
         nullptr,
         {"Setting up 0 groups", "Attempting to recover lost groups", "Reconstructing lost project 20",
          "Successfully read project file for group 20", "Reconstructing lost project 21",
          "Successfully read project file for group 21", "Reconstructing lost project 22",
          "Successfully read project file for group 22", "Cannot find server entry for group 22",
          "Updating configuration file", "Updating group control file", "Finished recovering groups"},
         {20, 21, 22},
         Entries{},
         Entries{{20, ""}, {21, ""}, {22, ""}},
         {},
         [](GroupListRecovery& r) {
             const sib* server = FindSib(0);
             // Two entries, 3 and 4, also prove that 9 was dropped without testing it by itself.
             EXPECT_EQ(server->subscribed.CountSet(0, -1), 2);
             EXPECT_TRUE(server->subscribed.Test(3));
             EXPECT_TRUE(server->subscribed.Test(4));
             // The corrected subscriptions were saved.
             r.Reload();
             // Reload replaces the servers in memory, so the server is looked up again and the
             // older pointer is not used any more.
             ASSERT_NE(FindSib(0), nullptr);
             EXPECT_EQ(FindSib(0)->subscribed.CountSet(0, -1), 2);
             EXPECT_TRUE(FindSib(0)->subscribed.Test(4));
         }},
    };
    return rows;
}

TEST_P(GroupListRecovery, LogsListsAndGroups)
{
    const Row& row = GetParam();
    row.setup(*this);
    // The set-up may have caused log lines of its own; the comparison starts from an empty log.
    std::filesystem::remove(DataFile("Startup.log"));
    if (row.run)
        row.run(*this);
    else
        ReadGroupLists();

    std::vector<std::string> lines;
    for (const std::string& line : StartupLines()) {
        bool skip = false;
        // rfind from position 0 only matches at the start of the line, so a prefix further along
        // does not hide it.
        for (const std::string& prefix : row.ignored)
            skip = skip || line.rfind(prefix, 0) == 0;
        if (!skip)
            lines.push_back(line);
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(ListedNumbers(), row.listed);
    if (row.ig) {
        // The expected list is built by the same helper that wrote the input, after "@" names are
        // resolved, so the comparison covers every byte including count, tags and the closing 0.
        EXPECT_EQ(ReadBytes(DataFile("ig.tio")), ListFile(Resolve(*row.ig))) << Hex(ReadBytes(DataFile("ig.tio")));
    }
    if (row.pig) {
        EXPECT_EQ(ReadBytes(DataFile("pig.tio")), ListFile(Resolve(*row.pig))) << Hex(ReadBytes(DataFile("pig.tio")));
    }
    // This comes last because a check may reload everything, after which the list and log no
    // longer show the result of the run.
    if (row.check)
        row.check(*this);
    // However badly a list was damaged, it counts as read afterwards; otherwise WriteGroupList
    // would go on writing nothing.
    EXPECT_TRUE(GroupListsRead());
}

// The row's name becomes part of the test's name, so it has to be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, GroupListRecovery, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ig_test
