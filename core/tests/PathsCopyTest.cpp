// Copying and moving: no existing file is replaced unless asked, a copy appears
// whole or not at all, and concurrent copies never share a name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/Paths.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

// Noon of day 739000 in seconds, the same at each call. PathsCopy installs it as the clock in
// SetUp along with FakeWindows, so that neither the real time nor a real window affects a test;
// TearDown takes both out again.
double FixedNow() { return 739000.5 * 86400.0; }

// Binary mode writes the bytes as given. The stream closes on return, so the contents are in the
// file before the code under test opens it.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records what the engine asks of the windows, and answers as told.
class FakeWindows : public WindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons) override
    {
        return MessageBoxResult::Ok;
    }
    bool AskQuestion(const char* text, const char* caption) override
    {
        // Copies may run on several threads at once, and each may report here; the lock keeps the
        // vectors whole.
        std::lock_guard<std::mutex> guard(m_lock);
        questions.push_back(std::string(caption) + "|" + text);
        return answerYes;
    }
    bool SelectDirectory(const char*, char*, size_t) override { return false; }
    // Plays the save dialog: it records title, initial name and initial folder, then answers from
    // chosenName. An empty chosenName stands for a cancelled dialog and leaves the out buffer
    // untouched.
    bool ChooseSaveFileName(const char* title, const char*, const char* initialName, const char* initialFolder,
                            char* out, size_t size) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dialogs.push_back(std::string(title) + "|" + initialName + "|" + initialFolder);
        if (chosenName.empty())
            return false;
        std::snprintf(out, size, "%s", chosenName.c_str());
        return true;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int topic) override { helpTopics.push_back(topic); }
    void ShowError(const char* title, const char* text) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        errors.push_back(std::string(title) + "|" + text);
    }

    bool answerYes = false;
    std::string chosenName;
    // Each entry joins its parts with '|', the title or caption first, so a test can compare a
    // whole box as one string.
    std::vector<std::string> questions, dialogs, errors;
    std::vector<int> helpTopics;

private:
    std::mutex m_lock;
};

class PathsCopy : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this one has to
        // stop by itself before it uses the folder.
        if (HasFatalFailure())
            return;
        fs::create_directories(Path("work"));
        SetUtcClockSource(FixedNow);
        // The services are installed by address, so TearDown has to take them out before this
        // fixture and its m_windows are destroyed.
        InstallWindowServices(&m_windows);
        // cfg is global and outlives the test. The setting is saved here because the move test
        // changes it, and TearDown puts it back for the tests that follow.
        m_savedAction = cfg.existingFileAction;
    }
    void TearDown() override
    {
        cfg.existingFileAction = m_savedAction;
        InstallWindowServices(nullptr);
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }
    std::string Work(const std::string& name) const { return Path("work/" + name); }
    // Lists one level, not the whole tree. The tests compare the complete set, so a leftover
    // temporary file shows up as an extra name.
    std::set<std::string> Names(const std::string& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    FakeWindows m_windows;
    int m_savedAction = 0;
};

TEST_F(PathsCopy, TransferFileReplacesOnlyWhenAsked)
{
    WriteFile(Work("source.txt"), "new contents");
    WriteFile(Work("target.txt"), "old contents");
    // Starting from -1, a value the tests do not expect back, shows that the call really stored
    // its result, including the 0 of a success.
    int error = -1;

    // Not to be replaced, and the user cancels the save dialog.
    EXPECT_FALSE(TransferFile(Work("source.txt").c_str(), Work("target.txt").c_str(), kCopyNoReplace, true, false,
                              false, &error));
    EXPECT_EQ(error, kFileExists);
    EXPECT_EQ(ReadFile(Work("target.txt")), "old contents");
    ASSERT_EQ(m_windows.dialogs.size(), 1u);
    // The dialog is offered the target's own name and folder, the folder with its final '/'.
    EXPECT_EQ(m_windows.dialogs[0],
              "A file with that name already exists, overwrite?|target.txt|" + m_folder + "/work/");
    EXPECT_TRUE(m_windows.errors.empty());

    // The user picks another name.
    m_windows.chosenName = Work("picked.txt");
    EXPECT_TRUE(TransferFile(Work("source.txt").c_str(), Work("target.txt").c_str(), kCopyNoReplace, true, false, false,
                             &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadFile(Work("picked.txt")), "new contents");
    EXPECT_EQ(ReadFile(Work("target.txt")), "old contents");

    // Replacing was asked for.
    EXPECT_TRUE(
        TransferFile(Work("source.txt").c_str(), Work("target.txt").c_str(), kCopyReplace, true, false, false, &error));
    EXPECT_EQ(ReadFile(Work("target.txt")), "new contents");
    EXPECT_EQ(ReadFile(Work("source.txt")), "new contents");

    // The same file on both sides is left alone.
    EXPECT_TRUE(TransferFile(Work("source.txt").c_str(), (m_folder + "/work/./source.txt").c_str(), kCopyReplace, true,
                             false, false, &error));
    // The two paths differ by "./", so comparing the texts would not reveal one file. A replace
    // that missed this could destroy the contents it is meant to copy.
    EXPECT_EQ(ReadFile(Work("source.txt")), "new contents");
    // Names differing in letter case are different files.
    EXPECT_TRUE(TransferFile(Work("source.txt").c_str(), Work("SOURCE.txt").c_str(), kCopyNoReplace, true, false, false,
                             &error));
    EXPECT_EQ(ReadFile(Work("SOURCE.txt")), "new contents");

    // No temporary file is left behind by any of these.
    EXPECT_EQ(Names(Work("")), (std::set<std::string>{"source.txt", "target.txt", "picked.txt", "SOURCE.txt"}));
}

TEST_F(PathsCopy, TransferFileFailures)
{
    WriteFile(Work("source.txt"), "bytes");
    int error = -1;

    // A missing source is silent unless it is to be reported.
    EXPECT_FALSE(TransferFile(Work("missing").c_str(), Work("t").c_str(), kCopyReplace, false, false, false, &error));
    // The fourth argument decides whether a box is shown; the error code is stored either way, as
    // this silent call and the reported one after it show.
    EXPECT_EQ(error, kFileNotFound);
    EXPECT_TRUE(m_windows.errors.empty());
    EXPECT_FALSE(TransferFile(Work("missing").c_str(), Work("t").c_str(), kCopyReplace, true, false, false, &error));
    ASSERT_EQ(m_windows.errors.size(), 1u);
    // rfind with position 0 tests for a prefix: the rest of the message holds paths that vary with
    // the temporary folder.
    EXPECT_EQ(m_windows.errors[0].rfind("Error|No such file or directory\r\nVantle was attempting to copy:\n    ", 0),
              0u);

    // A missing target folder is offered for creation.
    std::string deep = Work("new/folder/copy.txt");
    m_windows.answerYes = false;
    EXPECT_FALSE(TransferFile(Work("source.txt").c_str(), deep.c_str(), kCopyReplace, true, false, false, &error));
    // Declining the question leaves the copy undone, and the code names the missing path, not a
    // missing file.
    EXPECT_EQ(error, kPathNotFound);
    ASSERT_EQ(m_windows.questions.size(), 1u);
    EXPECT_EQ(m_windows.questions[0], "Folder does not exist|Error: the folder does not exist, " + Work("new/folder/") +
                                          "\nDo you want to create it?");
    // Neither "new" nor "new/folder" exists yet, so agreeing once must create both levels before
    // the copy.
    m_windows.answerYes = true;
    EXPECT_TRUE(TransferFile(Work("source.txt").c_str(), deep.c_str(), kCopyReplace, true, false, false, &error));
    EXPECT_EQ(ReadFile(deep), "bytes");

    // Any other failure shows the system's text.
    fs::create_directory(Work("folder-target"));
    // The box for the missing source is still recorded; without clearing it the count of 1 below
    // would not hold.
    m_windows.errors.clear();
    EXPECT_FALSE(TransferFile(Work("source.txt").c_str(), Work("folder-target").c_str(), kCopyReplace, true, false,
                              false, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(m_windows.errors.size(), 1u);
    // The list also shows that the failed copies to "t" made nothing and that the refused copy
    // onto a folder left no temporary file. "new" stands for its whole subtree.
    EXPECT_EQ(Names(Work("")), (std::set<std::string>{"source.txt", "new", "folder-target"}));
}

TEST_F(PathsCopy, CopyFileUniqueNumbersTheName)
{
    WriteFile(Work("source"), "copy");
    struct Case
    {
        std::vector<std::string> existing;
        std::string target;
        std::string chosen;
    };
    // The number goes before the extension, and before a ".part01.rar" ending as a whole, so a
    // numbered part keeps its ending. With no dot it goes at the end. When a.txt and a-1.txt are
    // taken, the first free number gives a-2.txt.
    const Case cases[] = {
        {{}, "a.txt", "a.txt"},
        {{"a.txt"}, "a.txt", "a-1.txt"},
        {{"a.txt", "a-1.txt"}, "a.txt", "a-2.txt"},
        {{"movie.part01.rar"}, "movie.part01.rar", "movie-1.part01.rar"},
        {{"readme"}, "readme", "readme-1"},
    };
    // Each case gets an empty "out" folder, removed at the end of the round, so names from one
    // case cannot push up the numbers of the next.
    for (const Case& c : cases) {
        fs::create_directory(Work("out"));
        for (const std::string& name : c.existing)
            WriteFile(Work("out/" + name), "existing " + name);
        char chosen[kPathSize] = "";
        int error = -1;
        ASSERT_TRUE(
            CopyFileUnique(Work("source").c_str(), Work("out/" + c.target).c_str(), true, false, false, chosen, &error))
            << c.target;
        EXPECT_EQ(error, 0);
        // The buffer receives the full path, not just the file name, which is why it can be handed
        // to ReadFile as it is.
        EXPECT_EQ(std::string(chosen), Work("out/" + c.chosen));
        EXPECT_EQ(ReadFile(chosen), "copy");
        for (const std::string& name : c.existing)
            EXPECT_EQ(ReadFile(Work("out/" + name)), "existing " + name);
        // Exactly one name more than before: the copy itself, with no temporary file beside it.
        EXPECT_EQ(Names(Work("out")).size(), c.existing.size() + 1);
        fs::remove_all(Work("out"));
    }
}

TEST_F(PathsCopy, CopyFileUniqueGivesUpAfter499Names)
{
    WriteFile(Work("source"), "copy");
    fs::create_directory(Work("out"));
    WriteFile(Work("out/a.txt"), "existing");
    // Takes each number the function may use. The checks below spell out 499 and 500, so they pin
    // the value of kMaxCopyNumber as well: a.txt and 499 numbered files make 500.
    for (int k = 1; k <= kMaxCopyNumber; ++k)
        WriteFile(Work("out/a-" + std::to_string(k) + ".txt"), "existing");
    int error = -1;
    // The buffer for the chosen name may be null when the caller does not need it.
    EXPECT_FALSE(
        CopyFileUnique(Work("source").c_str(), Work("out/a.txt").c_str(), true, false, false, nullptr, &error));
    EXPECT_EQ(error, kFileExists);
    EXPECT_EQ(ReadFile(Work("out/a.txt")), "existing");
    EXPECT_EQ(ReadFile(Work("out/a-499.txt")), "existing");
    EXPECT_EQ(Names(Work("out")).size(), 500u);  // no temporary file left
    // One box for the whole attempt, however many names were tried.
    EXPECT_EQ(m_windows.errors.size(), 1u);
}

// 8 threads copy 50 times each onto one name: 400 distinct files, none replaced.
TEST_F(PathsCopy, ConcurrentUniqueCopiesNeverShareAName)
{
    // The plain name is taken from the start, so every copy needs a number. 8 × 50 = 400 stays
    // below the limit of 499; more threads or rounds could run out of numbers and fail for that
    // reason.
    WriteFile(Work("report.txt"), "the original");
    WriteFile(Work("source"), "a copy");
    std::vector<std::thread> threads;
    std::mutex lock;
    std::vector<std::string> chosen;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                char name[kPathSize];
                // The threads count failures instead of asserting; the count is checked on the
                // main thread after the joins. The name buffer is read only after a success, as it
                // starts uninitialised.
                if (!CopyFileUnique(Work("source").c_str(), Work("report.txt").c_str(), true, false, false, name)) {
                    ++failures;
                    continue;
                }
                // Guards just the shared vector. The copies themselves run outside the lock, so
                // they truly compete for names.
                std::lock_guard<std::mutex> guard(lock);
                chosen.push_back(name);
            }
        });
    }
    // The threads use these locals by reference, so they must be finished before anything is read
    // or goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // A set drops duplicates, so 400 entries from 400 successful calls means that no two calls
    // were given the same name.
    EXPECT_EQ(std::set<std::string>(chosen.begin(), chosen.end()).size(), 400u);
    EXPECT_EQ(ReadFile(Work("report.txt")), "the original");
    std::set<std::string> names = Names(Work(""));
    EXPECT_EQ(names.size(), 402u);  // the original, the source and 400 copies
    // The copies must fill 1 to 400 without a gap, each with complete contents.
    for (int k = 1; k <= 400; ++k)
        EXPECT_EQ(ReadFile(Work("report-" + std::to_string(k) + ".txt")), "a copy") << k;
}

TEST_F(PathsCopy, MoveFileCheckedNeverMovesOverAFile)
{
    WriteFile(Work("a.txt"), "moving");
    int error = -1;
    ASSERT_TRUE(MoveFileChecked(Work("a.txt").c_str(), Work("b.txt").c_str(), kCopyNoReplace, true, false, false, false,
                                &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_EQ(ReadFile(Work("b.txt")), "moving");

    // An existing target: the existing-file setting decides (here: a unique name).
    WriteFile(Work("a.txt"), "second");
    cfg.existingFileAction = 0;
    ASSERT_TRUE(MoveFileChecked(Work("a.txt").c_str(), Work("b.txt").c_str(), kCopyNoReplace, true, false, false, false,
                                &error));
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_EQ(ReadFile(Work("b.txt")), "moving");
    // With setting 0 the move succeeds under the next free name, b-1.txt, and b.txt keeps its
    // bytes although no replacing was asked for.
    EXPECT_EQ(ReadFile(Work("b-1.txt")), "second");

    // Setting 2 asks; a cancelled dialog keeps both files where they are.
    WriteFile(Work("a.txt"), "third");
    // chosenName is still empty in this test, so the fake dialog answers as cancelled and the move
    // must fail.
    cfg.existingFileAction = 2;
    EXPECT_FALSE(MoveFileChecked(Work("a.txt").c_str(), Work("b.txt").c_str(), kCopyNoReplace, true, false, false,
                                 false, &error));
    EXPECT_EQ(ReadFile(Work("a.txt")), "third");
    EXPECT_EQ(ReadFile(Work("b.txt")), "moving");

    // Stored on one side only: copied, then the source erased.
    ASSERT_TRUE(
        MoveFileChecked(Work("a.txt").c_str(), Work("c.txt").c_str(), kCopyReplace, true, false, true, true, &error));
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_EQ(ReadFile(Work("c.txt")), "third");  // no key is set: stored bytes are plain

    // The report flag is false here, and the code still tells that the source was not found.
    EXPECT_FALSE(MoveFileChecked(Work("missing").c_str(), Work("d.txt").c_str(), kCopyReplace, false, false, false,
                                 false, &error));
    EXPECT_EQ(error, kFileNotFound);
}

TEST_F(PathsCopy, HelpAndErrorBoxesGoThroughTheWindowServices)
{
    ShowHelpTopic(112);
    ShowHelpTopic(0);
    EXPECT_EQ(m_windows.helpTopics, (std::vector<int>{112, 0}));
    // Code 0 makes FormatSystemError take the error from errno, so errno is set right before the
    // call. The second call passes its code directly, and with a null text the box holds the
    // system's message alone.
    errno = ENOSPC;
    FormatSystemError("while saving", 0);
    FormatSystemError(nullptr, kPathNotFound);
    ASSERT_EQ(m_windows.errors.size(), 2u);
    EXPECT_EQ(m_windows.errors[0], "Error|No space left on device\r\nwhile saving");
    EXPECT_EQ(m_windows.errors[1], "Error|No such file or directory");
}

}  // namespace
