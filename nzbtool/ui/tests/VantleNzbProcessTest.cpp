// The built VantleNzb as the desktop starts it: a fresh home and XDG folders,
// drawing offscreen, every box and the window itself logged to stderr and
// answered from VANTLE_BOX_ANSWERS (or by default: the window's Cancel).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/SystemIntegration.h"
#include "core/tests/TempFolderFixture.h"

extern char** environ;

namespace {

class VantleNzbProcess : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("run"));
        chmod(Path("run").c_str(), 0700);
        m_logs = Path("logs");
        std::filesystem::create_directories(m_logs);
        m_binary = std::string(VANTLE_BINARY_DIR) + "/VantleNzb";
        ASSERT_EQ(access(m_binary.c_str(), X_OK), 0) << m_binary << " is not built";
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        TempFolderFixture::TearDown();
    }

    // Runs the program to its end (at most 60 s); its exit status, or -1.
    int Run(const std::vector<std::string>& words, const std::string& answers)
    {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (equals)
                variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
        }
        variables["QT_QPA_PLATFORM"] = "offscreen";
        variables["XDG_RUNTIME_DIR"] = Path("run");
        variables["XDG_CACHE_HOME"] = Path("home/.cache");
        variables["VANTLE_BOX_LOG"] = "1";
        variables["TZ"] = "UTC";
        variables.erase("VANTLE_BOX_ANSWERS");
        if (!answers.empty())
            variables["VANTLE_BOX_ANSWERS"] = answers;
        std::string asan = variables.count("ASAN_OPTIONS") ? variables["ASAN_OPTIONS"] + ":" : "";
        variables["ASAN_OPTIONS"] = asan + "detect_leaks=0";
        std::vector<std::string> texts;
        for (const auto& [key, value] : variables)
            texts.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : texts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> argTexts{m_binary};
        argTexts.insert(argTexts.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& text : argTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        m_errPath = m_logs + "/VantleNzb.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int error = posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << std::strerror(error);
        if (error != 0) {
            m_pid = -1;
            return -1;
        }
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
                ADD_FAILURE() << "VantleNzb did not end";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        const std::string log = ReadText(m_errPath);
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const { return ReadText(m_errPath); }

    // Every file (not folder) under the test folder but the logs, relative.
    std::vector<std::string> FilesMade() const
    {
        std::vector<std::string> files;
        const std::string top = Path("");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
            if (!entry.is_directory() && entry.path().string().rfind(m_logs, 0) != 0)
                files.push_back(entry.path().string().substr(top.size()));
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string m_binary;
    std::string m_logs;  // the program's stderr, not counted among its files
    std::string m_errPath;
    pid_t m_pid = -1;
};

const char* kRarNzb = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                      "<file poster=\"p@example.com\" date=\"1100000000\" subject=\"beach.part01.rar (1/1)\">\n"
                      "<groups><group>alt.binaries.test</group></groups>\n"
                      "<segments><segment bytes=\"1000\" number=\"1\">a@example.com</segment></segments>\n"
                      "</file>\n</nzb>\n";

}  // namespace

// Started bare in a fresh home and closed: the options are the only thing
// written, in the registry file (with its lock beside it).
TEST_F(VantleNzbProcess, AFreshHomeGetsNothingButTheRegistryFile)
{
    EXPECT_EQ(Run({}, ""), 0) << Log();
    EXPECT_NE(Log().find("dialog: CVantleNzbDlg -> 2"), std::string::npos) << Log();
    EXPECT_EQ(FilesMade(), (std::vector<std::string>{"home/.config/Tolvane/Vantle/registry",
                                                     "home/.config/Tolvane/Vantle/registry.lock"}));
    uint32_t flags = 0;
    EXPECT_EQ(GetRegDword("NzbFlags", &flags), 1);
    EXPECT_EQ(flags, 3u);
}

// The memory switch of Vantle's registry does not reach this program: tracking
// is settled off before anything allocates, so no static object's clearing
// is reported as a free of null and nothing carries a tracking header.
TEST_F(VantleNzbProcess, TrackMemoryIsNotTakenUp)
{
    ASSERT_EQ(WriteRegDword("TrackMemory", 1), 1);
    std::ofstream(Path("a.nzb")) << kRarNzb;
    EXPECT_EQ(Run({Path("a.nzb")}, ""), 0) << Log();
    EXPECT_EQ(Log().find("Freeing null memory block"), std::string::npos) << Log();
    EXPECT_NE(Log().find("dialog: CVantleNzbDlg -> 2"), std::string::npos) << Log();
}

// "Queue for download" with no Vantle to take it: the error box, and the
// window asks again (here: Cancel by default).
TEST_F(VantleNzbProcess, WithoutVantleTheRequestSaysSoAndTheWindowStays)
{
    std::ofstream(Path("a.nzb")) << kRarNzb;
    EXPECT_EQ(Run({Path("a.nzb")}, "1001"), 0) << Log();
    const std::string log = Log();
    const size_t queued = log.find("dialog: CVantleNzbDlg -> 1001");
    const size_t error = log.find("box: Error queueing files for download by Vantle | Unable to connect to Vantle.  "
                                  "Is Vantle running? -> OK");
    const size_t cancelled = log.find("dialog: CVantleNzbDlg -> 2");
    ASSERT_NE(queued, std::string::npos) << log;
    ASSERT_NE(error, std::string::npos) << log;
    ASSERT_NE(cancelled, std::string::npos) << log;
    EXPECT_LT(queued, error);
    EXPECT_LT(error, cancelled);
    EXPECT_EQ(log.find("box: Error parsing"), std::string::npos) << log;
}

// Vantle offers the .nzb association with the VantleNzb beside it: the
// program is built there.
TEST_F(VantleNzbProcess, TheNzbAssociationNamesTheBuiltProgram)
{
    RegisterNzbAssociation(VANTLE_BINARY_DIR);
    const std::string entry = ReadText(Path("home/.local/share/applications/") + kNzbDesktopEntryName);
    EXPECT_NE(entry.find("Exec=\"" + m_binary + "\" %f\n"), std::string::npos) << entry;
}
