// The list's download commands in the view: "Download selected messages"
// (3100) reaches the list's queueing, and what arrived is opened only
// through the attachment opener: the most interesting file of a message
// (the drain's code 14), a file of the "File attachments..." entries
// (20000 + n), never a program, and a name from a post never leaves the
// message's folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/Paths.h"
#include "interest/GroupStorage.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/Mrb.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/reader/CMsgRead.h"

using namespace view_test;

namespace {

struct RecordingDispatch : RequestDispatch
{
    void QueueMrb(mrb* block) override { records.push_back(block->record), FreeMrb(block); }
    std::vector<int32_t> records;
};

class ListDownloadCommands : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        InstallRequestDispatch(&dispatch);
    }
    void TearDown() override
    {
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        ViewFixture::TearDown();
        InstallRequestDispatch(nullptr);
    }

    RecordingDispatch dispatch;
};

TEST_F(ListDownloadCommands, DownloadSelectedQueuesTheSelectedHeaders)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t a = Store(group, Header("first"));
    const int32_t b = Store(group, Header("second"));
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    ASSERT_EQ(view.Core().GetRowCount(), 2);
    ASSERT_GE(view.Core().FindRow(b), 0);
    view.Rows().Store().SelectItem(view.Core().FindRow(b), true);
    ASSERT_EQ(view.Rows().Store().NextSelectedItem(-1), view.Core().FindRow(b));
    view.OnCommand(3100, 0, 0);
    EXPECT_EQ(dispatch.records, std::vector<int32_t>{b});
    EXPECT_NE(StoredFlags(group, b) & kStatusQueued, 0u);
    EXPECT_EQ(StoredFlags(group, a) & kStatusQueued, 0u);

    // The icon click (internal 1103) withdraws it; the next click tags it and
    // "g" (internal 1101) queues it again.
    const int row = view.Core().FindRow(b);
    view.OnCommand(1000, 1103, row);
    EXPECT_EQ(StoredFlags(group, b) & (kStatusQueued | kStatusTagged), 0u);
    view.OnCommand(1000, 1103, row);
    EXPECT_EQ(StoredFlags(group, b) & (kStatusQueued | kStatusTagged), kStatusTagged);
    view.OnCommand(1000, 1101, 0);
    EXPECT_EQ(dispatch.records, (std::vector<int32_t>{b, b}));
    EXPECT_EQ(StoredFlags(group, b) & (kStatusQueued | kStatusTagged), kStatusQueued);
}

// Enter and the double click open a row: a header is
// queued, a stored message is shown in the pane (the reading window stays
// shut), a collapsed thread fetches every message of it, and a collapsed
// split-file head asks about its missing sections before anything is queued.
TEST_F(ListDownloadCommands, OpeningARowShowsQueuesOrDownloadsItsThread)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t header = Store(group, Header("a header", "Ann <ann@example.com>", 50));
    const int32_t stored = Store(group, Header("stored text", "Ann <ann@example.com>", 40, 10, 0x1));
    const int32_t root = Store(group, Header("thread root", "Bob <bob@example.com>", 30));
    const int32_t reply1 =
        Store(group, Header("Re: thread root", "Ann <ann@example.com>", 20, 10, 0x3, "<thread root@test>"));
    const int32_t reply2 =
        Store(group, Header("Re: thread root again", "Cy <cy@example.com>", 10, 10, 0x3, "<thread root@test>"));
    CRowListView& view = MakeView();
    view.Core().Marks(group).setGrouping = false;  // threaded by References
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    auto open = [&](int32_t record) {
        const int row = view.Core().FindRow(record);
        ASSERT_GE(row, 0) << record;
        view.OnCommand(listcmd::kListInternal, listcmd::kOpenRow, row);
    };

    open(header);
    EXPECT_EQ(dispatch.records, std::vector<int32_t>{header});
    EXPECT_NE(StoredFlags(group, header) & kStatusQueued, 0u);

    dispatch.records.clear();
    open(stored);
    EXPECT_TRUE(dispatch.records.empty());
    EXPECT_EQ(view.Core().GetShownRecord(), stored);
    EXPECT_EQ(StoredFlags(group, stored) & kStatusUnread, 0u);
    EXPECT_EQ(view.findChild<CMsgRead*>(), nullptr);

    const int rootRow = view.Core().FindRow(root);
    ASSERT_EQ(view.Rows().Store().GetItemExpandState(rootRow), 0);
    open(root);
    std::sort(dispatch.records.begin(), dispatch.records.end());
    EXPECT_EQ(dispatch.records, (std::vector<int32_t>{root, reply1, reply2}));

    view.SetIG(nullptr, false, 0);
    m_view.reset();

    dispatch.records.clear();
    igclass* sets = NewGroup(kIgInterest);
    for (int n : {1, 2, 5})
        Store(sets, Header("film.avi.00" + std::to_string(n), "Dee <dee@example.com>", 10 - n));
    CRowListView& setView = MakeView();
    ASSERT_EQ(setView.SetIG(sets, false, 0), 1);
    int head = -1;
    for (int row = 0; row < setView.Core().GetRowCount() && head < 0; ++row)
        if (const Md* md = setView.Core().GetRowMd(row); md != nullptr && (md->listFlags & kMdNumberedHead) != 0)
            head = row;
    ASSERT_GE(head, 0);
    ScopedBoxScript boxes;
    QueueBoxAnswer(MessageBoxResult::No);
    setView.OnCommand(listcmd::kListInternal, listcmd::kOpenRow, head);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption.toStdString(), "Confirm download");
    EXPECT_TRUE(dispatch.records.empty());
}

// The main file is the one of the highest kind; a program is refused with a
// box and never reaches the desktop; a name with a folder part opens inside
// the message's folder.
TEST_F(ListDownloadCommands, OpeningWhatArrivedGoesThroughTheAttachmentOpener)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* opened;  // file name opened, or null
    } cases[] = {
        {"by kind", {{"notes.txt", "notes\n"}, {"song.mp3", "ID3 tune"}}, "song.mp3"},
        {"program", {{"tool.exe", "MZ program"}}, nullptr},
        {"script", {{"run.sh", "#!/bin/sh\necho hi\n"}}, nullptr},
        {"folder part", {{"../../outside.mp3", "ID3 tune"}}, "outside.mp3"},
    };
    CRowListView& view = MakeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(kIgInterest);
        const int32_t record = StoreWithFiles(group, "stored post", c.files);
        ASSERT_EQ(1, view.SetIG(group, false, 0));
        RecordingOpener opener;
        ScopedBoxScript boxes;
        view.OpenMainFile(record);
        if (c.opened != nullptr) {
            EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{FolderOf(group, record) + c.opened});
            EXPECT_NE(StoredFlags(group, record) & kStatusFileOpened, 0u);
        } else {
            EXPECT_TRUE(opener.OpenedFiles().empty());
            EXPECT_FALSE(TakeShownBoxes().isEmpty());
        }
        view.SetIG(nullptr, false, 0);
    }
}

TEST_F(ListDownloadCommands, AttachmentEntriesOpenTheirFile)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = StoreWithFiles(group, "stored post", {{"a.txt", "a\n"}, {"b.mp3", "ID3 tune"}});
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    view.Rows().Store().SelectItem(view.Core().FindRow(record), true);
    view.Rows().Store().SetCurrentItem(view.Core().FindRow(record));
    RecordingOpener opener;
    view.OnCommand(20001, 0, 0);
    view.OnCommand(20005, 0, 0);
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{FolderOf(group, record) + "b.mp3"});
}

}  // namespace
