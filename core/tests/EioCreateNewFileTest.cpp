/*
 * Checks how eioclass picks a name for a new file and creates it, by running CreateNewFile and
 * CreateNewFileBuffered on real files in a temporary folder. The fixture makes a folder for the
 * created files; each test asks for a name that is free, taken or unusable, and compares the
 * returned strings and the bytes on disk. A call can return the full path, the bare name and a
 * stored path, and a test passes null for those it does not look at. Contents are read back after
 * Close. The last test lets threads race for one name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/eioclass.h"
#include "core/tests/TempFolderFixture.h"

namespace {

namespace fs = std::filesystem;

class EioCreateNewFileTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        // create_directory makes a single level, so the fixture's own folder has to exist before
        // the next step.
        TempFolderFixture::SetUp();
        fs::create_directory(FilesFolder());
    }
    // The files live in a folder of their own so that a test can count them.
    std::string PathOf(const std::string& name) const { return Path("files/" + name); }
    std::string FilesFolder() const { return Path("files"); }
    void Put(const std::string& name, const char* text) { WriteText(PathOf(name), text); }
};

// Existing names are skipped with "-N" before the extension, and nothing that
// exists is ever opened for writing.
TEST_F(EioCreateNewFileTest, NextFreeNameBeforeTheExtension)
{
    struct Case
    {
        std::vector<std::string> existing;
        std::string wanted;
        std::string created;
    } cases[] = {
        {{}, "report.txt", "report.txt"},
        {{"report.txt", "report-1.txt"}, "report.txt", "report-2.txt"},
        {{"notes"}, "notes", "notes-1"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive-1.tar.gz"},
        {{"part.rar", "part-1.rar", "part-3.rar"}, "part.rar", "part-2.rar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // c is a reference into cases, so the pointer difference is the index. With a folder for
        // each case, the names in use are just those the case lists.
        std::string folder = PathOf("case" + std::to_string(&c - cases));
        fs::create_directory(folder);
        // Each file holds its own name, so one that was overwritten shows below. The temporary
        // stream closes at the end of the statement, before CreateNewFile looks.
        for (const std::string& name : c.existing)
            std::ofstream(folder + "/" + name) << "keep " << name;

        char full[kEioPathSize], name[kEioPathSize], stored[kEioPathSize];
        eioclass file;
        // The lowest free number is taken: with part.rar, part-1.rar and part-3.rar present, the
        // gap gives part-2.rar. It goes before the first dot of the name, so archive.tar.gz
        // becomes archive-1.tar.gz.
        ASSERT_TRUE(file.CreateNewFile((folder + "/" + c.wanted).c_str(), full, name, stored));
        EXPECT_EQ(std::string(full), folder + "/" + c.created);
        EXPECT_EQ(std::string(name), c.created);
        EXPECT_EQ(std::string(stored), folder + "/" + c.created);
        EXPECT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadText(full), "new");
        for (const std::string& existing : c.existing)
            EXPECT_EQ(ReadText(folder + "/" + existing), "keep " + existing);
    }
}

// A dangling symbolic link is a name in use: creating through it would write
// wherever it points.
TEST_F(EioCreateNewFileTest, DanglingLinkIsNotFollowed)
{
    // The target comes first, the link second. The target does not exist, so a check that follows
    // links, such as fs::exists, would call report.txt free.
    fs::create_symlink(PathOf("elsewhere.txt"), PathOf("report.txt"));
    char full[kEioPathSize];
    eioclass file;
    ASSERT_TRUE(file.CreateNewFile(PathOf("report.txt").c_str(), full, nullptr, nullptr));
    EXPECT_EQ(std::string(full), PathOf("report-1.txt"));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(fs::exists(PathOf("elsewhere.txt")));
}

TEST_F(EioCreateNewFileTest, OverwriteEmptiesTheGivenName)
{
    Put("report.txt", "old contents");
    char full[kEioPathSize], name[kEioPathSize];
    eioclass file;
    // The last argument asks for overwriting, so no number is added. Without the emptying, the
    // file would read "new contents" at the end.
    ASSERT_TRUE(file.CreateNewFile(PathOf("report.txt").c_str(), full, name, nullptr, false, false, true));
    EXPECT_EQ(std::string(name), "report.txt");
    ASSERT_TRUE(file.Printf("new"));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText(PathOf("report.txt")), "new");
}

// Failures leave the outputs as they were.
TEST_F(EioCreateNewFileTest, FailuresLeaveOutputsUntouched)
{
    // With a folder of F characters the path has F + 1 + (kEioPathSize - F - 6) + 4 = kEioPathSize
    // - 1, the longest that fits with its terminating zero.
    std::string tooLong = PathOf(std::string(kEioPathSize - FilesFolder().size() - 6, 'n') + ".txt");
    ASSERT_LT(tooLong.size(), static_cast<size_t>(kEioPathSize));
    std::ofstream(tooLong) << "x";  // the plain name exists, and "-1" no longer fits
    struct Case
    {
        std::string path;
        bool overwrite;
    } cases[] = {
        {PathOf("missing/report.txt"), false},
        {PathOf("missing/report.txt"), true},
        {"", false},
        {tooLong, false},
    };
    for (const Case& c : cases) {
        char full[kEioPathSize] = "untouched";
        char name[kEioPathSize] = "untouched";
        eioclass file;
        EXPECT_FALSE(file.CreateNewFile(c.path.c_str(), full, name, nullptr, false, false, c.overwrite)) << c.path;
        EXPECT_STREQ(full, "untouched");
        EXPECT_STREQ(name, "untouched");
        EXPECT_FALSE(file.IsOpen());
    }
}

// Eight threads creating 50 files each under one name get 400 distinct files,
// and the file that existed first is untouched.
TEST_F(EioCreateNewFileTest, ConcurrentCallersNeverShareAName)
{
    Put("report.txt", "original");
    std::mutex namesMutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                char full[kEioPathSize];
                eioclass file;
                // Odd rounds are buffered, so each thread makes 25 files either way and both ways
                // compete for the same numbers.
                bool buffered = (i & 1) != 0;
                bool created = buffered
                                   ? file.CreateNewFileBuffered(PathOf("report.txt").c_str(), full, nullptr, nullptr)
                                   : file.CreateNewFile(PathOf("report.txt").c_str(), full, nullptr, nullptr);
                ASSERT_TRUE(created);
                ASSERT_TRUE(file.Printf("%d/%d", t, i));
                ASSERT_TRUE(file.Close());
                // The lock covers the set alone; creating and writing ran outside it, so the
                // threads really compete.
                std::lock_guard<std::mutex> lock(namesMutex);
                names.insert(full);
            }
        });
    for (auto& t : threads)
        t.join();
    // A set drops duplicates, so a path handed out twice would leave fewer than 400.
    EXPECT_EQ(names.size(), 400u);
    EXPECT_EQ(names.count(PathOf("report.txt")), 0u);
    EXPECT_EQ(ReadText(PathOf("report.txt")), "original");
    EXPECT_EQ(std::distance(fs::directory_iterator(FilesFolder()), fs::directory_iterator()), 401);
}

}  // namespace
