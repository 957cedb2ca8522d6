// "Project.tio": golden files load and commit byte for byte, inputs that
// loading mends come out mended, sizes and damage are refused with their
// start-up log lines, and a failed commit keeps the old file and the change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Globals.h"
#include "core/RexClass.h"
#include "core/Scramble.h"
#include "core/Tio.h"
#include "core/tests/EventLogFixture.h"
#include "interest/tests/IgFixture.h"

namespace ig_test {
namespace {

// Runs project files through the real loader and writer and compares what comes out. Load puts
// bytes on disk as project 7 and gives them to LoadProject; igCommit then writes the object back,
// and the tests compare that file with golden bytes or read single tags from it. The tables hold
// small hand-built files with the object state, log lines or written tags expected of them. SetUp
// pins the configuration that new groups and mended files take values from. The start-up log
// gathers lines, so it has to be cleared before the load whose lines are compared.
class ProjectFile : public IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure has to be
        // tested here to stop as well.
        if (HasFatalFailure())
            return;
        // The new-group defaults of a new installation, set here so the golden
        // file does not hang on them.
        cfg.newGroupMaxHeaders = 2000000;
        cfg.newGroupStoreDirect = 0;
        cfg.newGroupDeleteFiles = 0;
        cfg.newGroupStorageFolder.Set("");
        cfg.newGroupExpiration = 0;
        cfg.newGroupExpireDownloaded = 1;
        cfg.newGroupExpireAttachments = 0;
        cfg.newGroupProtected = 0;
        cfg.newGroupEncryptAttachments = 0;
        cfg.newGroupExpireDays = 30;
        cfg.handheldParam1 = 500;
        cfg.handheldParam2 = 5;
        cfg.handheldParam3 = 8000;
    }

    // Writes bytes as project 7's file and loads them into a new object.
    std::unique_ptr<igclass> Load(const std::vector<unsigned char>& bytes, int* result = nullptr)
    {
        // The folder has to exist before the file can be written. The object gets the same number
        // 7, so a later igCommit overwrites this very file and the tests can read it back.
        std::filesystem::create_directories(ProjectFolder(7));
        WriteBytes(ProjectTio(7), bytes);
        auto group = std::make_unique<igclass>(7);
        const int loaded = group->LoadProject(7, "");
        // The object is returned even when loading gave 0, so a caller that reads its fields has
        // to check the result first.
        if (result != nullptr)
            *result = loaded;
        return group;
    }
};

TEST_F(ProjectFile, NewGroupCommitsItsDefaultsAndReadsThemBack)
{
    // Number 0 makes the constructor hand out the next number, kGroupCounter + 1, so the path
    // below is built from group.number.
    const std::vector<unsigned char> golden = ReadHexFixture("project-new-group.hex");
    igclass group(0);
    EXPECT_EQ(group.number, kGroupCounter + 1);
    ASSERT_EQ(igCommit(&group), 1);
    const std::vector<unsigned char> written = ReadBytes(ProjectTio(group.number));
    EXPECT_EQ(written, golden) << "written:\n" << Hex(written) << "\nexpected:\n" << Hex(golden);

    // The same golden bytes are now loaded and committed as project 7. Both commits must give
    // equal files, so nothing in the file may depend on the project number.
    int loaded = 0;
    std::unique_ptr<igclass> again = Load(golden, &loaded);
    ASSERT_EQ(loaded, 1);
    EXPECT_FALSE(again->changed.load());
    // The 2.3 has to come from the file: in the mending table below, a file with just tags 42 and
    // 50 loads 2.5 here.
    EXPECT_DOUBLE_EQ(again->keptNumber68, 2.3);
    ASSERT_EQ(igCommit(again.get()), 1);
    EXPECT_EQ(ReadBytes(ProjectTio(7)), golden);
}

TEST_F(ProjectFile, EveryTagOffItsDefaultLoadsAndCommitsUnchanged)
{
    const std::vector<unsigned char> golden = ReadHexFixture("project-every-tag.hex");
    int loaded = 0;
    std::unique_ptr<igclass> group = Load(golden, &loaded);
    ASSERT_EQ(loaded, 1);
    EXPECT_STREQ(group->name, "Every Tag");
    EXPECT_STREQ(group->displayName, "Shown");
    EXPECT_EQ(group->kind, kIgSubscribed);
    // 4294967301 is 2^32 + 5, so a path that narrows the article number to 32 bits would yield 5.
    EXPECT_EQ(group->lastArticle, 4294967301LL);
    // The highest and lowest bits are set, which catches a mask that is cut or mangled by sign
    // handling.
    EXPECT_EQ(group->serverMask, 0x80000001u);
    EXPECT_EQ(group->includeText, "alpha");
    EXPECT_EQ(group->excludeText, "beta");
    EXPECT_TRUE(group->HasIncludeFilter());
    EXPECT_STREQ(group->extensionList, "jpg gif");
    // The count catches surplus numbers, which testing for 900 alone would miss.
    EXPECT_EQ(group->newsgroupSet.CountSet(0, -1), 3);
    EXPECT_TRUE(group->newsgroupSet.Test(900));
    EXPECT_EQ(group->messageCount.load(), 9);
    EXPECT_DOUBLE_EQ(group->keptNumber68, 1.25);
    EXPECT_FALSE(group->changed.load());

    // The checks above cover some of the fields; the byte comparison covers every other tag in the
    // golden file.
    ASSERT_EQ(igCommit(group.get()), 1);
    const std::vector<unsigned char> written = ReadBytes(ProjectTio(7));
    EXPECT_EQ(written, golden) << "written:\n" << Hex(written) << "\nexpected:\n" << Hex(golden);
}

// The value of a tag in a written file, read back with the reader the program uses.
int32_t WrittenInt(const std::vector<unsigned char>& file, int tag)
{
    // No case expects -12345, so a value left unset cannot pass for a real 0 or -1.
    int32_t value = -12345;
    TioGetInt(file.data(), tag, &value);
    return value;
}

// Each case loads a file holding just the listed tags, checks the object and its changed flag,
// commits it, and looks at the tags that were written.
TEST_F(ProjectFile, InputsThatLoadingMendsComeOutMended)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<unsigned char>>> records;
        std::function<void(const igclass&)> loaded;
        // May be null, and then the committed file is not examined.
        std::function<void(const std::vector<unsigned char>&)> written;
        // The state of changed right after loading. Mending does not always set it: the corrected
        // kind and name cases expect true, while the wrong newsgroup counts expect false.
        bool changed;
    };
    // Packs each value as four bytes, lowest first, so 9 becomes 09 00 00 00. The unsigned cast
    // keeps the shift well defined for negative values: -5 becomes fb ff ff ff.
    auto numbers = [](std::vector<int32_t> values) {
        std::vector<unsigned char> block;
        for (int32_t v : values)
            for (int b = 0; b < 4; ++b)
                block.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b)));
        return block;
    };
    const std::vector<Case> cases = {
        {"an outbox never stores into a save folder",
         {{27, Int(16)}, {33, Int(1)}, {34, Int(1)}},
         [](const igclass& g) {
             // Both switches are 1 in the file, and kind 16 must turn both off.
             EXPECT_EQ(g.storeInSaveFolder, 0);
             EXPECT_EQ(g.deleteFilesWithMessages, 0);
         },
         [](const std::vector<unsigned char>& f) {
             EXPECT_EQ(WrittenInt(f, 33), 0);
             EXPECT_EQ(WrittenInt(f, 34), 0);
         },
         true},
        {"MP3 results keep their fixed name",
         {{27, Int(64)}, {10, Text("Other")}},
         [](const igclass& g) {
             // The records give just a kind and another name, so the fixed name and the choice 3
             // must both come from loading.
             EXPECT_STREQ(g.name, "MP3 Files");
             EXPECT_EQ(g.attachmentChoice, 3);
         },
         [](const std::vector<unsigned char>& f) {
             char name[64] = {};
             TioGetStringN(f.data(), 10, name, sizeof name);
             EXPECT_STREQ(name, "MP3 Files");
         },
         true},
        {"newsgroup search keeps its fixed name",
         {{27, Int(128)}, {10, Text("Mine")}},
         [](const igclass& g) { EXPECT_STREQ(g.name, "Newsgroup Search"); },
         nullptr,
         true},
        {"a last article of -1 without tag 84",
         {{27, Int(8)}, {37, {0xff, 0xff, 0xff, 0xff}}},
         [](const igclass& g) { EXPECT_EQ(g.lastArticle, -1); },
         [](const std::vector<unsigned char>& f) {
             // The input has the 32-bit tag 37 alone. Its four ff bytes must be widened with their
             // sign, to -1 and not 4294967295, and the commit must write both tag 84 in 8 bytes
             // and tag 37.
             int64_t article = 0;
             ASSERT_NE(TioGetInt64(f.data(), 84, &article), nullptr);
             EXPECT_EQ(article, -1);
             EXPECT_EQ(TioValueLength(f.data(), 84), 8);
             EXPECT_EQ(WrittenInt(f, 37), -1);
         },
         false},
        {"a count above the numbers present",
         {{11, Int(5)}, {12, numbers({4, 9})}},
         [](const igclass& g) {
             // Tag 11 claims 5 numbers but tag 12 holds 8 bytes, which is two. Loading has to go
             // by the bytes present, or it would read past the value.
             EXPECT_EQ(g.newsgroupSet.CountSet(0, -1), 2);
             EXPECT_TRUE(g.newsgroupSet.Test(4));
             EXPECT_TRUE(g.newsgroupSet.Test(9));
         },
         [](const std::vector<unsigned char>& f) {
             EXPECT_EQ(WrittenInt(f, 11), 2);
             EXPECT_EQ(TioValueLength(f.data(), 12), 8);
         },
         false},
        {"numbers that name no newsgroup",
         {{11, Int(6)}, {12, numbers({0, -5, 7, kHighestNewsgroup + 1, 2000000000, kHighestNewsgroup})}},
         [](const igclass& g) {
             // Of the six numbers, 7 and kHighestNewsgroup stay; 0, -5, the one past the highest
             // and 2000000000 are dropped.
             EXPECT_EQ(g.newsgroupSet.CountSet(0, -1), 2);
             EXPECT_TRUE(g.newsgroupSet.Test(7));
             EXPECT_TRUE(g.newsgroupSet.Test(kHighestNewsgroup));
             // Bounds the set's size, so a huge number must be rejected before the set grows to
             // hold it.
             EXPECT_LE(g.newsgroupSet.GetSize(), 200000);
         },
         [](const std::vector<unsigned char>& f) { EXPECT_EQ(WrittenInt(f, 11), 2); },
         false},
        {"a header count below 1 takes the configured one",
         {{38, Int(0)}},
         [](const igclass& g) { EXPECT_EQ(g.headerCount, 2000000); },
         nullptr,
         false},
        {"display filter options follow the selection kind",
         {{41, Int(6)}},
         [](const igclass& g) {
             EXPECT_EQ(g.displayFilterOption13, 0);
             EXPECT_EQ(g.displayFilterOption16, 0);
             EXPECT_EQ(g.messageCount.load(), 0);
         },
         nullptr,
         false},
        {"the message count defaults to the new count, tag 60 to tag 50",
         {{42, Int(6)}, {50, Text("kept")}},
         [](const igclass& g) {
             // No message count is given, so it takes the 6 of tag 42, and keptText60 takes the
             // text of tag 50.
             EXPECT_EQ(g.messageCount.load(), 6);
             EXPECT_STREQ(g.keptText60, "kept");
             EXPECT_DOUBLE_EQ(g.keptNumber68, 2.5);
             EXPECT_EQ(g.headersOnly, 0);
             EXPECT_EQ(g.autoFetchHeaders, 1);
         },
         nullptr,
         false},
        {"a filter that does not compile stays as text",
         {{88, Int(1)}, {13, Text("[abc")}},
         [](const igclass& g) {
             // The bracket is never closed, so the expression cannot compile. The text must
             // survive both load and commit, with no filter active.
             EXPECT_EQ(g.includeText, "[abc");
             EXPECT_FALSE(g.HasIncludeFilter());
         },
         [](const std::vector<unsigned char>& f) {
             char text[16] = {};
             TioGetStringN(f.data(), 13, text, sizeof text);
             EXPECT_STREQ(text, "[abc");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStartupLog();
        std::vector<unsigned char> file;
        for (const auto& [tag, value] : c.records)
            PutRecord(file, tag, value);
        file.push_back(0);
        int loaded = 0;
        std::unique_ptr<igclass> group = Load(file, &loaded);
        ASSERT_EQ(loaded, 1);
        c.loaded(*group);
        // Checked before the commit, because a successful commit clears the flag.
        EXPECT_EQ(group->changed.load(), c.changed);
        // The commit must write even when changed is false: the case with count 5 expects false,
        // yet its file must come back with count 2.
        ASSERT_EQ(igCommit(group.get()), 1);
        if (c.written)
            c.written(ReadBytes(ProjectTio(7)));
    }
    // Out-of-range numbers are logged once per file, not once per number.
    ClearStartupLog();
    std::vector<unsigned char> file;
    // Both -1 and 0 are out of range, yet a single line is expected.
    PutRecord(file, 11, Int(3));
    PutRecord(file, 12, numbers({-1, 0, 5000}));
    file.push_back(0);
    Load(file);
    EXPECT_EQ(StartupLines(), std::vector<std::string>{"Newsgroup numbers out of range were skipped for project 7"});
}

TEST_F(ProjectFile, SizeAndDamageAreRefusedWithTheirLogLines)
{
    // An unknown tag below the highest one pads the file to the size wanted.
    auto padded = [](size_t size) {
        std::vector<unsigned char> file;
        // The value is 5 bytes short of the wanted size: 4 bytes go to the record's own overhead
        // and 1 to the closing zero.
        PutRecord(file, 99, std::vector<unsigned char>(size - 5, 'x'));
        file.push_back(0);
        EXPECT_EQ(file.size(), size);
        return file;
    };
    std::vector<unsigned char> tagTooHigh;
    // Tag 101 is the first one above the highest allowed.
    PutRecord(tagTooHigh, 101, Int(1));
    tagTooHigh.push_back(0);
    std::vector<unsigned char> cut = ReadHexFixture("project-new-group.hex");
    cut.resize(cut.size() - 10);

    struct Case
    {
        const char* what;
        std::vector<unsigned char> file;
        int loaded;
        std::vector<std::string> lines;
    };
    // The first two cases sit one byte apart on either side of the size limit. The log is compared
    // as a whole, so an unexpected extra line fails too.
    const std::vector<Case> cases = {
        {"502,984 bytes load", padded(502984), 1, {}},
        {"502,985 bytes do not", padded(502985), 0, {"Invalid file size: 502985 for project # 7"}},
        {"an empty file", {}, 0, {"Invalid file size: 0 for project # 7"}},
        {"a tag above 100", tagTooHigh, 0, {"Invalid TIO record for project 7. Error code = 1"}},
        {"a file cut short", cut, 0, {"Invalid TIO record for project 7. Error code = 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStartupLog();
        int loaded = -1;
        std::unique_ptr<igclass> group = Load(c.file, &loaded);
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(StartupLines(), c.lines);
    }
    // A missing file is no error worth a line.
    ClearStartupLog();
    // LoadProject is called directly because Load would create the file first.
    igclass missing(8);
    EXPECT_EQ(missing.LoadProject(8, ""), 0);
    EXPECT_TRUE(StartupLines().empty());
}

TEST_F(ProjectFile, FailedCommitKeepsTheOldFileAndTheChange)
{
    igclass group(9);
    group.InitNamed("First");
    ASSERT_EQ(igCommit(&group), 1);
    const std::vector<unsigned char> before = ReadBytes(ProjectTio(9));
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(ProjectTio(9) + ".tmp");
    group.InitNamed("Renamed");
    // Set by hand, so the check after the failed commit does not depend on whether InitNamed sets
    // it.
    group.changed = true;
    evlclass log(kProgramEventRingSize);
    g_EventLog.store(&log);
    SetEventLoggingEnabled(true);
    EXPECT_EQ(igCommit(&group), 0);
    SetEventLoggingEnabled(false);
    // The global must let go of the local log before the ASSERT below can leave the test.
    g_EventLog.store(nullptr);
    EXPECT_TRUE(group.changed.load());
    const std::vector<std::string> events = RingTexts(log);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.front().find("Unable to write " + ProjectTio(9) + ": Is a directory"), std::string::npos)
        << events.front();
    EXPECT_EQ(ReadBytes(ProjectTio(9)), before);

    // With the obstacle gone, the same object commits without being changed again, since its
    // change is still pending.
    std::filesystem::remove(ProjectTio(9) + ".tmp");
    EXPECT_EQ(igCommit(&group), 1);
    EXPECT_FALSE(group.changed.load());
    igclass reread(9);
    ASSERT_EQ(reread.LoadProject(9, ""), 1);
    EXPECT_STREQ(reread.name, "Renamed");
}

TEST_F(ProjectFile, NothingIsWrittenAfterAFailedStart)
{
    igclass group(10);
    g_StartupFailed = true;
    EXPECT_EQ(igCommit(&group), 1);
    // Restored at once, because the flag is global and would keep later commits from writing. The
    // commit above reports 1 although it writes nothing.
    g_StartupFailed = false;
    EXPECT_FALSE(std::filesystem::exists(ProjectTio(10)));
}

TEST_F(ProjectFile, CommitCreatesAMissingHomeFolder)
{
    igclass group(11);
    const std::string home = Path("elsewhere/mine");
    // The trailing slash is dropped on storing, as the next check shows.
    group.SetHomeFolder((home + "/").c_str());
    EXPECT_STREQ(group.GetHomeFolder(), home.c_str());
    ASSERT_EQ(igCommit(&group), 1);
    EXPECT_TRUE(std::filesystem::exists(home + "/Project.tio"));
    EXPECT_FALSE(std::filesystem::exists(ProjectTio(11)));
    // The default folder given as a home folder is stored as none.
    group.SetHomeFolder(ProjectFolder(11).c_str());
    EXPECT_STREQ(group.GetHomeFolder(), "");
}

}  // namespace
}  // namespace ig_test
