/*
 * Checks the functions through which the core asks the user something, shows an error, opens help
 * or pumps messages. With no services installed they must answer by themselves and send message
 * boxes and errors to the event log. With FakeWindows installed they must forward each call, fill
 * in defaults for absent arguments and leave the log alone. The installed services are a shared
 * pointer, so the fixture resets it around each test. Pumping also depends on the calling thread,
 * which a child process checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/tests/EventLogFixture.h"

namespace {

// Records every call and answers as told.
class FakeWindows final : public WindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) override
    {
        // Entries read as kind, title, a bar and the text, so the caption comes before the text
        // although the parameters have them the other way round.
        calls.push_back(std::string("box ") + caption + "|" + text);
        lastIcon = icon;
        lastButtons = buttons;
        return boxAnswer;
    }
    bool AskQuestion(const char* text, const char* caption) override
    {
        calls.push_back(std::string("question ") + caption + "|" + text);
        return answerYes;
    }
    bool SelectDirectory(const char* title, char* folder, size_t size) override
    {
        // The folder carries the start value in and the choice out, so it is recorded before it is
        // overwritten.
        calls.push_back(std::string("folder ") + title + "|" + folder);
        std::snprintf(folder, size, "%s", "/chosen/folder");
        return true;
    }
    bool ChooseSaveFileName(const char* title, const char* filter, const char* initialName, const char* initialFolder,
                            char* out, size_t size) override
    {
        // Building a std::string needs real pointers. The caller's null filter and name must
        // therefore have been replaced before the call arrives here.
        calls.push_back(std::string("save ") + title + "|" + filter + "|" + initialName + "|" + initialFolder);
        std::snprintf(out, size, "%s", "/chosen/file.txt");
        return true;
    }
    void ChooseDataFolder(char* folder, size_t size) override
    {
        calls.push_back(std::string("data ") + folder);
        // Hands back an empty folder, so a test can tell this answer from the unattended one,
        // which keeps the folder.
        std::snprintf(folder, size, "%s", "");
    }
    void PumpWaitingMessages() override { calls.push_back("pump"); }
    void OpenHelpTopic(int topic) override { calls.push_back("help " + std::to_string(topic)); }
    void ShowError(const char* title, const char* text) override
    {
        calls.push_back(std::string("error ") + title + "|" + text);
    }

    std::vector<std::string> calls;
    // Retry differs from Cancel, the unattended answer to the same buttons, so a test sees who
    // answered.
    MessageBoxResult boxAnswer = MessageBoxResult::Retry;
    // These start unlike the icon and buttons the test passes, so a value that was not forwarded
    // shows.
    MessageBoxIcon lastIcon = MessageBoxIcon::None;
    MessageBoxButtons lastButtons = MessageBoxButtons::Ok;
    bool answerYes = true;
};

// Puts each test between two resets of the installed services, on top of the event log from the
// base fixture.
class WindowServicesTest : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // Null selects the unattended behaviour, where each test starts.
        InstallWindowServices(nullptr);
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        // A test may end with its local FakeWindows still installed. That object is gone by now,
        // so the pointer is reset before the base fixture takes down the log.
        InstallWindowServices(nullptr);
        EventLogFixture::TearDown();
    }
};

// With nobody to answer, questions are declined and choosers report failure. The caller's buffers
// must keep what they held, since callers may go on using them.
TEST_F(WindowServicesTest, UnattendedAnswersWithoutAWindow)
{
    EXPECT_FALSE(
        AskQuestion("Error: the folder does not exist, /x\nDo you want to create it?", "Folder does not exist"));

    char folder[64] = "/start";
    EXPECT_FALSE(SelectDirectory(nullptr, folder, sizeof(folder)));
    EXPECT_STREQ(folder, "/start");
    char out[64] = "";
    EXPECT_FALSE(ChooseSaveFileName("Save report", nullptr, "report.txt", "", out, sizeof(out)));
    EXPECT_STREQ(out, "");

    char dataFolder[400] = "/home/user/VantleData";
    ChooseDataFolder(dataFolder, sizeof(dataFolder));
    EXPECT_STREQ(dataFolder, "/home/user/VantleData");

    OpenHelpTopic(112);
    PumpWaitingMessages();
    // Questions, dialogs, help and pumping leave no trace in the log.
    EXPECT_EQ(m_log->GetTotalCount(), 0u);

    struct Case
    {
        MessageBoxButtons buttons;
        MessageBoxResult answer;
    };
    // The answer is the one that does not go ahead, where there is a choice. With Yes, No and
    // Cancel that is No rather than Cancel.
    const Case cases[] = {
        {MessageBoxButtons::Ok, MessageBoxResult::Ok},
        {MessageBoxButtons::OkCancel, MessageBoxResult::Cancel},
        {MessageBoxButtons::YesNo, MessageBoxResult::No},
        {MessageBoxButtons::YesNoCancel, MessageBoxResult::No},
        {MessageBoxButtons::RetryCancel, MessageBoxResult::Cancel},
    };
    // This loop runs after the check for an empty log, because message boxes can write to it.
    for (const Case& c : cases)
        EXPECT_EQ(ShowMessageBox("text", "caption", MessageBoxIcon::Warning, c.buttons), c.answer)
            << static_cast<int>(c.buttons);
}

// Each call becomes one log entry, made of the caption and the text. The icon decides between an
// error and a note.
TEST_F(WindowServicesTest, UnattendedErrorsGoToTheEventLog)
{
    ShowError("Event log open failure", "Unable to create event log file:\n/x/Event.log");
    ShowMessageBox("Report is in /d/Locks.txt", "Finished", MessageBoxIcon::Information, MessageBoxButtons::Ok);
    ShowMessageBox("Unable to find file", "Error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    // Outside text in the format position of the box stays text.
    ErrorMessageBox("Cannot open %s", "a%n%s.txt");
    ErrorMessageBox("%s", std::string(400, 'e').c_str());

    char text[kEventRingTextSize];
    bool error = false;
    // Events count back from the newest. After five calls, 4 is the first one and 0 the last.
    m_log->GetEvent(4, text, sizeof(text), &error);
    // The line break in the text has become a space, so the entry stays on one line.
    EXPECT_STREQ(text, "14:03:11  Error:  Event log open failure: Unable to create event log file: /x/Event.log");
    EXPECT_TRUE(error);
    m_log->GetEvent(3, text, sizeof(text), &error);
    EXPECT_STREQ(text, "14:03:11  Note:  Finished: Report is in /d/Locks.txt");
    EXPECT_FALSE(error);
    m_log->GetEvent(2, text, sizeof(text), &error);
    // The first "Error:" is the kind of entry, the second is the caption of the box.
    EXPECT_STREQ(text, "14:03:11  Error:  Error: Unable to find file");
    EXPECT_TRUE(error);
    m_log->GetEvent(1, text, sizeof(text), &error);
    // The percent signs came in as an argument and must not be expanded by a later formatting
    // step.
    EXPECT_STREQ(text, "14:03:11  Error:  Error: Cannot open a%n%s.txt");

    // The error box text holds at most 255 characters.
    const std::string path = Path("Event.log");
    SetEventFileSwitch(true);
    ASSERT_TRUE(OpenEventFile(path.c_str()));
    ErrorMessageBox("%s", std::string(400, 'e').c_str());
    // Closed before reading, so that the file is complete.
    CloseEventFile();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u);
    // Of the 400 characters 255 are left, a 256-byte text with its terminator. The caption in
    // front does not count towards the limit.
    EXPECT_EQ(lines[1], "14:03:11  Error:  Error: " + std::string(255, 'e'));

    // Nothing breaks without an event log either.
    g_EventLog.store(nullptr);
    // Passes by returning at all. It comes last because the log is detached from here on.
    ShowError("Error", "no log");
}

// Makes the calls in a fixed order and then compares the whole record, so an extra, missing or
// reordered call fails as well as a wrong argument.
TEST_F(WindowServicesTest, InstalledServicesReceiveEveryCall)
{
    FakeWindows fake;
    InstallWindowServices(&fake);
    EXPECT_EQ(GetWindowServices(), &fake);

    EXPECT_EQ(ShowMessageBox("Unable to find file", "Error", MessageBoxIcon::Error, MessageBoxButtons::RetryCancel),
              MessageBoxResult::Retry);
    EXPECT_EQ(fake.lastIcon, MessageBoxIcon::Error);
    EXPECT_EQ(fake.lastButtons, MessageBoxButtons::RetryCancel);
    EXPECT_TRUE(AskQuestion("Create it?", "Folder does not exist"));
    fake.answerYes = false;
    EXPECT_FALSE(AskQuestion("Create it?", "Folder does not exist"));

    char folder[64] = "/start";
    // An empty title is replaced by the default one, as the expected list shows.
    EXPECT_TRUE(SelectDirectory("", folder, sizeof(folder)));
    EXPECT_STREQ(folder, "/chosen/folder");
    char out[64] = "";
    // Null filter and null name are both passed on purpose. The fake would fail on either if it
    // arrived unchanged.
    EXPECT_TRUE(ChooseSaveFileName("Save", nullptr, nullptr, "/home", out, sizeof(out)));
    EXPECT_STREQ(out, "/chosen/file.txt");
    char dataFolder[400] = "/home/user/VantleData";
    ChooseDataFolder(dataFolder, sizeof(dataFolder));
    EXPECT_STREQ(dataFolder, "");
    OpenHelpTopic(143);
    // The text is formatted before it is forwarded, and it arrives as ShowError with the title
    // "Error", not as a message box.
    ErrorMessageBox("code %d", 5);

    // In the save entry the default filter itself contains a bar: "All files|*.*" is followed by
    // the empty name and then the folder.
    const std::vector<std::string> expected = {
        "box Error|Unable to find file",
        "question Folder does not exist|Create it?",
        "question Folder does not exist|Create it?",
        "folder Select a directory|/start",  // the default title
        "save Save|All files|*.*||/home",    // the default filter
        "data /home/user/VantleData",
        "help 143",
        "error Error|code 5",
    };
    EXPECT_EQ(fake.calls, expected);
    // An installed window shows errors itself: the event log is not used.
    EXPECT_EQ(m_log->GetTotalCount(), 0u);

    InstallWindowServices(nullptr);
    // After the reset the fake must not be reachable any more, as its owner may destroy it.
    EXPECT_NE(GetWindowServices(), &fake);
    EXPECT_FALSE(AskQuestion("Create it?", "Folder does not exist"));
}

TEST_F(WindowServicesTest, MessagesArePumpedOnlyOnTheWindowThread)
{
    FakeWindows fake;
    InstallWindowServices(&fake);
    std::thread worker([] { PumpWaitingMessages(); });
    // Joining first makes it safe to read the calls on this thread.
    worker.join();
    EXPECT_TRUE(fake.calls.empty());

    // Which thread is the window thread is fixed for the life of the process, so
    // the window thread's side is tried in a child process, started afresh
    // because the process already runs other threads.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test program again from the start of this test, so it makes
    // and installs its own fake before reaching the block below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if both pumps arrived, and nothing else.
    // _Exit leaves at once, without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            SetWindowThread();
            PumpWaitingMessages();
            PumpWaitingMessages();
            std::_Exit(fake.calls.size() == 2 && fake.calls[0] == "pump" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The flag is global to the process, so later tests get back the style they had.
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
