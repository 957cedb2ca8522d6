// The cancel message built from a stored article's header lines: its
// subject, sender, one Message-ID, the newsgroups known here with the chosen
// server, and its text; and the articles for which nothing is queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/CancelMessage.h"
#include "compose/OutgoingMessage.h"
#include "core/Registry.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "transfer/tests/ConfigFixture.h"

namespace {

// Prepares a configuration and a newsgroup table that holds just two groups. The tests then build
// cancel messages from article texts written by hand and check each field of the result, or the
// reason why there is none. The table is shared by the process, so it is reset before it is opened
// and again after it is shut down.
class CancelMessageTest : public config_test::ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the code below would go on with a folder that may not be set up.
        if (HasFatalFailure())
            return;
        SetDataFolder(m_data.c_str());
        g_NgTable.ResetForTest();
        char path[400];
        char text[200] = {};
        ASSERT_EQ(g_NgTable.Open(path, text, sizeof text), 1) << text;
        g_NgTable.Load();
        g_NgTable.SetLoaded();
        // "Known" means present in this table; alt.unknown, used by the cases, is not in it.
        for (const char* name : {"alt.known", "alt.other.known"})
            ASSERT_EQ(g_NgTable.AddFromServer(0, name, 0, false, true), 1);
    }
    void TearDown() override
    {
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        ConfigFixture::TearDown();
    }
};

TEST_F(CancelMessageTest, BuiltFromTheArticlesHeaderLines)
{
    struct Case
    {
        const char* name;
        std::string headers;
        CancelResult result;
        std::vector<const char*> newsgroups;  // the newsgroups of the message
        const char* id;                       // the one Message-ID cancelled
    };
    const Case cases[] = {
        {"one known of two",
         "Newsgroups: alt.known,alt.unknown\r\n",
         CancelResult::Queued,
         {"alt.known"},
         "<orig@example.org>"},
        {"commas and blanks",
         "Newsgroups: alt.known, alt.other.known  alt.unknown\r\n",
         CancelResult::Queued,
         {"alt.known", "alt.other.known"},
         "<orig@example.org>"},
        {"none known", "Newsgroups: alt.unknown\r\n", CancelResult::NoNewsgroups, {}, nullptr},
        {"no newsgroups line", "X-Other: 1\r\n", CancelResult::NoNewsgroups, {}, nullptr},
        {"empty newsgroups", "Newsgroups: \r\n", CancelResult::NoNewsgroups, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's lines end with a line break, so the one that follows them makes the blank
        // line between headers and body.
        const std::string article = "From: Jo <jo@example.org>\r\nSubject: the original\r\nMessage-ID: "
                                    "<orig@example.org>\r\n" +
                                    c.headers + "\r\nbody\r\n";
        OutgoingMessage message;
        ASSERT_EQ(BuildCancelMessage(article.c_str(), 7, &message), c.result);
        if (c.result != CancelResult::Queued)
            continue;
        EXPECT_STREQ(message.GetSubject(), "cmsg cancel <orig@example.org>");
        EXPECT_STREQ(message.GetSender(), "Jo <jo@example.org>");
        EXPECT_STREQ(message.GetReferences(), c.id);
        EXPECT_EQ(message.GetPostingServer(), 7);
        // The count and the single lookups belong together: the lookups show that each expected
        // group is set, the count that nothing else is. Unknown groups are dropped without failing
        // the cancel as long as one known group remains.
        EXPECT_EQ(message.GetNewsgroupCount(), static_cast<int>(c.newsgroups.size()));
        for (const char* name : c.newsgroups)
            EXPECT_TRUE(message.GetNewsgroups().Test(NgFindByName(name))) << name;
        char date[64];
        // The text carries the time at which the message was built, so the expected one is made
        // from the current UTC time.
        FormatDate(date, "%u", GetUtcNow());
        EXPECT_EQ(std::string(message.GetText()), std::string("Canceling a message on ") + date +
                                                      " GMT\r\nOriginal subject: \"the original\"\r\nOriginal "
                                                      "Message-ID: <orig@example.org>\r\n");
        // A cancel goes to newsgroups only, so there is nobody to mail it to.
        EXPECT_TRUE(message.GetRecipients().empty());
    }
}

// A cancel names exactly one article, by a Message-ID of the proper form.
TEST_F(CancelMessageTest, ExactlyOneMessageId)
{
    struct Case
    {
        const char* value;
        const char* id;  // null: nothing is queued
    };
    // The first well-formed ID wins: a second one is ignored and so is junk before it. Angle
    // brackets without an @ inside do not make an ID.
    const Case cases[] = {
        {"<a@b.c>", "<a@b.c>"}, {"<a@b.c> <d@e.f>", "<a@b.c>"}, {"junk <a@b.c>", "<a@b.c>"},
        {"junk", nullptr},      {"<no-at-sign>", nullptr},      {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The group is known in every case, so only the Message-ID can be the reason for a
        // refusal.
        const std::string article =
            std::string("From: x@y.z\r\nNewsgroups: alt.known\r\nMessage-ID: ") + c.value + "\r\n\r\nbody\r\n";
        OutgoingMessage message;
        const CancelResult result = BuildCancelMessage(article.c_str(), 1, &message);
        if (c.id == nullptr) {
            EXPECT_EQ(result, CancelResult::NoMessageId);
            continue;
        }
        ASSERT_EQ(result, CancelResult::Queued);
        EXPECT_STREQ(message.GetReferences(), c.id);
        EXPECT_EQ(std::string(message.GetSubject()), std::string("cmsg cancel ") + c.id);
    }
}

// The server offered first: the group's, else the last one posted through,
// else the current one; a server without an address is not offered.
TEST_F(CancelMessageTest, ServerOfferedFirst)
{
    // Must come before the servers are added: -1 says that there is nothing to offer.
    EXPECT_EQ(ChooseCancelServer(nullptr).selected, -1);
    const std::pair<int, const char*> servers[] = {{0, "news.one.example"}, {2, "news.two.example"}, {3, ""}};
    for (const auto& [id, address] : servers) {
        sib* server = new sib;
        server->id = id;
        CopyString(server->address, address, sizeof server->address);
        server->Append();
    }
    // The current server is the second in the list, so the first case can tell "the current one"
    // from "the first one".
    SetCurrentSib(FindSib(2));
    struct Case
    {
        const char* name;
        int groupServer;  // -1: the group names none
        int lastPost;     // -1: no registry value
        int32_t want;     // the id offered
    };
    // The order matters: nothing removes a registry value once it is written, so the case without
    // one has to come first. In the last two cases the chosen server cannot be offered (3 has no
    // address, 9 does not exist), and the result is 0, the first server listed, not the current
    // server 2 or the last one posted through.
    const Case cases[] = {
        {"the current server", -1, -1, 2},     {"the last posted through", -1, 0, 0},   {"the group's server", 2, 0, 2},
        {"last one has no address", -1, 3, 0}, {"the group's unknown server", 9, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastPost >= 0) {
            ASSERT_EQ(WriteRegDword("LastPostSibID", static_cast<uint32_t>(c.lastPost)), 1);
        }
        igclass group(0);
        group.serverId = c.groupServer;
        const CancelServerChoice choice = ChooseCancelServer(&group);
        // Three servers exist, but number 3 has no address and is left out.
        ASSERT_EQ(choice.servers.size(), 2u);
        EXPECT_EQ(choice.servers[0].name, "news.one.example");
        ASSERT_GE(choice.selected, 0);
        // selected is a position in the offered list and not an id: server 2 stands at position 1.
        EXPECT_EQ(choice.servers[static_cast<size_t>(choice.selected)].id, c.want);
    }
}

TEST_F(CancelMessageTest, UnreadableRecordQueuesNothing)
{
    bool submitted = false;
    // The null arguments leave no record to read, so the function must return before it calls the
    // submit callback; the flag would show a call.
    const CancelResult result = CancelStoredArticle(nullptr, nullptr, 1, 0, [&](OutgoingMessage&) {
        submitted = true;
        return true;
    });
    EXPECT_EQ(result, CancelResult::RecordUnreadable);
    EXPECT_FALSE(submitted);
    EXPECT_EQ(ReadCancelSubject(nullptr, 1), "");
}

}  // namespace
