// UninstallVantleData as a user runs it: the built program on a temporary home
// and registry, drawing offscreen, its dialog logged to stderr and answered
// through VANTLE_BOX_ANSWERS (1 Yes, 2 No; unanswered it keeps the data). Run
// by root, the program runs as the unprivileged uid 65534 (setpriv) on a tree
// handed to that user, so that folder modes stop it as they stop any user.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/tests/ChildProcess.h"
#include "core/tests/FolderTrees.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"

// Starts the built program as a child process for each case and judges it by its exit code, its
// log and the files left behind. SetUp finds a binary that can be run and lays out a program
// folder and a scratch data tree; a test then sets the registry with SetFolders, calls Start with
// the answers and compares folder listings. Under root, Start first gives the test folder to the
// unprivileged user, so everything a run needs has to exist before that call. TearDown searches
// the logs of the runs for sanitizer reports.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using folder_trees::Entries;

// Has to match the numbers given to setpriv in Start, or the program would not own the files
// handed over.
constexpr uid_t kNobody = 65534;
constexpr int kExitTimeoutMs = 60000;
// The tests append the expected result to this, so a question answered Yes is found as the text
// ending in "-> 1".
const char* const kDialogLine = "dialog: CUninstallVantleDataDlg -> ";

// The defaults stand for a run that never started or had to be killed: not ended, exit code -1.
struct RunResult
{
    bool ended = false;
    int exitCode = -1;
    std::string log;
};

class UninstallProcess : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here.
        if (HasFatalFailure())
            return;
        m_binary = std::string(VANTLE_BINARY_DIR) + "/UninstallVantleData";
        ASSERT_EQ(::access(m_binary.c_str(), X_OK), 0) << m_binary << " is not built";
        if (AsRoot()) {
            REQUIRE_TOOL("setpriv");
            // Only the folders above are checked, because Start hands the test folder itself to
            // the unprivileged user.
            REQUIRE_CONDITION(OthersCanEnter(fs::path(m_folder).parent_path()),
                              "a temporary folder other users can enter (TMPDIR)");
            // A checkout in a private folder: the program runs from a copy.
            if (!OthersCanEnter(VANTLE_BINARY_DIR)) {
                fs::create_directories(Path("bin"));
                fs::copy_file(m_binary, Path("bin/UninstallVantleData"));
                m_binary = Path("bin/UninstallVantleData");
            }
        }
        fs::create_directories(Path("run"));
        ::chmod(Path("run").c_str(), 0700);
        fs::create_directories(Path("program"));
        // The scratch data folder: a file, a read-only folder with a file in it,
        // and a link to a file beside the data folder.
        WriteText(Path("scratch/beside.txt"), "beside");
        WriteText(Path("scratch/data/ng.dat"), "groups");
        // Removing this file needs write permission on its folder, which is set to 0555 below once
        // the file is in, so the program has to change the mode before it can empty the folder.
        WriteText(Path("scratch/data/locked/part.bin"), "part");
        fs::create_symlink(Path("scratch/beside.txt"), Path("scratch/data/link-out"));
        ::chmod(Path("scratch/data/locked").c_str(), 0555);
    }

    void TearDown() override
    {
        // Sanitizer builds: a report from the program fails the test.
        for (const std::string& log : m_logs) {
            EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
            EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        }
        TempFolderFixture::TearDown();
    }

    static bool AsRoot() { return ::geteuid() == 0; }

    // True when every folder of path's chain lets other users through.
    static bool OthersCanEnter(const fs::path& path)
    {
        for (fs::path folder = fs::absolute(path); !folder.empty(); folder = folder.parent_path()) {
            struct stat st;
            if (::stat(folder.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                return false;
            // The root's parent path is the root itself, so without this stop the loop would never
            // end.
            if (folder == folder.root_path())
                break;
        }
        return true;
    }

    void SetFolders(const std::string* path, const std::string* data)
    {
        // Both values are cleared first, so a null argument leaves its value unset instead of
        // keeping the one from an earlier pass.
        DeleteRegValue("Path");
        DeleteRegValue("DataPath");
        if (path) {
            ASSERT_EQ(WriteRegString("Path", path->c_str()), 1);
        }
        if (data) {
            ASSERT_EQ(WriteRegString("DataPath", data->c_str()), 1);
        }
    }

    // Hands every entry of the test folder (links themselves, not their targets)
    // to the unprivileged user. Walked through descriptors: deep trees are longer
    // than PATH_MAX.
    static void HandOverAt(int dirfd)
    {
        // The stream takes over dirfd and closedir closes it at the end, so callers must not close
        // the descriptor they pass in.
        DIR* dir = ::fdopendir(dirfd);
        ASSERT_NE(dir, nullptr);
        while (struct dirent* entry = ::readdir(dir)) {
            // Following ".." would give away the parent folder and let the walk climb out of the
            // test folder.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            EXPECT_EQ(::fchownat(dirfd, entry->d_name, kNobody, kNobody, AT_SYMLINK_NOFOLLOW), 0) << entry->d_name;
            struct stat st;
            // A link to a folder is reported as a link here, so the walk does not enter it and its
            // target is left to its own place in the tree.
            if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                int sub = ::openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                EXPECT_GE(sub, 0) << entry->d_name;
                if (sub >= 0)
                    HandOverAt(sub);
            }
        }
        ::closedir(dir);
    }

    void HandOver()
    {
        // HandOverAt changes only the entries inside a folder, so the top one needs its own call.
        ASSERT_EQ(::lchown(m_folder.c_str(), kNobody, kNobody), 0);
        HandOverAt(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // Runs the program once with answers in VANTLE_BOX_ANSWERS (none when empty)
    // and waits for its end.
    RunResult Start(const std::string& answers)
    {
        RunResult run;
        std::vector<std::string> argv{m_binary};
        if (AsRoot()) {
            const std::string setpriv = outside::FindOnPath("setpriv");
            EXPECT_FALSE(setpriv.empty());
            if (setpriv.empty())
                return run;
            // Repeated for each run, because whatever the test wrote since the last one belongs to
            // root.
            HandOver();
            // Clearing the supplementary groups matters too: those of root could still open files
            // to the program. The "--" ends setpriv's own options.
            argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--", m_binary};
        }
        std::map<std::string, std::string> variables = child_process::Environment();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        variables["XDG_RUNTIME_DIR"] = Path("run");
        variables["VANTLE_BOX_LOG"] = "1";
        variables["TZ"] = "UTC";
        variables["LC_ALL"] = "C";
        // A value inherited from the caller's environment would answer the run that is meant to
        // stay unanswered.
        variables.erase("VANTLE_BOX_ANSWERS");
        if (!answers.empty())
            variables["VANTLE_BOX_ANSWERS"] = answers;
        // The leak report of a window program is not what these tests judge.
        std::string asan = variables.count("ASAN_OPTIONS") ? variables["ASAN_OPTIONS"] + ":" : "";
        // Options already set are kept in front: "a=1" becomes "a=1:detect_leaks=0".
        variables["ASAN_OPTIONS"] = asan + "detect_leaks=0";
        // The first run writes run-1.err. Tests that compare the whole test folder build the same
        // name from m_runs after Start returns.
        const std::string errPath = Path("run-" + std::to_string(++m_runs) + ".err");
        const pid_t pid = child_process::Spawn(argv, variables, errPath);
        if (pid < 0)
            return run;
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        while (!run.ended) {
            // Polls without blocking, every 20 ms, so that the time limit below can take effect.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                run.ended = true;
                break;
            }
            // A program that hangs is killed and then waited for, so no zombie stays behind; ended
            // remains false and the check below fails the test.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kExitTimeoutMs)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A program ended by a signal has no exit code and keeps -1, which fails the comparison
        // with 1 below.
        if (run.ended && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        run.log = ReadText(errPath);
        // Kept beyond the test body, as TearDown goes through the logs of all runs.
        m_logs.push_back(run.log);
        EXPECT_TRUE(run.ended) << "still running after " << kExitTimeoutMs << " ms\n" << run.log;
        EXPECT_EQ(run.exitCode, 1) << run.log;
        return run;
    }

    // Looks at the entry itself: a link whose target is missing still counts as present, where a
    // plain exists() would follow it and report it gone.
    static bool Gone(const std::string& path) { return !fs::exists(fs::symlink_status(path)); }

    std::string m_binary;
    int m_runs = 0;
    std::vector<std::string> m_logs;
};

TEST_F(UninstallProcess, YesRemovesExactlyTheDataTree)
{
    const std::string program = Path("program");
    const std::string data = Path("scratch/data");
    SetFolders(&program, &data);
    const RunResult run = Start("1");
    EXPECT_NE(run.log.find(std::string(kDialogLine) + "1"), std::string::npos) << run.log;
    EXPECT_TRUE(Gone(data)) << run.log;
    EXPECT_EQ(ReadText(Path("scratch/beside.txt")), "beside");
    EXPECT_EQ(Entries(Path("scratch")), (std::set<std::string>{"beside.txt"}));
}

TEST_F(UninstallProcess, NoOrNoAnswerRemovesNothing)
{
    const std::string program = Path("program");
    const std::string data = Path("scratch/data");
    SetFolders(&program, &data);
    const std::set<std::string> before = Entries(Path("scratch"));
    // Both passes use the same tree, since neither may remove anything. The empty string leaves
    // the variable unset, and the run must still log 2, the code for No.
    for (const std::string answers : {"2", ""}) {
        const RunResult run = Start(answers);
        EXPECT_NE(run.log.find(std::string(kDialogLine) + "2"), std::string::npos) << run.log;
        EXPECT_EQ(Entries(Path("scratch")), before) << "answers: " << answers;
    }
}

TEST_F(UninstallProcess, DataFolderThatIsALinkLosesOnlyTheLink)
{
    const std::string program = Path("program");
    fs::create_directory_symlink(Path("scratch/data"), Path("data-link"));
    // With the slash at the end, the system resolves the path to the link's target, so the program
    // has to drop it to remove the link and not the folder behind it.
    const std::string data = Path("data-link") + "/";
    SetFolders(&program, &data);
    const std::set<std::string> before = Entries(Path("scratch"));
    const RunResult run = Start("1");
    EXPECT_NE(run.log.find(std::string(kDialogLine) + "1"), std::string::npos) << run.log;
    EXPECT_TRUE(Gone(Path("data-link")));
    EXPECT_EQ(Entries(Path("scratch")), before);
}

TEST_F(UninstallProcess, RootHomeAndItsParentKeepEverything)
{
    WriteText(Path("home/profile.txt"), "mine");
    const std::string program = Path("program");
    // The last entry is the parent of home. Each folder is still asked about and answered with
    // Yes, so it is the deletion that must refuse, not the question.
    std::vector<std::string> folders = {Path("home"), Path("home") + "/", m_folder};
    // "/" is tried only by the unprivileged user: a fault here must not be able
    // to reach the machine.
    if (AsRoot())
        folders.push_back("/");
    for (const std::string& data : folders) {
        SetFolders(&program, &data);
        const std::set<std::string> before = Entries(m_folder);
        const RunResult run = Start("1");
        EXPECT_NE(run.log.find(std::string(kDialogLine) + "1"), std::string::npos) << data << "\n" << run.log;
        const std::set<std::string> after = Entries(m_folder);
        // The run's own log is the one new entry.
        std::set<std::string> expected = before;
        expected.insert("run-" + std::to_string(m_runs) + ".err");
        EXPECT_EQ(after, expected) << data;
        EXPECT_EQ(ReadText(Path("home/profile.txt")), "mine");
    }
}

TEST_F(UninstallProcess, ProgramFolderAsDataFolderLosesOnlyItsListsUnasked)
{
    const std::string program = Path("program");
    const std::string data = program + "/";
    // Of these nine files only Vantle.old, Vantle.ol2, Vantle.ol3 and groups.db may go; the other
    // five have to remain.
    for (const char* name : {"Vantle.old", "Vantle.ol2", "Vantle.ol3", "groups.db", "Vantle.bad", "Vantle",
                             "UninstallVantleData", "ng.def", "notes.txt"})
        WriteText(program + "/" + name, name);
    SetFolders(&program, &data);
    // The answer is supplied although no question is expected, so a box that did appear would be
    // answered with Yes and show in the log.
    const RunResult run = Start("1");
    EXPECT_EQ(run.log.find("dialog:"), std::string::npos) << run.log;
    EXPECT_EQ(Entries(program),
              (std::set<std::string>{"Vantle.bad", "Vantle", "UninstallVantleData", "ng.def", "notes.txt"}));
    EXPECT_TRUE(fs::exists(Path("scratch/data/ng.dat")));
}

TEST_F(UninstallProcess, WithoutDataPathNothingGoes)
{
    const std::string program = Path("program");
    // Vantle.old and groups.db are among the names removed when DataPath is the program folder;
    // without DataPath they have to stay.
    for (const char* name : {"Vantle.old", "groups.db", "ng.dat", "Vantle.cfg", "Temp/part"})
        WriteText(program + "/" + name, name);
    for (const bool withPath : {false, true}) {
        // The first pass has neither value in the registry, the second has Path alone.
        SetFolders(withPath ? &program : nullptr, nullptr);
        const std::set<std::string> before = Entries(m_folder);
        const RunResult run = Start("1");
        EXPECT_EQ(run.log.find("dialog:"), std::string::npos) << run.log;
        std::set<std::string> expected = before;
        expected.insert("run-" + std::to_string(m_runs) + ".err");
        EXPECT_EQ(Entries(m_folder), expected) << "Path set: " << withPath;
    }
}

TEST_F(UninstallProcess, DeepTreeGoesWhole)
{
    // 300 levels, made through descriptors: the deepest path is longer than
    // PATH_MAX.
    ASSERT_NO_FATAL_FAILURE(folder_trees::MakeDeepTree(Path("scratch/data"), 300));
    const std::string program = Path("program");
    const std::string data = Path("scratch/data");
    SetFolders(&program, &data);
    const RunResult run = Start("1");
    // A folder can be removed only once it is empty, so a missing top folder proves that all the
    // levels below it went too.
    EXPECT_TRUE(Gone(data)) << run.log;
    EXPECT_EQ(ReadText(Path("scratch/beside.txt")), "beside");
}

}  // namespace
