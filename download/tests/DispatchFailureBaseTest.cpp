// A final failure as the message base records it: the article's flags by
// the failure's code, the fetch's error text stored as the body, and a
// record that went away before its fetch.
#include <cstring>
#include <string>

#include "core/memalloc.h"
#include "download/Dispatcher.h"
#include "download/DownloadResult.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/tests/GroupStorageFixture.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// Each test stores a record, has Failing wrap it in a running block with a session, passes that
// session to the dispatcher's ending functions directly, and reads the outcome back from the
// message base. The fixture starts no dispatcher thread and sets no server.
class DispatchFailureBase : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        m_group = NewGroup("failures");
        m_context = new Oig();
        m_context->group = m_group;
    }
    void TearDown() override
    {
        // The context points at the group, so it goes before the base fixture's teardown.
        Oig::Destroy(m_context);
        StorageFixture::TearDown();
    }

    int32_t HeaderOnly(const char* subject)
    {
        Message* message = MessageGet(0);
        message->SetSubject(subject);
        message->SetFrom("Ann <ann@example.com>");
        message->SetFlags(kMsgHeaderOnly);
        message->EndWrite();
        const int32_t record = m_group->AddMessage(message, true);
        MessageRelease(message);
        // A failed add is noted but does not end the test; the caller then gets 0 as the record.
        EXPECT_NE(record, 0);
        return record;
    }

    // A running block of record on the session, failing with code.
    OisSession* Failing(int32_t record, int code)
    {
        mrb* block = AllocateMrb();
        block->context = m_context;
        block->group = m_group;
        block->record = record;
        block->rowRecord = record;
        // The block goes straight into the master list, already marked as running, instead of
        // through QueueMrb, so it looks like one whose fetch has begun.
        block->inProgress.store(1);
        InsMasterTail(block, true);
        // The tests never delete the session or its block: ending the request has to take both off
        // their lists, which FlagsByCode checks by their counts.
        auto* session = new OisSession(m_context);
        session->request = block;
        session->errorCode = code;
        session->AddTrail();
        return session;
    }

    // Returns 0xFFFFFFFF when the record cannot be read, so a missing record does not pass for one
    // without flags. The body is left untouched when there is no text.
    uint32_t Flags(int32_t record, std::string* body = nullptr)
    {
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        // GetFlags and GetBodyText take no record number and answer for the record last read, so
        // the lock is held from the read until both are done.
        base->MbLock("test");
        uint32_t flags = 0xFFFFFFFF;
        if (base->ReadRecord(record)) {
            flags = base->GetFlags();
            char* text = nullptr;
            if (body != nullptr && base->GetBodyText(&text, 0) && text != nullptr) {
                *body = text;
                memfree(text);
            }
        }
        base->MbUnlock();
        return flags;
    }

    igclass* m_group = nullptr;
    Oig* m_context = nullptr;
};

TEST_F(DispatchFailureBase, FlagsByCode)
{
    // Only kDlUnavailable earns the unavailable mark; the other three codes give the failed mark.
    // The header-only flag stays in all four, as no body arrived, and the exact comparison also
    // catches a stray extra flag.
    const struct
    {
        int code;
        uint32_t flags;
    } cases[] = {
        {kDlUnavailable, kMsgHeaderOnly | kMsgUnavailable},
        {kDlDiskFull, kMsgHeaderOnly | kMsgFailed},
        {kDlSocketError, kMsgHeaderOnly | kMsgFailed},
        {kDlConnectFailed, kMsgHeaderOnly | kMsgFailed},
    };
    for (const auto& c : cases) {
        const int32_t record = HeaderOnly("an article");
        DispatchFailure(Failing(record, c.code), "why");
        EXPECT_EQ(Flags(record), c.flags) << c.code;
    }
    LockMrb("test");
    EXPECT_EQ(GetMasterCount(), 0);
    UnlockMrb();
    EXPECT_EQ(CountOisSessions(), 0);
}

TEST_F(DispatchFailureBase, AnErrorTextInsteadOfTheArticleBecomesItsBody)
{
    const int32_t record = HeaderOnly("an article");
    DispatchFailure(Failing(record, kDlErrorText), "430 the archive says it expired");
    // The body may have moved the record: find the one with the flags.
    MsgBase* base = m_group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    base->Rewind();
    int32_t address = 0;
    uint32_t flags = 0;
    // Stops with address at the first record that has an error body. If there is none, address is
    // left at the last record read and the flag check below fails.
    while (base->ReadNext(&address)) {
        flags = base->GetFlags();
        if ((flags & kMsgErrorBody) != 0)
            break;
    }
    base->MbUnlock();
    std::string body;
    // The header-only flag must be gone here, because the error text now counts as the body.
    EXPECT_EQ(Flags(address, &body), kMsgErrorBody | kMsgNew);
    EXPECT_NE(body.find("430 the archive says it expired"), std::string::npos) << body;
}

// A stored message fetched again whose fetch fails for good keeps its body
// and flags, whatever the code; only the queued marks go.
TEST_F(DispatchFailureBase, AFailedFetchAgainKeepsTheStoredMessage)
{
    for (const int code : {kDlUnavailable, kDlErrorText, kDlSocketError, kDlDiskFull}) {
        SCOPED_TRACE(code);
        Message* message = MessageGet(0);
        message->SetSubject("stored");
        message->SetFrom("Ann <ann@example.com>");
        message->Append("the only copy\r\n", 15);
        message->SetFlags(kMsgHasFiles | kMsgQueued);
        message->EndWrite();
        const int32_t record = m_group->AddMessage(message, true);
        MessageRelease(message);
        ASSERT_NE(record, 0);
        std::string before;
        // Flags and body are taken from the base after storing, so the later comparison is with
        // what was really stored.
        const uint32_t flags = Flags(record, &before);
        ASSERT_NE(before.find("the only copy"), std::string::npos);
        OisSession* session = Failing(record, code);
        // Marks the block as fetching a message that already has its body; the other tests leave
        // this unset.
        session->request->replaceStored = 1;
        DispatchFailure(session, "430 gone");
        std::string after;
        // Only the queued bit may differ: kMsgHasFiles | kMsgQueued comes back as kMsgHasFiles.
        // The record number is still good because the body is not rewritten.
        EXPECT_EQ(Flags(record, &after), flags & ~kMsgQueued);
        EXPECT_EQ(after, before);
    }
}

TEST_F(DispatchFailureBase, ARecordGoneBeforeItsFetchEndsTheBlockQuietly)
{
    const int32_t record = HeaderOnly("going");
    // No message is stored at this number, so the fetch meets a missing record. Code 0 means that
    // no failure is set beforehand.
    OisSession* session = Failing(record + 100000, 0);
    char text[5000] = {};
    EXPECT_EQ(DispatchFetchMessage(session, session->request, text, sizeof(text)), 0);
    EXPECT_EQ(session->errorCode, 0);
    // With result and error code both 0, the block ends by the normal completion path, which must
    // also empty the master list.
    DispatchComplete(session);
    LockMrb("test");
    EXPECT_EQ(GetMasterCount(), 0);
    UnlockMrb();
}

}  // namespace
