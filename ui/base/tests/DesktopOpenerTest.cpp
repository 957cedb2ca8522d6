// The window side of the opener: its boxes go through the one box function
// (scripted here), the windows of the layers above are the functions the
// program hands in, and the recording opener that window tests use sees
// exactly what would reach the desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QWidget>
#include <string>
#include <vector>

#include "core/Opener.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/DesktopOpener.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/tests/UiTestMain.h"

namespace {

// Gives each test a temporary folder, a UI application and a known editor setting. cfg is shared
// by the whole test program, so the setting must go back afterwards or later tests would depend on
// the order they run in.
class DesktopOpening : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so the temporary folder exists for
        // as long as this fixture's own setup is in effect.
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        m_savedEditor = cfg.openTextFilesInEditor;
        cfg.openTextFilesInEditor = 0;
    }
    void TearDown() override
    {
        cfg.openTextFilesInEditor = m_savedEditor;
        TempFolderFixture::TearDown();
    }
    // Returns the full path of the new file. The fixed mode 0644 carries no execute bit, so the
    // refusal of "x.sh" below cannot come from the file's permissions.
    std::string File(const std::string& name, const std::string& text = "text\n")
    {
        WriteText(Path(name), text);
        ::chmod(Path(name).c_str(), 0644);
        return Path(name);
    }

private:
    int m_savedEditor = 0;
};

// Follows a movie, an address, a script, a text file and a file of unknown type through the
// opening functions, comparing what the recorder received with the boxes shown. The inner block
// ends the recorder's life, so that the return to the program's opener can be checked after it.
TEST_F(DesktopOpening, TheRecordingOpenerSeesWhatWouldBeOpenedAndPutsTheProgramsOpenerBack)
{
    // Installed before the recorder, so there is an opener to put back when the recorder goes.
    DesktopOpener& program = InstallDesktopOpener();
    {
        RecordingOpener opener;
        EXPECT_EQ(GetOpener(), &opener);
        // Catches the boxes in a list; without it the refusal below would open a real box and wait
        // for a click.
        ScopedBoxScript boxes;
        QWidget window;

        const std::string movie = File("files/movie.avi");
        EXPECT_EQ(OpenAttachmentFile(movie.c_str(), 4, &window, &window, -1, false), kOpenDone);
        EXPECT_TRUE(OpenUrl("www.example.org", &window));
        EXPECT_EQ(OpenAttachmentFile(File("files/x.sh", "echo\n").c_str(), 5, &window, &window, -1, false),
                  kOpenNothing);
        // The movie alone is listed: the script's kOpenNothing means it did not reach the desktop
        // at all.
        EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{movie});
        EXPECT_EQ(opener.Launches()[0].folder, Path("files"));
        EXPECT_EQ(opener.OpenedAddresses(), std::vector<std::string>{"http://www.example.org"});

        // The refusal is one plain box on the calling window.
        QList<ShownBox> shown = TakeShownBoxes();
        // Exactly one box, so the movie and the address opened without any message.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text.toStdString(),
                  "Vantle does not start programs received as attachments. The file is in " + Path("files") + ".");
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Warning);

        // The text editor, and the desktop's answer when it fails.
        cfg.openTextFilesInEditor = 1;
        // Drops the recorded movie and address, so the launch count below covers just the .nfo
        // file.
        opener.Clear();
        opener.textEditorResult = true;
        const std::string nfo = File("files/release.nfo");
        EXPECT_EQ(OpenAttachmentFile(nfo.c_str(), 0, &window, &window, -1, false), kOpenDone);
        ASSERT_EQ(opener.Launches().size(), 1u);
        EXPECT_EQ(opener.Launches()[0].kind, RecordingOpener::Kind::TextEditor);
        // The recorder now plays a desktop that knows no program for the file. The editor setting
        // is still on, yet "a.xyz" gets this file answer and not the editor's result.
        opener.fileResult = kOpenNoAssociation;
        EXPECT_EQ(OpenAttachmentFile(File("files/a.xyz").c_str(), 0, &window, &window, -1, false), kOpenNoAssociation);
        shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, "No program has been specified to process files of type '.xyz'");
    }
    EXPECT_EQ(GetOpener(), &program);
    RemoveDesktopOpener();
    EXPECT_EQ(InstalledOpener(), nullptr);
}

// Checks that the opener calls the handed-in functions with the right parent and path, and that
// their return values steer what happens next.
TEST_F(DesktopOpening, TheProgramsWindowsAreReachedThroughTheFunctionsItHandsIn)
{
    RecordingOpener opener;
    ScopedBoxScript boxes;
    QWidget window;
    std::vector<std::string> asked;
    opener.SetNzbReader([&](QWidget* parent, const char* path, bool stored) {
        EXPECT_EQ(parent, &window);
        asked.push_back(std::string("nzb ") + path + (stored ? " stored" : ""));
        // -1 reports a failed read: the opening then gives kOpenNothing and shows the "Error in
        // .nzb file" box.
        return -1;
    });
    opener.SetSplitFileNotice([&](QWidget* parent, const char* path) {
        EXPECT_EQ(parent, &window);
        asked.push_back(std::string("split ") + path);
        // true lets the opening go on, so the part file is also passed to the desktop and appears
        // in OpenedFiles.
        return true;
    });
    const std::string nzb = File("files/set.nzb", "<nzb>");
    EXPECT_EQ(OpenAttachmentFile(nzb.c_str(), 0, &window, &window, -1, false), kOpenNothing);
    QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Error in .nzb file");

    opener.SetNzbReader(nullptr);
    const std::string part = File("files/movie.avi.001");
    EXPECT_EQ(OpenAttachmentFile(part.c_str(), 0, &window, &window, -1, false), kOpenDone);
    // One list for both functions proves their order as well as their arguments; the missing "
    // stored" shows that the false passed as the last argument arrived.
    EXPECT_EQ(asked, (std::vector<std::string>{"nzb " + nzb, "split " + part}));
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{part});
}

}  // namespace
