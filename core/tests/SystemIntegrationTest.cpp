/*
 * Checks the desktop and system services against a registry fixture's private paths and, where
 * possible, against outside tools: xdg-mime and desktop-file-validate judge the .nzb association,
 * and stat confirms file sizes and times. Shutdown runs a harmless substitute command, and folder
 * browsing talks to a fake set of window services. Both substitutes are installed through setters
 * and are taken back at the end of their tests, so that they do not reach later ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RegistryFixture.h"
#include "core/Dates.h"
#include "core/SystemIntegration.h"
#include "core/WindowServices.h"
#include "core/tests/OutsideTools.h"

namespace {

using SystemIntegrationTest = RegistryFixture;

// Output of a command line run by the test (the reference tools), and its exit code.
std::string RunCommand(const std::string& command, int* code = nullptr)
{
    // Error output is merged into the result, so a complaint of the tool appears in the compared
    // text. If the pipe cannot be opened, the result is empty and code keeps the caller's value.
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose waits for the command and returns a wait status, not the exit code itself. A command
    // ended by a signal has no exit code and is reported as -1.
    int status = pclose(pipe);
    if (code)
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

bool WaitForFile(const std::string& path, int milliseconds)
{
    // Looks every 20 ms and returns as soon as the file exists; 5000 ms allow up to 250 waits. The
    // check after the loop covers a file that appears during the last one.
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(path);
}

TEST_F(SystemIntegrationTest, NzbAssociationNeedsTheProgram)
{
    // The folder exists but holds no VantleNzb program, so registration must return 0 and write no
    // desktop entry.
    std::filesystem::create_directories(Path("program"));
    EXPECT_EQ(RegisterNzbAssociation(Path("program").c_str()), 0);
    EXPECT_EQ(RegisterNzbAssociation(""), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("home/.local/share/applications/VantleNzb.desktop")));
}

// The desktop entry is checked by the desktop's own tools: the validator
// accepts it and xdg-mime names it as the handler of .nzb files.
TEST_F(SystemIntegrationTest, NzbAssociationMakesAValidDesktopEntryTheHandler)
{
    REQUIRE_TOOL("xdg-mime");
    REQUIRE_TOOL("desktop-file-validate");
    // A program folder with characters the Exec key must quote.
    std::string folder = Path("my programs/$HOME `x` \"q\" 100%");
    WriteText(folder + "/VantleNzb", "#!/bin/sh\n");
    ASSERT_EQ(RegisterNzbAssociation(folder.c_str()), 1);

    std::string entry = Path("home/.local/share/applications/VantleNzb.desktop");
    std::string text = ReadText(entry);
    EXPECT_NE(text.find("MimeType=application/x-nzb;\n"), std::string::npos) << text;
    // Two layers of escaping are expected. Quoting in Exec puts a backslash before $, ` and ", and
    // the desktop file's own string rules double that backslash, so "$HOME" appears in the file as
    // "\\$HOME". A literal percent sign is doubled because a single one starts a field code such
    // as the %f at the end.
    EXPECT_NE(text.find("Exec=\"" + Path("my programs/\\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" 100%%/VantleNzb\" %f\n")),
              std::string::npos)
        << text;
    int code = -1;
    std::string complaints = RunCommand("desktop-file-validate '" + entry + "'", &code);
    EXPECT_EQ(code, 0) << complaints;
    // The exit code alone is not enough, as the validator can print warnings and still return 0.
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(RunCommand("xdg-mime query default application/x-nzb"), "VantleNzb.desktop\n");
}

TEST_F(SystemIntegrationTest, NzbAssociationKeepsAHandlerChosenBefore)
{
    REQUIRE_TOOL("xdg-mime");
    WriteText(Path("home/.local/share/applications/Other.desktop"),
              "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\nMimeType=application/x-nzb;\n");
    WriteText(Path("home/.config/mimeapps.list"), "[Default Applications]\napplication/x-nzb=Other.desktop\n");
    WriteText(Path("program/VantleNzb"), "#!/bin/sh\n");
    // Registration still succeeds and writes its entry, but the default set in mimeapps.list has
    // to stay in force.
    EXPECT_EQ(RegisterNzbAssociation(Path("program").c_str()), 1);
    EXPECT_TRUE(std::filesystem::exists(Path("home/.local/share/applications/VantleNzb.desktop")));
    EXPECT_EQ(RunCommand("xdg-mime query default application/x-nzb"), "Other.desktop\n");
}

TEST_F(SystemIntegrationTest, ShutdownRunsTheCommandAfterTheDelay)
{
    std::string marker = Path("powered-off");
    // Creating a marker file stands in for switching the machine off. The call returns before the
    // one-second delay is over, so the marker must be absent at first and turn up later.
    SetShutdownCommand({"touch", marker});
    char error[128] = "untouched";
    ASSERT_EQ(ShutdownWindows(1, error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "did not wait";
    EXPECT_TRUE(WaitForFile(marker, 5000));

    // A command that does not exist is reported with the system's error code.
    SetShutdownCommand({"/nonexistent/poweroff"});
    EXPECT_EQ(ShutdownWindows(0, error, sizeof error), 0);
    EXPECT_STREQ(error, "Unable to initiate shutdown.  Error = 2");
    SetShutdownCommand({"no-such-poweroff-program"});
    // With a size of 20 the message is cut to 19 characters plus the terminator, which ends it
    // right after "initiate ".
    EXPECT_EQ(ShutdownWindows(0, error, 20), 0);
    EXPECT_STREQ(error, "Unable to initiate ");
    SetShutdownCommand({});
}

// Size and times agree with coreutils' stat, sizes past 4 GiB included.
TEST_F(SystemIntegrationTest, FileInfoMatchesStat)
{
    std::string path = Path("big file.bin");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file by ftruncate normally makes it sparse: it reports 5368709127 bytes, more
    // than 32 bits can hold, without that much data being written.
    ASSERT_EQ(ftruncate(fd, (int64_t{5} << 30) + 7), 0);
    close(fd);
    // The first entry is the access time, the second the modification time. 1231164191 is
    // 2009-01-05 14:03:11 UTC; the extra half second must not show up in the result, which is
    // compared in whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1231164191, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    double created = -1, written = -1, accessed = -1;
    int64_t size = -1;
    ASSERT_EQ(GetFileInfo(path.c_str(), &created, &size, &written, &accessed), 1);
    auto statField = [&](const char* format) {
        return std::stoll(RunCommand("stat -c " + std::string(format) + " '" + path + "'"));
    };
    EXPECT_EQ(size, statField("%s"));
    EXPECT_EQ(size, (int64_t{5} << 30) + 7);
    EXPECT_DOUBLE_EQ(written, UnixEpochSeconds + static_cast<double>(statField("%Y")));
    EXPECT_DOUBLE_EQ(written, DateTimeToSeconds(2009, 1, 5, 14, 3, 11));
    EXPECT_DOUBLE_EQ(accessed, UnixEpochSeconds + 1000000000.0);
    // stat prints 0 when the file system does not know the creation time, and GetFileInfo is then
    // expected to return 0 too, not the epoch offset.
    long long birth = statField("%W");
    EXPECT_DOUBLE_EQ(created, birth > 0 ? UnixEpochSeconds + static_cast<double>(birth) : 0.0);

    // Outputs not asked for are skipped.
    EXPECT_EQ(GetFileInfo(path.c_str(), nullptr, &size, nullptr, nullptr), 1);
}

TEST_F(SystemIntegrationTest, FileInfoFailsWithEveryOutputZero)
{
    std::filesystem::create_directories(Path("folder"));
    for (const std::string& path : {Path("missing"), Path("folder"), std::string()}) {
        SCOPED_TRACE(path);
        // Starting from 5 shows that a failed call clears its outputs. A folder counts as a
        // failure just like a missing file or an empty path.
        double created = 5, written = 5, accessed = 5;
        int64_t size = 5;
        EXPECT_EQ(GetFileInfo(path.c_str(), &created, &size, &written, &accessed), 0);
        EXPECT_EQ(created, 0);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(accessed, 0);
    }
    EXPECT_EQ(GetFileInfo(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(SystemIntegrationTest, WindowsOnlyServicesDoNothing)
{
    char text[64] = "untouched";
    EXPECT_EQ(DetectFirewall(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "untouched");
    // Unlike the other two checked services, this one reports success although there is nothing to
    // enable, and it clears the text.
    EXPECT_EQ(EnablePrivilege("SeShutdownPrivilege", text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(RegisterComServer("par2repair.so", 1), 0);
    FixUninstallString();
    ClearMediaPlayerRecentLists();
}

// A folder browser that answers with a fixed folder, or cancels.
class FakeFolderBrowser : public WindowServices
{
public:
    std::string answer;
    std::string seenTitle;
    std::string seenStart;
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons) override
    {
        return MessageBoxResult::Ok;
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    // folder works both ways: it brings the start folder in, which is recorded before anything
    // else, and takes the answer out. An empty answer plays the cancelled dialog, and one that
    // does not fit with its terminator is refused.
    bool SelectDirectory(const char* title, char* folder, size_t size) override
    {
        seenTitle = title;
        seenStart = folder;
        if (answer.empty() || answer.size() >= size)
            return false;
        std::strcpy(folder, answer.c_str());
        return true;
    }
    bool ChooseSaveFileName(const char*, const char*, const char*, const char*, char*, size_t) override
    {
        return false;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int) override {}
    void ShowError(const char*, const char*) override {}
};

TEST_F(SystemIntegrationTest, BrowseForFolderAddsTheTrailingSlash)
{
    char path[32] = "untouched";
    EXPECT_EQ(BrowseForFolder("Choose", path, sizeof path, "/start"), 0) << "no window services: cancel";
    EXPECT_STREQ(path, "untouched");

    FakeFolderBrowser browser;
    InstallWindowServices(&browser);
    // The answer "/home/user/news" has 15 characters and needs 17 bytes with the added '/' and the
    // terminator, so a size of 16 must fail and leave path as it was.
    const struct
    {
        const char* answer;
        int size;
        int result;
        const char* path;
    } cases[] = {
        {"/home/user/news", 32, 1, "/home/user/news/"},
        {"/home/user/news/", 32, 1, "/home/user/news/"},
        {"", 32, 0, "untouched"},                 // cancelled
        {"/home/user/news", 16, 0, "untouched"},  // no room for the '/': refused, never cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::strcpy(path, "untouched");
        browser.answer = c.answer;
        // Passes the row's size, not the real size of path, to simulate a smaller buffer.
        EXPECT_EQ(BrowseForFolder("Choose", path, c.size, "/start"), c.result);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(browser.seenTitle, "Choose");
        EXPECT_EQ(browser.seenStart, "/start");
    }
    // browser is a local object, so it has to be uninstalled before it goes out of scope.
    InstallWindowServices(nullptr);
}

}  // namespace
