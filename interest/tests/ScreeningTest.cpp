// Screening of overview messages and fetched articles: one table of group
// settings and articles with outcome, log lines and counters for each stage,
// the reason bits of several groups, header fields, the newsgroup questions,
// and the published snapshot of groups and filters while other threads change
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "interest/tests/ScreeningFixture.h"

namespace screen_test {
namespace {

// Feeds messages built from text through screening and compares the result, the exact log lines
// and fourteen counters. The two table tests repeat one cycle per row: drop the old groups and
// publish that, list the row's groups, zero the counters and skip the log so far, screen one
// message, compare. Measured gathers the counters and Text turns them into a line, so one failed
// comparison shows them all. Other tests go below the screening calls to single groups, header
// fields, filter texts and the sender test, and two check what screening sees while groups and
// filters change.
constexpr int kNewsgroup = 5;
// No group scans this number unless a row moves its group there, so asking whether it wants bodies
// must give 0.
constexpr int kOtherNewsgroup = 6;

// The counters a row may expect; the others must stay 0.
struct Counts
{
    uint32_t screenedOut = 0;
    uint32_t scanned = 0;
    // Rises together with duplicateId or duplicateName: a duplicate of either kind counts in two
    // places.
    uint32_t duplicates = 0;
    uint32_t includeFilter = 0;
    uint32_t excludeFilter = 0;
    uint32_t fileType = 0;
    uint32_t crossposting = 0;
    uint32_t noFile = 0;
    uint32_t hasFile = 0;
    uint32_t blocked = 0;
    uint32_t size = 0;
    uint32_t duplicateId = 0;
    uint32_t duplicateName = 0;
    uint32_t part0 = 0;
};

// Reads two holders: g_StatusInfo has the scanned and duplicate counts, g_Statistics the rest. The
// loads are separate, so the values fit together only when no other thread is screening, as in the
// tests that call it.
Counts Measured()
{
    const ProgramStatistics& s = g_Statistics;
    Counts c;
    c.screenedOut = s.screenedOut.load();
    c.scanned = g_StatusInfo.GetMessagesScanned();
    c.duplicates = g_StatusInfo.GetDuplicates();
    c.includeFilter = s.includeFilter.load();
    c.excludeFilter = s.excludeFilter.load();
    c.fileType = s.fileType.load();
    c.crossposting = s.excessiveCrossposting.load();
    c.noFile = s.noFileAttachment.load();
    c.hasFile = s.hasFileAttachment.load();
    c.blocked = s.blockedSender.load();
    c.size = s.messageSize.load();
    c.duplicateId = s.duplicateMessageId.load();
    c.duplicateName = s.duplicateFileName.load();
    c.part0 = s.part0Rejects.load();
    return c;
}

// Puts all values into one string for a single comparison. The labels and spaces take 104
// characters and fourteen values at most ten digits each, 244 in all, which the 400 hold.
std::string Text(const Counts& c)
{
    char text[400];
    std::snprintf(text, sizeof text,
                  "out %u scanned %u dup %u include %u exclude %u type %u cross %u nofile %u hasfile %u blocked %u "
                  "size %u dupid %u dupname %u part0 %u",
                  c.screenedOut, c.scanned, c.duplicates, c.includeFilter, c.excludeFilter, c.fileType, c.crossposting,
                  c.noFile, c.hasFile, c.blocked, c.size, c.duplicateId, c.duplicateName, c.part0);
    return text;
}

// A refusal that counts only as scanned and screened out.
Counts Refused()
{
    Counts c;
    c.screenedOut = 1;
    c.scanned = 1;
    return c;
}

template <typename Change>
Counts RefusedWith(Change change)
{
    Counts c = Refused();
    change(c);
    return c;
}

// One overview article with the groups that screen it and all it must cause. The article number is
// not a field: it is 100 plus the row's position, and the log texts contain it.
struct OverviewCase
{
    const char* name;
    std::vector<GroupSetup> groups;  // each scans kNewsgroup unless it changes its set
    std::string subject;
    std::string from;
    std::string messageId;
    int stage;  // 0 bodies, 1 headers only (the message is then header-only)
    int serverId;
    int accepted;
    std::vector<std::string> log;
    Counts counts;
};

GroupSetup Any()
{
    return [](igclass&) {};
}

// The fixture of every test here. Prepare changes global state by comparing the row's whole name,
// so a renamed row loses its preparation; OverviewTable puts the settings back after each row.
class Screening : public ScreeningFixture
{
protected:
    // What a row needs beyond its groups.
    void Prepare(const std::string& name)
    {
        if (name == "multipart construction off")
            cfg.multipartReconstruction = 0;
        // Later rows still see this entry, so none of them may use dup.zip; the same holds for the
        // Message-ID and the blocked sender below.
        if (name == "duplicate file name") {
            ASSERT_TRUE(undup::Add("dup.zip", 0, 1));
        }
        if (name == "duplicate Message-ID") {
            ASSERT_TRUE(undupmsg::Add("<seen@example.org>", 0));
        }
        if (name == "blocked sender")
            BlockDb::AddSender("spam@example.com", false);
        if (name == "global filter on the subject")
            cfg.SetExclusionText("viagra");
        if (name == "global filter on header and body, sender scope") {
            // The article is hit twice, with one log line from the global filter and one for the
            // group, whose scope 2 hands the filter the sender's text. Both raise excludeFilter,
            // so the row expects 2 there while the article is refused once.
            cfg.exclusionSearchesBody = 1;
            cfg.SetExclusionText("spammer");
        }
        if (name == "global regular expression on the subject") {
            cfg.exclusionIsRegex = 1;
            cfg.SetExclusionText("\"Buy\"");
        }
        // Answers 1 for just one combination. The row can only be refused if screening read part 2
        // of 10 out of the subject and passed the subject on as movie.avi (2/10).
        if (name == "part already pending")
            SetPartsQuery([](const char* subject, int n, int count) {
                return std::string(subject) == "movie.avi (2/10)" && n == 2 && count == 10 ? 1 : 0;
            });
    }
};

TEST_F(Screening, OverviewTable)
{
    // The numbers in the log texts follow from the row's position: the sixth row is article 106,
    // the twelfth 112. A row added in the middle shifts those of all rows after it.
    const OverviewCase cases[] = {
        {"plain article",
         {Any()},
         "Beach pictures \"beach.jpg\" yEnc (1/1)",
         "Jo <jo@example.org>",
         "<a1@x>",
         0,
         0,
         1,
         {},
         Counts{}},
        {"multipart construction off",
         {Any()},
         "movie.avi (1/10)",
         "Jo <jo@example.org>",
         "<a2@x>",
         0,
         0,
         0,
         {"Parts: Skipping part 1 of movie.avi that has 10 total parts because multipart construction is turned off."},
         Refused()},
        {"part 0 for a body group",
         {Any()},
         "\"set.nfo\" yEnc (0/5)",
         "Jo <jo@example.org>",
         "<a3@x>",
         0,
         0,
         0,
         {"Parts: Ignoring set.nfo part 0"},
         RefusedWith([](Counts& c) { c.part0 = 1; })},
        {"part 0 for a headers-only group",
         {[](igclass& g) { g.headersOnly = 1; }},
         "\"set.nfo\" yEnc (0/5)",
         "Jo <jo@example.org>",
         "<a4@x>",
         1,
         0,
         1,
         {},
         Counts{}},
        {"9001 parts",
         {Any()},
         "big.rar (1/9001)",
         "Jo <jo@example.org>",
         "<a5@x>",
         0,
         0,
         0,
         {"Parts: Total parts 9001 exceeds limit of 9000"},
         Refused()},
        {"two groups refuse for different reasons",
         {[](igclass& g) { g.includeText = "holiday"; }, [](igclass& g) { g.attachmentChoice = 1; },
          [](igclass& g) { g.includeText = "holiday"; }},
         "Pictures \"x.rar\" yEnc (1/1)",
         "Jo <jo@example.org>",
         "<a6@x>",
         0,
         0,
         0,
         {"Message: Message 106 excluded: Include filter", "Message: Message 106 excluded: File name in subject"},
         RefusedWith([](Counts& c) {
             // Two of the three groups refuse by their include filter, yet the reason is logged
             // and counted once, because the groups' reasons are merged before they are reported.
             c.includeFilter = 1;
             c.hasFile = 1;
         })},
        {"scope 0 leaves the include filter for later",
         {[](igclass& g) {
             // The include text does not occur in the article, yet it is taken: with scope 0 the
             // include filter is not decided from an overview line.
             g.scope = 0;
             g.includeText = "nothing";
         }},
         "Beach \"b.jpg\" (1/1)",
         "Jo <jo@example.org>",
         "<a7@x>",
         0,
         0,
         1,
         {},
         Counts{}},
        {"scope 0 exclude of NOT and one word refuses everything",
         {[](igclass& g) {
             // The exclude filter, unlike the include filter, is applied with scope 0 at this
             // stage, and it refuses although the subject holds the word.
             g.scope = 0;
             g.excludeText = "NOT holiday";
         }},
         "Holiday \"h.jpg\" (1/1)",
         "Jo <jo@example.org>",
         "<a8@x>",
         0,
         0,
         0,
         {"Message: Message 108 excluded: Exclude filter"},
         RefusedWith([](Counts& c) { c.excludeFilter = 1; })},
        {"a .com name is no file name",
         {[](igclass& g) {
             // A file name is demanded, and the quoted text has the shape of one; its .com ending
             // is not taken as a file's extension, so the article counts as having none.
             g.attachmentChoice = 2;
             g.fileNameRequired = 1;
         }},
         "Visit \"shop.example.com\" today",
         "Jo <jo@example.org>",
         "<a9@x>",
         0,
         0,
         0,
         {"Message: Message 109 excluded: No file name in subject"},
         RefusedWith([](Counts& c) { c.noFile = 1; })},
        {"file type not wanted",
         {[](igclass& g) {
             // With rule 0 the list, separated by spaces, holds the extensions wanted: mp3 is
             // neither jpg nor gif. The log line gives the file name, not the article number.
             g.attachmentChoice = 2;
             g.fileTypeRule = 0;
             CopyString(g.extensionList, "jpg gif", sizeof g.extensionList);
         }},
         "\"song.mp3\" yEnc (1/1)",
         "Jo <jo@example.org>",
         "<a10@x>",
         0,
         0,
         0,
         {"Message: File excluded because of type: song.mp3"},
         RefusedWith([](Counts& c) { c.fileType = 1; })},
        {"duplicate file name",
         {[](igclass& g) {
             g.attachmentChoice = 2;
             g.fileNameRequired = 1;
         }},
         "\"dup.zip\" yEnc (1/1)",
         "Jo <jo@example.org>",
         "<a11@x>",
         0,
         0,
         0,
         {"Dup: Discarding duplicate file: dup.zip"},
         RefusedWith([](Counts& c) {
             c.duplicateName = 1;
             c.duplicates = 1;
         })},
        {"duplicate Message-ID",
         {Any()},
         "Notes",
         "Jo <jo@example.org>",
         "<seen@example.org>",
         0,
         0,
         0,
         {"Dup: Message 112 excluded: Duplicate message"},
         RefusedWith([](Counts& c) {
             c.duplicateId = 1;
             c.duplicates = 1;
         })},
        {"blocked sender",
         {Any()},
         "Notes",
         "Spammer <spam@example.com>",
         "<a13@x>",
         0,
         0,
         0,
         {"Block: Discarding message from spam@example.com"},
         RefusedWith([](Counts& c) { c.blocked = 1; })},
        {"global filter on the subject",
         {Any()},
         "cheap viagra here",
         "Jo <jo@example.org>",
         "<a14@x>",
         0,
         0,
         0,
         {"Message: Message 114 excluded: Global exclude filter"},
         RefusedWith([](Counts& c) { c.excludeFilter = 1; })},
        {"global filter on header and body, sender scope",
         {[](igclass& g) { g.scope = 2; }},
         "Nice pictures",
         "Spammer Joe <joe@example.org>",
         "<a15@x>",
         0,
         0,
         0,
         {"Message: Discarding message due to global exclusion filter",
          "Message: Message 115 excluded: Exclude filter"},
         RefusedWith([](Counts& c) { c.excludeFilter = 2; })},
        {"global regular expression on the subject",
         {Any()},
         "Buy now",
         "Jo <jo@example.org>",
         "<a16@x>",
         0,
         0,
         0,
         {"Message: Message 116 excluded: Global exclude filter"},
         RefusedWith([](Counts& c) { c.excludeFilter = 1; })},
        {"another server",
         {[](igclass& g) {
             // Bit n of the mask stands for server n: 1u << 1 admits server 1 alone. The article
             // comes from server 0 and is refused without a log line, though still counted as
             // refused.
             g.allServers = 0;
             g.serverMask = 1u << 1;
         }},
         "Notes",
         "Jo <jo@example.org>",
         "<a17@x>",
         0,
         0,
         0,
         {},
         Refused()},
        {"the group's server",
         {[](igclass& g) {
             g.allServers = 0;
             g.serverMask = 1u << 1;
         }},
         "Notes",
         "Jo <jo@example.org>",
         "<a18@x>",
         0,
         1,
         1,
         {},
         Counts{}},
        {"another newsgroup",
         {[](igclass& g) {
             // AddGroup has put kNewsgroup into the set before this setup runs, so it must be
             // cleared, or the group would still scan it.
             g.newsgroupSet.Clear(kNewsgroup);
             g.newsgroupSet.SetGrow(kOtherNewsgroup, 1000);
         }},
         "Notes",
         "Jo <jo@example.org>",
         "<a19@x>",
         0,
         0,
         0,
         {},
         Refused()},
        {"a body article for a headers-only group",
         {[](igclass& g) { g.headersOnly = 1; }},
         "Notes",
         "Jo <jo@example.org>",
         "<a20@x>",
         0,
         0,
         0,
         {},
         Refused()},
        {"a disabled group",
         {[](igclass& g) { g.enabled = 0; }},
         "Notes",
         "Jo <jo@example.org>",
         "<a21@x>",
         0,
         0,
         0,
         {},
         Refused()},
        {"part already pending",
         {Any()},
         "movie.avi (2/10)",
         "Jo <jo@example.org>",
         "<a22@x>",
         0,
         0,
         0,
         {},
         RefusedWith([](Counts& c) {
             // A part already waiting counts as a duplicate file name, but writes no log line.
             c.duplicates = 1;
             c.duplicateName = 1;
         })},
        {"a reply",
         {[](igclass& g) { g.includeText = "\"Holiday\""; }},
         "Re: Holiday plans",
         "Ann <ann@example.net>",
         "<a23@x>",
         0,
         0,
         1,
         {},
         Counts{}},
        {"encoded subject words",
         {[](igclass& g) { g.includeText = "Ferien"; }},
         "=?ISO-8859-1?Q?Ferien_Bilder?=",
         "Ann <ann@example.net>",
         "<a24@x>",
         0,
         0,
         1,
         {},
         Counts{}},
    };
    int64_t number = 100;
    for (const OverviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        // Publishing after the deletion empties what screening reads, so no group of the row
        // before can take this article.
        igDeleteAll();
        PublishGroupChanges();
        Prepare(c.name);
        for (const GroupSetup& setup : c.groups)
            AddGroup(kNewsgroup, setup);
        ResetCounters();
        TakeLogLines();
        // The server number 3 given here is replaced on the next line by the row's own. Stage 1
        // also marks the message as header-only.
        MessagePtr message = OverviewMessage(Overview(number, c.subject, c.from, c.messageId), 3, c.stage == 1);
        message->SetTag21(c.serverId);
        EXPECT_EQ(ScreenOverview(message.get(), c.serverId, kNewsgroup, true, c.stage), c.accepted);
        EXPECT_EQ(TakeLogLines(), c.log);
        EXPECT_EQ(Text(Measured()), Text(c.counts));
        // Undoes what Prepare may have switched, so the next row starts from the fixture's
        // settings.
        cfg.multipartReconstruction = 1;
        cfg.exclusionSearchesBody = 0;
        cfg.exclusionIsRegex = 0;
        cfg.SetExclusionText("");
        SetPartsQuery(nullptr);
    }
}

// One fetched article, given as its header lines, and a single group. Its number is 200 plus the
// row's position.
struct ArticleCase
{
    const char* name;
    GroupSetup group;
    std::vector<std::string> header;
    int accepted;
    std::vector<std::string> log;
    Counts counts;
};

TEST_F(Screening, ArticleTable)
{
    const auto limits = [](int on, int limit, int minimum, int maximum) {
        // Captures by value, since the setup runs after limits has returned. A 0 leaves that limit
        // unset.
        return [=](igclass& g) {
            g.crosspostLimitOn = on;
            g.crosspostLimit = limit;
            g.minimumSize = minimum;
            g.maximumSize = maximum;
        };
    };
    // Sizes are estimated as Lines times 45. 1000 lines give 45000 bytes: over a maximum of 10000,
    // but equal to a maximum of 45000 and so accepted. 10 lines give 450 bytes, under the minimum
    // of 100000, yet only the single complete file is refused; a RAR volume, a PAR2 file, a
    // numbered section and part 1 of 3 are pieces of something larger and pass. For crossposting,
    // "a,b,c" is 3 against a limit of 2, while "a, b" is exactly 2 and passes.
    const ArticleCase cases[] = {
        {"no limits", limits(0, 0, 0, 0), {"Subject: Notes", "Newsgroups: a,b,c,d", "Lines: 100000"}, 1, {}, Counts{}},
        {"crossposted beyond the limit",
         limits(1, 2, 0, 0),
         {"Subject: Notes", "Newsgroups: a,b,c", "Lines: 10"},
         0,
         {"Dup: Message 202 excluded: Excessive crossposting"},
         RefusedWith([](Counts& c) { c.crossposting = 1; })},
        {"crossposted up to the limit",
         limits(1, 2, 0, 0),
         {"Subject: Notes", "Newsgroups: a, b", "Lines: 10"},
         1,
         {},
         Counts{}},
        {"a limit of 0 is none",
         limits(1, 0, 0, 0),
         {"Subject: Notes", "Newsgroups: a,b,c", "Lines: 10"},
         1,
         {},
         Counts{}},
        {"oversized",
         limits(0, 0, 0, 10000),
         {"Subject: Big", "Newsgroups: a", "Lines: 1000"},
         0,
         {"Dup: Message 205 excluded: Outside size limits"},
         RefusedWith([](Counts& c) { c.size = 1; })},
        {"at the maximum", limits(0, 0, 0, 45000), {"Subject: Big", "Newsgroups: a", "Lines: 1000"}, 1, {}, Counts{}},
        {"a single small file",
         limits(0, 0, 100000, 0),
         {"Subject: \"small.jpg\" (1/1)", "Lines: 10"},
         0,
         {"Dup: Message 207 excluded: Outside size limits"},
         RefusedWith([](Counts& c) { c.size = 1; })},
        {"a small RAR volume",
         limits(0, 0, 100000, 0),
         {"Subject: \"set.part01.rar\" (1/1)", "Lines: 10"},
         1,
         {},
         Counts{}},
        {"a small PAR2 file",
         limits(0, 0, 100000, 0),
         {"Subject: \"set.vol00+01.par2\" (1/1)", "Lines: 10"},
         1,
         {},
         Counts{}},
        {"a small split section",
         limits(0, 0, 100000, 0),
         {"Subject: \"film.avi.001\" (1/1)", "Lines: 10"},
         1,
         {},
         Counts{}},
        {"a small part of three", limits(0, 0, 100000, 0), {"Subject: \"a.jpg\" (1/3)", "Lines: 10"}, 1, {}, Counts{}},
        {"the exclude filter reads the header lines whatever the scope",
         [](igclass& g) {
             // The word stands in neither subject nor sender, so the filter text of no scope from
             // 1 to 3 would hold it.
             g.scope = 2;
             g.excludeText = "spamword";
         },
         {"Subject: Notes", "X-Note: spamword inside", "Lines: 10"},
         0,
         {"Message: Message 212 excluded: Exclude filter"},
         RefusedWith([](Counts& c) { c.excludeFilter = 1; })},
        {"another newsgroup",
         [](igclass& g) {
             g.newsgroupSet.Clear(kNewsgroup);
             g.newsgroupSet.SetGrow(kOtherNewsgroup, 1000);
         },
         {"Subject: Notes"},
         0,
         {},
         Refused()},
    };
    int64_t number = 200;
    for (const ArticleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        igDeleteAll();
        PublishGroupChanges();
        AddGroup(kNewsgroup, c.group);
        ResetCounters();
        TakeLogLines();
        MessagePtr article = ArticleMessage(c.header, number, 0);
        EXPECT_EQ(ScreenArticle(article.get(), kNewsgroup), c.accepted);
        EXPECT_EQ(TakeLogLines(), c.log);
        EXPECT_EQ(Text(Measured()), Text(c.counts));
    }
}

TEST_F(Screening, GlobalFilterOnSubjectAtTheArticleStage)
{
    AddGroup(kNewsgroup);
    // Set after the group was listed: the global filter takes effect without compiling the group's
    // filters again.
    cfg.SetExclusionText("casino");
    MessagePtr article = ArticleMessage({"Subject: Online casino", "Lines: 3"}, 77, 0);
    EXPECT_EQ(ScreenArticle(article.get(), kNewsgroup), 0);
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"Message: Message 77 excluded: Global exclude filter"});
    EXPECT_EQ(g_Statistics.excludeFilter.load(), 1u);
    EXPECT_EQ(g_Statistics.screenedOut.load(), 1u);
}

// The reason bits of each group, merged over the groups in their order; the
// file-name duplicate test runs once and later groups reuse its result.
TEST_F(Screening, ReasonBitsOfSeveralGroups)
{
    igclass* include = AddGroup(kNewsgroup, [](igclass& g) { g.includeText = "holiday"; });
    igclass* without = AddGroup(kNewsgroup, [](igclass& g) { g.attachmentChoice = 1; });
    igclass* wants = AddGroup(kNewsgroup, [](igclass& g) {
        g.attachmentChoice = 2;
        g.fileNameRequired = 1;
    });
    ASSERT_TRUE(undup::Add("x.rar", 0, 1));
    MessagePtr message = OverviewMessage(Overview(5, "Pictures \"x.rar\" yEnc (1/1)", "Jo <jo@x.org>", "<r@x>"), 0);
    uint32_t reasons = 0;
    // Passed to each group in turn along with reasons, it tells the next ones whether the file
    // name has already been looked up.
    int tested = 0;
    const char* subject = "Pictures \"x.rar\" yEnc (1/1)";
    EXPECT_EQ(include->MatchOverview(message.get(), subject, "Jo", 0, "x.rar", 0, kNewsgroup, &reasons, &tested), 0);
    EXPECT_EQ(without->MatchOverview(message.get(), subject, "Jo", 0, "x.rar", 0, kNewsgroup, &reasons, &tested), 0);
    EXPECT_EQ(reasons, kScreenInclude | kScreenHasFileName);
    EXPECT_EQ(tested, 0);
    EXPECT_EQ(wants->MatchOverview(message.get(), subject, "Jo", 0, "x.rar", 0, kNewsgroup, &reasons, &tested), 0);
    EXPECT_EQ(reasons, kScreenInclude | kScreenHasFileName | kScreenDuplicate);
    EXPECT_EQ(tested, 1);
    // Tested once: the name is forgotten, the result stays.
    undup::Forget("x.rar");
    // reasons already holds the duplicate bit, so the refusal itself is the proof: a second
    // look-up would have found x.rar unknown.
    EXPECT_EQ(wants->MatchOverview(message.get(), subject, "Jo", 0, "x.rar", 0, kNewsgroup, &reasons, &tested), 0);
    // A stage or a newsgroup the group does not take adds no bit.
    uint32_t none = 0;
    // Uses none instead of reasons, where bits from the calls above would hide a newly added one.
    EXPECT_EQ(include->MatchOverview(message.get(), subject, "Jo", 1, "x.rar", 0, kNewsgroup, &none, &tested), 0);
    EXPECT_EQ(include->MatchOverview(message.get(), subject, "Jo", 0, "x.rar", 0, kOtherNewsgroup, &none, &tested), 0);
    EXPECT_EQ(none, 0u);
    // At the article stage the crossposting and size bits.
    igclass* strict = AddGroup(kNewsgroup, [](igclass& g) {
        g.crosspostLimitOn = 1;
        g.crosspostLimit = 1;
    });
    // Two newsgroups against a limit of 1; the group has no size limit, so the crossposting bit
    // must stand alone.
    MessagePtr article = ArticleMessage({"Subject: x", "Newsgroups: a,b"}, 6, 0);
    uint32_t articleReasons = 0;
    EXPECT_EQ(strict->MatchArticle(article.get(), kNewsgroup, &articleReasons), 0);
    EXPECT_EQ(articleReasons, kScreenCrossposted);
}

TEST_F(Screening, LogExclusionsWritesEveryBitInItsOrder)
{
    // 0xFF sets the eight reason bits at once. Six lines carry the article number 42; the file
    // type and duplicate file lines carry the name instead.
    LogExclusions(0xFF, 42, "f.bin");
    EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{
                                  "Message: Message 42 excluded: Include filter",
                                  "Message: Message 42 excluded: Exclude filter",
                                  "Message: Message 42 excluded: File name in subject",
                                  "Message: Message 42 excluded: No file name in subject",
                                  "Message: File excluded because of type: f.bin",
                                  "Dup: Discarding duplicate file: f.bin",
                                  "Dup: Message 42 excluded: Excessive crossposting",
                                  "Dup: Message 42 excluded: Outside size limits",
                              }));
    // LogExclusions raises the counters itself. Eight reasons still make one refused and one
    // scanned article, and the duplicate file name also raises the general duplicate count.
    Counts expected = RefusedWith([](Counts& c) {
        c.includeFilter = c.excludeFilter = c.hasFile = c.noFile = c.fileType = 1;
        c.duplicateName = c.duplicates = c.crossposting = c.size = 1;
    });
    EXPECT_EQ(Text(Measured()), Text(expected));
}

TEST_F(Screening, HeaderFields)
{
    // The X-Long literal is split after its hex escape because such an escape takes in all hex
    // digits that follow, and c and d are such digits. The subject's leading "- " must be dropped
    // from the value, and the name be found whatever its case.
    MessagePtr m = ArticleMessage({"subject: - Lower case name", "From:\tTabbed",
                                   "X-Long: ab\x01"
                                   "cd",
                                   "Lines: 12"},
                                  1, 0);
    // Written after the empty line, so it belongs to the body; the Subject rows must still give
    // the header's value.
    m->AppendString("Subject: body line\r\n");
    char value[64];
    struct Row
    {
        const char* name;
        // The buffer size passed on, terminator included: with 6, "Lower case name" is cut to the
        // five letters "Lower".
        int size;
        int found;
        const char* value;
    };
    const Row rows[] = {
        {"Subject:", 64, 1, "Lower case name"},
        {"SUBJECT:", 6, 1, "Lower"},
        {"From:", 64, 1, ""},  // a control character ends the value
        {"X-Long:", 64, 1, "ab"},
        {"Lines:", 64, 1, "12"},
        {"Newsgroups:", 64, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::strcpy(value, "junk");
        EXPECT_EQ(GetHeaderField(m.get(), row.name, value, row.size), row.found);
        EXPECT_STREQ(value, row.value);
    }
    // Without a Newsgroups line the article counts as posted to one group.
    EXPECT_EQ(CountCrosspostGroups(m.get()), 1);
    EXPECT_EQ(EstimateMessageBytes(m.get()), 12 * 45);
}

TEST_F(Screening, NewsgroupQuestions)
{
    struct Row
    {
        const char* name;
        GroupSetup setup;
        // 1 only if an enabled group has a limit that acts: crosspostLimitOn with no limit number
        // answers 0.
        int limits;
        int bodies;
        int headers;
    };
    const Row rows[] = {
        {"bodies, no limits", [](igclass&) {}, 0, 1, 0},
        {"headers only", [](igclass& g) { g.headersOnly = 1; }, 0, 0, 1},
        {"crossposting needs both settings", [](igclass& g) { g.crosspostLimitOn = 1; }, 0, 1, 0},
        {"crossposting limit",
         [](igclass& g) {
             g.crosspostLimitOn = 1;
             g.crosspostLimit = 3;
         },
         1, 1, 0},
        {"minimum size", [](igclass& g) { g.minimumSize = 10; }, 1, 1, 0},
        {"maximum size", [](igclass& g) { g.maximumSize = 10; }, 1, 1, 0},
        {"disabled",
         [](igclass& g) {
             // A disabled group answers 0 to all three questions even with a limit set.
             g.enabled = 0;
             g.maximumSize = 10;
         },
         0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        igDeleteAll();
        PublishGroupChanges();
        AddGroup(kNewsgroup, row.setup);
        EXPECT_EQ(NewsgroupHasHeaderLimits(kNewsgroup), row.limits);
        EXPECT_EQ(NewsgroupWantsBodies(kNewsgroup), row.bodies);
        EXPECT_EQ(NewsgroupWantsHeadersOnly(kNewsgroup), row.headers);
        EXPECT_EQ(NewsgroupWantsBodies(kOtherNewsgroup), 0);
    }
}

TEST_F(Screening, FilterTextsOfTheScopes)
{
    AddGroup(kNewsgroup);
    MessagePtr m = OverviewMessage(Overview(1, "Beach day", "Jo <jo@x.org>", "<f@x>"), 0);
    // Scopes 1 to 3 choose what the filter reads: 1 the subject, 2 the sender, 3 both. Scope 0
    // reads the message itself.
    for (int scope : {0, 1, 2, 3}) {
        SCOPED_TRACE(scope);
        igclass group(0);
        group.scope = scope;
        group.includeText = "beach";
        group.CompileFilters();
        // Returns either m itself or a new message the caller must release. The scope 0 case
        // leaves the loop body early, since m is released by its own holder and must not be
        // released twice.
        Message* text = group.MakeFilterText(m.get());
        if (scope == 0) {
            EXPECT_EQ(text, m.get());
            continue;
        }
        ASSERT_NE(text, m.get());
        char* body = text->GetText(0);
        // Indexed by scope; the first entry is never compared. The space in front of the sender is
        // there even without a subject, so the text of scope 2 starts with it.
        const char* expected[] = {"", "Beach day", " Jo <jo@x.org>", "Beach day Jo <jo@x.org>"};
        EXPECT_STREQ(body, expected[scope]);
        memfree(body);
        MessageRelease(text);
    }
    // No filter anywhere: the message itself.
    igclass plain(0);
    plain.scope = 3;
    plain.CompileFilters();
    EXPECT_EQ(plain.MakeFilterText(m.get()), m.get());
    // The global filter in header-and-body mode tests the whole message for scope 0.
    cfg.exclusionSearchesBody = 1;
    // f@x occurs only in the Message-ID line. Scope 0 sees it and fails, scope 1 reads the subject
    // alone and passes, and with the header-and-body mode off scope 0 passes too.
    cfg.SetExclusionText("\"f@x\"");
    plain.scope = 0;
    EXPECT_FALSE(plain.PassesGlobalExclude(m.get()));
    plain.scope = 1;
    EXPECT_TRUE(plain.PassesGlobalExclude(m.get()));
    cfg.exclusionSearchesBody = 0;
    plain.scope = 0;
    EXPECT_TRUE(plain.PassesGlobalExclude(m.get()));
}

// A removed or disabled group is screened no more once the change is
// published, and the snapshot's references never keep a removed group alive.
TEST_F(Screening, RemovedAndDisabledGroupsLeaveTheSnapshot)
{
    igclass* first = AddGroup(kNewsgroup);
    ASSERT_TRUE(first->CreateFolder());
    // Its include text does not occur in the article, so the first result of 1 can come only from
    // the other group, and it drops to 0 when that one is removed.
    igclass* second = AddGroup(kNewsgroup, [](igclass& g) { g.includeText = "nothing"; });
    // Copied now, because first must not be read once igRemove has been called.
    const int firstNumber = first->number;
    MessagePtr m = OverviewMessage(Overview(9, "Notes", "Jo <jo@x.org>", "<s@x>"), 0);
    EXPECT_EQ(ScreenOverview(m.get(), 0, kNewsgroup, false, 0), 1);
    EXPECT_EQ(ScreenedGroupCount(), 2);
    EXPECT_EQ(igReferences(first), 1u);  // the snapshot's

    // Publishes by itself: the next screening call already does without the group.
    igRemove(first);
    EXPECT_EQ(ListedNumbers(), std::vector<int>{second->number});
    EXPECT_FALSE(std::filesystem::exists(ProjectFolder(firstNumber)));
    EXPECT_EQ(ScreenOverview(m.get(), 0, kNewsgroup, false, 0), 0);
    EXPECT_EQ(ScreenedGroupCount(), 1);

    second->includeText = "";
    second->enabled = 0;
    // Compiling also publishes the group's changed state: the count falls to 0 with no further
    // call.
    second->CompileFilters();
    EXPECT_EQ(ScreenedGroupCount(), 0);
    second->enabled = 1;
    BuildScannedNewsgroupSet();
    EXPECT_EQ(ScreenOverview(m.get(), 0, kNewsgroup, false, 0), 1);
}

// The filters are compiled again while other threads screen with them: a
// reader keeps the filters it took, and every result is one of the two
// filters' results.
TEST_F(Screening, FiltersCompiledAgainWhileThreadsScreen)
{
    igclass* group = AddGroup(kNewsgroup, [](igclass& g) { g.includeText = "beach"; });
    std::shared_ptr<const IgFilters> kept = group->GetFilters();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> screened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // t is copied because the loop goes on changing it; the rest are references to locals, so
        // the threads must be joined before the test returns.
        threads.emplace_back([&, t] {
            MessagePtr m = OverviewMessage(Overview(t, "Beach day", "Jo <jo@x.org>", "<t@x>"), 0);
            while (!done.load()) {
                // Must be 1 in every state: both include texts match "Beach day", and neither
                // global word occurs in it. The threads only count misses; the main thread checks
                // the count after joining.
                if (ScreenOverview(m.get(), 0, kNewsgroup, false, 0) != 1)
                    wrong.fetch_add(1);
                screened.fetch_add(1);
            }
        });
    }
    // A global filter replaced meanwhile as well.
    for (int i = 0; i < 300 || screened.load() < 300; ++i) {
        group->includeText = i % 2 == 0 ? "beach OR sand" : "\"Beach\"";
        group->CompileFilters();
        cfg.SetExclusionText(i % 2 == 0 ? "casino" : "lottery");
        igExpandbv(2000 + i);
        if (i > 100000)
            break;
    }
    done.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(kept->include);
    EXPECT_TRUE(kept->include->MatchesText("beach"));
    // The later filter beach OR sand would match; the kept one must not, which shows that
    // compiling puts new filters in place and leaves the old object as it was.
    EXPECT_FALSE(kept->include->MatchesText("sand"));
    EXPECT_TRUE(group->GetFilters()->include->MatchesText("Beach"));
}

}  // namespace
}  // namespace screen_test

namespace screen_test {
namespace {

// The sender test on its own: the Message-ID only when asked, the sender's
// address after its encoded words and escaped quotes are undone, the whole
// text when it holds no address.
TEST_F(Screening, SenderAndMessageId)
{
    ASSERT_TRUE(undupmsg::Add("<known@example.org>", 2));
    BlockDb::AddSender("blocked@example.com", false);
    BlockDb::AddSender("Nobody Special", false);
    struct Row
    {
        const char* name;
        const char* from;
        const char* messageId;
        // Turns the Message-ID test on or off; the same known ID is discarded with true and kept
        // with false.
        bool check;
        // 1 means discarded, the opposite of ScreenOverview and ScreenArticle, where 1 means
        // accepted.
        int discarded;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"unknown", "Jo <jo@example.org>", "<new@example.org>", true, 0, {}},
        {"known Message-ID",
         "Jo <jo@example.org>",
         "<known@example.org>",
         true,
         1,
         {"Dup: Message 31 excluded: Duplicate message"}},
        {"known Message-ID, check off", "Jo <jo@example.org>", "<known@example.org>", false, 0, {}},
        {"encoded and quoted sender",
         "=?UTF-8?Q?Bl=C3=B6cked?= \\\"x\\\" <blocked@example.com>",
         "<b@x>",
         true,
         1,
         {"Block: Discarding message from blocked@example.com"}},
        {"no address: the whole text",
         "Nobody Special",
         "<c@x>",
         true,
         1,
         {"Block: Discarding message from Nobody Special"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetCounters();
        TakeLogLines();
        // The test lists no group: the sender and the Message-ID are judged from the message
        // alone.
        MessagePtr m =
            ArticleMessage({std::string("From: ") + row.from, std::string("Message-ID: ") + row.messageId}, 31, 2);
        EXPECT_EQ(ScreenSenderAndId(m.get(), row.check), row.discarded);
        EXPECT_EQ(TakeLogLines(), row.log);
        EXPECT_EQ(g_Statistics.screenedOut.load(), static_cast<uint32_t>(row.discarded));
        EXPECT_EQ(g_StatusInfo.GetMessagesScanned(), static_cast<uint32_t>(row.discarded));
    }
    EXPECT_EQ(IsDuplicateMessageId("", 0, 1), 0);
}

}  // namespace
}  // namespace screen_test
