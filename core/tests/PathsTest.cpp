// Path texts, safe names, the folder cache, erasing and folder-tree deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/IgBase.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "core/tests/FolderTrees.h"
#include "core/tests/Privilege.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

// A constant time, noon of day 739000 in seconds. PathsFolder installs it as the clock, so time
// seems to stand still during a test and the folder cache ages by the explicit ticks alone;
// TearDown restores the usual source.
double FixedNow() { return 739000.5 * 86400.0; }

// Written in binary and closed on return, so that the bytes, line endings and NULs included, are
// in the file when the code under test opens it.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Yields an empty string for a file that cannot be opened, so a match with a non-empty text proves
// existence too.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the entry itself and does not follow a link. A link whose target is gone still counts
// as existing, which the tests on erased links rely on.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// A temporary HOME with its XDG folders and data folder, and a fixed clock.
class PathsFolder : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // An ASSERT that failed in the base SetUp ended only that function; going on would work
        // without a temporary folder.
        if (HasFatalFailure())
            return;
        fs::create_directories(Path("work"));
        UseDataFolder("home/VantleData");
        SetUtcClockSource(FixedNow);
        // Secure deletion is a program-wide setting. It is switched off before and after each
        // test, so a test that stops while it is on does not change the next one.
        SetSecureDeletion(false);
    }
    void TearDown() override
    {
        SetSecureDeletion(false);
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }
    std::string Work(const std::string& name) const { return Path("work/" + name); }
};

// --- Path texts ---

TEST(PathsNames, SplittingAndJoining)
{
    struct Split
    {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    };
    // The last separator ends the folder, and the last dot after it starts the extension. For
    // "/a.b/c.tar.gz" the dot in the folder is ignored, giving "c.tar" and "gz".
    const Split splits[] = {
        {"/data/x/readme", "/data/x/", "readme", "readme"},  // no dot: the name is also the extension
        {"C:\\x\\readme", "C:\\x\\", "readme", "readme"},    // folders of older data
        {"/a.b/c.tar.gz", "/a.b/", "c.tar", "gz"},
        {"plain.txt", "", "plain", "txt"},
        {"/folder/", "/folder/", "", ""},
    };
    for (const Split& s : splits) {
        char folder[kPathSize], name[kPathSize], ext[kPathSize];
        ASSERT_TRUE(SplitPathParts(s.path, folder, name, ext)) << s.path;
        EXPECT_STREQ(folder, s.folder) << s.path;
        EXPECT_STREQ(name, s.name) << s.path;
        EXPECT_STREQ(ext, s.ext) << s.path;
        // This call overwrites name with the whole file name, extension included, which is then
        // what FileNameFromPath must return.
        ASSERT_TRUE(SplitFolderFile(s.path, folder, name)) << s.path;
        EXPECT_STREQ(folder, s.folder) << s.path;
        EXPECT_STREQ(FileNameFromPath(s.path), name) << s.path;
    }

    char out[kPathSize];
    // Only the last part of the given path is kept, whether '\\', '/' or a drive colon precedes
    // it. One '/' joins it to the folder, with or without a final one there.
    ASSERT_TRUE(PathInFolder("C:\\old\\pic.jpg", "/new", out));
    EXPECT_STREQ(out, "/new/pic.jpg");
    ASSERT_TRUE(PathInFolder("d:pic.jpg", "/new/", out));
    EXPECT_STREQ(out, "/new/pic.jpg");
    // An empty folder does not give a relative name: the separator is still put in front.
    ASSERT_TRUE(PathInFolder("/a/b", "", out));
    EXPECT_STREQ(out, "/b");

    char path[kPathSize] = "/a/b";
    ASSERT_TRUE(AddBackslash(path));
    EXPECT_STREQ(path, "/a/b/");
    // A second call must not add another separator, so callers need not check whether one is
    // there. An empty path stays empty, as adding '/' would turn it into the root.
    ASSERT_TRUE(AddBackslash(path));
    EXPECT_STREQ(path, "/a/b/");
    char empty[kPathSize] = "";
    ASSERT_TRUE(AddBackslash(empty));
    EXPECT_STREQ(empty, "");
}

TEST(PathsNames, LimitFolderPathKeepsTheFinalSeparator)
{
    // 1 + 198 + 1 = 200 characters, well above the limit of 150. The cut drops letters from the
    // middle of the text and keeps the '/' as the last of the 150.
    std::string longFolder = "/" + std::string(198, 'f') + "/";
    char path[kPathSize];
    std::strcpy(path, longFolder.c_str());
    char* end = LimitFolderPath(path);
    // The returned pointer is the end of the text, so its distance from the start is the new
    // length.
    EXPECT_EQ(end - path, 150);
    EXPECT_EQ(std::strlen(path), 150u);
    EXPECT_EQ(path[149], '/');

    // Also 200 characters, but without a final separator: here the cut simply keeps the first 150.
    std::string longName = "/" + std::string(199, 'n');
    std::strcpy(path, longName.c_str());
    LimitFolderPath(path);
    EXPECT_EQ(std::strlen(path), 150u);
    EXPECT_EQ(path[149], 'n');

    std::strcpy(path, "/short/");
    EXPECT_EQ(LimitFolderPath(path) - path, 7);
}

// A builder that cannot hold the whole path fails instead of naming another file.
TEST(PathsNames, BuildersFailOnOverflow)
{
    // The folder has 391 characters. With '/' and "abcdefg" the path comes to 399 and fits; with
    // "abcdefghi" it would be 401 and is refused, leaving an empty buffer instead of a shortened
    // path.
    std::string folder = "/" + std::string(390, 'f');
    char out[kPathSize];
    EXPECT_TRUE(PathInFolder("x/abcdefg", folder.c_str(), out));
    EXPECT_FALSE(PathInFolder("x/abcdefghi", folder.c_str(), out));
    EXPECT_STREQ(out, "");

    // Seven characters and the terminator fill the buffer, so there is no room for '/'. On this
    // failure the text stays as it was, unlike PathInFolder, which empties its output.
    char small[8] = "/abcdef";
    EXPECT_FALSE(AddBackslash(small, sizeof small));
    EXPECT_STREQ(small, "/abcdef");

    // "/folder/" alone needs 9 bytes with its terminator and each buffer has 8.
    char f[8], n[8], e[8];
    EXPECT_FALSE(SplitPathParts("/folder/name.ext", f, n, e, sizeof f));
    EXPECT_STREQ(f, "");

    std::string longName(kPathSize, 'p');
    EXPECT_FALSE(ProgramFilePath(longName.c_str(), out));
    EXPECT_FALSE(CreatePath(("/tmp/" + longName).c_str(), false));

    // The folder text is already 16 characters long, so even without the name it would not fit
    // with a terminator.
    char safe[16];
    EXPECT_FALSE(JoinSafePath("/tmp/some-folder", "long-name.txt", safe, sizeof safe));
    EXPECT_STREQ(safe, "");
}

// --- Safe names ---

TEST(PathsSafeNames, OutsideNamesBecomeOneNameInsideTheFolder)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string name;
    };
    std::string longName = std::string(296, 'a') + ".txt";  // 300 bytes
    // Escapes are decoded before the name is judged, so "%2e%2e" is refused just like "..". The
    // fifth case decodes to "../../etc/passwd"; each '/' becomes '-' and the leading dot '_',
    // which gives "_.-..-etc-passwd". The 300-byte name is cut to 255, as 251 letters and the 4
    // characters of ".txt".
    const Case cases[] = {
        {"..", false, ""},
        {".", false, ""},
        {"a/b", true, "a-b"},
        {"%2e%2e", false, ""},
        {"%2E%2e%2F%2e%2e%2Fetc%2Fpasswd", true, "_.-..-etc-passwd"},
        {"..\\..\\boot.ini", true, "boot.ini"},
        {"my%20file%3F.txt", true, "my file.txt"},
        {".hidden", true, "_hidden"},
        {"-rf", true, "rf"},
        {"a\x01\x1f b.txt", true, "a b.txt"},
        {"\"<>*?|", false, ""},
        {"???", false, ""},
        {longName, true, std::string(251, 'a') + ".txt"},
    };
    for (const Case& c : cases) {
        char out[kPathSize];
        // The buffer starts uninitialised and is compared even after a refusal, so the function
        // has to store an empty string when it returns false.
        EXPECT_EQ(MakeSafeFileName(c.text.c_str(), out), c.ok) << c.text;
        EXPECT_EQ(std::string(out), c.name) << c.text;

        char joined[kPathSize];
        // Joining must accept and refuse the same texts as MakeSafeFileName, and must use the same
        // resulting name.
        bool inside = JoinSafePath("/srv/files", c.text.c_str(), joined);
        EXPECT_EQ(inside, c.ok) << c.text;
        if (inside) {
            EXPECT_EQ(std::string(joined), "/srv/files/" + c.name) << c.text;
            // Normalising the joined path must not leave the folder.
            EXPECT_EQ(fs::path(joined).lexically_normal().parent_path(), fs::path("/srv/files")) << c.text;
        }
    }
    char out[kPathSize];
    // Without a folder there is nothing to stay inside of, so a good name is refused as well.
    EXPECT_FALSE(JoinSafePath("", "name.txt", out));
}

// --- Program and data folders ---

TEST_F(PathsFolder, ProgramAndDataFolders)
{
    char path[kPathSize];
    ASSERT_TRUE(GetProgramPath(path));
    // The expected folder comes from the system's own link to the running executable, so the test
    // does not depend on where it was built or on the current folder.
    EXPECT_EQ(fs::path(path), fs::canonical("/proc/self/exe").parent_path());
    ASSERT_TRUE(ProgramFilePath("resources/newfile.wav", path));
    EXPECT_EQ(fs::path(path), fs::canonical("/proc/self/exe").parent_path() / "resources/newfile.wav");

    // The result tells whether a folder was set through SetDataPath; the path is filled in either
    // way. False therefore means the default folder is in use, not that the call failed.
    EXPECT_FALSE(GetDataPath(path));
    EXPECT_EQ(std::string(path), m_folder + "/home/VantleData");
    SetDataPath((m_folder + "/elsewhere/").c_str());
    EXPECT_TRUE(GetDataPath(path));
    // The final '/' given to SetDataPath is gone from the path returned.
    EXPECT_EQ(std::string(path), m_folder + "/elsewhere");
}

TEST_F(PathsFolder, GalleryFilePathUsesTheGroupFolder)
{
    IgBase group;
    group.number = 7;
    char folder[kPathSize];
    ASSERT_TRUE(group.GetFolder(folder, sizeof folder));
    char out[kPathSize];
    // The dot of the picture's extension becomes '-' and ".bmp" is added, so "pic.jpg" turns into
    // "pic-jpg.bmp" and the original type stays visible in the name.
    ASSERT_TRUE(GalleryFilePath(&group, true, "/downloads/pic.jpg", out));
    EXPECT_EQ(std::string(out), std::string(folder) + "/Gallery/pic-jpg.bmp");
    EXPECT_TRUE(fs::is_directory(std::string(folder) + "/Gallery"));

    // The picture's name is cut to fit; the folder never is.
    std::string longName = std::string(500, 'n') + ".jpg";
    ASSERT_TRUE(GalleryFilePath(&group, false, longName.c_str(), out));
    // The 504-character name is shortened until the path fills the buffer exactly, leaving one
    // byte for the terminator.
    EXPECT_EQ(std::strlen(out), static_cast<size_t>(kPathSize - 1));
    EXPECT_EQ(std::string(out).rfind(std::string(folder) + "/Gallery/nnn", 0), 0u);
    EXPECT_FALSE(GalleryFilePath(nullptr, false, "a.jpg", out));
}

// --- Folder cache ---

TEST_F(PathsFolder, CreatePathTrustsItsCacheFor600Seconds)
{
    std::string chain = Work("a/b/c/");
    ASSERT_TRUE(CreatePath(chain.c_str(), true));
    EXPECT_TRUE(fs::is_directory(chain));

    // Within 600 s a cached folder is not looked for on the disk: the removed
    // folder is not made again.
    fs::remove(Work("a/b/c"));
    TickProgramClock(GetLocalNow());
    // True here means the cache still lists the folder, not that it is on the disk. Callers that
    // need it to be there have to bypass or clear the cache, as the next steps do.
    EXPECT_TRUE(CreatePath(chain.c_str(), true));
    EXPECT_FALSE(fs::exists(Work("a/b/c")));
    // Without the cache the disk is checked.
    EXPECT_TRUE(CreatePath(chain.c_str(), false));
    EXPECT_TRUE(fs::is_directory(Work("a/b/c")));

    fs::remove(Work("a/b/c"));
    // Clearing the cache has the same effect as passing false: the next call looks at the disk and
    // makes the folder again.
    ClearDirectoryCache();
    EXPECT_TRUE(CreatePath(chain.c_str(), true));
    EXPECT_TRUE(fs::is_directory(Work("a/b/c")));

    fs::remove(Work("a/b/c"));
    // FixedNow does not move, so it is the 600 ticks, not a later time, that make the entry
    // expire.
    for (int i = 0; i < 600; ++i)
        TickProgramClock(GetLocalNow());
    EXPECT_TRUE(CreatePath(chain.c_str(), true));
    EXPECT_TRUE(fs::is_directory(Work("a/b/c")));
}

// A folder deleted while the cache still vouches for it: forgetting the entry
// makes CreatePath look at the disk again, and a file created in it through
// CreateNewFileInCreatedPath makes the folder again instead of failing.
TEST_F(PathsFolder, ForgottenOrFailedCachedFolderIsMadeAgain)
{
    std::string chain = Work("files/sub/");
    ASSERT_TRUE(CreatePath(chain.c_str(), true));
    fs::remove_all(Work("files"));
    ForgetCreatedPath(chain.c_str());  // the trailing '/' names the same entry
    EXPECT_TRUE(CreatePath(chain.c_str(), true));
    EXPECT_TRUE(fs::is_directory(Work("files/sub")));

    fs::remove_all(Work("files"));
    ASSERT_TRUE(CreatePath(chain.c_str(), true));  // still cached: nothing made
    ASSERT_FALSE(fs::exists(Work("files")));
    eioclass plain;
    // This call does not repair a missing folder: it fails and leaves nothing behind. That is the
    // difference from CreateNewFileInCreatedPath below, which meets the same stale cache entry.
    EXPECT_FALSE(plain.CreateNewFileBuffered(Work("files/sub/a.bin").c_str(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(Work("files")));

    eioclass file;
    char full[kEioPathSize];
    ASSERT_TRUE(file.CreateNewFileInCreatedPath(Work("files/sub/a.bin").c_str(), full, nullptr, nullptr));
    ASSERT_TRUE(file.Write("data", 4));
    // The file is closed before it is read back, so that buffered bytes have reached it.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(std::string(full), Work("files/sub/a.bin"));
    EXPECT_EQ(ReadFile(Work("files/sub/a.bin")), "data");

    // A folder that is there is not the cause: the failure stands, nothing is retried.
    fs::create_directories(Work("files/sub/taken.bin"));
    eioclass refused;
    EXPECT_FALSE(refused.CreateNewFileInCreatedPath(Work("files/sub/taken.bin").c_str(), nullptr, nullptr, nullptr,
                                                    false, false, true));
}

TEST_F(PathsFolder, CreatePathFailures)
{
    WriteFile(Work("file"), "x");
    EXPECT_FALSE(CreatePath(Work("file").c_str(), false));        // a file of that name
    EXPECT_FALSE(CreatePath(Work("file/below").c_str(), false));  // a file in the chain
    // An empty path and the bare root name no folder to create, and both are refused.
    EXPECT_FALSE(CreatePath("", false));
    EXPECT_FALSE(CreatePath("/", false));
    // Letter case matters: a cached folder does not stand for another one.
    ASSERT_TRUE(CreatePath(Work("Case").c_str(), true));
    ASSERT_TRUE(CreatePath(Work("case").c_str(), true));
    EXPECT_TRUE(fs::is_directory(Work("case")));
    // Doubled separators name no extra level.
    ASSERT_TRUE(CreatePath((Work("x") + "//y").c_str(), false));
    EXPECT_TRUE(fs::is_directory(Work("x/y")));

    std::string temp = m_folder + "/home/VantleData/Temp";
    EXPECT_TRUE(CreateTempFolder(true));
    EXPECT_TRUE(fs::is_directory(temp));
}

// A job's new folder: its own name while nothing of that name is there, else
// the first free number; names from outside made safe or refused.
TEST_F(PathsFolder, UniqueFoldersTakeTheirNameUntilItIsTaken)
{
    // One row per request: what lies in the parent beforehand, the name asked for, the size of the
    // output buffer, and the name expected back.
    struct Case
    {
        const char* what;
        std::vector<std::string> folders;  // there before
        std::vector<std::string> files;    // there before
        std::string name;
        int size;
        const char* chosen;  // nullptr: refused
    };
    // The plain name is tried first, then -1, -2 and so on, and the first free one wins even if
    // higher numbers exist. A buffer of 8 holds 7 characters: "abcdefghij" becomes "abcdefg", and
    // if that is taken the name shrinks to 5 characters to make room for "-1".
    const Case cases[] = {
        {"fresh", {}, {}, "set200", kPathSize, "set200"},
        {"the name is a folder", {"set200"}, {}, "set200", kPathSize, "set200-1"},
        {"the name and its first numbers", {"set200", "set200-1", "set200-2"}, {}, "set200", kPathSize, "set200-3"},
        {"only a numbered folder", {"set200-2"}, {}, "set200", kPathSize, "set200"},
        {"the name and -2 but not -1", {"set200", "set200-2"}, {}, "set200", kPathSize, "set200-1"},
        {"the name is a file", {}, {"set200"}, "set200", kPathSize, "set200-1"},
        {"another letter case", {"SET200"}, {}, "set200", kPathSize, "set200"},
        {"separators", {}, {}, "a/b|c", kPathSize, "a-b-c"},
        {"a drive and folders", {}, {}, "C:\\nzb\\set", kPathSize, "set"},
        {"escapes and control characters", {}, {}, "set%20200\x01\x7f", kPathSize, "set 200"},
        {"characters no name may hold", {}, {}, "a*b?c<d>e\"f", kPathSize, "abcdef"},
        {"a leading dot", {}, {}, ".hidden", kPathSize, "_hidden"},
        {"a leading dot, taken", {"_hidden"}, {}, ".hidden", kPathSize, "_hidden-1"},
        {"blanks around", {}, {}, "  set  200  ", kPathSize, "set 200"},
        {"a short buffer cuts the name", {}, {}, "abcdefghij", 8, "abcdefg"},
        {"a short buffer keeps the number", {"abcdefg"}, {}, "abcdefghij", 8, "abcde-1"},
        {"empty", {}, {}, "", kPathSize, nullptr},
        {"only dots", {}, {}, "..", kPathSize, nullptr},
        {"only control characters", {}, {}, "\x01\x02", kPathSize, nullptr},
        {"only blanks", {}, {}, "   ", kPathSize, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A parent for each case, jobs1, jobs2 and so on, so that folders made by one case do not
        // take names in another.
        const std::string parent = Work("jobs" + std::to_string(++n));
        fs::create_directories(parent);
        for (const std::string& folder : c.folders)
            fs::create_directories(parent + "/" + folder);
        for (const std::string& file : c.files)
            WriteFile(parent + "/" + file, "x");
        // A snapshot of the parent before the call. Comparing it with the list afterwards shows
        // both that a refusal made nothing and that a success made a single folder.
        const std::set<std::string> before = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(parent))
                names.insert(entry.path().filename().string());
            return names;
        }();
        // Filled beforehand, so that the empty string expected after a refusal must have been
        // written by the call.
        char chosen[kPathSize] = "junk";
        const bool made = CreateUniqueFolder(parent.c_str(), c.name.c_str(), chosen, c.size);
        std::set<std::string> after;
        for (const auto& entry : fs::directory_iterator(parent))
            after.insert(entry.path().filename().string());
        if (c.chosen == nullptr) {
            EXPECT_FALSE(made) << chosen;
            EXPECT_STREQ(chosen, "");
            EXPECT_EQ(after, before) << "nothing made";
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_STREQ(chosen, c.chosen);
        EXPECT_TRUE(fs::is_directory(parent + "/" + chosen));
        EXPECT_TRUE(fs::is_empty(parent + "/" + chosen)) << "a new folder, not one that was there";
        // The name must be new, so a folder that was already there is not handed out as the job's
        // own.
        EXPECT_EQ(before.count(chosen), 0u);
        EXPECT_EQ(after.size(), before.size() + 1) << "one folder more";
    }
}

TEST_F(PathsFolder, UniqueFoldersLongNamesAndRefusals)
{
    // A long name is cut to one file name, the number kept.
    const std::string parent = Work("long");
    fs::create_directories(parent);
    // 255 bytes is the usual Linux limit for one file name. The first call uses all of it; the
    // second finds the name taken and gives up two letters for "-1", 253 + 2 = 255.
    const std::string name(255, 'n');
    char chosen[kPathSize];
    ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), name.c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), name);
    ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), name.c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), std::string(253, 'n') + "-1");
    // Longer than one file name: cut to one.
    ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), std::string(300, 'm').c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), std::string(255, 'm'));
    // A multi-byte character is never split by the cut.
    const std::string accented = std::string(252, 'x') + "\xc3\xa9";
    ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), accented.c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), accented);
    ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), accented.c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), std::string(252, 'x') + "-1");

    // Deep in the tree: cut so that the path with a final '/' stays a path.
    std::string deep = Work("deep");
    // Each round adds 41 characters, so the loop ends with the path 20 to 60 characters short of
    // kPathSize.
    while (deep.size() < static_cast<size_t>(kPathSize) - 60)
        deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    // What is left for the name once the '/' before it, a final '/' and the terminator are
    // counted. After the loop that is 17 to 57 characters, so the 100-letter name has to be cut.
    const size_t room = static_cast<size_t>(kPathSize) - 2 - (deep.size() + 1);
    ASSERT_TRUE(CreateUniqueFolder(deep.c_str(), std::string(100, 'p').c_str(), chosen, sizeof chosen));
    EXPECT_EQ(std::string(chosen), std::string(room, 'p'));
    char path[kPathSize];
    EXPECT_TRUE(AddBackslash(std::strcpy(path, (deep + "/" + chosen).c_str()), sizeof path)) << "room for the '/'";

    // Each call makes a folder of its own.
    std::set<std::string> made;
    // The same request five times: each call must see the folders made by the earlier ones and
    // take the next number.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(CreateUniqueFolder(parent.c_str(), "same", chosen, sizeof chosen));
        made.insert(chosen);
    }
    EXPECT_EQ(made, (std::set<std::string>{"same", "same-1", "same-2", "same-3", "same-4"}));

    // Every number taken: refused, nothing overwritten or reused.
    const std::string full = Work("full");
    fs::create_directories(full + "/x");
    // With "x" and the numbers 1 to 999 all taken, the search has to end. The check for x-1000
    // shows that it does not go past 999.
    for (int i = 1; i <= 999; ++i)
        fs::create_directories(full + "/x-" + std::to_string(i));
    EXPECT_FALSE(CreateUniqueFolder(full.c_str(), "x", chosen, sizeof chosen));
    EXPECT_STREQ(chosen, "");
    EXPECT_FALSE(fs::exists(full + "/x-1000"));

    // No parent, a file as parent, a parent that refuses: no folder.
    EXPECT_FALSE(CreateUniqueFolder(Work("missing").c_str(), "x", chosen, sizeof chosen));
    EXPECT_FALSE(fs::exists(Work("missing")));
    WriteFile(Work("plain"), "x");
    EXPECT_FALSE(CreateUniqueFolder(Work("plain").c_str(), "x", chosen, sizeof chosen));
    EXPECT_FALSE(CreateUniqueFolder("", "x", chosen, sizeof chosen));
    EXPECT_FALSE(CreateUniqueFolder(nullptr, "x", chosen, sizeof chosen));
    EXPECT_FALSE(CreateUniqueFolder(parent.c_str(), nullptr, chosen, sizeof chosen));
    const std::string locked = Work("locked");
    fs::create_directories(locked);
    // Mode 0500 lets the owner list and enter the folder but not add to it. The mode is put back
    // after the block, so that the fixture can clean up.
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    {
        // Permission bits do not normally hold back root, so the refusal expected below depends on
        // the process being bound by them.
        BIND_FILE_PERMISSIONS();
        EXPECT_FALSE(CreateUniqueFolder(locked.c_str(), "x", chosen, sizeof chosen));
        EXPECT_STREQ(chosen, "");
    }
    ::chmod(locked.c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(locked));
}

// --- File checks ---

TEST_F(PathsFolder, SizesAreSixtyFourBit)
{
    std::string big = Work("big.bin");
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 3 GiB + 5 is 3221225477, more than the 2147483647 a signed 32-bit size can hold, so a
    // narrowed value would not compare equal. The file has length but hardly any data on the disk.
    const int64_t size = 3LL * 1024 * 1024 * 1024 + 5;  // sparse
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    EXPECT_EQ(CheckFile(big.c_str()), size);
    // A double holds whole numbers exactly up to 2^53, so an exact comparison is right here.
    EXPECT_EQ(GetBigFileSize(big.c_str()), static_cast<double>(size));
    EXPECT_TRUE(FileExists(big.c_str()));

    fs::create_directory(Work("folder"));
    EXPECT_EQ(CheckFile(Work("folder").c_str()), -1);
    EXPECT_FALSE(FileExists(Work("folder").c_str()));
    EXPECT_EQ(CheckFile(Work("missing").c_str()), -1);
    // GetBigFileSize gives 0 for a missing file, which looks like an empty one; CheckFile's -1
    // tells the two apart.
    EXPECT_EQ(GetBigFileSize(Work("missing").c_str()), 0.0);
}

TEST_F(PathsFolder, ReadFileStringReadsTheWholeFile)
{
    // The length is given because the text contains a NUL, where a plain C string would end. The
    // 18 bytes are 8, then CR LF, 4, the NUL and 3.
    std::string bytes("line one\r\nline\0two", 18);
    WriteFile(Work("text"), bytes);
    for (bool stored : {false, true}) {  // no key is set: stored names and bytes are plain
        char* text = ReadFileString(Work("text").c_str(), stored);
        ASSERT_NE(text, nullptr);
        // The bytes are compared by the known length, as the NUL inside would stop a string
        // comparison early. One more NUL follows the contents.
        EXPECT_EQ(std::string(text, bytes.size()), bytes);
        EXPECT_EQ(text[bytes.size()], 0);
        // The returned text belongs to the caller and is released with memfree.
        memfree(text);
    }
    WriteFile(Work("empty"), "");
    // An empty file gives an empty string that still has to be freed; null is kept for a file that
    // cannot be read.
    char* text = ReadFileString(Work("empty").c_str(), false);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    memfree(text);
    EXPECT_EQ(ReadFileString(Work("missing").c_str(), false), nullptr);
    fs::create_directory(Work("folder"));
    EXPECT_EQ(ReadFileString(Work("folder").c_str(), false), nullptr);
}

TEST_F(PathsFolder, TraceFilesOnlyWhileTracing)
{
    fs::create_directories(m_folder + "/home/VantleData");
    std::string trace = m_folder + "/home/VantleData/start.trc";
    int saved = cfg.debugTraceFiles;
    cfg.debugTraceFiles = 0;
    WriteTraceFile("start", "first");
    EXPECT_FALSE(fs::exists(trace));
    cfg.debugTraceFiles = 1;
    WriteTraceFile("start", "first");
    WriteTraceFile("start", "second");
    // Each call replaces the file, so just the last text remains, with a newline added.
    EXPECT_EQ(ReadFile(trace), "second\n");
    // While this global flag is set, nothing is written even with tracing on. It is cleared
    // straight after the call because other tests share it.
    g_StartupFailed = true;
    WriteTraceFile("start", "third");
    g_StartupFailed = false;
    EXPECT_EQ(ReadFile(trace), "second\n");
    cfg.debugTraceFiles = saved;
}

// --- Erasing ---

// Four distinct 4 KiB blocks and a short tail, none of which may survive.
std::string DistinctBlocks()
{
    std::string bytes;
    // Each block repeats seven letters, starting one letter later than the block before:
    // "ABCDEFG", then "BCDEFGH". The whole text is 4 × 4096 + 16 = 16400 bytes, so the last piece
    // does not fill a block.
    for (int block = 0; block < 4; ++block)
        for (int i = 0; i < 4096; ++i)
            bytes += static_cast<char>('A' + block + (i % 7));
    bytes += "tail of the file";
    return bytes;
}

TEST_F(PathsFolder, SecureEraseOverwritesEveryBlockSeenThroughAHardLink)
{
    const std::string original = DistinctBlocks();
    // The first round calls SecureEraseFile directly, the second reaches the same result through
    // EraseFile with secure deletion switched on.
    for (int variant = 0; variant < 2; ++variant) {
        std::string path = Work("secret" + std::to_string(variant) + ".txt");
        std::string link = Work("second-link" + std::to_string(variant));
        WriteFile(path, original);
        // A hard link is a second name for the same data. After the first name is erased, the
        // overwritten bytes can still be read through it.
        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);

        int error = -1;
        if (variant == 0) {
            ASSERT_TRUE(SecureEraseFile(path.c_str(), &error));
        } else {
            SetSecureDeletion(true);
            ASSERT_TRUE(EraseFile(path.c_str(), &error));
            SetSecureDeletion(false);
        }
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(Exists(path));

        std::string seen = ReadFile(link);
        // The length has to stay the same: the data is overwritten in place, not cut off, which
        // would leave the old blocks unwritten.
        ASSERT_EQ(seen.size(), original.size());
        // Steps through offsets 0 to 16384; at the last one substr returns just the 16-byte tail.
        for (size_t at = 0; at < original.size(); at += 4096) {
            std::string block = original.substr(at, 4096);
            EXPECT_EQ(seen.find(block), std::string::npos) << "block at " << at;
        }
        EXPECT_EQ(seen.find("tail of the file"), std::string::npos);
        // Only the erased name went; the folder holds no renamed leftover.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Work("")))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names.count("second-link" + std::to_string(variant)), 1u);
        // Looks for names beginning with "WorkFile", which would be a renamed file that was not
        // removed in the end.
        for (const std::string& name : names)
            EXPECT_EQ(name.rfind("WorkFile", 0), std::string::npos) << name;
    }
}

TEST_F(PathsFolder, SecureEraseOfALinkLeavesItsTarget)
{
    WriteFile(Work("target.txt"), "keep me");
    ASSERT_EQ(::symlink(Work("target.txt").c_str(), Work("link").c_str()), 0);
    int error = -1;
    // The link itself is removed. Overwriting through it would destroy the contents of a file
    // nobody asked to erase.
    EXPECT_TRUE(SecureEraseFile(Work("link").c_str(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(Exists(Work("link")));
    EXPECT_EQ(ReadFile(Work("target.txt")), "keep me");

    // The error codes stay those of a plain delete.
    EXPECT_FALSE(SecureEraseFile(Work("missing").c_str(), &error));
    EXPECT_EQ(error, kEraseFileNotFound);
    EXPECT_FALSE(SecureEraseFile(Work("missing-folder/file").c_str(), &error));
    // A missing parent folder also counts as "file not found". "Path not found" is the answer when
    // a part of the path that should be a folder is a file, as in the next call.
    EXPECT_EQ(error, kEraseFileNotFound);
    EXPECT_FALSE(SecureEraseFile((Work("target.txt") + "/inner").c_str(), &error));
    EXPECT_EQ(error, kErasePathNotFound);
    fs::create_directory(Work("folder"));
    EXPECT_FALSE(SecureEraseFile(Work("folder").c_str(), &error));
    EXPECT_EQ(error, EISDIR);
}

TEST_F(PathsFolder, DeleteMdbFileAndDelTempFile)
{
    WriteFile(Work("base.mdb"), "x");
    WriteFile(Work("base.dat"), "x");
    // The extension is replaced by ".mdb" before deleting: passing base.dat removes base.mdb and
    // leaves base.dat alone. A name without an extension gets ".mdb" added.
    EXPECT_TRUE(DeleteMdbFile(Work("base.dat").c_str()));
    EXPECT_FALSE(Exists(Work("base.mdb")));
    EXPECT_TRUE(Exists(Work("base.dat")));
    WriteFile(Work("plain.mdb"), "x");
    EXPECT_TRUE(DeleteMdbFile(Work("plain").c_str()));
    EXPECT_FALSE(Exists(Work("plain.mdb")));

    WriteFile(Work("temp.txt"), "x");
    EXPECT_TRUE(DelTempFile(Work("temp.txt").c_str()));
    EXPECT_FALSE(Exists(Work("temp.txt")));
    // The second call finds nothing to delete and says so with false.
    EXPECT_FALSE(DelTempFile(Work("temp.txt").c_str()));
}

// --- Folder trees ---

class PathsTree : public PathsFolder
{
protected:
    // tree/ holds files, a nested folder, and links to a folder and a file outside it.
    void MakeTree()
    {
        fs::create_directories(Work("outside/inner"));
        WriteFile(Work("outside/inner/precious.txt"), "precious");
        WriteFile(Work("outside/file.txt"), "outside file");
        fs::create_directories(Work("tree/sub/deeper"));
        WriteFile(Work("tree/a.txt"), "a");
        WriteFile(Work("tree/sub/b.txt"), "b");
        WriteFile(Work("tree/sub/deeper/c.txt"), DistinctBlocks());
        fs::create_directory_symlink(Work("outside"), Work("tree/sub/link-to-folder"));
        fs::create_symlink(Work("outside/file.txt"), Work("tree/link-to-file"));
        // A relative target is resolved from the folder that holds the link: from tree/sub two
        // levels up, then into outside/inner. A deletion that followed it would reach
        // precious.txt.
        fs::create_symlink("../../outside/inner", Work("tree/sub/relative-link"));
    }
    // Called after each deletion to show that the files behind the links still exist with their
    // contents.
    void ExpectOutsideIntact()
    {
        EXPECT_EQ(ReadFile(Work("outside/inner/precious.txt")), "precious");
        EXPECT_EQ(ReadFile(Work("outside/file.txt")), "outside file");
    }
};

TEST_F(PathsTree, LinksAreRemovedNeverFollowed)
{
    for (bool secure : {false, true}) {
        MakeTree();
        // Six entries count: a.txt, b.txt, c.txt and the three links. Folders are removed but not
        // counted, and with the second argument false the top folder itself stays.
        EXPECT_EQ(DeleteDirectoryTree(Work("tree").c_str(), false, secure), 6) << secure;
        ExpectOutsideIntact();
        EXPECT_TRUE(fs::is_directory(Work("tree")));
        EXPECT_TRUE(fs::is_empty(Work("tree")));
        // Now the empty top folder goes too. The result is 0 because no file was left to count, so
        // 0 does not mean that nothing was done.
        EXPECT_EQ(DeleteDirectoryTree((Work("tree") + "/").c_str(), true, secure), 0);
        EXPECT_FALSE(Exists(Work("tree")));
        fs::remove_all(Work("outside"));
    }
}

TEST_F(PathsTree, SecureDeletionLeavesFilesLinkedFromOutside)
{
    MakeTree();
    const std::string kept = DistinctBlocks();
    WriteFile(Work("outside/kept.bin"), kept);
    // The same data under a name inside the tree and one outside. Overwriting the inner name would
    // ruin kept.bin, so here the name may only be unlinked, unlike in SecureEraseFile, which
    // overwrites such data.
    ASSERT_EQ(::link(Work("outside/kept.bin").c_str(), Work("tree/sub/linked.bin").c_str()), 0);
    // Opening a pipe for writing normally waits for a reader, so an attempt to overwrite it could
    // hang; it has to be removed as an entry.
    ASSERT_EQ(::mkfifo(Work("tree/pipe").c_str(), 0600), 0);
    // The six entries of MakeTree plus the hard link and the pipe.
    EXPECT_EQ(DeleteDirectoryTree(Work("tree").c_str(), true, true), 8);
    EXPECT_FALSE(Exists(Work("tree")));
    EXPECT_EQ(ReadFile(Work("outside/kept.bin")), kept);
    ExpectOutsideIntact();
}

TEST_F(PathsTree, GuardedFoldersAreRefused)
{
    MakeTree();
    WriteFile(m_folder + "/home/profile", "mine");
    // The root in several spellings, the home folder, the folder above it, a link and an empty
    // path. The final '/' matters for the link, since the system would then resolve it to the
    // folder behind it.
    const std::string refused[] = {"/", "//", "/.", m_folder + "/home", m_folder + "/home/", m_folder,
                                   // a link to a folder is not followed, even as the folder given
                                   Work("tree/sub/link-to-folder"), Work("tree/sub/link-to-folder/"), ""};
    for (const std::string& folder : refused)
        EXPECT_EQ(DeleteDirectoryTree(folder.c_str(), true, false), -1) << folder;
    EXPECT_EQ(ReadFile(m_folder + "/home/profile"), "mine");
    ExpectOutsideIntact();
    EXPECT_TRUE(Exists(Work("tree/a.txt")));
    // A folder that is already gone counts as done and gives 0, while a path to a file gives -1,
    // the same as a guarded folder.
    EXPECT_EQ(DeleteDirectoryTree(Work("no-such-folder").c_str(), true, false), 0);
    EXPECT_EQ(DeleteDirectoryTree(Work("tree/a.txt").c_str(), true, false), -1);
}

TEST_F(PathsTree, ReadOnlyEntriesAreMadeWritableAndDeleted)
{
    BIND_FILE_PERMISSIONS();
    fs::create_directories(Work("tree/locked"));
    WriteFile(Work("tree/locked/file.txt"), "x");
    // The file loses its write bit, which an overwrite needs, and below its folder loses the one
    // needed to remove an entry. Both must be given back during the deletion for the tree to go.
    fs::permissions(Work("tree/locked/file.txt"), fs::perms::owner_read);
    fs::permissions(Work("tree/locked"), fs::perms::owner_read | fs::perms::owner_exec);
    // Just the one file counts, not the two folders.
    EXPECT_EQ(DeleteDirectoryTree(Work("tree").c_str(), true, true), 1);
    EXPECT_FALSE(Exists(Work("tree")));
}

TEST_F(PathsTree, DeepTreesGoWhole)
{
    // Built through descriptors: the deepest path is longer than PATH_MAX.
    fs::create_directories(Work("tree"));
    // A fatal failure inside the helper would end the helper alone; this wrapper stops the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(folder_trees::MakeDeepTree(Work("tree"), 300));
    // A path longer than PATH_MAX cannot be passed to the system in one piece, so the deletion has
    // to work its way down in steps. The 1 covers a single entry, as the nested folders are not
    // counted.
    EXPECT_EQ(DeleteDirectoryTree(Work("tree").c_str(), true, false), 1);
    EXPECT_FALSE(Exists(Work("tree")));
}

TEST_F(PathsTree, CleanTempFolderEmptiesTemp)
{
    ASSERT_TRUE(CreateTempFolder(false));
    std::string temp = m_folder + "/home/VantleData/Temp";
    fs::create_directories(temp + "/x");
    WriteFile(temp + "/one", "1");
    WriteFile(temp + "/x/two", "2");
    // Files "one" and "two" are counted; the folder "x" goes with them uncounted, and Temp itself
    // stays, ready for use.
    EXPECT_EQ(CleanTempFolder(), 2);
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
