#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/CharClass.h"
#include "core/FolderChain.h"
#include "core/tests/TempFolderFixture.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class FolderChain : public TempFolderFixture
{};

// Only the levels it makes get the mode; levels that exist keep theirs.
TEST_F(FolderChain, MakesMissingLevelsWithTheModeAndLeavesOthers)
{
    const mode_t oldMask = umask(022);
    fs::create_directory(Path("kept"));
    chmod(Path("kept").c_str(), 0750);
    EXPECT_TRUE(CreateFolderChain(Path("kept/a/b"), 0700));
    EXPECT_TRUE(CreateFolderChain(Path("kept/a/b"), 0700));  // already there
    EXPECT_EQ(ModeOf(Path("kept")), 0750u);
    EXPECT_EQ(ModeOf(Path("kept/a")), 0700u);
    EXPECT_EQ(ModeOf(Path("kept/a/b")), 0700u);
    EXPECT_TRUE(CreateFolderChain(Path("open/x") + "/", 0755));
    EXPECT_EQ(ModeOf(Path("open/x")), 0755u);
    umask(oldMask);
}

TEST_F(FolderChain, RefusesRelativeEmptyAndFilesInTheWay)
{
    WriteText(Path("file"), "x");
    EXPECT_FALSE(CreateFolderChain("", 0700));
    EXPECT_FALSE(CreateFolderChain("relative/folder", 0700));
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(CreateFolderChain(Path("file"), 0700));
    EXPECT_FALSE(CreateFolderChain(Path("file/below"), 0700));
    // A link to a folder is a folder.
    fs::create_directory(Path("real"));
    fs::create_directory_symlink(Path("real"), Path("link"));
    EXPECT_TRUE(CreateFolderChain(Path("link"), 0700));
}

TEST(HexDigits, ValueOfEveryByte)
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        EXPECT_EQ(HexDigitValue(ch), expected) << c;
        EXPECT_EQ(IsHexChar(ch), expected >= 0) << c;
    }
}

}  // namespace
