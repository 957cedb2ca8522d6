/*
 * Drives the opening of attachments, text files, web addresses and help pages against fake desktop
 * programs and checks what was started. The Opening fixture puts shell scripts first on PATH; each
 * recorded start is appended to the file "started", which TakeStarted reads back and removes.
 * TestOpener and BoxRecorder answer in place of real windows and note what they were asked. A test
 * typically sets a configuration value or an exit code, opens something, then compares the result,
 * the start and the boxes. Configuration, data key and installed services outlive a test, so
 * TearDown resets them.
 */
#include "core/Opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/DesktopLauncher.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/WorkFile.h"
#include "core/cfgclass.h"
#include "core/tests/QuietWindowServices.h"
#include "core/tests/TempFolderFixture.h"

namespace {

// One start of a fake desktop program: its name, working folder and words.
struct Started
{
    // The base name of the script that ran, without its folder.
    std::string program;
    // Printed by pwd -P, so symbolic links are already resolved.
    std::string folder;
    std::vector<std::string> words;
};

// The boxes engine code shows without an installed opener.
class BoxRecorder : public QuietWindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon, MessageBoxButtons) override
    {
        // Caption and text are joined as "caption|text", so one string comparison covers both.
        boxes.push_back(std::string(caption) + "|" + text);
        return MessageBoxResult::Ok;
    }
    std::vector<std::string> boxes;
};

// The desktop opener with the windows of the layers above answered by the test.
class TestOpener : public LaunchingOpener
{
public:
    MessageBoxResult ShowBox(QWidget*, const char* text, const char* caption, MessageBoxIcon,
                             MessageBoxButtons) override
    {
        boxes.push_back(std::string(caption) + "|" + text);
        return MessageBoxResult::Ok;
    }
    int OpenNzbFile(QWidget*, const char* path, bool stored) override
    {
        // The suffix " stored" records the flag, so a test can tell whether it was passed through.
        nzbOffered.push_back(std::string(path) + (stored ? " stored" : ""));
        return nzbAnswer;
    }
    bool ConfirmSplitFile(QWidget*, const char* path) override
    {
        splitAsked.push_back(path);
        return splitAnswer;
    }

    // What OpenNzbFile returns. The tests use 1 for a file the reader took and -1 for one whose
    // syntax is wrong.
    int nzbAnswer = 0;
    // What ConfirmSplitFile returns. False ends the opening, true lets the file go on to the
    // desktop.
    bool splitAnswer = false;
    std::vector<std::string> boxes;
    std::vector<std::string> nzbOffered;
    std::vector<std::string> splitAsked;
};

// A test folder with fake "xdg-open", "xdg-mime" and text editor first on the
// PATH: each records its name, working folder and words, and xdg-open exits
// with the code the test sets.
class Opening : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it must be checked
        // here before the folder is used.
        if (HasFatalFailure())
            return;
        UseDataFolder();
        // The recorder prints its folder with links resolved. Without the canonical form,
        // comparisons with Path() would fail wherever the temporary folder is reached through a
        // symbolic link.
        m_folder = std::filesystem::canonical(m_folder).string();
        // The shared body of the fake programs. It appends one record per start: a program line, a
        // folder line, one line per word and a closing "end". A word that held a line break would
        // be split over lines, so the tests must not pass one to a program.
        const std::string recorder = "#!/bin/sh\n{ printf 'program=%s\\n' \"$(basename \"$0\")\"; "
                                     "printf 'folder=%s\\n' \"$(pwd -P)\"; "
                                     "for word in \"$@\"; do printf 'word=%s\\n' \"$word\"; done; echo end; } >> '" +
                                     Path("started") + "'\n";
        // The exit code is read from the file xdg-exit at each start, so a test can change it
        // between calls. Without that file the script exits with 0.
        WriteProgram("bin/xdg-open", recorder + "exit $(cat '" + Path("xdg-exit") + "' 2>/dev/null || echo 0)\n");
        WriteProgram("bin/vantle-test-editor", recorder + "exit 0\n");
        // Prints whatever SetDefaultEditor wrote and ignores its arguments. Before that call it
        // prints nothing, which stands for a desktop without a default editor.
        WriteProgram("bin/xdg-mime", "#!/bin/sh\ncat '" + Path("text-plain") + "' 2>/dev/null\nexit 0\n");
        // The second group has an Exec line of its own. A reader that did not stop at the group's
        // end could pick up "other" instead of the editor.
        WriteText(Path("share/applications/vantle-editor.desktop"),
                  "[Desktop Entry]\nName=Editor\nExec=vantle-test-editor --new-window %F\nTerminal=false\n"
                  "[Desktop Action x]\nExec=other\n");
        SetVariable("XDG_DATA_DIRS", Path("share").c_str());
        const char* path = std::getenv("PATH");
        // The old PATH stays behind the fake folder because the scripts themselves need cat and
        // basename.
        SetVariable("PATH", (Path("bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str());
        // Comes after both variables are set, so that an editor found under the earlier
        // environment is not used here.
        ForgetTextEditor();

        // cfg is shared by the whole test program, so the values are kept here for TearDown.
        m_savedEditor = cfg.openTextFilesInEditor;
        m_savedViewer = cfg.builtInPictureViewer;
        m_savedNoWarning = cfg.noProgramAttachmentWarning;
        m_savedName = cfg.yourName.Get();
        // Text files open by their kind unless a test turns this setting on.
        cfg.openTextFilesInEditor = 0;
        // Both installed objects are members of the fixture, so they must be taken out again
        // before it is destroyed.
        InstallWindowServices(&m_windowBoxes);
        InstallOpener(&m_opener);
    }

    void TearDown() override
    {
        // Uninstalled first: the pointers lead to members that end with this fixture.
        InstallOpener(nullptr);
        InstallWindowServices(nullptr);
        DeleteOpenedTempCopy();
        DeleteAllWorkFiles(false);
        ForgetTextEditor();
        // The protected-file test sets a key and a password check value. Left in place, they would
        // carry over into the tests that follow.
        SetDataKey(nullptr, 0);
        cfg.passwordCheckValue.Clear();
        cfg.openTextFilesInEditor = m_savedEditor;
        cfg.builtInPictureViewer = m_savedViewer;
        cfg.noProgramAttachmentWarning = m_savedNoWarning;
        cfg.yourName.Set(m_savedName.c_str());
        TempFolderFixture::TearDown();
    }

    void WriteProgram(const std::string& name, const std::string& text)
    {
        // The execute bit is set after writing; without it the script could not be started through
        // PATH.
        WriteText(Path(name), text);
        ::chmod(Path(name).c_str(), 0755);
    }

    // A plain file, not executable, with text as its content.
    std::string File(const std::string& name, const std::string& text = "text\n")
    {
        // The mode is set each time, so a file rewritten under the same name loses an execute bit
        // from an earlier use. That matters because an executable file is refused as a program.
        WriteText(Path(name), text);
        ::chmod(Path(name).c_str(), 0644);
        return Path(name);
    }

    // Holds for every later start in the test until it is set again.
    void SetXdgOpenExit(int code) { WriteText(Path("xdg-exit"), std::to_string(code) + "\n"); }
    // entry is the name of a .desktop file; "" leaves just a line break, so no editor is named.
    void SetDefaultEditor(const std::string& entry) { WriteText(Path("text-plain"), entry + "\n"); }

    // Every start recorded so far, oldest first; the record is emptied.
    std::vector<Started> TakeStarted()
    {
        std::vector<Started> started;
        std::istringstream in(ReadText(Path("started")));
        // Removing the record makes each call report just the starts since the last one. When
        // nothing was started the file is absent, and remove then returns false without throwing.
        std::filesystem::remove(Path("started"));
        std::string line;
        Started current;
        while (std::getline(in, line)) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test. 8, 7 and 5 below are the lengths of the prefixes.
            if (line.rfind("program=", 0) == 0)
                current.program = line.substr(8);
            else if (line.rfind("folder=", 0) == 0)
                current.folder = line.substr(7);
            else if (line.rfind("word=", 0) == 0)
                current.words.push_back(line.substr(5));
            else if (line == "end") {
                started.push_back(current);
                // A fresh value keeps the words of one start from running into the next.
                current = Started{};
            }
        }
        return started;
    }

    // The one file xdg-open was given, or "" when it was not started exactly once.
    std::string OpenedByDesktop()
    {
        const std::vector<Started> started = TakeStarted();
        // No start gives "". Several starts, another program or a word count other than one give
        // "unexpected: " and the first program's name, so a wrong start is not mistaken for none.
        if (started.size() != 1 || started[0].program != "xdg-open" || started[0].words.size() != 1)
            return started.empty() ? "" : "unexpected: " + started[0].program;
        return started[0].words[0];
    }

    // Installed by address in SetUp, so it must live until TearDown has uninstalled it.
    TestOpener m_opener;
    BoxRecorder m_windowBoxes;

private:
    int m_savedEditor = 0;
    int m_savedViewer = 0;
    int m_savedNoWarning = 0;
    std::string m_savedName;
};

TEST_F(Opening, AttachmentsOpenAsTheirKindAsks)
{
    cfg.openTextFilesInEditor = 1;
    cfg.noProgramAttachmentWarning = 0;
    SetDefaultEditor("vantle-editor.desktop");
    const std::string refused =
        "Vantle|Vantle does not start programs received as attachments. The file is in " + Path("in") + ".";
    // What goes where; "" in opened means nothing was started.
    struct Case
    {
        const char* name;
        const char* content;
        // Permission bits given to the file; 0755 alone is enough to have readme.txt refused.
        int mode;
        const char* started;  // "xdg-open", "vantle-test-editor" or ""
        std::vector<std::string> boxes;
        bool splitNotice;
    };
    // A program is recognised by name, content or mode. The name test ignores case and a trailing
    // dot, as in "SETUP.EXE."; photo.jpg is caught by its ELF header, notes.txt by its "#!" line
    // and readme.txt by its execute bit. "movie.avi.001" brings the split-file question, while
    // "movie.001" goes straight to the desktop. Even with the editor setting on, .txt is not among
    // the kinds sent to the editor.
    const Case cases[] = {
        {"report.NFO", "info\n", 0644, "vantle-test-editor", {}, false},
        {"list.Sfv", "x 00000000\n", 0644, "vantle-test-editor", {}, false},
        {"movie.avi", "RIFF", 0644, "xdg-open", {}, false},
        {"setup.exe", "MZ", 0644, "", {refused}, false},
        {"SETUP.EXE.", "MZ", 0644, "", {refused}, false},
        {"x.sh", "echo hi\n", 0644, "", {refused}, false},
        {"app.desktop", "[Desktop Entry]\n", 0644, "", {refused}, false},
        {"photo.jpg",
         "\x7f"
         "ELF\x02\x01",
         0644,
         "",
         {refused},
         false},
        {"notes.txt", "#!/bin/sh\nrm -rf ~\n", 0644, "", {refused}, false},
        {"readme.txt", "harmless\n", 0755, "", {refused}, false},
        {"movie.avi.001", "part", 0644, "", {}, true},
        {"movie.001", "part", 0644, "xdg-open", {}, false},
        {"100%41.txt", "percent\n", 0644, "xdg-open", {}, false},
    };
    // The name that "100%41.txt" would become if it were decoded. With both files present, a
    // mistaken decoding would open this one.
    File("in/100A.txt", "other file\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File sets mode 0644, so the mode of the case has to be applied afterwards.
        const std::string path = File(std::string("in/") + c.name, c.content);
        ::chmod(path.c_str(), static_cast<mode_t>(c.mode));
        const int result = OpenAttachmentFile(path.c_str(), -1, nullptr, nullptr, -1, false);
        const std::vector<Started> started = TakeStarted();
        if (c.started[0] == '\0') {
            EXPECT_EQ(result, kOpenNothing);
            EXPECT_TRUE(started.empty());
        } else {
            EXPECT_EQ(result, kOpenDone);
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].program, c.started);
            // The file is one whole word, in its own folder.
            ASSERT_FALSE(started[0].words.empty());
            // The editor also gets "--new-window", so the file is looked for as the last word.
            EXPECT_EQ(started[0].words.back(), path);
            EXPECT_EQ(started[0].folder, Path("in"));
        }
        EXPECT_EQ(m_opener.boxes, c.boxes);
        EXPECT_EQ(m_opener.splitAsked.size(), c.splitNotice ? 1u : 0u);
        // The recorders collect across calls; clearing them lets each case be compared by itself.
        m_opener.boxes.clear();
        m_opener.splitAsked.clear();
    }

    // The warning switched off changes nothing: a program is never started.
    cfg.noProgramAttachmentWarning = 1;
    // Uses the setup.exe that the loop above left in the folder.
    EXPECT_EQ(OpenAttachmentFile(Path("in/setup.exe").c_str(), -1, nullptr, nullptr, -1, false), kOpenNothing);
    EXPECT_TRUE(TakeStarted().empty());
    EXPECT_EQ(m_opener.boxes, std::vector<std::string>{refused});

    // The split-file notice may let the file go on.
    m_opener.splitAnswer = true;
    EXPECT_EQ(OpenAttachmentFile(Path("in/movie.avi.001").c_str(), -1, nullptr, nullptr, -1, false), kOpenDone);
    EXPECT_EQ(OpenedByDesktop(), Path("in/movie.avi.001"));
}

TEST_F(Opening, TheDesktopsAnswersBecomeTheirBoxes)
{
    // The dot in the folder name must not count as the start of the type. The type runs from the
    // first dot of the file name, so the box says '.part1.mkv'.
    const std::string present = File("a.b/clip.part1.mkv");
    const std::string missing = Path("a.b/gone.mkv");
    struct Case
    {
        int exitCode;
        std::string path;
        int result;
        std::string box;
    };
    // Each row pairs an exit code of xdg-open with the result and the box it leads to. Codes 3 and
    // 4 share a result here but differ in their text: the last one has a missing file and names
    // its path.
    const Case cases[] = {
        {0, present, kOpenDone, ""},
        {2, missing, kOpenFileNotFound, "Error|Unable to find file"},
        {3, present, kOpenNoAssociation, "Error|No program has been specified to process files of type '.part1.mkv'"},
        {4, missing, kOpenNoAssociation,
         "Error|Unable to open file.  It must have been deleted or moved to a different folder.\n\n" + missing},
        {1, present, kOpenFailed, "Error|Unable to run program to process this file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        SetXdgOpenExit(c.exitCode);
        EXPECT_EQ(OpenAttachmentFile(c.path.c_str(), -1, nullptr, nullptr, -1, false), c.result);
        // The program is started once in each case, even for the missing file, so the answer comes
        // from the desktop and not from a check made beforehand.
        EXPECT_EQ(OpenedByDesktop(), c.path);
        EXPECT_EQ(m_opener.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        m_opener.boxes.clear();
    }
}

TEST_F(Opening, NamesThatLookLikeOptionsOrCommandsArriveAsOneAbsoluteWord)
{
    // Quotes, a semicolon, a space and $( ) would change the command if a shell read it. The
    // leading "-x" cannot pass for an option because the word starts with the folder's path.
    const std::string odd = File("in/-x \"a b\";$(id).txt");
    EXPECT_EQ(OpenAttachmentFile(odd.c_str(), -1, nullptr, nullptr, -1, false), kOpenDone);
    EXPECT_EQ(OpenedByDesktop(), odd);

    // A relative name is taken from the current folder, never as an option.
    File("evil", "evil\n");
    std::filesystem::create_directories(Path("in/sub"));
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call,
    // before the checks.
    std::filesystem::current_path(Path("in/sub"));
    const int result = OpenAttachmentFile("../evil", -1, nullptr, nullptr, -1, false);
    std::filesystem::current_path(before);
    EXPECT_EQ(result, kOpenDone);
    // The current folder is joined in front and ".." is left as written.
    EXPECT_EQ(OpenedByDesktop(), Path("in/sub/../evil"));

    // Only a "file:" address is decoded; a local name keeps its '%'.
    File("in/100%41.txt");
    File("in/100A.txt");
    // "%25" stands for '%', so one decoding gives "100%41.txt". A second one would give
    // "100A.txt", which also exists and would show the mistake.
    const std::string address = "file://" + Path("in/100%2541.txt");
    EXPECT_EQ(OpenAttachmentFile(address.c_str(), -1, nullptr, nullptr, -1, false), kOpenDone);
    EXPECT_EQ(OpenedByDesktop(), Path("in/100%41.txt"));
    // The path exists on this machine, so the refusal is due to the host name in the address.
    const std::string elsewhere = "file://other.example" + Path("in/100A.txt");
    EXPECT_EQ(OpenAttachmentFile(elsewhere.c_str(), -1, nullptr, nullptr, -1, false), kOpenNothing);
    EXPECT_EQ(OpenedByDesktop(), "");
}

TEST_F(Opening, NzbFilesGoToTheProgramsReader)
{
    const std::string nzb = File("in/set.nzb", "<nzb/>");
    // Any other program stays unstarted because the reader took the file.
    m_opener.nzbAnswer = 1;
    EXPECT_EQ(OpenAttachmentFile(nzb.c_str(), -1, nullptr, nullptr, -1, true), kOpenDone);
    EXPECT_EQ(m_opener.nzbOffered, std::vector<std::string>{nzb + " stored"});
    EXPECT_TRUE(TakeStarted().empty());

    // A file with wrong syntax is not passed on to the desktop either; the user gets a box.
    m_opener.nzbAnswer = -1;
    EXPECT_EQ(OpenAttachmentFile(nzb.c_str(), -1, nullptr, nullptr, -1, false), kOpenNothing);
    EXPECT_EQ(m_opener.boxes, std::vector<std::string>{"Error in .nzb file|The syntax of this .nzb file is not "
                                                       "correct.  Its contents cannot be used."});
    EXPECT_TRUE(TakeStarted().empty());

    // OpenWithShell counts any answer of the reader as handled.
    EXPECT_EQ(OpenWithShell(nzb.c_str(), nullptr), kOpenDone);
    EXPECT_TRUE(TakeStarted().empty());
}

TEST_F(Opening, AProtectedAttachmentOpensFromAPrivatePlainCopyThatTheNextLaunchDeletes)
{
    const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    SetDataKey(key, sizeof key);
    cfg.passwordCheckValue.Set("check", 5);
    // Writes an encrypted file the way the program would find it: under the encrypted form of its
    // path, with its content encrypted in place from offset 0. It returns the plain path, since
    // that is what OpenAttachmentFile takes.
    auto storeFile = [&](const std::string& name, const std::string& plain) {
        const std::string path = Path("files/" + name);
        char diskName[kPathSize];
        EncryptPathName(path.c_str(), diskName);
        std::string stored = plain;
        CryptBuffer(stored.data(), static_cast<int64_t>(stored.size()), 0);
        // Without a working key the content would stay as it was and the rest of the test would
        // prove nothing.
        EXPECT_NE(stored, plain);
        WriteText(diskName, stored);
        return path;
    };
    const std::string first = storeFile("holiday.avi", "first plain content");
    const std::string second = storeFile("notes.pdf", "second plain content");

    EXPECT_EQ(OpenAttachmentFile(first.c_str(), -1, nullptr, nullptr, -1, true), kOpenDone);
    // The copy keeps the plain name, so the desktop can still choose a program by its type.
    const std::string firstCopy = Path("Temp/holiday.avi");
    EXPECT_EQ(OpenedByDesktop(), firstCopy);
    EXPECT_EQ(ReadText(firstCopy), "first plain content");
    struct stat info;
    ASSERT_EQ(::stat(firstCopy.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. The copy is readable by its
    // owner alone, and so is the folder that holds it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(Path("Temp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    EXPECT_EQ(OpenAttachmentFile(second.c_str(), -1, nullptr, nullptr, -1, true), kOpenDone);
    EXPECT_EQ(OpenedByDesktop(), Path("Temp/notes.pdf"));
    // Opening the second file removed the first copy, so plain content does not pile up.
    EXPECT_FALSE(std::filesystem::exists(firstCopy));
    EXPECT_EQ(ReadText(Path("Temp/notes.pdf")), "second plain content");

    // A program inside a protected file is refused once its content can be read.
    const std::string program = storeFile("tool.dat", "\x7f"
                                                      "ELF\x02\x01\x01");
    EXPECT_EQ(OpenAttachmentFile(program.c_str(), -1, nullptr, nullptr, -1, true), kOpenNothing);
    EXPECT_TRUE(TakeStarted().empty());
    // The refusal must not leave the decrypted content behind.
    EXPECT_FALSE(std::filesystem::exists(Path("Temp/tool.dat")));
    ASSERT_EQ(m_opener.boxes.size(), 1u);
    EXPECT_NE(m_opener.boxes[0].find("does not start programs"), std::string::npos);

    // A stored file that is not there.
    m_opener.boxes.clear();
    EXPECT_EQ(OpenAttachmentFile(Path("files/none.avi").c_str(), -1, nullptr, nullptr, -1, true), kOpenNothing);
    ASSERT_EQ(m_opener.boxes.size(), 1u);
    // Only the beginning is compared, since the encrypted name that follows is not spelled out in
    // the test. rfind returns 0 when the text starts with the given prefix.
    EXPECT_EQ(m_opener.boxes[0].rfind("Unable to find file|Unable to open encrypted file " + Path("files/none.avi") +
                                          "\nThe encrypted name is ",
                                      0),
              0u);
}

TEST_F(Opening, TextFilesGoToTheDesktopsTextEditorOnlyWhenAsked)
{
    const std::string log = File("logs/server.LOG");
    SetDefaultEditor("vantle-editor.desktop");
    // The setting off: not the editor's.
    EXPECT_FALSE(ViewTextFile(log.c_str(), nullptr));
    EXPECT_TRUE(TakeStarted().empty());

    cfg.openTextFilesInEditor = 1;
    // With the setting on, a .txt file is still declined, while the .LOG file is taken despite its
    // capitals.
    EXPECT_FALSE(ViewTextFile(File("logs/a.txt").c_str(), nullptr));
    EXPECT_TRUE(ViewTextFile(log.c_str(), nullptr));
    std::vector<Started> started = TakeStarted();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "vantle-test-editor");
    // %F in the editor's Exec line was replaced by the path, and the option before it was kept.
    EXPECT_EQ(started[0].words, (std::vector<std::string>{"--new-window", log}));
    EXPECT_EQ(started[0].folder, Path("logs"));

    // No default editor, or one that needs a terminal: the file opens by its kind.
    for (const char* entry : {"", "vantle-terminal.desktop", "../vantle-editor.desktop"}) {
        SCOPED_TRACE(entry);
        // Needed on each pass: the editor found earlier in the test must be dropped before the new
        // default can count.
        ForgetTextEditor();
        SetDefaultEditor(entry);
        WriteText(Path("share/applications/vantle-terminal.desktop"),
                  "[Desktop Entry]\nExec=vantle-test-editor %f\nTerminal=true\n");
        EXPECT_FALSE(ViewTextFile(log.c_str(), nullptr));
        // ViewTextFile declining is not an error; the same file then reaches xdg-open.
        EXPECT_EQ(OpenAttachmentFile(log.c_str(), -1, nullptr, nullptr, -1, false), kOpenDone);
        EXPECT_EQ(OpenedByDesktop(), log);
    }
}

TEST(DesktopExec, TheEntrysCommandTakesTheFileAsOneWord)
{
    const std::string file = "/home/u/my file;$(id).txt";
    struct Case
    {
        const char* exec;
        std::vector<std::string> argv;  // empty: refused
    };
    // A file code becomes one word, or part of one as in "--x=%f"; with no code the file is added
    // at the end, as for mousepad. %i, %c and %k vanish and %% gives '%'. \s turns into a space
    // before words are split, so it divides "ed one" unless quoted. Three backslashes before $HOME
    // leave one. An open quote, or a line with no program left, is refused.
    const Case cases[] = {
        {"gedit %U", {"gedit", file}},
        {"kate -b %u", {"kate", "-b", file}},
        {"mousepad", {"mousepad", file}},
        {"\"/opt/my editor/bin/ed\" --new %f", {"/opt/my editor/bin/ed", "--new", file}},
        {"ed %i --name %c %k --x=%f 100%%", {"ed", "--name", "--x=" + file, "100%"}},
        {"sh -c \"echo \\\\\\$HOME\" %F", {"sh", "-c", "echo \\$HOME", file}},
        {"\"ed\\sone\" %f", {"ed one", file}},
        {"ed\\sone %f", {"ed", "one", file}},
        {"\"unclosed %f", {}},
        {"%i", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        std::vector<std::string> argv;
        // The return value must be true exactly when the case lists a command.
        EXPECT_EQ(DesktopExecCommand(c.exec, file, &argv), !c.argv.empty());
        if (!c.argv.empty()) {
            EXPECT_EQ(argv, c.argv);
        }
    }
}

TEST_F(Opening, AddressesOpenOnlyForTheirAllowedSchemes)
{
    struct Case
    {
        const char* given;
        const char* opened;  // null: nothing is started
    };
    const Case cases[] = {
        {"http://news.example/a?b=1&c=2", "http://news.example/a?b=1&c=2"},
        {"  https://x.example/  ", "https://x.example/"},
        {"www.example.org/page", "http://www.example.org/page"},
        {"WWW.Example.org", "http://WWW.Example.org"},
        {"mailto:x@y.example?subject=Hi there", "mailto:x@y.example?subject=Hi there"},
        {"NEWS:alt.test", "NEWS:alt.test"},
        {"nntp://news.example/alt.test", "nntp://news.example/alt.test"},
        {"ftp://ftp.example/pub", "ftp://ftp.example/pub"},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"-x http://a.example", nullptr},
        {"http://a.example/\nrm", nullptr},
        {"http://a.example/\x7f", nullptr},
        {"example.org", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(OpenUrl(c.given, nullptr), c.opened != nullptr);
        EXPECT_EQ(OpenedByDesktop(), c.opened ? c.opened : "");
    }
    // The address is handed over, but the exit code 3 still makes OpenUrl report failure.
    SetXdgOpenExit(3);
    EXPECT_FALSE(OpenUrl("http://a.example/", nullptr));
    EXPECT_EQ(OpenedByDesktop(), "http://a.example/");
}

TEST_F(Opening, UrlTemplatesFillTheNameAndVersion)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* expanded;
    };
    // Spaces become '+', and special characters in the name are escaped byte by byte: é is two
    // bytes in UTF-8 and gives %C3%A9. The template's own '=' and '&' stay, so a '&' inside a name
    // cannot start a new parameter. An unknown field such as {x} disappears, while a brace that is
    // not closed stays. 4.5 and 12 join to "4.5.12".
    const Case cases[] = {
        {"find {Name} v{version} {x}", "Ann Lee", "find+Ann+Lee+v4.5.12+"},
        {"q={NAME}&v={version}", "A&B/é?x=1#", "q=A%26B%2F%C3%A9%3Fx%3D1%23&v=4.5.12"},
        {"open {brace", "Ann", "open+{brace"},
        {"{}{VERSION}{name}", "", ""},
    };
    for (const Case& c : cases) {
        char text[kUrlTemplateSize];
        std::snprintf(text, sizeof text, "%s", c.text);
        ExpandUrlTemplateWith(text, sizeof text, c.name, 4.5, 12);
        EXPECT_STREQ(text, c.expanded) << c.text;
    }

    // The result keeps at most 1,099 characters and never ends inside an escape.
    char text[2000];
    // '&' needs the three characters %26, and 1097 + 3 is 1100, one too many, so the whole escape
    // is dropped. The buffer of 2000 shows that the limit does not come from its size.
    std::snprintf(text, sizeof text, "%s{name}", std::string(1097, 'a').c_str());
    ExpandUrlTemplateWith(text, sizeof text, "&", 1.0, 0);
    EXPECT_EQ(std::string(text), std::string(1097, 'a'));

    // The program's own name setting and version.
    cfg.yourName.Set("Bo Ek");
    // The template is expanded in place, so the buffer has to hold the result as well.
    char program[kUrlTemplateSize] = "u={name}";
    ExpandUrlTemplate(program, sizeof program);
    EXPECT_STREQ(program, "u=Bo+Ek");
}

TEST_F(Opening, HelpPagesAndStylesAreFoundInTheProgramFolder)
{
    // Makes the test folder the program folder, where the styles and the help page are looked for.
    RegisterProgramPath(m_folder.c_str());
    EXPECT_EQ(StylesFolder(), m_folder + "/Styles/");
    ShowSearchHelp();
    EXPECT_TRUE(TakeStarted().empty());  // no page, nothing opened
    File("SearchHelp.html", "<html></html>");
    ShowSearchHelp();
    EXPECT_EQ(OpenedByDesktop(), Path("SearchHelp.html"));
}

TEST_F(Opening, WithoutAnInstalledOpenerNothingIsStarted)
{
    // The fake xdg-open is still on PATH, so an empty record shows that it was not called.
    InstallOpener(nullptr);
    const std::string path = File("in/movie.avi");
    EXPECT_EQ(OpenAttachmentFile(path.c_str(), -1, nullptr, nullptr, -1, false), kOpenNoAssociation);
    EXPECT_FALSE(OpenUrl("http://a.example/", nullptr));
    EXPECT_TRUE(TakeStarted().empty());
    // Its boxes go to the window services.
    EXPECT_EQ(m_windowBoxes.boxes,
              std::vector<std::string>{"Error|No program has been specified to process files of type '.avi'"});
}

}  // namespace
