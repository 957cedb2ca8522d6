// The download offers of file sets: the split-file and transport-stream
// dialogs' result codes and the settings they keep, the RAR offers' texts,
// questions and result codes, the missing-section lists, and the split-file
// notice of the attachment opener.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/FileNames.h"
#include "core/Opener.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/decoding/CRARcheck.h"
#include "ui/decoding/CRARstart.h"
#include "ui/decoding/CRarMiss.h"
#include "ui/decoding/CSplitFileStart.h"
#include "ui/decoding/CSpltWarn.h"
#include "ui/decoding/CTsFileStartDlg.h"

namespace {

// Runs dialog as its caller does, through the one modal-dialog function; the
// scripted answer runs act on the open dialog and answers with the code the
// dialog ended with.
int RunScripted(QDialog& dialog, int defaultResult, const std::function<void(QDialog&)>& act)
{
    // act and dialog are captured by reference, which holds because the queued answer is used up
    // by the modal run below, before this function returns.
    QueueBoxAnswer([&](QDialog* shown, const ShownBox&) {
        // Makes sure the answer went to this dialog and not to a box that came up ahead of it.
        EXPECT_EQ(shown, &dialog);
        act(*shown);
        // Passes on the code that act left in the dialog, so the tests see the dialog's own result
        // and not one made up by the script.
        return shown->result();
    });
    return RunModalDialog(&dialog, defaultResult);
}

// The dialogs read and write the global cfg, so TearDown sets each setting touched here back to 0,
// the save flag included, and the tests do not depend on their order.
class FileSetDialogs : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        for (CfgInt* setting :
             {&cfg.splitCombineParts, &cfg.splitDeleteParts, &cfg.splitDownloadPar, &cfg.splitAlwaysVerifyPar,
              &cfg.tsCombineParts, &cfg.tsDeleteParts, &cfg.tsDownloadPar, &cfg.tsAlwaysVerifyPar,
              &cfg.downloadParWithRar, &cfg.combineRarSets, &cfg.warnIncompleteDownload, &cfg.saveNeeded})
            *setting = 0;
        TempFolderFixture::TearDown();
    }
};

// ---- Split-file and transport-stream offers ------------------------------------

enum class Click
{
    Combine,
    Delete,
    Par,
    Verify,
    // For the split-file dialog only; a transport-stream case has no such box and must not use it.
    Zero,
};

// One row of the table below. The rows are filled by position, so a field added or moved here
// shifts the values in each of them.
struct StartCase
{
    const char* what;
    bool ts;
    int missing, parSections;
    bool noZero, zeroProposed;
    // Written to the settings of the tested kind; the other kind gets the opposite combine and PAR
    // values.
    int combine, deleteParts, par, verify;  // the settings before
    std::vector<Click> clicks;
    bool cancel;
    // expected
    bool parCheckedOnOpen, parEnabled, deleteEnabledAtEnd;
    int result;
    // The settings once the dialog has closed. Clicks change them, and so can opening the dialog.
    int parSettingAfter, combineSettingAfter;
};

// Both kinds answer 0xB plus bits for the choices. Combine with delete adds 0xC0000 for split
// files but 0xC00000 for transport streams; the PAR download adds 0x10000, its verification
// 0x200000 and the .000 section 0x100000. For example, 0xC0000 | 0xB gives the 0xC000B of the
// first case.
TEST_F(FileSetDialogs, SplitAndTransportStreamOffersAnswerWithTheirBits)
{
    // clang-format off
    // The case, then: ts, missing, parSections, noZero, zeroProposed; the settings combine, delete, par,
    // verify; the clicks, cancel; expected parCheckedOnOpen, parEnabled, deleteEnabledAtEnd, result,
    // parSettingAfter, combineSettingAfter.
    const std::vector<StartCase> cases = {
        {"split, both combine boxes",
         false, 0, 0, true, false, 1, 1, 0, 0, {}, false, false, false, true, 0xC000B, 0, 1},
        {"transport stream, both combine boxes",
         true, 0, 0, true, false, 1, 1, 0, 0, {}, false, false, false, true, 0xC0000B, 0, 1},
        {"missing sections with PAR sections switch the PAR download on",
         false, 3, 2, true, false, 0, 0, 0, 1, {}, false, true, true, false, 0xB | 0x10000 | 0x200000, 1, 0},
        {"the same for a transport-stream set",
         true, 3, 2, true, false, 0, 0, 0, 0, {}, false, true, true, false, 0xB | 0x10000, 1, 0},
        {"no PAR sections: no PAR bits, whatever the settings",
         false, 2, 0, true, false, 0, 0, 1, 1, {}, false, false, false, false, 0xB, 1, 0},
        {"unchecking combine unchecks and disables delete",
         false, 0, 0, true, false, 1, 1, 0, 0, {Click::Combine}, false, false, false, false, 0xB, 0, 0},
        {"checking combine again shows the delete setting",
         true, 0, 0, true, false, 1, 1, 0, 0, {Click::Combine, Click::Combine}, false, false, false, true, 0xC0000B, 0, 1},
        {"the .000 section when proposed",
         false, 0, 0, false, true, 0, 0, 0, 0, {}, false, false, false, false, 0x10000B, 0, 0},
        {".000 offered but unchecked by the user",
         false, 0, 0, false, true, 0, 0, 0, 0, {Click::Zero}, false, false, false, false, 0xB, 0, 0},
        {"no .000 section: never its bit",
         false, 0, 0, true, true, 0, 0, 0, 0, {}, false, false, false, false, 0xB, 0, 0},
        {"PAR download switched off by the user drops the verify bit",
         false, 0, 1, true, false, 0, 0, 1, 1, {Click::Par}, false, true, true, false, 0xB, 0, 0},
        {"verification without the PAR download is not asked for",
         true, 0, 1, true, false, 0, 0, 0, 1, {}, false, false, true, false, 0xB, 0, 0},
        {"cancel",
         false, 0, 0, true, false, 1, 1, 0, 0, {}, true, false, false, true, kSetCancel, 0, 1},
    };
    // clang-format on
    for (const StartCase& c : cases) {
        // Names the case in any failure inside this pass of the loop.
        SCOPED_TRACE(c.what);
        if (c.ts) {
            cfg.tsCombineParts = c.combine;
            cfg.tsDeleteParts = c.deleteParts;
            cfg.tsDownloadPar = c.par;
            cfg.tsAlwaysVerifyPar = c.verify;
            // The split-file settings are not the transport stream's.
            cfg.splitCombineParts = 1 - c.combine;
            // With the opposite value in the other kind's setting, a dialog that read the wrong
            // one would open with the wrong box state and fail.
            cfg.splitDownloadPar = 1 - c.par;
        } else {
            cfg.splitCombineParts = c.combine;
            cfg.splitDeleteParts = c.deleteParts;
            cfg.splitDownloadPar = c.par;
            cfg.splitAlwaysVerifyPar = c.verify;
            cfg.tsCombineParts = 1 - c.combine;
            cfg.tsDownloadPar = 1 - c.par;
        }
        std::unique_ptr<FileSetStartBase> dialog;
        // Stays null for transport streams. For split files it is fetched before the dialog is
        // moved into the base pointer; the move hands over the same object, so the pointer remains
        // valid.
        QCheckBox* zero = nullptr;
        if (c.ts) {
            dialog = std::make_unique<CTsFileStartDlg>(12, c.missing, 60, c.parSections, 1000000, 250000);
        } else {
            auto split = std::make_unique<CSplitFileStart>(12, c.missing, 60, c.parSections, 1000000, 250000, c.noZero,
                                                           c.zeroProposed);
            zero = split->ZeroBox();
            // The box can be used only if the set has a .000 section, whatever the proposal says.
            EXPECT_EQ(zero->isEnabled(), !c.noZero);
            dialog = std::move(split);
        }
        // The box opens checked if the setting says so or if the dialog turned it on itself, as it
        // does with 3 missing sections and 2 PAR sections. Without PAR sections a set setting
        // still shows as a check in the disabled box, yet adds no bit to the result.
        EXPECT_EQ(dialog->ParBox()->isChecked(), c.parCheckedOnOpen || c.par != 0);
        EXPECT_EQ(dialog->ParBox()->isEnabled(), c.parSections > 0);
        EXPECT_EQ(dialog->VerifyBox()->isEnabled(), c.parSections > 0);
        // The clicks are made in order on the open dialog. Two clicks on Combine uncheck and
        // recheck it, which brings the delete box back to its setting and the result back to
        // 0xC0000B.
        const int result = RunScripted(*dialog, kSetCancel, [&](QDialog&) {
            for (Click click : c.clicks) {
                switch (click) {
                case Click::Combine: dialog->CombineBox()->click(); break;
                case Click::Delete: dialog->DeleteBox()->click(); break;
                case Click::Par: dialog->ParBox()->click(); break;
                case Click::Verify: dialog->VerifyBox()->click(); break;
                case Click::Zero: zero->click(); break;
                }
            }
            // Looked at before the closing click, so this is the state the user's last click left.
            EXPECT_EQ(dialog->DeleteBox()->isEnabled(), c.deleteEnabledAtEnd);
            // A disabled delete box must not stay checked, or it would show a deletion that will
            // not happen.
            if (!dialog->DeleteBox()->isEnabled())
                EXPECT_FALSE(dialog->DeleteBox()->isChecked());
            (c.cancel ? dialog->CancelButton() : dialog->BeginButton())->click();
        });
        EXPECT_EQ(result, c.result) << std::hex << result;
        const QList<ShownBox> shown = TakeShownBoxes();
        // Just the dialog itself is recorded; these offers ask no further question.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, c.ts ? "CTsFileStartDlg" : "CSplitFileStart");
        // When sections are missing and PAR sections exist, the setting goes from 0 to 1 without
        // any click, and after the user's own click on the PAR box it goes from 1 to 0.
        EXPECT_EQ(c.ts ? cfg.tsDownloadPar : cfg.splitDownloadPar, c.parSettingAfter);
        EXPECT_EQ(c.ts ? cfg.tsCombineParts : cfg.splitCombineParts, c.combineSettingAfter);
        // The other kind's settings are untouched.
        EXPECT_EQ(c.ts ? cfg.splitCombineParts : cfg.tsCombineParts, 1 - c.combine);
    }
}

// ---- The split-file notice ---------------------------------------------------------

TEST_F(FileSetDialogs, SplitFileNoticeNamesTheSectionAndAnswersByButton)
{
    struct Case
    {
        const char* path;
        const char* caption;
        int button;  // 0 Close, 1 Launch, 2 Escape
        int result;
    };
    // The caption shows what follows the last separator: a slash in the first path, a backslash in
    // the second, none in the third.
    const std::vector<Case> cases = {
        {"/home/u/files/movie.avi.001", "Cannot launch movie.avi.001", 0, kSpltWarnClose},
        {"C:\\files\\movie.avi.002", "Cannot launch movie.avi.002", 1, kSpltWarnLaunch},
        {"movie.avi.003", "Cannot launch movie.avi.003", 2, kSpltWarnEscape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CSpltWarn notice(c.path);
        EXPECT_EQ(notice.windowTitle(), c.caption);
        // Escape has a result code of its own, apart from that of the Close button, so a caller
        // can tell the two apart.
        const int result = RunScripted(notice, kSpltWarnClose, [&](QDialog& shown) {
            if (c.button == 0)
                notice.CloseButton()->click();
            else if (c.button == 1)
                notice.LaunchButton()->click();
            else
                shown.reject();
        });
        EXPECT_EQ(result, c.result);
    }
    TakeShownBoxes();
}

// The opener asks through the notice; "Launch external program" goes on
// through the opener, which still refuses a program or a script.
TEST_F(FileSetDialogs, LaunchingASectionGoesThroughTheOpenersChecks)
{
    // Records the files it is asked to open instead of starting a program, so the test can check
    // which requests got through.
    RecordingOpener opener;
    // Connects the notice to the opener; the dialog checked below comes up through this function.
    opener.SetSplitFileNotice(ConfirmSplitFileLaunch);
    std::filesystem::create_directories(Path("files"));
    const auto write = [&](const char* name, const char* content) {
        const std::string path = Path(std::string("files/") + name);
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path) << content;
        return path;
    };
    const std::string movie = write("movie.avi.001", "RIFF....AVI ");
    // The section ending hides the .sh in the name, but the content still starts as a shell
    // script.
    const std::string script = write("tool.sh.001", "#!/bin/sh\necho owned\n");

    // Closing the notice opens nothing, and the notice is the one box shown.
    QueueBoxAnswer(kSpltWarnClose);
    EXPECT_EQ(OpenAttachmentFile(movie.c_str(), 0, nullptr, nullptr, -1, false), kOpenNothing);
    QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption, "CSpltWarn");
    EXPECT_TRUE(opener.OpenedFiles().empty());

    // The same file with the other answer: now it is opened, and it is the one file on record.
    QueueBoxAnswer(kSpltWarnLaunch);
    EXPECT_EQ(OpenAttachmentFile(movie.c_str(), 0, nullptr, nullptr, -1, false), kOpenDone);
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{movie});
    TakeShownBoxes();

    // A script cut into sections is refused before anything is asked.
    QueueBoxAnswer(kSpltWarnLaunch);
    // A launch answer is waiting, so if the notice were allowed to decide, the script would be
    // opened and appear on the record.
    EXPECT_EQ(OpenAttachmentFile(script.c_str(), 0, nullptr, nullptr, -1, false), kOpenNothing);
    shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    // The single box is a plain message and not the notice dialog, so the refusal came before any
    // choice was offered.
    EXPECT_FALSE(shown[0].dialog);
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{movie});
}

// ---- RAR offers ---------------------------------------------------------------------

RarSetSummary FourVolumes(std::vector<bool> present, int parCount, int parAvailable, bool maySuffice)
{
    // partNaming stays false, so index 0 counts as a section and index 1 is ".r00".
    // downloadPossible stays true. A test that needs other values changes them in the returned
    // copy.
    RarSetSummary summary;
    summary.present = std::move(present);
    summary.parCount = parCount;
    summary.parAvailable = parAvailable;
    summary.parMaySuffice = maySuffice;
    summary.messages = 1234;
    // Sizes are shown in units of 1,000,000 bytes, so these two read as 4.00 MB without the PAR
    // sections and 5.50 MB with them.
    summary.totalBytes = 4000000;
    summary.parBytes = 1500000;
    return summary;
}

enum class RarButton
{
    Start,
    Mark,
    Delete,
    Cancel,
};

// A row holds the set, the three settings, the button pressed and the answers to the questions it
// raises, then the expected texts, states and code. It is filled by position, like StartCase.
struct RarCase
{
    const char* what;
    RarSetSummary summary;
    int parSetting, decompressSetting, warnSetting;
    RarButton button;
    std::vector<MessageBoxResult> boxAnswers;  // the questions the button asks
    // expected
    const char* missingSentence;
    const char* verdict;
    bool parChecked, decompressEnabled;
    // The captions of the questions in the order they are asked; the offer itself is not among
    // them.
    std::vector<const char*> boxCaptions;
    int result;
};

// Compares the missing sections with the PAR sections available. One missing and two available can
// be recovered; two missing and one available cannot, unless the summary says they may suffice.
// Only a set that cannot be recovered brings the warning, and only if its setting is on. Both
// Start and Mark go through that question.
TEST_F(FileSetDialogs, RarCheckTextsQuestionsAndResultCodes)
{
    // Index 2 is missing, which is ".r01", since index 0 is ".rar" and index 1 is ".r00".
    const std::vector<bool> oneMissing = {true, true, false, true};
    const std::vector<bool> twoMissing = {true, false, false, true};
    // The PAR box opens checked when PAR sections can or may recover the set, or when the setting
    // is on. An incomplete archive disables the decompress box, so its bit is absent from the
    // result even with the setting at 1, as in the case answered Yes.
    const std::vector<RarCase> cases = {
        {"one missing, two PAR sections available",
         FourVolumes(oneMissing, 2, 2, false),
         0,
         1,
         1,
         RarButton::Start,
         {},
         "There is one missing section, but it can be recovered using PARs.",
         "There are enough PAR files to recover the missing sections.",
         true,
         true,
         {},
         kSetDownload | kSetWithPar | kRarDecompress},
        {"no PAR sections: incomplete, the warning answered No",
         FourVolumes(oneMissing, 0, 0, false),
         0,
         1,
         1,
         RarButton::Start,
         {MessageBoxResult::No},
         "There is one missing section.  This archive is incomplete.",
         "***  This archive is incomplete and cannot be decompressed  ***",
         false,
         false,
         {"RAR archive is incomplete"},
         kSetDeclined},
        {"incomplete, the warning answered Yes: no decompression asked",
         FourVolumes(oneMissing, 0, 0, false),
         0,
         1,
         1,
         RarButton::Mark,
         {MessageBoxResult::Yes},
         "There is one missing section.  This archive is incomplete.",
         "***  This archive is incomplete and cannot be decompressed  ***",
         false,
         false,
         {"RAR archive is incomplete"},
         kSetMark},
        {"incomplete without the warning setting",
         FourVolumes(twoMissing, 1, 1, false),
         1,
         0,
         0,
         RarButton::Start,
         {},
         "There are 2 missing sections.  This archive is incomplete.",
         "***  This archive is incomplete and cannot be decompressed  ***",
         true,
         false,
         {},
         kSetDownload | kSetWithPar},
        {"PAR sections that may suffice",
         FourVolumes(twoMissing, 3, 1, true),
         0,
         0,
         1,
         RarButton::Mark,
         {},
         "There are 2 missing sections.  There may be enough PAR sections to recover them.",
         "There may be enough PAR files to recover the missing sections.",
         true,
         true,
         {},
         kSetMark | kSetWithPar},
        {"two missing, enough PAR sections",
         FourVolumes(twoMissing, 3, 3, false),
         0,
         0,
         1,
         RarButton::Start,
         {},
         "There are 2 missing sections, but they can be recovered using PARs.",
         "There are enough PAR files to recover the missing sections.",
         true,
         true,
         {},
         kSetDownload | kSetWithPar},
        {"delete confirmed",
         FourVolumes(oneMissing, 0, 0, false),
         0,
         0,
         1,
         RarButton::Delete,
         {MessageBoxResult::Ok},
         "There is one missing section.  This archive is incomplete.",
         "***  This archive is incomplete and cannot be decompressed  ***",
         false,
         false,
         {"Confirm RAR deletion"},
         kSetDelete},
        {"delete not confirmed, then cancel",
         FourVolumes(oneMissing, 2, 2, false),
         0,
         0,
         1,
         RarButton::Delete,
         {MessageBoxResult::Cancel},
         "There is one missing section, but it can be recovered using PARs.",
         "There are enough PAR files to recover the missing sections.",
         true,
         true,
         {"Confirm RAR deletion"},
         kSetRarCancel},
        {"cancel",
         FourVolumes(oneMissing, 2, 2, false),
         0,
         0,
         1,
         RarButton::Cancel,
         {},
         "There is one missing section, but it can be recovered using PARs.",
         "There are enough PAR files to recover the missing sections.",
         true,
         true,
         {},
         kSetRarCancel},
    };
    for (const RarCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the dialog is built, because its boxes take their first state from these
        // settings.
        cfg.downloadParWithRar = c.parSetting;
        cfg.combineRarSets = c.decompressSetting;
        cfg.warnIncompleteDownload = c.warnSetting;
        CRARcheck dialog(c.summary);
        EXPECT_EQ(dialog.windowTitle(), "Some RAR parts are missing");
        EXPECT_EQ(dialog.SectionsText()->text(), "There are 4 RAR sections to this archive.");
        EXPECT_EQ(dialog.MissingText()->text(), c.missingSentence);
        EXPECT_EQ(dialog.VerdictText()->text(), c.verdict);
        EXPECT_EQ(dialog.ParBox()->isChecked(), c.parChecked);
        EXPECT_EQ(dialog.DecompressBox()->isEnabled(), c.decompressEnabled);
        // Index 1 tells the two sets apart: when it is present only ".r01" is missing, otherwise
        // ".r00" is missing as well.
        EXPECT_EQ(dialog.MissingList()->toPlainText(), c.summary.present[1] ? ".r01" : ".r00, .r01");
        const int result = RunScripted(dialog, kSetRarCancel, [&](QDialog&) {
            // Queued from inside the open dialog, because an answer queued before it would be used
            // up by the dialog itself and not by the question.
            for (MessageBoxResult answer : c.boxAnswers)
                QueueBoxAnswer(answer);
            switch (c.button) {
            case RarButton::Start: dialog.StartButton()->click(); break;
            case RarButton::Mark: dialog.MarkButton()->click(); break;
            case RarButton::Delete: dialog.DeleteButton()->click(); break;
            case RarButton::Cancel: dialog.CancelButton()->click(); break;
            }
            // A delete that was not confirmed leaves the dialog open.
            if (c.button == RarButton::Delete && c.result == kSetRarCancel) {
                EXPECT_TRUE(dialog.isVisible() || dialog.result() == 0);
                // The dialog is still running after the declined deletion, so it has to be ended
                // here; this gives the expected kSetRarCancel.
                dialog.CancelButton()->click();
            }
        });
        EXPECT_EQ(result, c.result) << std::hex << result;
        const QList<ShownBox> shown = TakeShownBoxes();
        // One more than the questions, for the offer itself. A question that was not expected, or
        // one left out, changes this number.
        ASSERT_EQ(shown.size(), static_cast<qsizetype>(c.boxCaptions.size() + 1));
        for (size_t i = 0; i < c.boxCaptions.size(); ++i)
            EXPECT_EQ(shown[static_cast<qsizetype>(i)].caption, c.boxCaptions[i]);
        // Questions asked while the offer is open come before it in the record, so the offer is
        // the last entry.
        EXPECT_EQ(shown.back().caption, "CRARcheck");
    }
}

TEST_F(FileSetDialogs, RarSizeFollowsThePARBoxAndItsSetting)
{
    cfg.downloadParWithRar = 0;
    cfg.combineRarSets = 0;
    // Two PAR sections are known but none is available, so the set cannot be recovered and the PAR
    // box stays unchecked with its setting at 0.
    CRARcheck dialog(FourVolumes({true, true, false, true}, 2, 0, false));
    EXPECT_FALSE(dialog.ParBox()->isChecked());
    EXPECT_EQ(dialog.ParText()->text(), "There are also 2 PAR (error recovery) sections.");
    EXPECT_EQ(dialog.SizeText()->text(), "The archive has 1,234 messages with 4.00 MB.");
    dialog.ParBox()->click();
    // 4,000,000 and 1,500,000 bytes together. The message count does not change with the box.
    EXPECT_EQ(dialog.SizeText()->text(), "The archive has 1,234 messages with 5.50 MB.");
    // The click itself writes the setting and marks the configuration for saving; no button has
    // been pressed.
    EXPECT_EQ(cfg.downloadParWithRar, 1);
    EXPECT_EQ(cfg.saveNeeded, 1);
    dialog.ParBox()->click();
    EXPECT_EQ(dialog.SizeText()->text(), "The archive has 1,234 messages with 4.00 MB.");
    EXPECT_EQ(cfg.downloadParWithRar, 0);
    // The incomplete archive cannot be decompressed: its box is disabled.
    EXPECT_FALSE(dialog.DecompressBox()->isEnabled());
    // With no section missing the decompress box can be used, and its click writes its setting at
    // once too, from 0 to 1.
    CRARstart complete(FourVolumes({true, true, true, true}, 2, 0, false));
    complete.DecompressBox()->click();
    EXPECT_EQ(cfg.combineRarSets, 1);
}

// The offer for a set without missing sections. With nothing left to fetch, the start button
// changes to decompressing, and both marking and the PAR box are disabled.
TEST_F(FileSetDialogs, RarStartAndNothingToFetch)
{
    struct Case
    {
        bool downloadPossible;
        int parCount;
        RarButton button;
        const char* startText;
        bool markEnabled, parEnabled;
        int result;
    };
    const std::vector<Case> cases = {
        {true, 1, RarButton::Start, "Start downloading RAR archive now", true, true, kSetDownload | kSetWithPar},
        {true, 0, RarButton::Mark, "Start downloading RAR archive now", true, false, kSetMark | kSetWithPar},
        {false, 2, RarButton::Start, "Decompress RAR archive", false, false, kSetDownload | kSetWithPar},
        {true, 1, RarButton::Cancel, "Start downloading RAR archive now", true, true, kSetRarCancel},
    };
    // On for every case, so the PAR box is checked throughout. kSetWithPar therefore appears in
    // the results of Start and Mark even where the box is disabled, and is absent only after a
    // cancel.
    cfg.downloadParWithRar = 1;
    cfg.combineRarSets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startText);
        RarSetSummary summary = FourVolumes({false, true, true, true, true, true}, c.parCount, 0, false);
        // Index 0 is not used with this naming, so its empty entry is not a missing section. The
        // count runs from 1 to 5 and gives 5 sections, all present.
        summary.partNaming = true;
        summary.downloadPossible = c.downloadPossible;
        CRARstart dialog(summary);
        EXPECT_EQ(dialog.windowTitle(), "RAR Archive Download and Decompress");
        EXPECT_EQ(dialog.SectionsText()->text(), "There are 5 RAR sections to this archive.");
        EXPECT_EQ(dialog.StartButton()->text(), c.startText);
        EXPECT_EQ(dialog.MarkButton()->isEnabled(), c.markEnabled);
        EXPECT_EQ(dialog.ParBox()->isEnabled(), c.parEnabled);
        const int result = RunScripted(dialog, kSetRarCancel, [&](QDialog&) {
            (c.button == RarButton::Start  ? dialog.StartButton()
             : c.button == RarButton::Mark ? dialog.MarkButton()
                                           : dialog.CancelButton())
                ->click();
        });
        EXPECT_EQ(result, c.result);
        // The offer alone is recorded: Start and Mark ask nothing when the archive is complete.
        EXPECT_EQ(TakeShownBoxes().size(), 1);
    }
    // The singular and the "none" forms of the sentence; the plural is covered by the size test.
    CRARcheck one(FourVolumes({true, true, false, true}, 1, 0, false));
    EXPECT_EQ(one.ParText()->text(), "There is also one PAR (error recovery) section.");
    CRARcheck none(FourVolumes({true, true, false, true}, 0, 0, false));
    EXPECT_EQ(none.ParText()->text(), "There are no associated PAR (error recovery) files.");
}

TEST_F(FileSetDialogs, MissingSectionNamesStopBeforeTheBufferEnds)
{
    RarSetSummary summary;
    // 999 names of at least four characters plus separators are several times what the text may
    // hold, so the list has to be cut.
    summary.present.assign(1000, false);
    summary.present[0] = true;
    const std::string names = RarMissingNames(summary);
    EXPECT_EQ(names.rfind(".r00, .r01, .r02", 0), 0u);
    EXPECT_LE(names.size(), 999u);
    // The lower bound shows that the cut comes close to the limit and not long before it: the
    // length must lie between 981 and 999.
    EXPECT_GT(names.size(), 988u - 8);
    // From here the same summary is used with part naming: sections 1 to 3, of which only 2 is
    // missing.
    summary.partNaming = true;
    summary.present.assign(4, true);
    summary.present[2] = false;
    char expected[32];
    // The expected name comes from the function that names volumes, so this checks which section
    // is listed and not how it is spelled.
    RarVolumeExtension(2, true, expected, sizeof expected);
    EXPECT_EQ(RarMissingNames(summary), expected);
}

TEST_F(FileSetDialogs, RarMissListsEmptyOrHeaderOnlySections)
{
    MdList list;
    std::vector<Md*> mds;
    for (int i = 0; i < 4; ++i) {
        Md* md = MdGet(&list);
        md->rowText = list.CopyText("\"set.rar\" yEnc (1/1)\t100\t10\tA <a@x>\t");
        // Marks the entries at 1 and 3 as header only; the others have no flag set.
        md->flags = (i == 1 || i == 3) ? 0x2 : 0;
        mds.push_back(md);
    }
    // The last index, 4, is passed below and not the length. Indices 2 and 4 are empty and 1 and 3
    // are header only.
    const Md* entries[5] = {mds[0], mds[1], nullptr, mds[3], nullptr};
    const char* intro = "The following file parts have not been downloaded: ";
    // With index 0 as ".rar", the empty indices 2 and 4 are named ".r01" and ".r03". Mode 1 lists
    // the header-only indices 1 and 3 instead, as ".r00" and ".r02".
    EXPECT_EQ(RarMissText(false, 0, intro, entries, 4), std::string(intro) + ".r01,  .r03");
    EXPECT_EQ(RarMissText(false, 1, intro, entries, 4), std::string(intro) + ".r00,  .r02");

    std::vector<const Md*> many(400, nullptr);
    const std::string cut = RarMissText(false, 0, intro, many.data(), 399);
    // 400 empty slots overflow the text. It must fill nearly all of its room, yet stay below 800
    // characters.
    EXPECT_GE(cut.size(), 792u);
    EXPECT_LT(cut.size(), 800u);

    CRarMiss dialog(false, 0, intro, entries, 4);
    EXPECT_EQ(dialog.windowTitle(), "Unable to decompress RAR file set");
    EXPECT_EQ(dialog.ListBox()->toPlainText().toStdString(), std::string(intro) + ".r01,  .r03");
    // Released while the list they were taken from still exists; it is destroyed at the end of
    // this function.
    for (Md* md : mds)
        MdRelease(md);
}

// The picture a user sees for a small RAR set with one volume missing.
TEST_F(FileSetDialogs, RarSetPicture)
{
    cfg.downloadParWithRar = 0;
    cfg.combineRarSets = 1;
    RarSetSummary summary;
    // Index 3 is missing, which is ".r02". With three PAR sections available, the picture shows a
    // set that can be recovered.
    summary.present = {true, true, true, false, true};
    summary.parCount = 3;
    summary.parAvailable = 3;
    summary.messages = 250;
    summary.totalBytes = 52428800;
    summary.parBytes = 7864320;
    CRARcheck dialog(summary);
    dialog.show();
    // The events have to run until the window is visible, so that the picture is taken of a dialog
    // that has been laid out.
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.isVisible(); }));
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/vantle-rar-set.png");
    // Only the saving is checked. How the picture looks is compared with nothing, so a changed
    // layout does not fail this test.
    EXPECT_TRUE(dialog.grab().save(artifact));
}

}  // namespace
