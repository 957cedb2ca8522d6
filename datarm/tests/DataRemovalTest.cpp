// What UninstallVantleData deletes: the folders read from the registry, the
// choice between asking and the program folder's lists, the name patterns, and
// the deletes themselves in a scratch folder beside a temporary home.
#include "datarm/DataRemoval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/Registry.h"
#include "core/tests/FolderTrees.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

using folder_trees::Entries;

class DataRemoval : public TempFolderFixture
{
protected:
    std::string Work(const std::string& name) const { return Path("work/" + name); }
};

TEST_F(DataRemoval, FoldersAreTrimmedNeverCut)
{
    const std::string longest(kPathSize - 1, 'a');
    const struct
    {
        std::string value;
        std::string expected;
    } cases[] = {
        {"/data/news/", "/data/news"},
        {"/data/news//", "/data/news"},
        {"/data/news", "/data/news"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {longest, longest},
        {longest + "/", longest},
        {longest + "b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimFolder(c.value), c.expected) << c.value;
}

TEST_F(DataRemoval, RegistryValuesGiveTheStep)
{
    fs::create_directories(Work("program"));
    fs::create_directories(Work("data"));
    fs::create_directory_symlink(Work("program"), Work("program-link"));
    const std::string tooLong = "/" + std::string(kPathSize, 'x');
    // Cut anywhere after its folder, this value would pass for that folder once
    // the '/' are trimmed; it names a folder inside it.
    const std::string slashes = Work("data") + std::string(3 * kPathSize, '/') + "d";
    const struct
    {
        const char* name;
        std::string path;  // "Path"
        std::string data;  // "DataPath"
        bool pathSet;      // the values exist at all
        bool dataSet;
        UninstallStep step;
    } cases[] = {
        {"neither value", "", "", false, false, UninstallStep::Nothing},
        {"Path alone", Work("program"), "", true, false, UninstallStep::Nothing},
        {"empty DataPath", Work("program"), "", true, true, UninstallStep::Nothing},
        {"DataPath too long to hold", Work("program"), tooLong, true, true, UninstallStep::Nothing},
        {"DataPath alone", "", Work("data"), false, true, UninstallStep::AskDataFolder},
        {"separate folders", Work("program"), Work("data"), true, true, UninstallStep::AskDataFolder},
        {"DataPath far too long", Work("program"), slashes, true, true, UninstallStep::Nothing},
        {"Path too long, DataPath its own", tooLong, Work("data"), true, true, UninstallStep::AskDataFolder},
        {"DataPath is Path with '/'", Work("program"), Work("program") + "/", true, true,
         UninstallStep::ProgramFolderData},
        {"the same folder by another name", Work("program"), Work("data/../program"), true, true,
         UninstallStep::ProgramFolderData},
        {"the same folder through a link", Work("program-link"), Work("program"), true, true,
         UninstallStep::ProgramFolderData},
        {"the same missing folder", Work("gone"), Work("gone/"), true, true, UninstallStep::ProgramFolderData},
        {"two missing folders", Work("gone"), Work("GONE"), true, true, UninstallStep::AskDataFolder},
    };
    for (const auto& c : cases) {
        DeleteRegValue("Path");
        DeleteRegValue("DataPath");
        if (c.pathSet) {
            ASSERT_EQ(WriteRegString("Path", c.path.c_str()), 1) << c.name;
        }
        if (c.dataSet) {
            ASSERT_EQ(WriteRegString("DataPath", c.data.c_str()), 1) << c.name;
        }
        const UninstallFolders folders = ReadUninstallFolders();
        EXPECT_EQ(ChooseUninstallStep(folders), c.step) << c.name;
        if (c.dataSet && c.data.size() < static_cast<size_t>(kPathSize)) {
            EXPECT_EQ(folders.dataFolder, TrimFolder(c.data)) << c.name;
        }
    }
}

TEST_F(DataRemoval, DataPathDefaultIsNotAValue)
{
    // A new installation would be offered ~/VantleData; that folder exists here
    // but was never stored, so nothing is chosen.
    fs::create_directories(Path("home/VantleData"));
    ASSERT_EQ(WriteRegString("Path", Work("program").c_str()), 1);
    EXPECT_EQ(ReadUninstallFolders().dataFolder, "");
    EXPECT_EQ(ChooseUninstallStep(ReadUninstallFolders()), UninstallStep::Nothing);
}

TEST_F(DataRemoval, NamePatternsIgnoreAsciiCase)
{
    const struct
    {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"groups.db", "*.db", true},
        {"GROUPS.DB", "*.db", true},
        {".db", "*.db", true},
        {"groups.db.bak", "*.db", false},
        {"groups.dbx", "*.db", false},
        {"groupsdb", "*.db", false},
        {"a.db.db", "*.db", true},
        {"Vantle.old", "Vantle.ol*", true},
        {"vantle.OL2", "Vantle.ol*", true},
        {"Vantle.ol", "Vantle.ol*", true},
        {"Vantle.bad", "Vantle.ol*", false},
        {"xVantle.old", "Vantle.ol*", false},
        {"a.mdb", "*.mdb", true},
        {"a.mdb", "?.mdb", true},
        {"ab.mdb", "?.mdb", false},
        {"anything", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"abc", "a*b*c", true},
        {"aXbYc", "a*b*c", true},
        {"acb", "a*b*c", false},
        // bytes above 0x7F are compared as they are
        {"\xC4.db", "\xE4.db", false},
        {"\xC4.db", "\xC4.DB", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesNamePattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST_F(DataRemoval, ProgramFolderLosesOnlyItsLists)
{
    const std::string program = Work("program");
    fs::create_directories(program);
    const std::vector<std::string> gone = {"bft.dat",  "EMAIL.DAT", "identity.dat", "idnums.dat", "ig.tio",
                                           "ng.dat",   "pig.tio",   "Vantle.cfg",   "vantle.CFG", "groups.db",
                                           "OTHER.DB", "news.mdb",  "Vantle.old",   "Vantle.ol2", "Vantle.ol3"};
    const std::vector<std::string> kept = {"Vantle",     "UninstallVantleData", "Vantle.bad", "ng.def",
                                           "readme.txt", "groups.db.bak",       "bft.dat.txt"};
    for (const std::string& name : gone)
        WriteText(program + "/" + name, name);
    for (const std::string& name : kept)
        WriteText(program + "/" + name, name);
    // Listed folders go whole, in any case; other folders stay, even when a
    // pattern matches their name.
    WriteText(program + "/Temp/work/part.tmp", "t");
    WriteText(program + "/parts/1.part", "p");
    WriteText(program + "/HdrInfo/h", "h");
    WriteText(program + "/resources/help/index.html", "help");
    WriteText(program + "/archive.db/inside.txt", "stays");
    fs::create_directories(program + "/Projects");
    // Links in the lists lose only themselves.
    WriteText(Work("outside/precious.db"), "precious");
    WriteText(Work("outside/tree/file.txt"), "outside");
    fs::create_symlink(Work("outside/precious.db"), program + "/linked.db");
    fs::create_directory_symlink(Work("outside/tree"), program + "/Projects/linked");
    fs::create_directory_symlink(Work("outside/tree"), program + "/HDRINFO");

    DeleteProgramFolderData(program + "/");

    std::set<std::string> expected(kept.begin(), kept.end());
    for (const char* name :
         {"resources", "resources/help", "resources/help/index.html", "archive.db", "archive.db/inside.txt"})
        expected.insert(name);
    EXPECT_EQ(Entries(program), expected);
    EXPECT_EQ(ReadText(Work("outside/precious.db")), "precious");
    EXPECT_EQ(ReadText(Work("outside/tree/file.txt")), "outside");
}

TEST_F(DataRemoval, MissingOrTooLongProgramFolderDeletesNothing)
{
    EXPECT_EQ(DeleteProgramFolderData(Work("none")), 0);
    EXPECT_EQ(DeleteProgramFolderData(""), 0);
    EXPECT_EQ(DeleteMatchingFiles(Work("none"), "*"), 0);
    // A listed folder whose joined path would not fit stays rather than be cut:
    // ".../Temp" just fits a path buffer, ".../Parts" does not.
    const size_t length = kPathSize - 1 - std::strlen("/Temp");
    std::string program = Work("p");
    while (program.size() < length)
        program += "/" + std::string(std::min<size_t>(50, length - program.size() - 1), 'p');
    ASSERT_EQ(program.size(), length);
    WriteText(program + "/ng.dat", "n");
    WriteText(program + "/Temp/t", "t");
    WriteText(program + "/Parts/p", "p");
    EXPECT_EQ(DeleteProgramFolderData(program), 2);
    EXPECT_EQ(Entries(program), (std::set<std::string>{"Parts", "Parts/p"}));
}

TEST_F(DataRemoval, DataFolderTreeGoesWithinItsBounds)
{
    const std::string data = Work("data");
    WriteText(data + "/ng.dat", "n");
    WriteText(data + "/sub/deeper/file.bin", "f");
    WriteText(Work("beside.txt"), "beside");
    fs::create_symlink(Work("beside.txt"), data + "/sub/link-out");
    fs::create_directory_symlink(Work(""), data + "/up");
    EXPECT_EQ(DeleteFolderTree(data + "/", true), 4);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_EQ(ReadText(Work("beside.txt")), "beside");
    EXPECT_EQ(DeleteFolderTree(data, true), 0);  // already gone
}

TEST_F(DataRemoval, LinksAndGuardedFolders)
{
    WriteText(Work("real/keep.txt"), "keep");
    fs::create_directory_symlink(Work("real"), Work("data-link"));
    WriteText(Path("home/profile"), "mine");

    // A data folder that is a link loses only the link.
    EXPECT_EQ(DeleteFolderTree(Work("data-link") + "/", true), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Work("data-link"))));
    EXPECT_EQ(ReadText(Work("real/keep.txt")), "keep");

    // "/", the home folder and the folders holding it are refused, and so is a
    // link that stands for the home folder.
    fs::create_directory_symlink(Path("home"), Path("home-link"));
    SetVariable("HOME", Path("home-link").c_str());
    const std::string refused[] = {"/", "//", Path("home"), Path("home/"), Path("home-link"), m_folder, m_folder + "/"};
    for (const std::string& folder : refused)
        EXPECT_EQ(DeleteFolderTree(folder, true), -1) << folder;
    EXPECT_TRUE(fs::is_symlink(Path("home-link")));
    EXPECT_EQ(ReadText(Path("home/profile")), "mine");
    EXPECT_EQ(ReadText(Work("real/keep.txt")), "keep");
}

}  // namespace
