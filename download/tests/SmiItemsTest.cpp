// Search items of stored .nzb messages: built from the message's lists and
// shared, their Message-IDs by part and newsgroups by index, the preferred
// newsgroup moved to the front, cancellation of items in use, the bound on
// idle items, the shutdown's release of all, and no item naming a later
// message that got the record address of an earlier one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/Smi.h"
#include "interest/tests/GroupStorageFixture.h"
#include "storage/Message.h"
#include "storage/StorageHooks.h"

namespace {

class SmiItems : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        m_group = NewGroup("items");
    }
    void TearDown() override
    {
        FreeSmiItems();
        StorageFixture::TearDown();
    }

    // A stored message with the given lists (null: none).
    int32_t Stored(const char* ids, const char* groups)
    {
        Message* message = MessageGet(0);
        message->SetSubject("found (1/1)");
        message->SetMessageIdList(ids);
        message->SetMessageIdList2(groups);
        message->SetHeaderOnly(true);
        message->EndWrite();
        const int32_t record = m_group->AddMessage(message, true);
        MessageRelease(message);
        EXPECT_NE(record, 0);
        return record;
    }

    smiclass* Item(int32_t record)
    {
        char text[200] = "unchanged";
        int status = 99;
        smiclass* item = SetupNzbMessage(m_group, record, text, sizeof text, &status);
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(text, "");
        return item;
    }

    static std::string Id(smiclass* item, int part)
    {
        char buffer[kSmiMessageIdSize];
        const bool found = item->GetMessageId(part, buffer);
        EXPECT_EQ(found, buffer[0] != '\0');
        return buffer;
    }
    static std::vector<std::string> Groups(smiclass* item)
    {
        std::vector<std::string> names;
        char buffer[kSmiNewsgroupSize];
        for (int i = 0; item->GetNewsgroupName(i, buffer); ++i)
            names.push_back(buffer);
        EXPECT_STREQ(buffer, "");
        return names;
    }

    igclass* m_group = nullptr;
};

TEST_F(SmiItems, PartsAndNewsgroupsOfAStoredMessage)
{
    struct Case
    {
        const char* name;
        const char* ids;
        std::vector<std::string> parts;  // parts 0, 1, 2, 3, 4
    };
    const Case cases[] = {
        {"whole list", "<a@x<b@x<c@x", {"a@x", "a@x", "b@x", "c@x", ""}},
        {"a missing part", "<a@x<<c@x", {"a@x", "a@x", "", "c@x", ""}},
        {"a part's own record", "<own@x", {"own@x", "own@x", "own@x", "own@x", "own@x"}},
        {"bracketed and spaced", "<a@x> <b@x>", {"a@x>", "a@x>", "b@x>", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        smiclass* item = Item(Stored(c.ids, "alt.a|alt.b|"));
        ASSERT_NE(item, nullptr);
        for (int part = 0; part < 5; ++part)
            EXPECT_EQ(Id(item, part), c.parts[static_cast<size_t>(part)]) << part;
        EXPECT_EQ(Groups(item), (std::vector<std::string>{"alt.a", "alt.b"}));
        item->NotBusy();
    }
}

TEST_F(SmiItems, OneItemIsSharedByEveryAsk)
{
    const int32_t record = Stored("<a@x<b@x", "alt.a|");
    smiclass* first = Item(record);
    smiclass* second = Item(record);
    EXPECT_EQ(first, second);
    EXPECT_EQ(CountSmiItems(), 1);
    EXPECT_NE(Item(Stored("<c@x", "alt.a|")), first);
    EXPECT_EQ(CountSmiItems(), 2);
    for (int i = 0; i < 2; ++i)
        first->NotBusy();
    EXPECT_EQ(CountSmiItems(), 2);  // idle items stay for the next part
}

TEST_F(SmiItems, MessageWithoutListGivesNoItem)
{
    const int32_t record = Stored(nullptr, "alt.a|");
    char text[200];
    int status = 0;
    EXPECT_EQ(SetupNzbMessage(m_group, record, text, sizeof text, &status), nullptr);
    EXPECT_EQ(status, kSmiUnreadable);
    EXPECT_STREQ(text, "Error reading header message.");
    EXPECT_EQ(SetupNzbMessage(m_group, 999999, text, sizeof text, &status), nullptr);
    EXPECT_EQ(status, kSmiUnreadable);
    EXPECT_EQ(CountSmiItems(), 0);
}

TEST_F(SmiItems, PreferredNewsgroupMovesToTheFront)
{
    struct Case
    {
        const char* list;
        const char* name;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"alt.a|alt.b|alt.c|", "alt.a", {"alt.a", "alt.b", "alt.c"}},
        {"alt.a|alt.b|alt.c|", "alt.b", {"alt.b", "alt.a", "alt.c"}},
        {"alt.a|alt.b|alt.c|", "alt.c", {"alt.c", "alt.a", "alt.b"}},
        {"alt.ab|alt.a|", "alt.a", {"alt.a", "alt.ab"}},  // a longer name is another group
        {"alt.a|", "", {"alt.a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.name);
        smiclass* item = Item(Stored("<a@x", c.list));
        ASSERT_NE(item, nullptr);
        item->PreferNewsgroup(c.name);
        EXPECT_EQ(Groups(item), c.after);
        item->NotBusy();
    }
}

TEST_F(SmiItems, CancelledItemInUseGoesAtItsLastRelease)
{
    const int32_t record = Stored("<a@x", "alt.a|");
    smiclass* item = Item(record);
    DeleteSmi(m_group, record);
    EXPECT_EQ(CountSmiItems(), 1);
    EXPECT_EQ(Id(item, 1), "a@x");  // still usable by its holder
    item->NotBusy();
    EXPECT_EQ(CountSmiItems(), 0);

    smiclass* idle = Item(record);
    idle->NotBusy();
    EXPECT_EQ(CountSmiItems(), 1);
    DeleteSmi(m_group, record);
    EXPECT_EQ(CountSmiItems(), 0);
}

TEST_F(SmiItems, IdleItemsAreBoundedBusyOnesNever)
{
    std::vector<int32_t> records;
    for (int i = 0; i < kSmiListBound + 1; ++i)
        records.push_back(Stored(("<p" + std::to_string(i) + "@x").c_str(), "alt.a|"));
    std::vector<smiclass*> busy;
    for (int i = 0; i < kSmiListBound + 1; ++i)
        busy.push_back(Item(records[static_cast<size_t>(i)]));
    EXPECT_EQ(CountSmiItems(), kSmiListBound + 1);
    // Releasing lets the bound remove the oldest idle one each time.
    busy[0]->NotBusy();
    EXPECT_EQ(CountSmiItems(), kSmiListBound);
    busy[1]->NotBusy();
    EXPECT_EQ(CountSmiItems(), kSmiListBound - 1);
    busy[2]->NotBusy();
    EXPECT_EQ(CountSmiItems(), kSmiListBound - 1);  // below the bound idle items stay
    FreeSmiItems();
    EXPECT_EQ(CountSmiItems(), 0);
}

// The program's hooks: a record that goes takes its items along.
class ForwardingHooks : public StorageHooks
{
public:
    void DeleteSmi(IgBase* group, int32_t record) override { ::DeleteSmi(group, record); }
};

// A record address is handed out again after its message went: deleted, or
// the whole base emptied, as a finished job's parts go. The new message's
// item names its own articles, never those an item kept for the earlier
// message: with the program's hooks, which cancel the earlier item, and
// without them (the engine on its own, where no cancellation reaches the
// list), also while a holder of the earlier item still uses it.
TEST_F(SmiItems, ANewMessageAtAnEarlierAddressGetsItsOwnItem)
{
    ForwardingHooks hooks;
    struct Case
    {
        const char* name;
        bool programHooks;
        bool earlierInUse;  // a connection of the earlier job still holds its item
        void (*free)(igclass* group, int32_t record);
    };
    const auto deleted = [](igclass* group, int32_t record) {
        EXPECT_EQ(group->MessageDelete(record, true, false, false, false, false), 1);
    };
    const auto emptied = [](igclass* group, int32_t) { EXPECT_TRUE(group->DeleteAllMessages()); };
    const Case cases[] = {
        {"record deleted", true, false, deleted},
        {"base emptied", true, false, emptied},
        {"record deleted, no hooks", false, false, deleted},
        {"base emptied, no hooks", false, false, emptied},
        {"record deleted, no hooks, earlier item in use", false, true, deleted},
        {"base emptied, hooks, earlier item in use", true, true, emptied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallStorageHooks(c.programHooks ? &hooks : nullptr);
        ASSERT_TRUE(m_group->DeleteAllMessages());
        FreeSmiItems();
        const int32_t record = Stored("<old@x", "alt.a|");
        smiclass* old = Item(record);
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(Id(old, 1), "old@x");
        if (!c.earlierInUse)
            old->NotBusy();
        c.free(m_group, record);
        const int32_t again = Stored("<new@x", "alt.b|");
        ASSERT_EQ(again, record) << "the address is not handed out again";
        smiclass* item = Item(again);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Id(item, 1), "new@x");
        EXPECT_EQ(Groups(item), std::vector<std::string>{"alt.b"});
        // The new item is the one shared from now on.
        smiclass* second = Item(again);
        EXPECT_EQ(second, item);
        second->NotBusy();
        item->NotBusy();
        if (c.earlierInUse) {
            EXPECT_EQ(Id(old, 1), "old@x") << "still usable by its holder";
            old->NotBusy();
        }
        EXPECT_EQ(CountSmiItems(), 1) << "the earlier item is gone";
    }
    InstallStorageHooks(nullptr);
}

}  // namespace
