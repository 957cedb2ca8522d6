// The question window in process: its caption and the folder it shows (8-bit
// names decoded for display), and what each answer deletes.
#include "ui/datarm/CUninstallVantleDataDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Registry.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"

namespace fs = std::filesystem;

namespace {

// Runs the dialog inside the test process against a temporary folder and registry values, with a
// queued answer standing for the user. SetUp registers a program folder and a separate data folder
// whose name holds a non-ASCII byte; the tests then change those values or the files to reach the
// asked and the unasked paths. Each test checks DoModal's result, the boxes shown and what is left
// on disk.
class UninstallDialog : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        // A Windows-1252 name, as older data folders may carry.
        m_data = Path("Daten\xE4");
        ASSERT_EQ(WriteRegString("Path", Path("program").c_str()), 1);
        ASSERT_EQ(WriteRegString("DataPath", (m_data + "/").c_str()), 1);
    }

    std::string m_data;
};

TEST_F(UninstallDialog, EachAnswerDeletesWhatItSays)
{
    const struct
    {
        const char* name;
        int answer;
        int result;
        bool deleted;
    } cases[] = {
        {"Yes", CUninstallVantleDataDlg::kYes, CUninstallVantleDataDlg::kYes, true},
        {"No", CUninstallVantleDataDlg::kNo, CUninstallVantleDataDlg::kNo, false},
        {"window closed", 0, CUninstallVantleDataDlg::kNo, false},
    };
    for (const auto& c : cases) {
        // The Yes pass deletes the tree, so it is written anew on each pass; otherwise the later
        // cases would have nothing to keep.
        WriteText(m_data + "/ng.dat", "groups");
        ScopedBoxScript script;
        QString caption;
        QString shown;
        // Runs while DoModal is open, the only time the question can be looked at; caption and
        // shown carry what it saw to the checks after the dialog has ended.
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* question = qobject_cast<CUninstallVantleDataDlg*>(dialog);
            EXPECT_NE(question, nullptr);
            if (question) {
                caption = question->windowTitle();
                shown = question->ShownFolder();
            }
            return c.answer;
        });
        CUninstallVantleDataDlg dialog;
        EXPECT_EQ(dialog.DoModal(), c.result) << c.name;
        EXPECT_EQ(TakeShownBoxes().size(), 1) << c.name;
        EXPECT_EQ(caption, QStringLiteral("Uninstall Vantle data folder?")) << c.name;
        // The byte 0xE4 must appear as U+00E4, and the slash that ends DataPath in the registry is
        // not shown.
        EXPECT_EQ(shown, QString::fromStdString(Path("")) + QStringLiteral("Daten\u00E4")) << c.name;
        EXPECT_EQ(!fs::exists(m_data), c.deleted) << c.name;
    }
}

TEST_F(UninstallDialog, NoQuestionWithoutAFolderOfItsOwn)
{
    WriteText(Path("program/Vantle.old"), "backup");
    WriteText(Path("program/Vantle"), "program");
    // The order matters: the pass with the same folder removes Vantle.old, and the pass without
    // DataPath still expects it to be gone.
    for (const bool sameFolder : {true, false}) {
        if (sameFolder) {
            ASSERT_EQ(WriteRegString("DataPath", Path("program").c_str()), 1);
        } else {
            ASSERT_EQ(DeleteRegValue("DataPath"), 1);
        }
        ScopedBoxScript script;
        CUninstallVantleDataDlg dialog;
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
        EXPECT_FALSE(fs::exists(Path("program/Vantle.old")));
        EXPECT_TRUE(fs::exists(Path("program/Vantle")));
    }
}

}  // namespace
