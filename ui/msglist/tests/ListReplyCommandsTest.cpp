// The list's reply, cancel, address-book, reading-window, player, find and
// "news:" link commands through the view, with the stand-ins of the windows not built yet
// recorded by the box script: each command reaches its window (or its box)
// for the focus row, and nothing without one.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/Identity.h"
#include "core/Paths.h"
#include "interest/IgEvents.h"
#include "msglist/HeaderSearch.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "requests/Mrb.h"
#include "storage/SearchHit.h"
#include "transfer/sib.h"
#include "ui/base/RecordingOpener.h"
#include "ui/compose/tests/AddressEntryProbe.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/msglist/tests/DispatchViewFixture.h"
#include <fstream>

using namespace view_test;

namespace {

class ListReplyCommands : public DispatchViewFixture<RecordingDispatch>
{
protected:
    void SetUp() override
    {
        DispatchViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        ScriptWindows();
    }
    void TearDown() override
    {
        EndScriptedWindows();
        ResetAddressBookForTests();
        cfg.identityField95.Set("");
        FreeIdentities();
        FreeSibList();
        DispatchViewFixture::TearDown();
    }

    // A shown group of the given rows (subject order), focus on none.
    CRowListView& Show(const std::vector<Header>& headers, int kind = kIgInterest)
    {
        CRowListView& view = MakeView();
        igclass* group = NewGroup(kind);
        group->displayFilterKind = 0;
        group->displayFilterOption13 = 1;
        group->displayFilterOption16 = 0;
        for (const Header& h : headers)
            Store(group, h);
        EXPECT_EQ(1, view.SetIG(group, false, 0));
        return view;
    }

    // "caption: text" of each box shown since the last call.
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> shown;
        for (const ShownBox& box : TakeShownBoxes())
            shown.push_back(box.caption.toStdString() + ": " + box.text.toStdString());
        return shown;
    }
};

// Every composer command opens the composer's header dialog once for the
// focus row, and the list is enabled again when it is cancelled; without a
// row nothing opens.
TEST_F(ListReplyCommands, ComposerCommandsReachTheComposerForTheFocusRow)
{
    CRowListView& view = Show({Header("first post"), Header("second post")});
    struct Case
    {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"reply to newsgroup (3402)", [&] { view.OnCommand(3402, 0, 0); }},
        {"reply to sender and newsgroup (3403)", [&] { view.OnCommand(3403, 0, 0); }},
        {"forward (3111)", [&] { view.OnCommand(3111, 0, 0); }},
        {"forward (3208)", [&] { view.OnCommand(3208, 0, 0); }},
        {"forward (3304)", [&] { view.OnCommand(3304, 0, 0); }},
        {"frame: reply to sender", [&] { view.Reply(1); }},
        {"frame: post reply", [&] { view.Reply(2); }},
        {"frame: reply to all", [&] { view.Reply(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.Rows().SelectOneItem(-1, -1, false);
        Boxes();
        if (view.Core().GetFocusRow() < 0) {
            c.run();
            EXPECT_TRUE(Boxes().empty()) << "no row, no composer";
        }
        view.Rows().SelectOneItem(1, 2, false);
        ASSERT_EQ(view.Core().GetFocusRow(), 1);
        QueueBoxAnswer(QDialog::Rejected);
        c.run();
        std::vector<std::string> shown = Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "CMsgHead: ");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.isEnabled());
    }
}

// Cancelling a message: only one posted under the user's address reaches the
// cancel dialog; another is refused with "Invalid cancel".
TEST_F(ListReplyCommands, OnlyTheUsersOwnMessageCanBeCancelled)
{
    cfg.identityField95.Set("me@example.org");
    // "Default" is made again from the settings just made.
    FreeIdentities();
    GetDefaultIdentity();
    CRowListView& view = Show({Header("mine", "Me <ME@example.org>"), Header("theirs", "Ann <ann@example.com>")});
    struct Case
    {
        int row;
        int command;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {0, 3118, "Vantle", "CCanclMsg is not built yet."},
        {0, 2209, "Vantle", "CCanclMsg is not built yet."},
        {1, 3118, "Invalid cancel", "You cannot cancel this message because you did not post it."},
        {1, 2209, "Invalid cancel", "You cannot cancel this message because you did not post it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.command));
        view.Rows().SelectOneItem(c.row, 2, false);
        Boxes();
        view.OnCommand(c.command, 0, 0);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_NE(shown[0].text.toStdString().find(c.text), std::string::npos) << shown[0].text.toStdString();
        if (std::string(c.caption) == "Invalid cancel") {
            EXPECT_EQ(shown[0].caption.toStdString(), c.caption);
            EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        }
    }
}

// "View message in separate window" opens the list's reading window on the
// focus row, which becomes the only selected row; a header-only row is
// fetched first, to open when it arrives. The player command says that no
// player can be chosen.
TEST_F(ListReplyCommands, ReadingWindowAndPlayer)
{
    CRowListView& view = Show({Header("one", "Ann <ann@example.com>", 0, 10, 0x1), Header("two"),
                               Header("three", "Ann <ann@example.com>", 0, 10, 0x1)});
    view.ViewInWindow();
    EXPECT_EQ(ListReadingOwner::For(&view)->Window(), nullptr) << "no focus row";
    EXPECT_TRUE(m_dispatch.queued.empty());

    view.Rows().SelectOneItem(1, 2, false);
    view.ViewInWindow();
    EXPECT_EQ(ListReadingOwner::For(&view)->Window(), nullptr) << "header only";
    // The window that closed at once goes with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_dispatch.queued, std::vector<int32_t>{view.Core().GetRowRecord(1)});
    EXPECT_EQ(m_dispatch.openOptions, std::vector<int>{1});
    EXPECT_NE(StoredFlags(view.Core().GetCurrentGroup(), view.Core().GetRowRecord(1)) & kStatusQueued, 0u);

    view.Rows().SelectOneItem(2, 2, false);
    view.ViewInWindow();
    ASSERT_NE(ListReadingOwner::For(&view)->Window(), nullptr);
    EXPECT_EQ(view.Rows().GetSelectedCount(), 1);
    ListReadingOwner::For(&view)->CloseWindow();

    Boxes();
    view.SendToPlayer();
    const std::vector<std::string> shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("SelectPmpDevice is not built yet."), std::string::npos);
}

// "Add sender to address book" (3503): the row's sender, its newsgroup as the
// organization and its subject without "Re:" as the note reach the entry
// editor; OK keeps the entry, Cancel nothing, and the same address again (in
// any letter case) gets the box instead of the editor.
TEST_F(ListReplyCommands, AddSenderToAddressBookTakesTheRowsSenderOnce)
{
    ResetAddressBookForTests();
    Header meeting("Re: Re: Meeting notes", "Bob Example <bob@example.com>");
    meeting.newsgroup = AddNewsgroup("alt.test.contacts");
    CRowListView& view =
        Show({meeting, Header("Other", "BOB@EXAMPLE.COM"), Header("Hello", "cy@example.com (Cy Example)")});
    auto rowOf = [&](const char* subject) {
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[600] = "";
            view.Core().GetRowSubject(row, text, sizeof text, false);
            if (std::string(text) == subject)
                return row;
        }
        return -1;
    };
    view.OnCommand(listcmd::kAddToAddressBook, 0, 0);
    EXPECT_TRUE(Boxes().empty()) << "no row, nothing";

    const std::string bob = "Bob Example|bob@example.com|alt.test.contacts|Re: Meeting notes";
    struct Case
    {
        const char* subject;
        bool editor;  // the entry editor opens (else the box)
        bool ok;
        std::string shown;
        std::vector<std::string> book;
    };
    const Case cases[] = {
        {"Hello", true, false, "Cy Example|cy@example.com||Hello", {}},
        {"Re: Re: Meeting notes", true, true, bob, {bob}},
        {"Other", false, false, "", {bob}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const int row = rowOf(c.subject);
        ASSERT_GE(row, 0);
        view.Rows().SelectOneItem(row, 2, false);
        std::string shown;
        if (c.editor)
            QueueEntryEditor(&shown, c.ok);
        view.OnCommand(listcmd::kAddToAddressBook, 0, 0);
        const std::vector<std::string> boxes = Boxes();
        if (c.editor) {
            EXPECT_EQ(boxes, std::vector<std::string>{"CAbEntry: "});
            EXPECT_EQ(shown, c.shown);
        } else {
            EXPECT_EQ(boxes, std::vector<std::string>{
                                 "Duplicate entry: There is already an address book entry for this address"});
        }
        EXPECT_EQ(StoredAddressBook(), c.book);
        EXPECT_EQ(OpenAddressBookSessions(), 0);
    }
}

// "Launch attachment" opens the stored file of the focus row through the
// attachment opener: a picture is handed to the desktop and the row marked
// opened; a downloaded program is refused and nothing starts. The folder
// command opens the folder of the row's files.
TEST_F(ListReplyCommands, LaunchAttachmentGoesThroughTheAttachmentOpener)
{
    RecordingOpener opener;
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    char folder[kPathSize] = {};
    ASSERT_TRUE(group->GetFilesFolder(folder, -1));
    std::filesystem::create_directories(folder);
    const std::string picture = std::string(folder) + "owl.jpg";
    const std::string program = std::string(folder) + "tool.sh";
    std::ofstream(picture, std::ios::binary) << "\xff\xd8\xff\xe0 picture";
    std::ofstream(program, std::ios::binary) << "#!/bin/sh\necho owned\n";
    auto store = [&](const std::string& subject, const std::string& file) {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject(subject.c_str());
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId(("<" + subject + "@x>").c_str());
        m->SetDate(kBaseDate);
        m->SetFlags(0x1 | 0x2000);
        m->SetHeaderOnly(false);
        m->AppendString("body\r\n");
        m->EndWrite();
        m->AddAttachedFile(file.c_str(), 12);
        EXPECT_TRUE(base->AddMessage(m, false));
        MessageRelease(m);
    };
    store("a picture", picture);
    store("b program", program);
    group->displayFilterKind = 0;
    group->displayFilterOption13 = 1;
    group->displayFilterOption16 = 0;
    ASSERT_EQ(view.SetIG(group, false, 0), 1);

    view.Rows().SelectOneItem(0, 2, false);
    view.LaunchAttachment();
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{picture});
    EXPECT_NE(StoredFlags(group, view.Core().GetRowRecord(0)) & kStatusFileOpened, 0u);

    opener.Clear();
    Boxes();
    view.Rows().SelectOneItem(1, 2, false);
    view.LaunchAttachment();
    EXPECT_TRUE(opener.OpenedFiles().empty());
    EXPECT_EQ(Boxes().size(), 1u) << "the refusal";

    // "Open file attachment folder": the folder of the row's files.
    opener.Clear();
    view.Rows().SelectOneItem(0, 2, false);
    view.OnCommand(3122, 0, 0);
    view.OnCommand(3212, 0, 0);
    EXPECT_EQ(opener.OpenedFiles(), (std::vector<std::string>{folder, folder}));
}

// "Find next" moves to the next matching row after the focus row: by word
// with the whole-word option, and a subject already found stops the find only
// with "Stop at messages with subjects already found".
TEST_F(ListReplyCommands, FindNextMovesToTheNextMatchingRow)
{
    struct Case
    {
        const char* what;
        bool wholeWord;
        bool stopAtFound;
        std::vector<int> visits;  // focus rows after each Find next from row 0
    };
    const Case cases[] = {
        {"plain", false, true, {1, 2, 3, 4, 4}},
        {"whole word", true, true, {2, 3, 4, 4}},
        {"found subjects skipped", false, false, {1, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRowListView& view = Show(
            {Header("a start"), Header("b article"), Header("c art. one"), Header("d art here"), Header("d art here")});
        HeaderSearchState& state = view.Core().SearchState();
        SetFindText(&state, "art");
        state.field = kFindSubject;
        state.matchCase = false;
        state.wholeWord = c.wholeWord;
        state.stopAtFound = c.stopAtFound;
        view.Rows().SelectOneItem(0, 2, false);
        std::vector<int> visits;
        for (size_t i = 0; i < c.visits.size(); ++i) {
            view.FindNext();
            visits.push_back(view.Core().GetFocusRow());
        }
        EXPECT_EQ(visits, c.visits);
        view.SetIG(nullptr, false, 0);
    }
}

// "news:" links clicked in the pane: a link without a "/" shows the form
// message; a Message-ID that would add a command line is refused with nothing
// queued; a good link becomes a row of the shown group, queued for download.
TEST_F(ListReplyCommands, NewsLinksQueueOnlyWellFormedArticles)
{
    auto* server = new sib();
    CopyString(server->address, "news.example", kSibTextSize);
    server->id = 1;
    server->Append();
    CRowListView& view = Show({Header("existing")});
    struct Case
    {
        const char* link;
        std::vector<std::string> boxes;
        bool queued;
    };
    const Case cases[] = {
        {"news:abc@x", {"Error downloading message: The message ID does not have the form \"server/id\""}, false},
        {"news://news.example/abc@x\r\nQUIT", {}, false},
        {"news://elsewhere.invalid/good@x", {}, true},
    };
    int rows = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        Boxes();
        m_dispatch.Clear();
        view.QueueNewsLink(c.link, "Ann <ann@example.com>", 0);
        for (int i = 0; i < 3; ++i)
            view.OnTimer();
        EXPECT_EQ(Boxes(), c.boxes);
        if (c.queued) {
            ++rows;
            ASSERT_EQ(view.Core().GetRowCount(), rows);
            EXPECT_EQ(Subjects().back(), c.link);
            EXPECT_EQ(m_dispatch.queued, std::vector<int32_t>{view.Core().GetRowRecord(rows - 1)});
        } else {
            EXPECT_EQ(view.Core().GetRowCount(), rows);
            EXPECT_TRUE(m_dispatch.queued.empty());
        }
    }
}

}  // namespace
