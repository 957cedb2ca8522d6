// The built VantleNzb as the desktop starts it: a fresh home and XDG folders,
// drawing offscreen, every box and the window itself logged to stderr and
// answered from VANTLE_BOX_ANSWERS (or by default: the window's Cancel), and
// its exit code as a script sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/SystemIntegration.h"
#include "core/Tio.h"
#include "core/tests/ChildProcess.h"
#include "core/tests/TempFolderFixture.h"
#include "nzbtool/NzbExitCode.h"
#include "platform/LocalChannel.h"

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
    // withDisplay false: no Qt platform is named, as on a text console.
    int Run(const std::vector<std::string>& words, const std::string& answers, const std::string& folder = "",
            bool withDisplay = true)
    {
        std::map<std::string, std::string> variables = child_process::Environment();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        if (!withDisplay) {
            variables.erase("QT_QPA_PLATFORM");
            variables.erase("DISPLAY");
            variables.erase("WAYLAND_DISPLAY");
        }
        variables["XDG_RUNTIME_DIR"] = Path("run");
        variables["XDG_CACHE_HOME"] = Path("home/.cache");
        variables["VANTLE_BOX_LOG"] = "1";
        variables["TZ"] = "UTC";
        variables.erase("VANTLE_BOX_ANSWERS");
        if (!answers.empty())
            variables["VANTLE_BOX_ANSWERS"] = answers;
        std::string asan = variables.count("ASAN_OPTIONS") ? variables["ASAN_OPTIONS"] + ":" : "";
        variables["ASAN_OPTIONS"] = asan + "detect_leaks=0";
        std::vector<std::string> argv{m_binary};
        argv.insert(argv.end(), words.begin(), words.end());
        m_errPath = m_logs + "/VantleNzb.err";
        m_outPath = m_logs + "/VantleNzb.out";
        m_pid = child_process::Spawn(argv, variables, m_errPath, folder, m_outPath);
        if (m_pid < 0)
            return -1;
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
    std::string Output() const { return ReadText(m_outPath); }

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
    std::string m_outPath;
    pid_t m_pid = -1;
};

const char* kRarNzb = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                      "<file poster=\"p@example.com\" date=\"1100000000\" subject=\"beach.part01.rar (1/1)\">\n"
                      "<groups><group>alt.binaries.test</group></groups>\n"
                      "<segments><segment bytes=\"1000\" number=\"1\">a@example.com</segment></segments>\n"
                      "</file>\n</nzb>\n";

// One request as Vantle's listener takes it, answered with status and text
// (a status below 0: closed without an answer). Serves one connection on the
// channel's socket (bounded waits), then ends.
class ScriptedListener
{
public:
    ScriptedListener(const std::string& socketPath, int status, const std::string& text)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        unlink(socketPath.c_str());
        m_ready =
            m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 5) == 0;
        if (m_ready)
            m_thread = std::thread([this, status, text] { Serve(status, text); });
    }
    ~ScriptedListener()
    {
        Join();
        if (m_fd >= 0)
            close(m_fd);
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Ready() const { return m_ready; }
    // After the program ended: what it sent.
    bool served = false;
    int options = -1;
    std::string path;

private:
    static bool ReadAll(int fd, unsigned char* bytes, size_t count)
    {
        size_t have = 0;
        while (have < count) {
            pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, 30000) != 1)
                return false;
            ssize_t n = read(fd, bytes + have, count - have);
            if (n <= 0)
                return false;
            have += static_cast<size_t>(n);
        }
        return true;
    }
    static void PutWord(unsigned char* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    void Serve(int status, const std::string& text)
    {
        pollfd wait = {m_fd, POLLIN, 0};
        if (poll(&wait, 1, 60000) != 1)
            return;
        int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        unsigned char header[8];
        if (ReadAll(peer, header, 8)) {
            uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
            std::vector<unsigned char> body(length + 1);
            if (length <= 5000 && ReadAll(peer, body.data(), length)) {
                int32_t bits = -1;
                char name[5001] = {};
                TioTableEntry table[] = {
                    {12, kTioTableInt, &bits, 0}, {11, kTioTableText, name, sizeof name}, {0, 0, nullptr, 0}};
                TioReadTable(body.data(), table, static_cast<int>(length));
                options = bits;
                path = name;
                if (status < 0) {
                    served = true;
                    close(peer);
                    return;
                }
                std::vector<unsigned char> reply(text.size() + 100);
                unsigned char* at = reply.data() + 8;
                at = TioPutInt(at, 10, status);
                at = TioPutInt(at, 11, 1);
                at = TioPutInt(at, 12, 1);
                at = TioPutDouble(at, 13, 1000.0);
                at = TioPutString(at, 14, text.c_str());
                at = TioPutEnd(at);
                PutWord(reply.data(), 0x0131CC13);
                PutWord(reply.data() + 4, static_cast<uint32_t>(at - reply.data() - 8));
                served = write(peer, reply.data(), static_cast<size_t>(at - reply.data())) == at - reply.data();
            }
        }
        close(peer);
    }

    int m_fd = -1;
    bool m_ready = false;
    std::thread m_thread;
};

}  // namespace

// The program against a listener that answers as Vantle does: the relative
// name goes out made absolute with the options of the button, a queued answer
// is shown and ends the program with 0, a failed one is an error, the window
// stays and the program ends with the refusal's code.
TEST_F(VantleNzbProcess, TheAnswerOfVantleIsShownAndAFailureKeepsTheWindow)
{
    SetVariable("XDG_RUNTIME_DIR", Path("run").c_str());
    LocalChannelPaths channel;
    std::string why;
    ASSERT_TRUE(GetLocalChannelPaths(channel, why)) << why;
    std::ofstream(Path("a.nzb")) << kRarNzb;
    const std::string begun = "Vantle has begun downloading 1 files with 1 parts and a total size of 1.00 KB.\r\n"
                              "The downloaded files will be in the Newsgroup Search message group.";
    struct Case
    {
        const char* name;
        std::string answers;
        int status;
        std::string text;
        int options;
        std::vector<std::string> lines;  // in this order in the log
        bool windowAsksAgain;
        int exitCode;
    };
    const Case cases[] = {
        {"queued",
         "1001",
         1,
         begun,
         3,
         {"dialog: CVantleNzbDlg -> 1001",
          "box: Files were queued for download by Vantle | Vantle has begun downloading 1 files with 1 parts and a "
          "total size of 1.00 KB.\\nThe downloaded files will be in the Newsgroup Search message group. -> OK"},
         false,
         kNzbExitQueued},
        {"tagged",
         "1012",
         1,
         begun,
         7,
         {"dialog: CVantleNzbDlg -> 1012", "box: Files were queued"},
         false,
         kNzbExitQueued},
        {"refused",
         "1001",
         2,
         "This is not a .nzb file",
         3,
         {"dialog: CVantleNzbDlg -> 1001",
          "box: Error queueing files for download by Vantle | This is not a .nzb file -> OK",
          "dialog: CVantleNzbDlg -> 2"},
         true,
         kNzbExitRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedListener listener(channel.socketPath, c.status, c.text);
        ASSERT_TRUE(listener.Ready());
        EXPECT_EQ(Run({"a.nzb"}, c.answers, Path("")), c.exitCode) << Log();
        const std::string log = Log();
        size_t from = 0;
        for (const std::string& line : c.lines) {
            size_t at = log.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
            if (at != std::string::npos)
                from = at + line.size();
        }
        EXPECT_EQ(log.find("dialog: CVantleNzbDlg -> 2") != std::string::npos, c.windowAsksAgain) << log;
        listener.Join();
        EXPECT_TRUE(listener.served);
        EXPECT_EQ(listener.path, Path("a.nzb"));
        EXPECT_EQ(listener.options, c.options);
    }
}

// Started bare in a fresh home and closed: the options are the only thing
// written, in the registry file (with its lock beside it). Nothing was handed
// over, so the exit code is not the one of success.
TEST_F(VantleNzbProcess, AFreshHomeGetsNothingButTheRegistryFile)
{
    EXPECT_EQ(Run({}, ""), kNzbExitCancelled) << Log();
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
    EXPECT_EQ(Run({Path("a.nzb")}, ""), kNzbExitCancelled) << Log();
    EXPECT_EQ(Log().find("Freeing null memory block"), std::string::npos) << Log();
    EXPECT_NE(Log().find("dialog: CVantleNzbDlg -> 2"), std::string::npos) << Log();
}

// "Queue for download" with no Vantle to take it: the error box, the window
// asks again (here: Cancel by default), and the exit code says Vantle is not
// running.
TEST_F(VantleNzbProcess, WithoutVantleTheRequestSaysSoAndTheWindowStays)
{
    std::ofstream(Path("a.nzb")) << kRarNzb;
    EXPECT_EQ(Run({Path("a.nzb")}, "1001"), kNzbExitNotRunning) << Log();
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

// What a file manager or a script learns from the exit code, one case per
// outcome: the box the user sees and the code the program ends with. The
// listener stands in for Vantle where one is needed. The answers go to the
// boxes and the window in turn; "Cancel" is the window's once they are used up.
TEST_F(VantleNzbProcess, TheExitCodeSaysWhatBecameOfTheFile)
{
    SetVariable("XDG_RUNTIME_DIR", Path("run").c_str());
    LocalChannelPaths channel;
    std::string why;
    ASSERT_TRUE(GetLocalChannelPaths(channel, why)) << why;
    std::ofstream(Path("a.nzb")) << kRarNzb;
    std::ofstream(Path("notes.txt")) << kRarNzb;
    std::ofstream(Path("text.nzb")) << "just some text\n";
    const int kNoListener = -2;
    const int kSilent = -1;
    struct Case
    {
        const char* name;
        std::string file;
        std::string answers;
        int status;  // the listener's reply status, kSilent, or kNoListener
        std::string box;
        int exitCode;
    };
    const Case cases[] = {
        {"Vantle not running", "a.nzb", "1001", kNoListener,
         "box: Error queueing files for download by Vantle | Unable to connect to Vantle.  Is Vantle running? -> OK",
         kNzbExitNotRunning},
        {"missing file", "gone.nzb", "", kNoListener,
         "box: Cannot open .nzb file | Unable to open " + Path("gone.nzb") + " -> OK", kNzbExitNotNzb},
        // Nothing is sent: with no listener a request would end "not running".
        {"missing file queued anyway", "gone.nzb", "OK,1001", kNoListener,
         "box: No file | The specified file does not exist -> OK", kNzbExitNotNzb},
        {"not an .nzb by its name", "notes.txt", "", kNoListener, "box: Bad file type | This is not a .nzb file -> OK",
         kNzbExitNotNzb},
        {"not an .nzb inside", "text.nzb", "", kNoListener,
         "box: Error parsing .nzb file | This is not a valid .nzb file -> OK", kNzbExitNotNzb},
        {"refused", "a.nzb", "1001", 2,
         "box: Error queueing files for download by Vantle | The syntax of this .nzb file is not correct -> OK",
         kNzbExitRefused},
        {"no answer", "a.nzb", "1001", kSilent,
         "box: Error queueing files for download by Vantle | We did not receive a confirmation from Vantle -> OK",
         kNzbExitNoAnswer},
        {"closed without a try", "a.nzb", "", kNoListener, "dialog: CVantleNzbDlg -> 2", kNzbExitCancelled},
        {"queued", "a.nzb", "1001", 1, "box: Files were queued for download by Vantle | Queued. -> OK", kNzbExitQueued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(channel.socketPath.c_str());
        std::optional<ScriptedListener> listener;
        if (c.status != kNoListener) {
            const std::string text = c.status == 1 ? "Queued." : "The syntax of this .nzb file is not correct";
            listener.emplace(channel.socketPath, c.status, text);
            ASSERT_TRUE(listener->Ready());
        }
        EXPECT_EQ(Run({Path(c.file)}, c.answers), c.exitCode) << Log();
        EXPECT_NE(Log().find(c.box), std::string::npos) << c.box << "\n" << Log();
        if (listener) {
            listener->Join();
            EXPECT_TRUE(listener->served);
            EXPECT_EQ(listener->path, Path("a.nzb"));
        }
    }
}

// --help on a text console: the usage and the exit codes on stdout, exit 0,
// no window and nothing written.
TEST_F(VantleNzbProcess, HelpPrintsTheUsageAndTheExitCodesWithoutAWindow)
{
    EXPECT_EQ(Run({"--help"}, "", "", false), 0) << Log();
    EXPECT_EQ(Output(), NzbUsageText());
    EXPECT_NE(Output().find("Exit codes:"), std::string::npos);
    EXPECT_EQ(Log().find("dialog:"), std::string::npos) << Log();
    EXPECT_TRUE(FilesMade().empty());
}

// Vantle offers the .nzb association with the VantleNzb beside it: the
// program is built there.
TEST_F(VantleNzbProcess, TheNzbAssociationNamesTheBuiltProgram)
{
    RegisterNzbAssociation(VANTLE_BINARY_DIR);
    const std::string entry = ReadText(Path("home/.local/share/applications/") + kNzbDesktopEntryName);
    EXPECT_NE(entry.find("Exec=\"" + m_binary + "\" %f\n"), std::string::npos) << entry;
}
