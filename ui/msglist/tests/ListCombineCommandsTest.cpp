// Combining by hand from the list ("Manually combine parts", 3880) over real
// message bases and the download engine's combine thread: a multipart post
// is combined from the parts whose bodies are stored, after the question when
// parts are missing, and nothing is fetched; other messages are joined in the
// order chosen in the part-ordering dialog. And the "File attachments..."
// submenu: the context message's files, each opened only through the
// attachment opener.
#include <QAction>
#include <QLabel>
#include <QMenu>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/Paths.h"
#include "core/TaskStatus.h"
#include "download/Multipart.h"
#include "interest/GroupStorage.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/MultipartHeads.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "ui/base/RecordingOpener.h"
#include "ui/decoding/CForceCombine.h"
#include "ui/msglist/tests/DispatchViewFixture.h"
#include "ui/msglist/tests/ManSortScript.h"
#include "ui/msglist/tests/UuArticles.h"

using namespace view_test;

namespace {

class ListCombineCommands : public DispatchViewFixture<RecordingDispatch>
{
protected:
    void SetUp() override
    {
        DispatchViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_warn = cfg.warnIncompleteDownload;
    }
    void TearDown() override
    {
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        StopCombineThread();
        for (MultipartRequest* request : m_dispatch.requests)
            MultipartRequest::Free(request);
        cfg.warnIncompleteDownload = m_warn;
        DispatchViewFixture::TearDown();
    }

    static MsgBase* Base(igclass* group) { return group->OpenMessageBase(kMbPriority); }

    // A downloaded message with a text body.
    static int32_t StoreText(igclass* group, const std::string& subject, const std::string& body)
    {
        Message* m = MessageGet(0);
        m->SetSubject(subject.c_str());
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId(("<" + subject + "@test>").c_str());
        m->SetDate(kBaseDate);
        m->SetLines(1);
        m->SetFlags(0x1);
        m->AppendString(body.c_str());
        m->EndWrite();
        EXPECT_TRUE(Base(group)->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // A post "post.txt (n/3)" grouped under its multipart head, with the
    // bodies of the parts in stored ("part n text") and the other parts
    // headers only. The part records in part order.
    std::vector<int32_t> StorePost(igclass* group, const std::set<int>& stored)
    {
        for (int n = 1; n <= 3; ++n)
            Store(group, Header("post.txt (" + std::to_string(n) + "/3)"));
        EXPECT_TRUE(list_test::GroupParts(group));
        const int32_t head = HeadRecord(group);
        EXPECT_NE(head, 0);
        // The grouping may have moved the parts: their records come from the head.
        const std::vector<std::string> bodies = UuPieces("post.bin", {PieceData(1), PieceData(2), PieceData(3)});
        std::vector<int32_t> parts;
        MsgBase* base = Base(group);
        base->MbLock("test");
        MdLock("test");
        Mph* mph = Mph::Find(group, head, 3);
        EXPECT_NE(mph, nullptr);
        for (int n = 1; n <= 3 && mph != nullptr; ++n) {
            int32_t record = mph->GetPartRecord(n);
            if (stored.count(n) != 0) {
                record = base->AddBodyText(record, bodies[static_cast<size_t>(n - 1)].c_str(), n, 3, false);
                EXPECT_NE(record, 0);
                EXPECT_TRUE(base->ReadRecord(record));
                base->SetFlags(base->GetFlags() & ~0x2u, true);
                mph->SetPartStatus(n, mph->GetPartStatus(n) & ~0x2u, true);
            }
            parts.push_back(record);
        }
        Mph::Free(mph);
        MdUnlock();
        base->MbUnlock();
        return parts;
    }

    // Every record of the base with its flags.
    static std::map<int32_t, uint32_t> Records(igclass* group)
    {
        std::map<int32_t, uint32_t> records;
        MsgBase* base = Base(group);
        base->MbLock("test");
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address))
            records[address] = base->GetFlags();
        base->MbUnlock();
        return records;
    }
    static int32_t HeadRecord(igclass* group)
    {
        for (const auto& [record, flags] : Records(group))
            if ((flags & 0x400000) != 0)
                return record;
        return 0;
    }
    static bool Exists(igclass* group, int32_t record)
    {
        MsgBase* base = Base(group);
        base->MbLock("test");
        const bool found = base->ReadRecord(record);
        base->MbUnlock();
        return found;
    }

    // The bytes of the file name the combine decoded into the group's files
    // folder (bounded wait); empty when none came.
    std::string CombinedFile(igclass* group, const std::string& name)
    {
        char folder[kPathSize];
        EXPECT_TRUE(group->MakeFilesFolder(folder, -1));
        std::string bytes;
        RunEventsUntil(
            [&] {
                m_view->OnTimer();
                std::error_code error;
                for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
                    if (entry.path().filename() == name) {
                        std::ifstream in(entry.path(), std::ios::binary);
                        bytes.assign(std::istreambuf_iterator<char>(in), {});
                        return !bytes.empty() && GetCombineStatus().GetState() != kTaskActive;
                    }
                return false;
            },
            20000);
        return bytes;
    }

    // The row of the post's multipart head.
    int PostRow() const
    {
        for (int row = 0; row < m_view->Core().GetRowCount(); ++row)
            if (const Md* md = m_view->Core().GetRowMd(row); md != nullptr && md->recordParts > 0)
                return row;
        return -1;
    }

    int m_warn = 1;
};

// A multipart post with some, none or all parts stored, with the warning
// setting on or off and the question answered: the stored parts are joined in
// part order and nothing is fetched; no stored part gives its box.
TEST_F(ListCombineCommands, ManualCombineOfAMultipartPostJoinsTheStoredParts)
{
    struct Case
    {
        const char* what;
        std::set<int> stored;
        bool warn;
        int answer;            // the question's answer (1 OK, 2 Cancel); 0 not asked
        const char* box;       // caption of the box shown, or null
        const char* combined;  // the parts joined, in order, or null for none
    };
    const Case cases[] = {
        {"every part stored", {1, 2, 3}, true, 0, nullptr, "123"},
        {"one missing, asked, OK", {1, 3}, true, 1, nullptr, "13"},
        {"one missing, asked, Cancel", {1, 3}, true, 2, nullptr, nullptr},
        {"one missing, warning off", {1, 3}, false, 0, nullptr, "13"},
        {"none stored", {}, true, 0, "No parts downloaded", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedBoxScript boxes;
        cfg.warnIncompleteDownload = c.warn ? 1 : 0;
        igclass* group = NewGroup(kIgInterest);
        const std::vector<int32_t> parts = StorePost(group, c.stored);
        CRowListView& view = m_view != nullptr ? *m_view : MakeView();
        ASSERT_EQ(1, view.SetIG(group, false, 0));
        const int row = PostRow();
        ASSERT_GE(row, 0);
        view.Rows().Store().SelectOneItem(row);
        const auto before = Records(group);
        std::string countText;
        if (c.answer != 0)
            QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
                auto* force = qobject_cast<CForceCombine*>(dialog);
                EXPECT_NE(force, nullptr);
                if (force != nullptr)
                    countText = force->CountText()->text().toStdString();
                return c.answer;
            });

        view.OnCommand(3880, 0, 0);

        if (c.answer != 0) {
            EXPECT_EQ(countText, "This is a multipart message with 3 parts, but 1 parts have not been downloaded.");
        }
        if (c.combined != nullptr) {
            std::string wanted;
            for (const char* n = c.combined; *n != '\0'; ++n)
                wanted += PieceData(*n - '0');
            EXPECT_EQ(CombinedFile(group, "post.bin"), wanted);
        } else {
            EXPECT_EQ(Records(group), before);
            for (int32_t part : parts)
                EXPECT_TRUE(Exists(group, part));
        }
        // Nothing was fetched.
        EXPECT_TRUE(m_dispatch.queued.empty());
        const QList<ShownBox> shown = TakeShownBoxes();
        const int dialogs =
            static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const ShownBox& b) { return b.dialog; }));
        EXPECT_EQ(dialogs, c.answer != 0 ? 1 : 0);
        if (c.box != nullptr) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].caption.toStdString(), c.box);
            EXPECT_EQ(shown[0].text.toStdString(),
                      "None of the parts of this message have been downloaded, so there is nothing to combine.");
        } else {
            EXPECT_EQ(shown.size(), dialogs)
                << (shown.isEmpty() ? std::string()
                                    : shown[0].caption.toStdString() + " / " + shown[0].text.toStdString());
        }
        view.SetIG(nullptr, false, 0);
    }
}

// A post combined anyway with part 2 never fetched: the combined message
// holds parts 1 and 3, and afterwards no head in the base and no row of the
// list counts a part whose body never arrived as present.
TEST_F(ListCombineCommands, ForcedCombineListsNoUnfetchedPartAsPresent)
{
    ScopedBoxScript boxes;
    cfg.warnIncompleteDownload = 1;
    igclass* group = NewGroup(kIgInterest);
    StorePost(group, {1, 3});
    CRowListView& view = MakeView();
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    view.Rows().Store().SelectOneItem(PostRow());
    QueueBoxAnswer(1);

    view.OnCommand(3880, 0, 0);

    EXPECT_EQ(CombinedFile(group, "post.bin"), PieceData(1) + PieceData(3));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return GetCombineStatus().GetState() != kTaskActive && view.Core().GetRowCount() == 1 &&
                   view.Core().GetRowMd(0) != nullptr && (view.Core().GetRowMd(0)->flags & kMsgCombined) != 0;
        },
        20000))
        << view.Core().GetRowCount();
    // Every head left in the base: only parts 1 and 3 may be present.
    const auto records = Records(group);
    MsgBase* base = Base(group);
    base->MbLock("test");
    MdLock("test");
    for (const auto& [record, flags] : records) {
        if ((flags & 0x400000) == 0)
            continue;
        Mph* mph = Mph::Find(group, record, 0);
        EXPECT_NE(mph, nullptr) << record;
        for (int n = 1; mph != nullptr && n <= mph->partsExpected; ++n) {
            if (mph->GetPartRecord(n) != 0 && (mph->GetPartStatus(n) & kStatusHeaderOnly) == 0) {
                EXPECT_TRUE(n == 1 || n == 3) << "head " << record << " lists part " << n << " as present";
            }
        }
        Mph::Free(mph);
    }
    MdUnlock();
    base->MbUnlock();
    // The row of the combined message is no multipart post with parts present.
    const Md* md = view.Core().GetRowMd(0);
    EXPECT_EQ(md->recordParts, 0);
    EXPECT_EQ(md->setPartsPresent, 0);
    EXPECT_TRUE(m_dispatch.queued.empty());
}

// Single messages: a header-only one among them ends the command with its
// box before the ordering dialog; stored ones are joined in the order chosen
// there, and go afterwards when the dialog says so.
TEST_F(ListCombineCommands, ManualCombineOfMessagesFollowsTheOrderingDialog)
{
    ScopedBoxScript boxes;
    igclass* group = NewGroup(kIgInterest);
    // The file's second half is in "first piece", its first in "second piece".
    const std::vector<std::string> pieces = UuPieces("joined.bin", {PieceData(1), PieceData(2)});
    const int32_t a = StoreText(group, "first piece", pieces[1]);
    const int32_t b = StoreText(group, "second piece", pieces[0]);
    const int32_t header = Store(group, Header("not yet here"));
    CRowListView& view = MakeView();
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    RowStore& rows = view.Rows().Store();

    // With the header-only message selected: its box, nothing else.
    rows.SelectOneItem(view.Core().FindRow(a));
    rows.SelectItem(view.Core().FindRow(header), true);
    view.OnCommand(3880, 0, 0);
    QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption.toStdString(), "Message bodies not downloaded");
    EXPECT_EQ(shown[0].text.toStdString(), "You must download the message bodies before you can combine them.");

    // Cancel in the ordering dialog: nothing happens.
    rows.SelectOneItem(view.Core().FindRow(a));
    rows.SelectItem(view.Core().FindRow(b), true);
    const auto before = Records(group);
    QueueBoxAnswer(2);
    view.OnCommand(3880, 0, 0);
    EXPECT_EQ(Records(group), before);

    // B before A, the originals deleted after combining.
    std::vector<std::string> offered;
    QueueManSortAnswer({.moveFirstDown = true, .ok = true, .deleteAfter = true}, &offered);
    view.OnCommand(3880, 0, 0);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(CombinedFile(group, "joined.bin"), PieceData(1) + PieceData(2));
    EXPECT_TRUE(RunEventsUntil([&] { return !Exists(group, a) && !Exists(group, b); }, 20000));
    EXPECT_TRUE(Exists(group, header));
    EXPECT_TRUE(m_dispatch.queued.empty());
}

// "File attachments..." lists the context message's files when the menu
// opens; an entry opens its file through the attachment opener, a program
// is refused and never reaches the desktop. A message without files greys it.
TEST_F(ListCombineCommands, AttachmentSubmenuOpensTheContextMessagesFiles)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t plain = Store(group, Header("no files", "Ann <ann@example.com>", 0, 10, 0x1));
    const int32_t record = Store(group, Header("stored post", "Ann <ann@example.com>", 0, 10, 0x1 | 0x2000));
    char folder[kPathSize];
    GetSubfold(group, record, folder, true);
    std::filesystem::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"photo.jpg", "\xFF\xD8\xFF jpeg"}, {"tool.exe", "MZ program"}, {"run.sh", "#!/bin/sh\necho hi\n"}};
    std::string list;
    for (const auto& [name, content] : files) {
        list += (list.empty() ? "" : ",") + name;
        std::ofstream(std::string(folder) + name, std::ios::binary) << content;
    }
    MsgBase* base = Base(group);
    base->MbLock("test");
    ASSERT_TRUE(base->ReadRecord(record));
    base->SetFileNames(list.c_str());
    ASSERT_TRUE(base->RewriteHeader());
    base->MbUnlock();
    CRowListView& view = MakeView();
    ASSERT_EQ(1, view.SetIG(group, false, 0));

    auto attachmentItem = [&](int row) -> QAction* {
        QMenu* menu = view.PrepareContextMenu(row);
        if (menu == nullptr)
            return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("File attachments..."))
                return action;
        return nullptr;
    };

    QAction* none = attachmentItem(view.Core().FindRow(plain));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isEnabled());

    QAction* item = attachmentItem(view.Core().FindRow(record));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    ASSERT_NE(item->menu(), nullptr);
    std::vector<std::string> texts;
    const QList<QAction*> actions = item->menu()->actions();
    const std::vector<QAction*> entries(actions.begin(), actions.end());
    for (QAction* entry : entries) {
        texts.push_back(entry->text().toStdString());
        EXPECT_EQ(entry->data().toInt(), 20000 + static_cast<int>(texts.size()) - 1);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"photo.jpg", "tool.exe", "run.sh"}));

    struct Case
    {
        int entry;
        bool opened;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{0, true}}) {
        SCOPED_TRACE(texts[static_cast<size_t>(c.entry)]);
        RecordingOpener opener;
        ScopedBoxScript boxes;
        entries[static_cast<size_t>(c.entry)]->trigger();
        if (c.opened) {
            EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{std::string(folder) + "photo.jpg"});
            EXPECT_NE(StoredFlags(group, record) & kStatusFileOpened, 0u);
        } else {
            EXPECT_TRUE(opener.OpenedFiles().empty());
            EXPECT_FALSE(TakeShownBoxes().isEmpty());
        }
    }
}

}  // namespace
