// Opening an .nzb attachment offscreen: the summary's texts, its processing
// boxes relabelled by the kind of file set, the choices written back to the
// settings and handed to the queueing, and the queueing window above 1,000
// parts.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/NzbClass.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/decoding/CNzbQueueing.h"
#include "ui/decoding/CNzbSummary.h"
#include "ui/decoding/OpenNzbFile.h"

namespace {

// One file entry for NzbText. Every segment gets the same byte count, so a file with 2 segments of
// 250000 bytes adds 500000 to the total size.
struct NzbFile
{
    std::string subject;
    int segments;
    int64_t bytes;  // per segment
    std::vector<std::string> groups;
};

// Subjects and group names go into the XML as they are, without escaping, so test data must not
// contain quotes, ampersands or angle brackets.
std::string NzbText(const std::vector<NzbFile>& files)
{
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    // The counter runs on across the files, so each segment in the document gets its own message
    // id, while the segment numbers start again at 1 for each file.
    int id = 0;
    for (const NzbFile& file : files) {
        text += "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + file.subject + "\">\n<groups>\n";
        for (const std::string& group : file.groups)
            text += "<group>" + group + "</group>\n";
        text += "</groups>\n<segments>\n";
        for (int i = 1; i <= file.segments; ++i)
            text += "<segment bytes=\"" + std::to_string(file.bytes) + "\" number=\"" + std::to_string(i) + "\">m" +
                    std::to_string(++id) + "@x</segment>\n";
        text += "</segments>\n</file>\n";
    }
    return text + "</nzb>\n";
}

// What the queueing step was given, and whether the queueing window was up.
struct QueueCall
{
    igclass* group = nullptr;
    std::string path;
    bool tagOnly = false;
    bool fileSets = false;
    bool deleteParts = false;
    bool windowShown = false;
    // Copied during the call, because the window is hidden again by the time a test checks it. It
    // stays empty when no window was visible.
    QString windowText;
};
std::vector<QueueCall> g_calls;

// Takes the place of the real queueing step through SetNzbQueueFilesFunction. It runs inside
// OpenNzbFile, so what it sees on screen is the state during queueing. Nothing is queued; the call
// is only recorded for the test to inspect.
int RecordQueueFiles(NzbClass& nzb, igclass* group, const char* path, bool tagOnly, bool fileSets, bool deleteParts)
{
    QueueCall call{group, path, tagOnly, fileSets, deleteParts, false, QString()};
    // The queueing window is not passed in, so it is looked up among the application's top-level
    // widgets. The visibility check keeps a window that exists but is hidden from counting as
    // shown.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CNzbQueueing*>(widget); window && window->isVisible()) {
            call.windowShown = true;
            call.windowText = window->Text();
        }
    g_calls.push_back(call);
    return nzb.GetRoot() ? 1 : 0;
}

// Set from igInsert in SetUp and cleared in TearDown. The tests compare the recorded group with
// this pointer.
igclass* g_shown = nullptr;
IgRef ShownGroup() { return IgRef::Hold(g_shown); }

// Gives each test a data folder, known settings, one shown group and a recording queueing step.
// Settings, hooks and groups are global, so TearDown has to put them back for the tests that
// follow.
class OpenNzb : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        UseDataFolder();
        // The starting point the tests rely on: file-set box checked, delete box unchecked. With
        // saveNeeded at 0, a nonzero value afterwards means that opening the file changed a
        // setting.
        cfg.nzbSummaryFileSets = 1;
        cfg.nzbSummaryDeleteParts = 0;
        cfg.saveNeeded = 0;
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("alt.shown");
        // Ownership moves into igInsert here, so the returned pointer is what the fixture keeps
        // for later comparisons.
        g_shown = igInsert(std::move(group));
        InstallShownGroupQuery(ShownGroup);
        SetNzbQueueFilesFunction(RecordQueueFiles);
        g_calls.clear();
        // Dialogs and message boxes are scripted from here on, so a test queues its answer with
        // QueueBoxAnswer before it makes the call that opens the dialog.
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        SetNzbQueueFilesFunction(nullptr);
        // The query is removed and g_shown cleared before igDeleteAll, so ShownGroup can't hand
        // out a group that has been deleted.
        InstallShownGroupQuery(nullptr);
        g_shown = nullptr;
        igDeleteAll();
        cfg.nzbSummaryFileSets = 1;
        cfg.nzbSummaryDeleteParts = 0;
        cfg.saveNeeded = 0;
        TempFolderFixture::TearDown();
    }

    std::string WriteNzb(const std::string& name, const std::vector<NzbFile>& files)
    {
        const std::string path = Path(name);
        WriteText(path, NzbText(files));
        return path;
    }
};

// The expected texts follow from the data: 2 + 3 + 1 = 6 parts, and 5 x 250000 + 4000 = 1254000
// bytes, shown as 1.25 MB with a decimal megabyte. The part counters such as (1/2) are dropped
// from the subjects, and ALT.binaries.a merges with alt.binaries.a because group names are
// compared without regard to case.
TEST_F(OpenNzb, TheSummaryShowsTheCountsSubjectsAndNewsgroups)
{
    const std::string path =
        WriteNzb("post.nzb", {{"My post - a.part01.rar (1/2)", 2, 250000, {"alt.binaries.a", "alt.binaries.b"}},
                              {"My post - a.part02.rar (1/3)", 3, 250000, {"ALT.binaries.a"}},
                              {"My post - a.par2 (1/1)", 1, 4000, {"alt.binaries.c"}}});
    QString files, parts, size, list, groups;
    // The answer runs while the summary is open, so the texts are copied into locals here and
    // checked after OpenNzbFile returns. Returning Rejected acts as Cancel.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* summary = qobject_cast<CNzbSummary*>(dialog);
        files = summary->FilesBox()->text();
        parts = summary->PartsBox()->text();
        size = summary->SizeBox()->text();
        list = summary->FileList()->toPlainText();
        groups = summary->GroupList()->toPlainText();
        return static_cast<int>(QDialog::Rejected);
    });
    // The result is 1 even though the user cancels: it tells that the file was handled as an .nzb,
    // not that something was queued.
    EXPECT_EQ(OpenNzbFile(nullptr, path.c_str(), false), 1);
    EXPECT_EQ(files, "Number of files that will be downloaded: 3");
    EXPECT_EQ(parts, "Total number of message parts: 6");
    EXPECT_EQ(size, "Total size of files to be downloaded: 1.25 MB");
    EXPECT_EQ(list, "  1:  My post - a.part01.rar\n  2:  My post - a.part02.rar\n  3:  My post - a.par2\n");
    EXPECT_EQ(groups, "  alt.binaries.a\n  alt.binaries.b\n  alt.binaries.c\n");
    EXPECT_TRUE(g_calls.empty()) << "Cancel queues nothing";
    EXPECT_EQ(cfg.saveNeeded, 0);
}

// In the mixed case readme.txt matches no kind and show.001.ts comes ahead of a.part01.rar, so the
// transport stream texts are expected. Without a file set the boxes keep the RAR texts but are
// disabled.
TEST_F(OpenNzb, TheProcessingBoxesFollowTheKindOfFileSet)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> subjects;
        CNzbSummary::SetKind kind;
        const char* title;
        const char* box;
    } cases[] = {
        {"RAR volumes",
         {"a.part01.rar", "a.part02.rar", "a.par2"},
         CNzbSummary::SetKind::Rar,
         "RAR file processing",
         "Decompress RAR files"},
        {"old-style RAR", {"b.rar", "b.r00"}, CNzbSummary::SetKind::Rar, "RAR file processing", "Decompress RAR files"},
        {"transport stream",
         {"show.001.ts", "show.002.ts"},
         CNzbSummary::SetKind::TransportStream,
         "Transport Stream File Set Processing",
         "Combine transport stream sections"},
        {"split file",
         {"x.avi.001", "x.avi.002", "x.avi.003"},
         CNzbSummary::SetKind::Split,
         "Split File Processing",
         "Combine sections"},
        {"a stream before RAR",
         {"readme.txt", "show.001.ts", "a.part01.rar"},
         CNzbSummary::SetKind::TransportStream,
         "Transport Stream File Set Processing",
         "Combine transport stream sections"},
        {"no file set",
         {"readme.txt", "picture.jpg"},
         CNzbSummary::SetKind::None,
         "RAR file processing",
         "Decompress RAR files"},
    };
    for (const Case& c : cases) {
        std::vector<NzbFile> files;
        for (const std::string& subject : c.subjects)
            files.push_back({subject, 1, 1000, {"alt.test"}});
        const std::string text = NzbText(files);
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
        // The summary is built directly on the parsed document and never executed, so no scripted
        // answer is needed.
        CNzbSummary summary(nzb);
        const bool found = c.kind != CNzbSummary::SetKind::None;
        EXPECT_EQ(summary.GetSetKind(), c.kind) << c.what;
        EXPECT_EQ(summary.ProcessingGroup()->title(), c.title) << c.what;
        EXPECT_EQ(summary.FileSetsBox()->text(), c.box) << c.what;
        EXPECT_EQ(summary.ProcessingGroup()->isEnabled(), found) << c.what;
        EXPECT_EQ(summary.FileSetsBox()->isEnabled(), found) << c.what;
        // The delete box follows the file-set box (checked from the setting).
        EXPECT_EQ(summary.DeletePartsBox()->isEnabled(), found) << c.what;
        if (found) {
            // The box starts checked from the setting, so the first click unchecks it and must
            // disable the delete box, and the second checks it again and must enable it.
            summary.FileSetsBox()->click();
            EXPECT_FALSE(summary.DeletePartsBox()->isEnabled()) << c.what;
            summary.FileSetsBox()->click();
            EXPECT_TRUE(summary.DeletePartsBox()->isEnabled()) << c.what;
        }
    }
}

// Each case opens a one-file .nzb, clicks as a user would and compares three things: the flags
// given to the queueing, the stored settings and saveNeeded. For readme.txt the flags are both off
// while the file-set setting stays 1, so a post without a file set does not overwrite the user's
// preference.
TEST_F(OpenNzb, ChoicesAreWrittenBackAndHandedToTheQueueing)
{
    struct Case
    {
        const char* what;
        const char* subject;
        bool clickFileSets;  // uncheck the file-set box (checked by the setting)
        bool clickDelete;    // check the delete box (unchecked by the setting)
        bool tag;
        // expected
        bool fileSets, deleteParts, tagOnly;
        int settingFileSets, settingDelete;
        bool changed;
    } cases[] = {
        {"as the settings", "a.part01.rar", false, false, false, true, false, false, 1, 0, false},
        {"delete checked", "a.part01.rar", false, true, false, true, true, false, 1, 1, true},
        {"file sets off", "a.part01.rar", true, false, false, false, false, false, 0, 0, true},
        {"tag only", "a.part01.rar", false, false, true, true, false, true, 1, 0, false},
        {"no file set: both off, settings kept", "readme.txt", false, false, false, false, false, false, 1, 0, false},
    };
    for (const Case& c : cases) {
        // Reset for each case, since the case before may have written its choices to the settings.
        cfg.nzbSummaryFileSets = 1;
        cfg.nzbSummaryDeleteParts = 0;
        cfg.saveNeeded = 0;
        g_calls.clear();
        const std::string path = WriteNzb("choice.nzb", {{c.subject, 2, 1000, {"alt.test"}}});
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* summary = qobject_cast<CNzbSummary*>(dialog);
            if (c.clickFileSets)
                summary->FileSetsBox()->click();
            if (c.clickDelete)
                summary->DeletePartsBox()->click();
            (c.tag ? summary->TagButton() : summary->QueueButton())->click();
            // The click on the tag or queue button has already finished the dialog, so its own
            // result is passed on as the answer.
            return summary->result();
        });
        EXPECT_EQ(OpenNzbFile(nullptr, path.c_str(), false), 1) << c.what;
        // Must stop the test on failure, because the following lines index g_calls[0].
        ASSERT_EQ(g_calls.size(), 1u) << c.what;
        EXPECT_EQ(g_calls[0].group, g_shown) << c.what;
        EXPECT_EQ(g_calls[0].path, path) << c.what;
        EXPECT_EQ(g_calls[0].fileSets, c.fileSets) << c.what;
        EXPECT_EQ(g_calls[0].deleteParts, c.deleteParts) << c.what;
        EXPECT_EQ(g_calls[0].tagOnly, c.tagOnly) << c.what;
        EXPECT_EQ(static_cast<int>(cfg.nzbSummaryFileSets), c.settingFileSets) << c.what;
        EXPECT_EQ(static_cast<int>(cfg.nzbSummaryDeleteParts), c.settingDelete) << c.what;
        EXPECT_EQ(cfg.saveNeeded != 0, c.changed) << c.what;
    }
}

// Covers both sides of the limit: 1000 parts show no window, 1001 do. The window's wording depends
// on whether the parts are queued or tagged.
TEST_F(OpenNzb, TheQueueingWindowShowsAbove1000Parts)
{
    struct Case
    {
        int parts;
        bool tag;
        bool window;
        const char* text;
    } cases[] = {
        {1000, false, false, ""},
        {1001, false, true, "Queueing 1001 messages for download"},
        {1001, true, true, "Tagging 1001 messages for later download"},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        const std::string path = WriteNzb("big.nzb", {{"big.bin", c.parts, 100, {"alt.test"}}});
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* summary = qobject_cast<CNzbSummary*>(dialog);
            (c.tag ? summary->TagButton() : summary->QueueButton())->click();
            return summary->result();
        });
        EXPECT_EQ(OpenNzbFile(nullptr, path.c_str(), false), 1);
        ASSERT_EQ(g_calls.size(), 1u) << c.parts;
        EXPECT_EQ(g_calls[0].windowShown, c.window) << c.parts;
        EXPECT_EQ(g_calls[0].windowText, c.text) << c.parts;
        // The window is gone once the files are queued.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<CNzbQueueing*>(widget))
                EXPECT_FALSE(widget->isVisible()) << c.parts;
    }
}

// Result 0 covers a name without the .nzb extension, a missing file and a null path; -1 covers an
// .nzb file whose content is rejected. UPPER.NZB gives 1, so the extension is matched without
// regard to case.
TEST_F(OpenNzb, FilesThatAreNotNzbOrNotValid)
{
    WriteText(Path("list.txt"), NzbText({{"a.bin", 1, 1, {"alt.test"}}}));
    WriteText(Path("broken.nzb"), "not xml at all");
    // Well-formed XML with a file and a segment but no groups, so the rejection comes from the
    // missing groups and not from the XML syntax.
    WriteText(Path("nogroups.nzb"),
              "<?xml version=\"1.0\" ?>\n<nzb><file subject=\"a\"><segments><segment number=\"1\">m@x</segment>"
              "</segments></file></nzb>\n");
    WriteText(Path("UPPER.NZB"), NzbText({{"a.bin", 1, 1, {"alt.test"}}}));
    struct Case
    {
        const char* name;
        int result;
    } cases[] = {
        {"list.txt", 0}, {"missing.nzb", 0}, {"broken.nzb", -1}, {"nogroups.nzb", -1}, {"UPPER.NZB", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenNzbFile(nullptr, Path(c.name).c_str(), false), c.result) << c.name;
    EXPECT_EQ(OpenNzbFile(nullptr, nullptr, false), 0);
    // UPPER.NZB did open, but no answer was queued for its summary, so it must not lead to
    // queueing either.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(OpenNzb, WithoutAShownGroupNothingIsQueued)
{
    // Removes the query installed by SetUp, leaving no group to queue into. The summary is still
    // accepted, and the result is still 1.
    InstallShownGroupQuery(nullptr);
    const std::string path = WriteNzb("none.nzb", {{"a.bin", 1, 1, {"alt.test"}}});
    QueueBoxAnswer(static_cast<int>(QDialog::Accepted));
    EXPECT_EQ(OpenNzbFile(nullptr, path.c_str(), false), 1);
    EXPECT_TRUE(g_calls.empty());
}

// An .nzb without files passes Parse; it is the summary's constructor that finds it unusable,
// shows the error box and leaves its texts empty.
TEST_F(OpenNzb, ASummaryThatFailsSaysSo)
{
    const std::string text = "<?xml version=\"1.0\" ?>\n<nzb></nzb>\n";
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
    CNzbSummary summary(nzb);
    EXPECT_FALSE(summary.IsValid());
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Error parsing .nzb file");
    EXPECT_EQ(boxes[0].text, "This is not a valid .nzb file");
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
    EXPECT_TRUE(summary.FilesBox()->text().isEmpty());
}

// Does not use the fixture, so it has to make sure itself that the application object exists
// before creating a widget.
TEST(NzbQueueingWindow, TextIsCutTo99Characters)
{
    EnsureUiApplication();
    CNzbQueueing window;
    EXPECT_EQ(window.Text(), "Queueing files for download");
    // The string is a temporary that is gone after this statement, so the next check also relies
    // on the window keeping its own copy of the text.
    window.SetText(std::string(150, 'q').c_str());
    EXPECT_EQ(window.Text(), QString(99, QLatin1Char('q')));
}

}  // namespace
