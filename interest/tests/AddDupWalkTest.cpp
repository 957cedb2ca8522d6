// Seeding the duplicate databases from files on disk: which files a walk adds
// (subfolders, links, loops, pipes), what each database receives, and where a
// stop ends the walk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interest/AddDupWalk.h"
#include "interest/tests/DupDbFixture.h"

namespace {

namespace fs = std::filesystem;

// SHA-1 of "abc" and of "hello\n".
constexpr const char* kAbcDigest = "A9993E364706816ABA3E25717850C26C9CD0D89D";
constexpr const char* kHelloDigest = "F572D396FAE9206628714FB2CE00F72E94F2258F";

// A walk that runs a test's action after each file.
class HookedWalk : public AddDupWalk
{
public:
    // An empty action is allowed; the walk then only records the paths.
    HookedWalk(int databases, std::function<void(HookedWalk&, const std::string&)> after)
        : AddDupWalk(databases), m_after(std::move(after))
    {}
    std::vector<std::string> files;

protected:
    void AfterFile(const std::string& path) override
    {
        // The path is recorded before the action runs, so an action sees the current file counted:
        // files.size() is 1 during the first file.
        files.push_back(path);
        if (m_after)
            m_after(*this, path);
    }

private:
    std::function<void(HookedWalk&, const std::string&)> m_after;
};

// Each test gets both databases newly created and the path of a tree that does not exist yet.
// Write builds the tree file by file, and StoredNames and StoredSignatures read the rows back in
// sorted order, because a folder's entries come in no fixed order.
class AddDupWalkTest : public DupDbFixture
{
protected:
    void SetUp() override
    {
        DupDbFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(undup::Create());
        ASSERT_TRUE(undupcrc::Create());
        // The walk adds whatever the checks are set to.
        cfg.gleanorDuplicateChecks = 0;
        m_tree = Path("tree");
    }

    void Write(const std::string& relative, const std::string& content)
    {
        const fs::path path = fs::path(m_tree) / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the content is on file
        // before a walk reads it.
        std::ofstream(path, std::ios::binary) << content;
    }

    // The stored names with their sizes, "name:size" sorted.
    std::vector<std::string> StoredNames() const
    {
        const std::string text =
            Query(DataPath("DupFiles.db"), "SELECT FileName || ':' || FileSize FROM DupFiles ORDER BY Key");
        return Split(text);
    }
    std::vector<std::string> StoredSignatures() const
    {
        const std::string text =
            Query(DataPath("DupCRC.db"), "SELECT Name || ':' || Size || ':' || SHA1 FROM DupFiles ORDER BY Key");
        return Split(text);
    }
    // Cuts the query text at each '|' and sorts the parts: "b:0|a:3" gives "a:3", "b:0". Empty
    // text gives no parts rather than one empty part, so an empty table compares equal to an empty
    // list. The sort overrides the queries' ORDER BY.
    static std::vector<std::string> Split(const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (!text.empty() && start <= text.size()) {
            const size_t bar = text.find('|', start);
            parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        std::sort(parts.begin(), parts.end());
        return parts;
    }

    std::string m_tree;
};

// One walk over the same tree and the rows it must leave. Both lists must be written in sorted
// order, as Split returns them.
struct FolderCase
{
    bool subfolders;
    int databases;
    std::vector<std::string> names;
    std::vector<std::string> signatures;
};

TEST_F(AddDupWalkTest, AFolderIsAddedWithItsSubfoldersOnlyWhenAsked)
{
    Write("top.txt", "abc");
    Write("one/a.bin", "hello\n");
    Write("two/deeper/b.bin", "");
    const FolderCase cases[] = {
        {true,
         kAddDupNames | kAddDupSignatures,
         {"a.bin:6", "b.bin:0", "top.txt:3"},
         {"a.bin:6:" + std::string(kHelloDigest), "b.bin:0:DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
          "top.txt:3:" + std::string(kAbcDigest)}},
        {false, kAddDupNames | kAddDupSignatures, {"top.txt:3"}, {"top.txt:3:" + std::string(kAbcDigest)}},
        {true, kAddDupNames, {"a.bin:6", "b.bin:0", "top.txt:3"}, {}},
        {true,
         kAddDupSignatures,
         {},
         {"a.bin:6:" + std::string(kHelloDigest), "b.bin:0:DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
          "top.txt:3:" + std::string(kAbcDigest)}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "subfolders " << c.subfolders << " databases " << c.databases);
        ASSERT_TRUE(undup::Reset());
        ASSERT_TRUE(undupcrc::Reset());
        // Each case needs its own walk, since a walk does not enter a folder a second time.
        AddDupWalk walk(c.databases);
        EXPECT_TRUE(walk.AddFolder(m_tree, c.subfolders));
        EXPECT_EQ(StoredNames(), c.names);
        EXPECT_EQ(StoredSignatures(), c.signatures);
        // The count is of files, not rows: three files sent to both databases count 3, not 6. The
        // larger list is taken because the list of a database left out is empty.
        EXPECT_EQ(walk.GetCount(), static_cast<int64_t>(std::max(c.names.size(), c.signatures.size())));
    }
}

TEST_F(AddDupWalkTest, LinkedFoldersAreNeverEnteredAndLoopsEnd)
{
    Write("inside/a.txt", "abc");
    Write("elsewhere/secret.txt", "hello\n");
    // The targets ".." and "." are resolved from the folder holding the link, so they lead to the
    // tree's root and back to "inside". Entering "up" would also reach "elsewhere" and show up as
    // a row for secret.txt.
    fs::create_directory_symlink("..", fs::path(m_tree) / "inside" / "up");
    fs::create_directory_symlink(".", fs::path(m_tree) / "inside" / "self");
    fs::create_directory_symlink(fs::path(m_tree) / "elsewhere", fs::path(m_tree) / "inside" / "linked");
    // A link to a file is followed: it cannot make a loop.
    fs::create_symlink(fs::path(m_tree) / "elsewhere" / "secret.txt", fs::path(m_tree) / "inside" / "file-link");
    fs::create_symlink(fs::path(m_tree) / "missing", fs::path(m_tree) / "inside" / "dangling");
    // A pipe met in a folder is passed over, unlike one named directly to AddFile, which is stored
    // by name.
    ASSERT_EQ(::mkfifo((fs::path(m_tree) / "inside" / "pipe").c_str(), 0600), 0);

    HookedWalk walk(kAddDupNames | kAddDupSignatures, nullptr);
    EXPECT_TRUE(walk.AddFolder(m_tree + "/inside", true));
    // A followed link is stored under its own name with the size of its target, the 6 bytes of
    // secret.txt. The dangling link leaves no row.
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a.txt:3", "file-link:6"}));
    EXPECT_EQ(StoredSignatures(), (std::vector<std::string>{"a.txt:3:" + std::string(kAbcDigest),
                                                            "file-link:6:" + std::string(kHelloDigest)}));
    EXPECT_EQ(walk.files.size(), 2u) << "each file once";
}

TEST_F(AddDupWalkTest, AFolderAlreadyWalkedIsNotWalkedAgain)
{
    // The walk's record of (device, inode) is what stops a folder met again
    // (as a bind mount shows it): the same tree walked twice by one walk adds
    // nothing the second time.
    Write("a/x.txt", "abc");
    AddDupWalk walk(kAddDupNames);
    EXPECT_TRUE(walk.AddFolder(m_tree, true));
    // The repeated call still returns true: skipping a known folder is not a stop.
    EXPECT_TRUE(walk.AddFolder(m_tree, true));
    // The names database accepts the same file twice, so a single row shows that the second walk
    // did not reach the file.
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"x.txt:3"}));
}

TEST_F(AddDupWalkTest, AStopInsideASubfolderEndsTheWalkBeforeTheNextFile)
{
    Write("sub/deep/1.txt", "1");
    Write("sub/deep/2.txt", "2");
    Write("sub/deep/3.txt", "3");
    Write("sub/4.txt", "4");
    Write("5.txt", "5");
    HookedWalk walk(kAddDupNames, [](HookedWalk& self, const std::string&) {
        // Which file comes first depends on the folder order, so the checks below count files and
        // rows instead of naming them.
        if (self.files.size() == 1)
            self.Stop();
    });
    EXPECT_FALSE(walk.AddFolder(m_tree, true));
    ASSERT_EQ(walk.files.size(), 1u);
    // The file during which the stop came keeps its row; the stop only holds back the files after
    // it.
    EXPECT_EQ(StoredNames().size(), 1u);
    EXPECT_TRUE(walk.IsStopped());
    EXPECT_FALSE(walk.AddFile(m_tree + "/5.txt")) << "a stopped walk adds nothing more";
    EXPECT_EQ(StoredNames().size(), 1u);
}

TEST_F(AddDupWalkTest, AStoppedListOfFilesEndsAtTheFileThatReportedIt)
{
    Write("a.txt", "abc");
    Write("b.txt", "abc");
    HookedWalk walk(kAddDupNames, [](HookedWalk& self, const std::string& path) {
        if (path.ends_with("a.txt"))
            self.Stop();
    });
    bool going = true;
    // Once AddFile returns false, the && keeps b.txt from being offered at all. The false comes
    // from a.txt itself, although its row stays.
    for (const char* name : {"a.txt", "b.txt"})
        going = going && walk.AddFile(m_tree + "/" + name);
    EXPECT_FALSE(going);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a.txt:3"}));
}

TEST_F(AddDupWalkTest, TheSameFileTwiceMakesTwoNameRowsAndOneSignature)
{
    Write("a.txt", "abc");
    AddDupWalk walk(kAddDupNames | kAddDupSignatures);
    EXPECT_TRUE(walk.AddFile(m_tree + "/a.txt"));
    EXPECT_TRUE(walk.AddFile(m_tree + "/a.txt"));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a.txt:3", "a.txt:3"}));
    EXPECT_EQ(StoredSignatures(), (std::vector<std::string>{"a.txt:3:" + std::string(kAbcDigest)}));
    // Both calls count, even though the second adds no new signature.
    EXPECT_EQ(walk.GetCount(), 2);
    EXPECT_EQ(walk.GetCurrentPath(), m_tree + "/a.txt");
}

TEST_F(AddDupWalkTest, WhatCannotBeReadIsAddedByNameWithSizeZero)
{
    // Nothing is written through Write here, so the tree's folder must be made before the pipe.
    fs::create_directories(m_tree);
    ASSERT_EQ(::mkfifo((fs::path(m_tree) / "pipe").c_str(), 0600), 0);
    AddDupWalk walk(kAddDupNames | kAddDupSignatures);
    // A pipe picked as a file neither blocks nor gets a signature.
    EXPECT_TRUE(walk.AddFile(m_tree + "/pipe"));
    // A file that does not exist is no failure either: the call returns true and the name is
    // stored with size 0.
    EXPECT_TRUE(walk.AddFile(m_tree + "/missing.bin"));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"missing.bin:0", "pipe:0"}));
    EXPECT_TRUE(StoredSignatures().empty());
}

TEST_F(AddDupWalkTest, ASparseFileOfFiveGiBKeepsItsWholeSize)
{
    const std::string path = m_tree + "/big.iso";
    fs::create_directories(m_tree);
    // 5 * 1073741824 = 5368709120, more than 32 bits hold; a size cut to 32 bits would come out as
    // 1073741824. The shift needs the 64-bit operand for the same reason.
    constexpr int64_t kSize = int64_t{5} << 30;
    std::ofstream(path).close();
    // Extending the empty file sets its size without writing 5 GiB of data.
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
    AddDupWalk names(kAddDupNames);
    EXPECT_TRUE(names.AddFile(path));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"big.iso:5368709120"}));

    // Its digest would read 5 GiB: a stop ends it within one block, and the
    // file gets no signature.
    ASSERT_TRUE(undup::Reset());
    AddDupWalk both(kAddDupNames | kAddDupSignatures);
    std::atomic<bool> result{true};
    std::thread worker([&] { result = both.AddFile(path); });
    // Waits up to about ten seconds for the count to reach 1, which happens while the digest is
    // still being read, so the stop lands inside the digest. The result is checked only after the
    // join: leaving the test with the thread still joinable would end the program.
    const bool begun = [&] {
        for (int i = 0; i < 10000 && both.GetCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return both.GetCount() == 1;
    }();
    both.Stop();
    worker.join();
    EXPECT_TRUE(begun);
    EXPECT_FALSE(result.load());
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"big.iso:5368709120"})) << "the name goes in first";
    EXPECT_TRUE(StoredSignatures().empty());
}

}  // namespace
