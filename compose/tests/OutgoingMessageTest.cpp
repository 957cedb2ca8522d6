// The hand-off record's fields as callers fill them, and the sending status
// as the sender writes it and the dialogs read it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "compose/OutgoingMessage.h"

namespace {

// Fills an OutgoingMessage and a SendStatus by hand, with no sending involved, and compares what
// their getters return. The message tests run on one thread and look mainly at edges: null against
// empty text, over-long texts, and newsgroup numbers outside the usual range. The status test
// shares one SendStatus between a writer thread and the test thread, which reads it only through
// Snapshot while the writer runs; the checks of limits, queue number and clearing start after the
// join, when nothing else changes the object.
TEST(OutgoingMessage, CustomHeaders)
{
    struct Case
    {
        const char* text;
        bool noArchive;
        const char* want;  // null: no custom headers
    };
    const Case cases[] = {
        {nullptr, false, nullptr},           {"", false, nullptr},
        {"", true, "X-No-Archive: Yes\r\n"}, {nullptr, true, "X-No-Archive: Yes\r\n"},
        {"X-A: b\r\n", false, "X-A: b\r\n"}, {"X-A: b\r\n", true, "X-No-Archive: Yes\r\nX-A: b\r\n"},
    };
    for (const Case& c : cases) {
        OutgoingMessage m;
        m.AddCustomHeaders(c.text, c.noArchive);
        if (c.want == nullptr)
            EXPECT_EQ(m.GetCustomHeaders(), nullptr);
        else
            EXPECT_STREQ(m.GetCustomHeaders(), c.want);
    }
}

TEST(OutgoingMessage, NewsgroupsRecipientsAndBoundedTexts)
{
    OutgoingMessage m;
    EXPECT_EQ(m.GetNewsgroupCount(), 0);
    m.AddNewsgroup(5, 2);
    m.AddNewsgroup(3000, 4);  // past the known newsgroups: the vector grows
    m.AddNewsgroup(7, 9);
    m.AddNewsgroup(-1, 1);  // not a newsgroup
    EXPECT_EQ(m.GetNewsgroupCount(), 3);
    EXPECT_EQ(m.GetHighestNewsgroup(), 3000);
    // The server of the last accepted newsgroup wins: 9 came with newsgroup 7, while the highest
    // number, 3000, came with 4, and the refused -1 leaves its 1 unused.
    EXPECT_EQ(m.GetPostingServer(), 9);
    EXPECT_TRUE(m.GetNewsgroups().Test(5) && m.GetNewsgroups().Test(7) && m.GetNewsgroups().Test(3000));
    EXPECT_FALSE(m.GetNewsgroups().Test(6));

    const std::string longText(500, 'x');
    m.SetIdentity(longText.c_str());
    m.SetEmailAccount(longText.c_str());
    m.SetRemailer(false, true, longText.c_str());
    m.AddRecipient(longText.c_str());
    m.AddRecipient("b@example.com");
    m.AddAttachment(longText.c_str(), true);
    // The 500 characters exceed each limit tested here, so every size expected below is the limit
    // itself.
    EXPECT_EQ(m.GetIdentity().size(), 49u);
    EXPECT_EQ(m.GetEmailAccount().size(), 49u);
    EXPECT_EQ(m.GetRemailer().size(), 79u);
    EXPECT_EQ(m.GetRemailerFlags(), kRemailNews);
    ASSERT_EQ(m.GetRecipients().size(), 2u);
    EXPECT_EQ(m.GetRecipients()[0].size(), 99u);
    EXPECT_EQ(m.GetRecipients()[1], "b@example.com");
    ASSERT_EQ(m.GetAttachments().size(), 1u);
    EXPECT_EQ(m.GetAttachments()[0].path.size(), 399u);
    EXPECT_TRUE(m.GetAttachments()[0].storedEncrypted);
    // A second call replaces the flags instead of adding to them: kRemailNews from the first call
    // is gone.
    m.SetRemailer(true, false, "r");
    EXPECT_EQ(m.GetRemailerFlags(), kRemailEmail);
    // A subject that was not set reads as null and an empty one as "", so a caller can tell the
    // two apart.
    EXPECT_EQ(m.GetSubject(), nullptr);
    m.SetSubject("");
    EXPECT_STREQ(m.GetSubject(), "");
}

// Readers take whole snapshots while a sender changes the texts: a snapshot
// never mixes two texts, and the change counter moves with every change.
TEST(SendStatus, SnapshotsAreWhole)
{
    SendStatus status;
    const std::string a(199, 'a'), b(199, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i++) {
            status.SetStatusText((i % 2 ? a : b).c_str());
            status.SetParts(i, i + 1);
        }
    });
    uint32_t last = 0;
    for (int i = 0; i < 20000; i++) {
        const SendStatusSnapshot s = status.Snapshot();
        const size_t n = strlen(s.status);
        // Both texts have 199 characters, so a mixed one would show in the contents and not in the
        // length; n is 0 until the writer's first text arrives.
        EXPECT_TRUE(n == 0 || std::string(s.status) == a || std::string(s.status) == b);
        // Equal counters are allowed, because two snapshots can be taken with no change between
        // them.
        EXPECT_GE(s.changes, last);
        last = s.changes;
    }
    // The writer loops until it sees stop, so this must come before the join. The loop above uses
    // EXPECT and not ASSERT: an early return would destroy a joinable thread, which ends the
    // process.
    stop = true;
    writer.join();

    const std::string tooLong(1000, 's');
    status.SetSubject(tooLong.c_str());
    status.SetTarget(tooLong.c_str());
    SendStatusSnapshot s = status.Snapshot();
    EXPECT_EQ(strlen(s.subject), 599u);
    EXPECT_EQ(strlen(s.target), 199u);
    status.NoteQueued(12);
    status.NoteQueued(15);  // the first stays
    EXPECT_EQ(status.GetFirstQueued(), 12);
    status.ClearFirstQueued();
    EXPECT_EQ(status.GetFirstQueued(), 0);
    status.ClearTexts();
    s = status.Snapshot();
    EXPECT_STREQ(s.status, "");
    EXPECT_STREQ(s.subject, "");
    EXPECT_EQ(s.totalParts, 0);
}

}  // namespace
