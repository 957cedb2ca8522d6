// Opening what arrives, in the window: "Launch attachment" ("l", internal
// 1019, menu 3113) and "View message in separate screen" (3201) on a message
// whose body is not stored queue it with the open they ask for, and nothing
// opens until the download engine reports the message stored through the
// group's events, which the list's drain reads at the frame's tick. The
// stored file then reaches the desktop only through the attachment opener,
// so a program or a script never does.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/TaskStatus.h"
#include "download/Multipart.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/MultipartHeads.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Mph.h"
#include "ui/base/RecordingOpener.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/msglist/tests/DispatchViewFixture.h"
#include "ui/msglist/tests/UuArticles.h"

using namespace view_test;

namespace {

constexpr const char* kRefusedLog = "Refused to start the program attachment";

// Keeps the blocks the list queues, as the dispatcher's waiting list does,
// until the test serves or drops them.
class HeldDispatch : public RequestDispatch
{
public:
    ~HeldDispatch() override { DropAll(); }
    void QueueMrb(mrb* block) override { held.push_back(block); }
    bool WithdrawDownloads(IgBase*, Oig*, int32_t, bool, int) override { return false; }
    void DropAll()
    {
        for (mrb* block : held)
            FreeMrb(block);
        held.clear();
    }
    std::vector<mrb*> held;
};

// The event bits the download engine gives a fetched message from its
// block's fetch options (a window-opening fetch, no selection, a launch).
int32_t EngineEventBits(const mrb& block)
{
    int32_t bits = 0;
    if (block.priority == 2)
        bits |= 1;
    if (block.fetchOption1 != 0)
        bits |= 4;
    if (block.fetchOption2 != 0)
        bits |= 0x40;
    if (block.fetchOption3 != 0)
        bits |= 8;
    return bits;
}

class ListOpenOnArrival : public OpeningViewFixture<HeldDispatch>
{
protected:
    void SetUp() override
    {
        OpeningViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        m_oldLog = g_EventLog.exchange(m_log.get());
        m_logging = IsEventLoggingEnabled();
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        StopCombineThread();
        m_dispatch.DropAll();
        OpeningViewFixture::TearDown();
        SetEventLoggingEnabled(m_logging);
        g_EventLog.store(m_oldLog);
        m_log.reset();
    }

    static MsgBase* Base(igclass* group) { return group->OpenMessageBase(kMbPriority); }

    // What the download engine does once a single message's article is
    // stored: the body and the decoded files in the message's folder, the
    // record no longer header only or queued and listing its files, and the
    // message event with the bits of the block's fetch options.
    void ArriveSingle(igclass* group, const mrb& block, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const int32_t record = block.record;
        char made[kPathSize];
        ASSERT_TRUE(group->MakeFilesFolder(made, -1));
        const std::string folder = FolderOf(group, record);
        std::string body = "The post\r\n";
        std::string list;
        for (const auto& [name, content] : files) {
            std::ofstream(folder + name, std::ios::binary) << content;
            body += "<< Attached file: " + name + " >>\r\n";
            list += (list.empty() ? "" : ",") + folder + name;
        }
        MsgBase* base = Base(group);
        base->MbLock("test");
        ASSERT_EQ(base->AddBodyText(record, body.c_str(), 0, 0, false), record);
        ASSERT_TRUE(base->ReadRecord(record));
        uint32_t flags = base->GetFlags() & ~(kStatusHeaderOnly | kStatusQueued);
        if (!files.empty())
            flags |= kStatusHasFiles;
        base->SetFlags(flags, false);
        ASSERT_TRUE(base->SetFileNames(list.c_str()));
        ASSERT_TRUE(base->RewriteHeader());
        base->MbUnlock();

        Message* stored = MessageGet(group->number);
        stored->SetRecord(record);
        stored->SetFlags(flags);
        for (const auto& [name, content] : files)
            stored->AddAttachedFile((folder + name).c_str(), static_cast<double>(content.size()));
        EXPECT_TRUE(MsgNotify(group, stored, EngineEventBits(block), nullptr));
        MessageRelease(stored);
    }

    // Runs the frame's ticks until something opened or a box came (bounded).
    void TickUntilSomethingOpens(const RecordingOpener& opener)
    {
        RunEventsUntil(
            [&] {
                m_view->OnTimer();
                m_boxes += TakeShownBoxes();
                return !opener.Launches().empty() || !m_boxes.isEmpty() || ReadingWindow() != nullptr;
            },
            20000);
    }

    CMsgRead* ReadingWindow() { return ListReadingOwner::For(m_view.get())->Window(); }

    // How many lines of the event log hold text.
    int CountLogged(const char* text) const
    {
        int count = 0;
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char line[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, line, sizeof line, &error);
            if (line[0] == '\0')
                break;
            if (std::string(line).find(text) != std::string::npos)
                ++count;
        }
        return count;
    }

    QList<ShownBox> m_boxes;
    std::unique_ptr<evlclass> m_log;
    evlclass* m_oldLog = nullptr;
    bool m_logging = false;
};

// A header-only single message: the command queues it with its open, nothing
// opens before the article is stored, and on arrival the main file reaches
// the opener, a program or a script is refused with a box and a log line,
// and the reading window opens for "View message in separate screen".
TEST_F(ListOpenOnArrival, ASingleMessageOpensWhenTheEngineStoresIt)
{
    enum class Opens
    {
        File,     // the named file reaches the opener
        Refused,  // a box and a log line, the opener never called
        Reader,   // the reading window
    };
    struct Case
    {
        const char* what;
        int id;
        int code;
        std::vector<std::pair<std::string, std::string>> files;
        Opens opens;
        const char* opened;  // with Opens::File
    };
    const Case cases[] = {
        {"internal 1019",
         listcmd::kListInternal,
         listcmd::kGetAndLaunch,
         {{"notes.txt", "notes\n"}, {"picture.jpg", "\xFF\xD8\xFF\xE0 jpeg"}},
         Opens::File,
         "picture.jpg"},
        {"menu 3113", 3113, 0, {{"song.mp3", "ID3 tune"}}, Opens::File, "song.mp3"},
        {"a program",
         listcmd::kListInternal,
         listcmd::kGetAndLaunch,
         {{"setup.exe", "MZ program"}},
         Opens::Refused,
         nullptr},
        {"a script", 3113, 0, {{"run.sh", "#!/bin/sh\necho hi\n"}}, Opens::Refused, nullptr},
        {"separate screen", listcmd::kViewInWindowMail, 0, {}, Opens::Reader, nullptr},
    };
    CRowListView& view = MakeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgInterest);
        const int32_t record = Store(group, Header(std::string("the post, ") + c.what));
        ASSERT_EQ(1, view.SetIG(group, false, 0));
        const int row = view.Core().FindRow(record);
        ASSERT_GE(row, 0);
        view.Rows().SelectOneItem(row, 2, false);
        RecordingOpener opener;
        m_boxes.clear();
        const int refusedBefore = CountLogged(kRefusedLog);

        view.OnCommand(c.id, c.code, 0);
        ASSERT_EQ(m_dispatch.held.size(), 1u);
        const mrb& block = *m_dispatch.held[0];
        EXPECT_EQ(block.record, record);
        EXPECT_NE(view.Core().GetRowMd(row)->flags & kStatusQueued, 0u);
        const int32_t bits = EngineEventBits(block);
        if (c.opens == Opens::Reader)
            EXPECT_NE(bits & 0x44, 0);
        else
            EXPECT_NE(bits & 0x8, 0);

        // A tick before the article is stored opens nothing.
        view.OnTimer();
        EXPECT_TRUE(opener.Launches().empty());
        EXPECT_EQ(ReadingWindow(), nullptr);

        ArriveSingle(group, block, c.files);
        TickUntilSomethingOpens(opener);
        const std::string folder = FolderOf(group, record);
        switch (c.opens) {
        case Opens::File:
            EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{folder + c.opened});
            EXPECT_TRUE(m_boxes.isEmpty());
            EXPECT_NE(StoredFlags(group, record) & kStatusFileOpened, 0u);
            break;
        case Opens::Refused:
            EXPECT_TRUE(opener.Launches().empty());
            EXPECT_EQ(m_boxes.size(), 1);
            EXPECT_EQ(CountLogged(kRefusedLog), refusedBefore + 1);
            break;
        case Opens::Reader:
            EXPECT_NE(ReadingWindow(), nullptr);
            EXPECT_TRUE(opener.Launches().empty());
            ListReadingOwner::For(&view)->CloseWindow();
            break;
        }
        m_dispatch.DropAll();
        view.SetIG(nullptr, false, 0);
    }
}

// A multipart post with parts still to fetch: "Launch attachment" hands the
// download engine a request marked to open its result, the engine fetches
// the missing parts and combines the post, and the combined message's file
// reaches the opener (a program is refused) once the list reads the engine's
// event.
TEST_F(ListOpenOnArrival, AMultipartPostOpensWhenTheEngineCombinesIt)
{
    struct Case
    {
        const char* what;
        std::set<int> stored;  // parts whose bodies are stored before the command
        const char* fileName;  // the name the post encodes
        bool opened;
    };
    const Case cases[] = {
        {"two parts fetched", {1}, "post.jpg", true},
        {"one part fetched", {1, 3}, "post.jpg", true},
        {"every part stored, not yet combined", {1, 2, 3}, "post.jpg", true},
        {"a program", {2}, "post.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgInterest);
        for (int n = 1; n <= 3; ++n)
            Store(group, Header("post.txt (" + std::to_string(n) + "/3)"));
        ASSERT_TRUE(list_test::GroupParts(group));

        // The articles, as the engine stores them: the header block first.
        const std::vector<std::string> bodies = UuPieces(c.fileName, {PieceData(1), PieceData(2), PieceData(3)});
        const std::string whole = PieceData(1) + PieceData(2) + PieceData(3);
        auto storeBody = [&](int32_t record, int n) {
            MsgBase* base = Base(group);
            base->MbLock("test");
            const int32_t at = base->AddBodyText(record, bodies[static_cast<size_t>(n - 1)].c_str(), n, 3, false);
            EXPECT_EQ(at, record);
            EXPECT_TRUE(base->ReadRecord(at));
            base->SetFlags(base->GetFlags() & ~kStatusHeaderOnly, true);
            base->MbUnlock();
        };
        {
            MsgBase* base = Base(group);
            base->MbLock("test");
            MdLock("test");
            int32_t head = 0;
            base->Rewind();
            for (int32_t address = 0; base->ReadNext(&address);)
                if ((base->GetFlags() & 0x400000) != 0)
                    head = address;
            Mph* mph = head != 0 ? Mph::Find(group, head, 3) : nullptr;
            ASSERT_NE(mph, nullptr);
            std::vector<int32_t> parts;
            for (int n = 1; n <= 3; ++n)
                parts.push_back(mph->GetPartRecord(n));
            for (int n : c.stored)
                mph->SetPartStatus(n, mph->GetPartStatus(n) & ~kStatusHeaderOnly, true);
            Mph::Free(mph);
            MdUnlock();
            base->MbUnlock();
            for (int n : c.stored)
                storeBody(parts[static_cast<size_t>(n - 1)], n);
        }

        CRowListView& view = m_view != nullptr ? *m_view : MakeView();
        ASSERT_EQ(1, view.SetIG(group, false, 0));
        int row = -1;
        for (int r = 0; r < view.Core().GetRowCount() && row < 0; ++r)
            if (const Md* md = view.Core().GetRowMd(r); md != nullptr && md->recordParts > 0)
                row = r;
        ASSERT_GE(row, 0);
        view.Rows().SelectOneItem(row, 2, false);
        RecordingOpener opener;
        m_boxes.clear();
        const int refusedBefore = CountLogged(kRefusedLog);

        view.OnCommand(listcmd::kListInternal, listcmd::kGetAndLaunch, 0);
        // The engine fetches the parts not stored: each block is served as a
        // connection serves it, the article stored and the part reported.
        ASSERT_EQ(m_dispatch.held.size(), 3 - c.stored.size());
        for (mrb* block : m_dispatch.held) {
            ASSERT_NE(block->multipart, nullptr);
            EXPECT_TRUE(block->multipart->showWhenDone);
            storeBody(block->record, block->partIndex);
            PartFetched(true, block);
        }
        m_dispatch.DropAll();
        EXPECT_TRUE(opener.Launches().empty());

        TickUntilSomethingOpens(opener);
        if (c.opened) {
            char status[kTaskTextSize];
            GetCombineStatus().GetText(status, sizeof status);
            ASSERT_EQ(opener.OpenedFiles().size(), 1u) << status;
            const std::string path = opener.OpenedFiles()[0];
            EXPECT_EQ(FileNameFromPath(path.c_str()), std::string(c.fileName));
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole);
            EXPECT_TRUE(m_boxes.isEmpty());
        } else {
            EXPECT_TRUE(opener.Launches().empty());
            EXPECT_EQ(m_boxes.size(), 1);
            EXPECT_EQ(CountLogged(kRefusedLog), refusedBefore + 1);
        }
        StopCombineThread();
        view.SetIG(nullptr, false, 0);
    }
}

}  // namespace
