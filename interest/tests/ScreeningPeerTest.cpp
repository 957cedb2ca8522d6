// Screening on real overview lines and header lines: articles posted by
// uuenview (yEnc single and multipart, UU) and by hand (crossposted,
// oversized, a reply, a ".com" subject, a blocked sender, a known
// Message-ID) through INN's own inews to the transfer tests' news server,
// read back with XOVER and HEAD, and screened by one table of group settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/tests/OutsideTools.h"
#include "interest/tests/InnPosting.h"
#include "interest/tests/ScreeningFixture.h"
#include "transfer/MhdLine.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace screen_test {
namespace {

// Posts eleven articles to a newsgroup of its own on a running news server, reads them back over
// NNTP and screens the same eleven under each row of a table. Posting and reading happen once;
// after that only the listed group, one global setting and one known file name change from row to
// row. Overview rows rebuild the message from the stored overview line, article rows from the
// stored header lines. Each row's outcome is checked three ways that must agree: the subjects
// taken, the log lines written and the counters raised.
constexpr int kNewsgroup = 7;

// One article read back: its overview line and its header lines.
struct Posted
{
    int64_t number = 0;
    std::string overview;
    std::vector<std::string> header;
};

// Adds the way back to the posting fixture: ReadBack returns the articles as plain strings, so the
// table needs no connection once they are read.
class ScreeningPeer : public InnPosting<ScreeningFixture>
{
protected:
    // Posts a hand-made article with a "Lines:" header and that many body lines.
    void PostByHand(std::vector<std::string> header, int bodyLines)
    {
        // At the article stage sizes are judged from the line count, 45 bytes a line, so the
        // header has to state the real number of body lines. The header list is taken by value, so
        // the caller's stays as it was.
        header.push_back("Lines: " + std::to_string(bodyLines));
        std::vector<std::string> body;
        for (int i = 0; i < bodyLines; ++i)
            body.push_back("line " + std::to_string(i) + " of a hand-made article");
        InnPosting::PostByHand(header, body);
    }

    // Every article of the group: XOVER through the session's pooled reader,
    // then HEAD of each.
    std::vector<Posted> ReadBack()
    {
        std::vector<Posted> posted;
        std::unique_ptr<sib> server = ServerRecord();
        NntpSession* session = SessionInGroup(server.get());
        EXPECT_EQ(session->XoverBegin("1-"), 0);
        for (;;) {
            MhdLine* line = nullptr;
            // A result other than 0 ends the loop just as a null line does; a list cut short shows
            // later, when the test asserts eleven articles.
            if (session->XoverGetHead(server.get(), &line) != 0 || line == nullptr)
                break;
            Posted p;
            p.overview.assign(line->text, static_cast<size_t>(line->length));
            p.number = std::strtoll(p.overview.c_str(), nullptr, 10);
            posted.push_back(p);
            MhdRelease(line);
        }
        // HEAD starts only after the whole overview reply is read: both use the one session, and
        // NNTP replies arrive in the order of their commands.
        for (Posted& p : posted) {
            const std::string number = std::to_string(p.number);
            EXPECT_EQ(session->CmdHead(number.c_str(), 1, 1), 0);
            EXPECT_EQ(session->GetStatusCode(), 221);
            p.header = session->GetReplyLines();
        }
        FreeAllSessions();
        return posted;
    }
};

// The article whose overview subject contains text.
const Posted* Find(const std::vector<Posted>& posted, const std::string& text)
{
    // Gives the first match in article order, or null when no subject holds the text. The pointer
    // is into posted, so it holds only as long as that vector is not changed. The search is
    // case-sensitive.
    for (const Posted& p : posted) {
        char subject[1024];
        ParseOverviewField(p.overview.c_str(), subject, sizeof subject, 1);
        if (std::string(subject).find(text) != std::string::npos)
            return &p;
    }
    return nullptr;
}

// One group's settings with what the eleven articles must give under them. Four rows leave log
// empty; the test builds their lines in code, chosen by the row's name.
struct PeerRow
{
    // Also a key: the loop compares it to decide which lines to add and whether photo.jpg is made
    // known, so a renamed row needs the same change there.
    const char* name;
    GroupSetup setup;
    bool articleStage;
    bool multipartOff;
    // The articles taken (by a text of their subject; "movie.avi" stands for
    // each of its parts) and the log lines expected, "#" replaced by the
    // article number of the subject text after it.
    std::set<std::string> taken;
    std::vector<std::pair<std::string, std::string>> log;  // line with '#', subject text
};

TEST_F(ScreeningPeer, RealOverviewLinesThroughATableOfGroupSettings)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    // The process number and the time: a long-lived server keeps the groups
    // and Message-IDs of earlier runs, and process numbers come round again.
    const std::string run = std::to_string(getpid()) + "t" +
                            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    m_group = "vantle.test.screen" + run;
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    // The crossposted article also goes to two groups of this test's own: the
    // shared groups keep their counts for the transfer tests.
    const std::string second = m_group + ".second";
    const std::string third = m_group + ".third";
    ASSERT_TRUE(TestPeers::NewGroup(second));
    ASSERT_TRUE(TestPeers::NewGroup(third));
    SetVariable("INEWS", InewsScript().c_str());

    // With at most 1000 lines an article, the 3000 and the 5000 bytes fit into one article each
    // and the 300000 bytes take three, which makes five articles from three files.
    WriteRandomFile("photo.jpg", 3000, 1);
    WriteRandomFile("movie.avi", 300000, 2);
    WriteRandomFile("notes.zip", 5000, 3);
    Uuenview("-y -1000", "Jo <jo@example.org>", "Beach photo", "photo.jpg");
    Uuenview("-y -1000", "Jo <jo@example.org>", "Holiday film", "movie.avi");
    Uuenview("-u -1000", "Ann <ann@example.net>", "Meeting notes", "notes.zip");
    // Despite its name this is the whole run string, process number and time, so the Message-IDs
    // below are new on each run.
    const std::string& pid = run;
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group + "," + second + "," + third,
                "Subject: Crossposted notice", "Message-ID: <cross-" + pid + "@example.net>"},
               5);
    // 2000 lines are estimated at 2000 * 45 = 90000 bytes, over the maximum of 50000 and above the
    // minimum of 20000 in the size rows.
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: Very long report",
                "Message-ID: <long-" + pid + "@example.net>"},
               2000);
    PostByHand({"From: Bob <bob@example.com>", "Newsgroups: " + m_group, "Subject: Re: Beach photo",
                "References: <nothing-" + pid + "@example.org>", "Message-ID: <reply-" + pid + "@example.com>"},
               3);
    PostByHand({"From: Bob <bob@example.com>", "Newsgroups: " + m_group, "Subject: Visit \"shop.example.com\" now",
                "Message-ID: <shop-" + pid + "@example.com>"},
               3);
    PostByHand({"From: Spammer <spam@example.com>", "Newsgroups: " + m_group, "Subject: Cheap offers",
                "Message-ID: <spam-" + pid + "@example.com>"},
               3);
    const std::string seenId = "<seen-" + pid + "@example.org>";
    PostByHand(
        {"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: Seen before", "Message-ID: " + seenId}, 3);

    const std::vector<Posted> posted = ReadBack();
    ASSERT_EQ(posted.size(), 11u);
    std::map<std::string, std::string> numbers;  // subject text -> article number
    // movie.avi is left out because three articles share that text and Find would give only the
    // first; their numbers are gathered below, in article order.
    for (const char* key :
         {"photo.jpg", "Crossposted", "Very long", "Re: Beach", "shop.example", "Cheap", "Seen", "notes.zip"}) {
        const Posted* p = Find(posted, key);
        ASSERT_NE(p, nullptr) << key;
        numbers[key] = std::to_string(p->number);
    }
    std::vector<std::string> movieParts;  // article numbers of the three parts
    for (const Posted& p : posted)
        if (p.overview.find("movie.avi") != std::string::npos)
            movieParts.push_back(std::to_string(p.number));
    ASSERT_EQ(movieParts.size(), 3u);

    const auto files = [](igclass& g) {
        g.attachmentChoice = 2;
        g.fileNameRequired = 1;
    };
    const PeerRow rows[] = {
        {"any article",
         [](igclass&) {},
         false,
         false,
         {"photo.jpg", "movie.avi", "notes.zip", "Crossposted", "Very long", "Re: Beach", "shop.example"},
         {{"Block: Discarding message from spam@example.com", ""},
          {"Dup: Message # excluded: Duplicate message", "Seen"}}},
        {"files only, JPEG pictures",
         [&](igclass& g) {
             // The blocked sender and the known Message-ID get a "No file name" line here, not a
             // Block or Dup line: an article that no group takes is not tested for those.
             files(g);
             g.fileTypeRule = 0;
             CopyString(g.extensionList, "jpg", sizeof g.extensionList);
         },
         false,
         false,
         {"photo.jpg"},
         {{"Message: File excluded because of type: movie.avi", ""},
          {"Message: File excluded because of type: movie.avi", ""},
          {"Message: File excluded because of type: movie.avi", ""},
          {"Message: File excluded because of type: notes.zip", ""},
          {"Message: Message # excluded: No file name in subject", "Crossposted"},
          {"Message: Message # excluded: No file name in subject", "Very long"},
          {"Message: Message # excluded: No file name in subject", "Re: Beach"},
          {"Message: Message # excluded: No file name in subject", "shop.example"},
          {"Message: Message # excluded: No file name in subject", "Cheap"},
          {"Message: Message # excluded: No file name in subject", "Seen"}}},
        {"messages without files",
         [](igclass& g) { g.attachmentChoice = 1; },
         false,
         false,
         {"Crossposted", "Very long", "Re: Beach", "shop.example"},
         {{"Message: Message # excluded: File name in subject", "photo.jpg"},
          {"Message: Message # excluded: File name in subject", "movie.avi"},
          {"Message: Message # excluded: File name in subject", "movie.avi"},
          {"Message: Message # excluded: File name in subject", "movie.avi"},
          {"Message: Message # excluded: File name in subject", "notes.zip"},
          {"Block: Discarding message from spam@example.com", ""},
          {"Dup: Message # excluded: Duplicate message", "Seen"}}},
        {"include filter on the subject",
         [](igclass& g) { g.includeText = "beach"; },
         false,
         false,
         {"photo.jpg", "Re: Beach"},
         {}},
        {"multipart construction off",
         [](igclass&) {},
         false,
         true,
         {"photo.jpg", "notes.zip", "Crossposted", "Very long", "Re: Beach", "shop.example"},
         {}},
        {"a known file name", files, false, false, {"movie.avi", "notes.zip"}, {}},
        {"crossposting limit",
         [](igclass& g) {
             // The crossposted article names three newsgroups, one over the limit. At this stage
             // Cheap and Seen are taken, since ScreenArticle tests neither the sender nor the
             // Message-ID.
             g.crosspostLimitOn = 1;
             g.crosspostLimit = 2;
         },
         true,
         false,
         {"photo.jpg", "movie.avi", "notes.zip", "Very long", "Re: Beach", "shop.example", "Cheap", "Seen"},
         {{"Dup: Message # excluded: Excessive crossposting", "Crossposted"}}},
        {"maximum size",
         [](igclass& g) { g.maximumSize = 50000; },
         true,
         false,
         {"photo.jpg", "movie.avi", "notes.zip", "Crossposted", "Re: Beach", "shop.example", "Cheap", "Seen"},
         {{"Dup: Message # excluded: Outside size limits", "Very long"}}},
        {"minimum size", [](igclass& g) { g.minimumSize = 20000; }, true, false, {"movie.avi", "Very long"}, {}},
    };
    // Both entries stay for all rows, so each overview row whose group would take Cheap and Seen
    // must log their refusal.
    ASSERT_TRUE(undupmsg::Add(seenId.c_str(), 0));
    BlockDb::AddSender("spam@example.com", false);
    for (const PeerRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The group of the row before must leave the published snapshot, or it could still take
        // articles this row expects refused.
        igDeleteAll();
        PublishGroupChanges();
        // Makes the name unknown again at the start of each row, so only the row that adds it sees
        // a duplicate.
        undup::Forget("photo.jpg");
        if (std::string(row.name) == "a known file name") {
            ASSERT_TRUE(undup::Add("photo.jpg", 0, 1));
        }
        cfg.multipartReconstruction = row.multipartOff ? 0 : 1;
        AddGroup(kNewsgroup, row.setup);
        // After all setting up, so that only what screening itself counts and logs is compared.
        ResetCounters();
        TakeLogLines();
        // The three movie parts fall together into one entry, so a single lost part does not show
        // here; it shows in the log lines.
        std::set<std::string> taken;
        int refused = 0;
        for (const Posted& p : posted) {
            int accepted = 0;
            if (row.articleStage) {
                MessagePtr article = ArticleMessage(p.header, p.number, 0);
                accepted = ScreenArticle(article.get(), kNewsgroup);
            } else {
                MessagePtr message = OverviewMessage(p.overview, 0);
                accepted = ScreenOverview(message.get(), 0, kNewsgroup, true, 0);
            }
            refused += accepted == 0 ? 1 : 0;
            if (accepted == 0)
                continue;
            char subject[1024];
            ParseOverviewField(p.overview.c_str(), subject, sizeof subject, 1);
            for (const char* key : {"photo.jpg", "movie.avi", "notes.zip", "Crossposted", "Very long", "Re: Beach",
                                    "shop.example", "Cheap", "Seen"})
                if (std::string(subject).find(key) != std::string::npos)
                    taken.insert(key);
        }
        EXPECT_EQ(taken, row.taken);
        std::vector<std::string> expected;
        size_t moviePart = 0;
        for (const auto& [line, key] : row.log) {
            std::string text = line;
            // With Seen as article 11, "Dup: Message # excluded: Duplicate message" becomes "Dup:
            // Message 11 excluded: Duplicate message". Lines for movie.avi use up the part numbers
            // in turn; at() throws if a row asks for a fourth part or an unlisted key.
            const size_t hash = text.find('#');
            if (hash != std::string::npos)
                text.replace(hash, 1, key == "movie.avi" ? movieParts.at(moviePart++) : numbers.at(key));
            expected.push_back(text);
        }
        if (std::string(row.name) == "multipart construction off") {
            for (int part = 1; part <= 3; ++part)
                expected.insert(expected.begin() + part - 1,
                                "Parts: Skipping part " + std::to_string(part) +
                                    " of movie.avi that has 3 total parts because multipart construction is turned "
                                    "off.");
            expected.push_back("Block: Discarding message from spam@example.com");
            expected.push_back("Dup: Message " + numbers["Seen"] + " excluded: Duplicate message");
        }
        // Eleven articles less the two taken leave nine lines, also for Cheap and Seen, which the
        // filter refuses before their sender or Message-ID counts.
        if (std::string(row.name) == "include filter on the subject") {
            for (const Posted& p : posted) {
                char subject[1024];
                ParseOverviewField(p.overview.c_str(), subject, sizeof subject, 1);
                const std::string s = subject;
                if (s.find("photo.jpg") == std::string::npos && s.find("Re: Beach") == std::string::npos)
                    expected.push_back("Message: Message " + std::to_string(p.number) + " excluded: Include filter");
            }
        }
        if (std::string(row.name) == "a known file name") {
            expected.push_back("Dup: Discarding duplicate file: photo.jpg");
            for (const char* key : {"Crossposted", "Very long", "Re: Beach", "shop.example", "Cheap", "Seen"})
                expected.push_back("Message: Message " + numbers[key] + " excluded: No file name in subject");
        }
        // Seven of the eleven are refused. Very long passes with its 90000 estimated bytes; a part
        // of a larger file is not held to the minimum.
        if (std::string(row.name) == "minimum size") {
            for (const Posted& p : posted) {
                char subject[1024];
                ParseOverviewField(p.overview.c_str(), subject, sizeof subject, 1);
                const std::string s = subject;
                if (s.find("movie.avi") == std::string::npos && s.find("Very long") == std::string::npos)
                    expected.push_back("Dup: Message " + std::to_string(p.number) + " excluded: Outside size limits");
            }
        }
        std::vector<std::string> logged = TakeLogLines();
        // The expected lines are built by kind, not in article order, so both lists are sorted.
        // Repeats stay: three equal lines for movie.avi must be logged three times.
        std::sort(logged.begin(), logged.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(logged, expected);
        // Each kind of line has its counter.
        const std::pair<const char*, const std::atomic<uint32_t>*> kinds[] = {
            {"excluded: Include filter", &g_Statistics.includeFilter},
            {"excluded: Exclude filter", &g_Statistics.excludeFilter},
            {"excluded: File name in subject", &g_Statistics.hasFileAttachment},
            {"excluded: No file name in subject", &g_Statistics.noFileAttachment},
            {"File excluded because of type", &g_Statistics.fileType},
            {"Discarding duplicate file", &g_Statistics.duplicateFileName},
            {"Excessive crossposting", &g_Statistics.excessiveCrossposting},
            {"Outside size limits", &g_Statistics.messageSize},
            {"Discarding message from", &g_Statistics.blockedSender},
            {"Duplicate message", &g_Statistics.duplicateMessageId},
        };
        for (const auto& [text, counter] : kinds) {
            SCOPED_TRACE(text);
            const auto lines = std::count_if(logged.begin(), logged.end(), [text = std::string(text)](const auto& l) {
                return l.find(text) != std::string::npos;
            });
            // A kind with no line in this row must have its counter at 0, so a counter raised for
            // the wrong reason is noticed too.
            EXPECT_EQ(counter->load(), static_cast<uint32_t>(lines));
        }
        // Counted per refused article, not per line. The scanned count equals it as well: a taken
        // article does not raise it here.
        EXPECT_EQ(g_Statistics.screenedOut.load(), static_cast<uint32_t>(refused));
        EXPECT_EQ(g_StatusInfo.GetMessagesScanned(), static_cast<uint32_t>(refused));
    }
    cfg.multipartReconstruction = 1;
}

}  // namespace
}  // namespace screen_test
