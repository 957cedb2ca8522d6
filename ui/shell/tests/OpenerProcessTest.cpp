// The running program hands files to the desktop through the opener it
// installs at start-up: the frame's "News.txt" command reaches a recording
// "xdg-open" first on the PATH, as one whole word with the file's folder as
// working folder. Without the installed opener nothing would be started.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class OpenerProcess : public VantleProcess
{};

TEST_F(OpenerProcess, TheFramesNewsCommandReachesTheDesktopOpener)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());

    const std::string record = Path("xdg-open.record");
    std::filesystem::create_directories(Path("bin"));
    std::ofstream(Path("bin/xdg-open")) << "#!/bin/sh\n{ printf 'folder=%s\\n' \"$(pwd -P)\"; "
                                           "for word in \"$@\"; do printf 'word=%s\\n' \"$word\"; done; } > '"
                                        << record << ".part'\nmv '" << record << ".part' '" << record << "'\n";
    ASSERT_EQ(::chmod(Path("bin/xdg-open").c_str(), 0755), 0);

    const std::string script = Path("news.script");
    std::ofstream(script) << "wait-ready 30000\ncommand " << kIdNewsTxtOpen << "\nwait-file " << record
                          << " 10000\nclose\n";
    const char* path = std::getenv("PATH");
    Child& run = Start("news", "",
                       {{"VANTLE_UI_SCRIPT", script}, {"PATH", Path("bin") + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(WaitForExit(run, 60000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;

    // The program folder is the executable's; its News.txt lies in "resources" when that copy exists.
    const std::string folder = std::filesystem::canonical(VANTLE_BINARY_DIR).string();
    const std::string news =
        std::filesystem::exists(folder + "/resources/News.txt") ? folder + "/resources/News.txt" : folder + "/News.txt";
    const std::string newsFolder = news.substr(0, news.rfind('/'));
    EXPECT_EQ(ReadText(record), "folder=" + newsFolder + "\nword=" + news + "\n");
    EXPECT_EQ(log.find("Unable to open"), std::string::npos) << log;
}

}  // namespace
