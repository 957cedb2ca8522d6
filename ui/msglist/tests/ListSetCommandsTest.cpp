// The list's set commands in the window: a split or transport-stream set with
// missing sections and no PAR files asks before its dialog, in the words of
// its kind; "No" ends there, "Yes" shows the kind's dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msglist/RowStore.h"
#include "requests/Mrb.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;

namespace {

class ListSetCommands : public ViewFixture
{};

TEST_F(ListSetCommands, MissingSectionsAskBeforeTheSetDialog)
{
    struct Case
    {
        const char* name;
        // Chooses the command under test: ConfirmThreadSplitSet when true, ConfirmThreadTsSet when
        // false.
        bool split;
        const char* pattern;  // section n's subject
        const char* question;
        const char* dialog;
    };
    const Case cases[] = {
        {"split", true, "film.avi.%03d",
         "This split-file archive has 2 missing section(s) out of a total of 10.\n\nDo you want to download it?",
         "CSplitFileStart"},
        {"transport stream", false, "clip.%03d.ts",
         "This transport stream archive has 2 missing section(s) out of a total of 10.\n\nDo you want to download it?",
         "CTsFileStartDlg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(kIgInterest);
        std::string root;
        // Sections 4 and 7 are left out, so 8 of 10 are stored and the question must name 2
        // missing. Section 10 is stored, which keeps the total at 10.
        for (int n = 1; n <= 10; ++n) {
            if (n == 4 || n == 7)
                continue;
            char subject[64];
            std::snprintf(subject, sizeof subject, c.pattern, n);
            // Section 1 is stored without a reference and becomes the root; the later ones refer
            // to its id, as in <film.avi.001@test>, so all eight form one thread.
            Store(group, Header(subject, "Ann <ann@example.com>", 100 - n, 10, 0x3,
                                root.empty() ? std::string() : "<" + root + "@test>"));
            if (root.empty())
                root = subject;
        }
        group->displayFilterKind = 0;
        group->displayFilterOption13 = 1;
        group->displayFilterOption16 = 1;
        CRowListView& view = MakeView();
        view.Core().Marks(group).setGrouping = false;  // threaded by References
        ASSERT_EQ(view.SetIG(group, false, 0), 1);
        ASSERT_EQ(view.Core().GetRowCount(), 8);

        // Scoped to one pass of the loop, so each case starts with a box script of its own.
        ScopedBoxScript script;
        QueueBoxAnswer(MessageBoxResult::No);
        if (c.split)
            view.ConfirmThreadSplitSet(0);
        else
            view.ConfirmThreadTsSet(0);
        // Only the question may have been shown: after "No" a second box would make the size 2.
        QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_FALSE(shown[0].dialog);
        EXPECT_EQ(shown[0].caption.toStdString(), "Confirm download");
        EXPECT_EQ(shown[0].text.toStdString(), c.question);

        // Answers are used in the order they are queued: Yes goes to the question, kSetCancel to
        // the dialog that follows it.
        QueueBoxAnswer(MessageBoxResult::Yes);
        QueueBoxAnswer(kSetCancel);
        // Row 3 is a reply inside the thread, where the first call used the root at row 0; the
        // command has to find the same set from either.
        if (c.split)
            view.ConfirmThreadSplitSet(3);
        else
            view.ConfirmThreadTsSet(3);
        shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 2);
        EXPECT_TRUE(shown[1].dialog);
        EXPECT_EQ(shown[1].caption.toStdString(), c.dialog);
        // Cancelled: nothing was queued.
        for (int row = 0; row < view.Core().GetRowCount(); ++row)
            EXPECT_EQ(StoredFlags(group, view.Core().GetRowRecord(row)) & 0x24u, 0u) << row;
        // The list lets go of the group and the view is destroyed before the next case makes its
        // own.
        view.SetIG(nullptr, false, 0);
        m_view.reset();
    }
}

// "Download selected messages" on a collapsed split-file head fetches the
// whole set as the settings answer, not the head alone.
TEST_F(ListSetCommands, DownloadSelectedOnACollapsedSetHeadFetchesTheSet)
{
    struct RecordingDispatch : RequestDispatch
    {
        // The block belongs to the dispatcher once queued, so it is freed here, after its record
        // number has been read.
        void QueueMrb(mrb* block) override { records.push_back(block->record), FreeMrb(block); }
        std::vector<int32_t> records;
    } dispatch;
    // The installed pointer refers to a local object, so it is taken out again at the end of the
    // test, before that object goes away.
    InstallRequestDispatch(&dispatch);
    igclass* group = NewGroup(kIgInterest);
    std::vector<int32_t> sections;
    for (int n = 1; n <= 3; ++n) {
        char subject[64];
        std::snprintf(subject, sizeof subject, "film.avi.%03d", n);
        sections.push_back(Store(group, Header(subject, "Ann <ann@example.com>", 100 - n, 10, 0x3)));
    }
    CRowListView& view = MakeView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    int head = -1;
    // The head is found by its flag, not by an assumed position; the loop stops at the first
    // match, and head stays -1 if there is none.
    for (int row = 0; row < view.Core().GetRowCount() && head < 0; ++row)
        if (const Md* md = view.Core().GetRowMd(row); md != nullptr && (md->listFlags & kMdNumberedHead) != 0)
            head = row;
    ASSERT_GE(head, 0);
    // The head must be collapsed, or the test would not reach the case it is about.
    ASSERT_EQ(view.Rows().Store().GetItemExpandState(head), 0);
    // With the head as the only selected row, the other two records can be queued only because the
    // command takes in the whole set.
    view.Rows().Store().SelectAll(false);
    view.Rows().Store().SelectItem(head, true);
    view.OnCommand(3100, 0, 0);
    // Only the queued records are sorted; sections stays in the order of storing, so the
    // comparison relies on record numbers that rise with each Store.
    std::sort(dispatch.records.begin(), dispatch.records.end());
    EXPECT_EQ(dispatch.records, sections);
    view.SetIG(nullptr, false, 0);
    m_view.reset();
    InstallRequestDispatch(nullptr);
}

}  // namespace
