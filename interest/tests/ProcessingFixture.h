#pragma once
// What the message-processing tests share: the screening fixture (event log,
// empty duplicate and blocked-sender databases, counters at 0) with groups
// that have real folders and message bases, the decoder's duplicate checks
// and group walk routed to the group model as the program routes them, a
// small newsgroup table, and helpers that build articles and read back what a
// group stored.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/CoreHooks.h"
#include "decoding/Crc32.h"
#include "decoding/DecoderHooks.h"
#include "decoding/PartsDb.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "interest/IgEvents.h"
#include "interest/MessageProcessing.h"
#include "interest/PictureServices.h"
#include "interest/tests/GroupStorageFixture.h"
#include "interest/tests/ScreeningFixture.h"
#include "storage/MsgBase.h"
#include "transfer/MsgList.h"

namespace proc_test {

using screen_test::MessagePtr;

constexpr int kPictures = 1;  // "alt.binaries.pictures" in the small table

class GroupWalk : public CoreHooks
{
public:
    IgBase* FirstGroup(bool wait) override { return igFirst(wait); }
    IgBase* NextGroup(IgBase* group) override { return igNext(static_cast<igclass*>(group)); }
    void UnlockGroup(IgBase* group) override { igUnlock(static_cast<igclass*>(group)); }
};

using decodetest::YencLines;

// A single-part yEnc body of one file.
inline std::string YencBody(const std::string& name, const std::string& bytes)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32Update(0, bytes.data(), bytes.size()));
    return "=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=" + name + "\r\n" + YencLines(bytes) +
           "=yend size=" + std::to_string(bytes.size()) + " crc32=" + crc + "\r\n";
}

class ProcessingFixture : public screen_test::ScreeningFixture
{
protected:
    void SetUp() override
    {
        ScreeningFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallTransferHooks(&m_names);
        InstallCoreHooks(&m_walk);
        DecoderHooks hooks = DefaultDecoderHooks();
        hooks.undupCheck = undup::Check;
        hooks.undupAdd = undup::Add;
        hooks.undupcrcCheck = undupcrc::Check;
        hooks.undupcrcAdd = undupcrc::Add;
        InstallDecoderHooks(&hooks);
        cfg.generateThumbnails = 0;
        cfg.soundNewMessage = 0;
        cfg.soundNewPicture = 0;
        cfg.soundNewFile = 0;
        GetMsgList().DelAllMessages();
    }

    void TearDown() override
    {
        GetMsgList().DelAllMessages();
        MessageRelease(TakeCompletedMultipart());
        InstallShownGroupQuery(nullptr);
        InstallGroupCombineWaker(nullptr);
        SetPartsSink(nullptr);
        InstallPictureServices(nullptr);
        igDeleteAll();
        InstallDecoderHooks(nullptr);
        InstallCoreHooks(nullptr);
        InstallTransferHooks(nullptr);
        g_Stopping.store(false);
        ScreeningFixture::TearDown();
    }

    // A listed, enabled interest group of newsgroup kPictures with its folder
    // and base, set up by setup before its filters are compiled.
    igclass* NewGroup(const char* name, const std::function<void(igclass&)>& setup = {})
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kIgInterest;
        group->enabled = 1;
        group->headersOnly = 0;
        group->newsgroupSet.SetGrow(kPictures, 1000);
        if (setup)
            setup(*group);
        group->CompileFilters();
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    // An article as the scanner fetches it: header lines and body (CR LF
    // lines), its newsgroup, server and, when not 0, its message number.
    static Message* Article(const std::string& text, int serverId = 0, int32_t record = 0)
    {
        Message* message = MessageGet(kPictures);
        message->Append(text.data(), static_cast<int64_t>(text.size()));
        message->EndWrite();
        message->SetTag21(serverId);
        if (record != 0)
            message->SetRecord(record);
        char field[600];
        if (::GetHeaderField(message, "Subject:", field, sizeof field))
            message->SetSubject(field);
        if (::GetHeaderField(message, "From:", field, sizeof field))
            message->SetFrom(field);
        if (::GetHeaderField(message, "Message-ID:", field, sizeof field))
            message->SetMessageId(field);
        return message;
    }

    // A hand-made article with one yEnc file.
    static std::string FileArticle(const std::string& subject, const std::string& messageId, const std::string& name,
                                   const std::string& bytes, const std::string& from = "Jo <jo@example.org>",
                                   const std::string& newsgroups = "alt.binaries.pictures")
    {
        return "From: " + from + "\r\nNewsgroups: " + newsgroups + "\r\nSubject: " + subject +
               "\r\nMessage-ID: " + messageId + "\r\n\r\n" + YencBody(name, bytes);
    }

    static std::string TextArticle(const std::string& subject, const std::string& messageId,
                                   const std::string& from = "Ann <ann@example.net>",
                                   const std::string& newsgroups = "alt.binaries.pictures")
    {
        return "From: " + from + "\r\nNewsgroups: " + newsgroups + "\r\nSubject: " + subject +
               "\r\nMessage-ID: " + messageId + "\r\n\r\nJust some text.\r\nAnd a second line.\r\n";
    }

    // Every record of group: its record address, flags and listed file names.
    struct Stored
    {
        int32_t record;
        uint32_t flags;
        std::vector<std::string> files;
    };
    static std::vector<Stored> StoredIn(igclass* group)
    {
        std::vector<Stored> out;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        base->Rewind();
        int32_t record = 0;
        while (base->ReadNext(&record)) {
            Stored s{record, base->GetFlags(), {}};
            char* list = base->GetFileNames(group);
            s.files = SplitFileList(list);
            memfree(list);
            out.push_back(s);
        }
        base->MbUnlock();
        return out;
    }

    static std::string FilesFolder(igclass* group, int newsgroup = kPictures)
    {
        char folder[kPathSize];
        group->GetFilesFolder(folder, newsgroup);
        return folder;
    }

    // Event codes queued for the observer of group, oldest first.
    static std::vector<IgnEvent> TakeEvents(igclass* group)
    {
        std::vector<IgnEvent> events;
        while (std::unique_ptr<IgnEvent> e = CheckNotification(group, kObserverMessageList))
            events.push_back(*e);
        return events;
    }

    static bool HasLine(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string Temp() const { return std::filesystem::path(m_data).parent_path().string(); }

    ig_test::NewsgroupNames m_names;
    GroupWalk m_walk;
};

}  // namespace proc_test
