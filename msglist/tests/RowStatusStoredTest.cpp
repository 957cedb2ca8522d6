// Status bits written through to the message base: added to one message,
// cleared from a message, set and cleared at once in the descriptor with the
// stored flags following when the base is free.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/ManualEvent.h"
#include "interest/tests/ScreeningFixture.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/EngineTestTools.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

class RowStatusStoredTest : public screen_test::ScreeningFixture
{
protected:
    // Stores one header-only unread message and loads its descriptor.
    Md* StoreOne()
    {
        group = AddGroup(7);
        EXPECT_TRUE(group->CreateFolder());
        base = group->OpenMessageBase(kMbPriority);
        EXPECT_NE(base, nullptr);
        Message* m = MessageGet(0);
        m->SetSubject("status");
        m->SetFrom("A <a@example.com>");
        m->SetMessageId("<status@test>");
        m->SetLines(10);
        m->SetFlags(kStatusHeaderOnly | kStatusUnread);
        m->SetHeaderOnly(true);
        EXPECT_TRUE(base->AddMessage(m, false));
        MessageRelease(m);
        base->MbLock("test");
        base->Rewind();
        int32_t address = 0;
        EXPECT_TRUE(base->ReadNext(&address));
        base->MbUnlock();
        Md* md = MdGet(nullptr);
        EXPECT_EQ(md->Load(base, address, group), 1);
        return md;
    }
    uint32_t Stored(const Md* md)
    {
        base->MbLock("test");
        EXPECT_TRUE(base->ReadRecord(md->record));
        const uint32_t flags = base->GetFlags();
        base->MbUnlock();
        return flags;
    }

    igclass* group = nullptr;
    MsgBase* base = nullptr;
};

TEST_F(RowStatusStoredTest, BitsReachTheStoredFlags)
{
    Md* md = StoreOne();
    ASSERT_NE(md->record, 0);
    EXPECT_TRUE(AddStatusBits(base, md, kStatusTagged));
    EXPECT_EQ(md->flags & kStatusTagged, kStatusTagged);
    EXPECT_EQ(Stored(md) & kStatusTagged, kStatusTagged);
    EXPECT_FALSE(AddStatusBits(base, md, kStatusTagged)) << "already set";

    EXPECT_TRUE(ClearStatusBits(group, base, md, kStatusTagged | kStatusUnread));
    EXPECT_EQ(md->flags & (kStatusTagged | kStatusUnread), 0u);
    EXPECT_EQ(Stored(md) & (kStatusTagged | kStatusUnread), 0u);
    EXPECT_FALSE(ClearStatusBits(group, base, md, kStatusTagged)) << "none of the bits set";

    EXPECT_TRUE(ChangeStatusFlags(base, md, kStatusHasFiles, true));
    EXPECT_EQ(Stored(md) & kStatusHasFiles, kStatusHasFiles);
    // Another thread holds the base: the descriptor changes at once, the stored flags wait.
    std::atomic<bool> holding{false};
    ManualEvent release;
    std::thread holder([&] {
        base->MbLock("holder");
        holding = true;
        release.Wait(false, 0);
        base->MbUnlock();
    });
    ASSERT_TRUE(list_test::WaitFor([&] { return holding.load(); }));
    EXPECT_TRUE(ChangeStatusFlags(base, md, kStatusHasFiles, false));
    EXPECT_EQ(md->flags & kStatusHasFiles, 0u);
    release.Set();
    holder.join();
    EXPECT_EQ(Stored(md) & kStatusHasFiles, kStatusHasFiles);

    md->listFlags |= kMdGoingAway;
    EXPECT_FALSE(AddStatusBits(base, md, kStatusTagged)) << "a row going away";
    MdRelease(md);
}

}  // namespace
