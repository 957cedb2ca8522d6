// The web-archive locator: pages written by hand in the archive's markup,
// read by BuildLocatorMessage, and whole fetches from a loopback web server
// into a group's message base.
#include "scan/WebLocator.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "download/DownloadResult.h"
#include "download/tests/ArticleTestSupport.h"
#include "transfer/tests/WebPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// One message of an archive page: its title line and its body after the
// anchor.
std::string MessageBlock(const std::string& title, const std::string& id, const std::string& body)
{
    // The closing div appended here has no opening partner inside the body, and it is what ends
    // the body when the page is read. A body passed in must therefore keep its own divs balanced,
    // unless the row is meant to cut the text short.
    return "<div class=mo title=\"" + title + "\">" + title + "</div>\r\n<a name=\"msg_" + id + "\"></a>\r\n" + body +
           "</div>\r\n";
}

// The cells alone, with neither a title div nor an anchor, so a page made only of this has headers
// but no message body. The blanks before the sender, the entities and the "View: Complete thread"
// tail are there to be handled: the expected sender loses the blanks but keeps its entities, while
// the expected subject has its ampersand decoded and the tail cut.
const std::string kHead =
    "<html><head><title>Archive</title></head><body>\r\n"
    "<table><tr><td>From: <a href=\"mailto:x@example.org\">  Ann Author &lt;x&gt;</a></td></tr>\r\n"
    "<tr><td>Subject: Tide tables &amp; charts View: Complete thread</td></tr>\r\n"
    "<tr><td>Newsgroups: test.locator, test.other</td></tr>\r\n"
    "<tr><td>Date: Tue, 3 Feb 2009 10:20:30 GMT</td></tr></table>\r\n";

// Each row passes the same record sender, subject and date beside a different page. A value found
// in the page wins, and one that is missing or cannot be read as a date falls back to the
// record's. Newsgroups has no record value, so without its cell the whole line is absent.
TEST(LocatorPage, HeadersComeFromTheCellsAndTheRecordFillsTheGaps)
{
    // Differs from the 2009 date in the pages in every field, so a result shows at once which of
    // the two sources it came from.
    const double recordDate = DateTimeToSeconds(2008, 5, 6, 7, 8, 9);
    struct Row
    {
        const char* what;
        std::string page;
        const char* from;
        const char* subject;
        const char* newsgroups;  // null: no line
        // Expected in m.date exactly as the page or the record gives it, without a time zone
        // shift; 10:20:30 in the cell stays 10:20:30 here.
        double date;
    } rows[] = {
        {"every cell", kHead + MessageBlock("t", "1", "b") + "</body></html>", "Ann Author &lt;x&gt;",
         "Tide tables & charts", "test.locator, test.other", DateTimeToSeconds(2009, 2, 3, 10, 20, 30)},
        {"no cells", "<html><body><a name=\"msg_1\"></a>\r\nb</div></body></html>", "Rec <r@example.org>",
         "Record subject", nullptr, recordDate},
        {"a date that is no date",
         "<td>Date: sometime soon</td><td>Subject: S This is the only article in this "
         "thread</td><a name=\"msg_1\"></a>b</div>",
         "Rec <r@example.org>", "S", nullptr, recordDate},
        {"a numeric date", "<td>Date: 2009-02-03 10:20:30 </td>", "Rec <r@example.org>", "Record subject", nullptr,
         DateTimeToSeconds(2009, 2, 3, 10, 20, 30)},
        {"a dashed text that is no date", "<td>Date: soon - maybe</td>", "Rec <r@example.org>", "Record subject",
         nullptr, recordDate},
        {"the other subject tails", "<td>Subject: A view View: ORIGINAL FORMAT</td>", "Rec <r@example.org>", "A view",
         nullptr, recordDate},
        {"encoded sender", "<a href=\"mailto:q@example.org\">=?ISO-8859-1?Q?J=F6rg?= \\\"Q\\\"</a>", "J\xF6rg \"Q\"",
         "Record subject", nullptr, recordDate},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const LocatorMessage m =
            BuildLocatorMessage(row.page.c_str(), "Rec <r@example.org>", "Record subject", recordDate);
        EXPECT_EQ(m.from, row.from);
        EXPECT_EQ(m.subject, row.subject);
        EXPECT_DOUBLE_EQ(m.date, row.date);
        char dateLine[100];
        // The header line is expected to carry the date after LocalToUtc, unlike m.date. Using the
        // same conversion here instead of a fixed text keeps the check independent of the time
        // zone of the machine.
        FormatDate(dateLine, "Date: %u GMT\r\n", LocalToUtc(row.date));
        std::string headers = "From: " + std::string(row.from) + "\r\nSubject: " + row.subject + "\r\n";
        if (row.newsgroups != nullptr)
            headers += "Newsgroups: " + std::string(row.newsgroups) + "\r\n";
        // dateLine already ends in a line break, so the one added here makes the empty line that
        // closes the headers.
        headers += std::string(dateLine) + "\r\n";
        EXPECT_EQ(m.headers, headers);
    }
}

// The reader has to count divs to find where a body ends. In the nested row the depth goes 1, 2,
// 1, 0, "after" is still body, and the next closing div, which matches nothing, ends it before
// "tail". The divider tag must not raise the depth: its row ends at the first closing div and "y"
// is lost. Without an anchor a fixed sentence takes the place of the body.
TEST(LocatorPage, BodiesFollowTheirFramedTitlesAndKeepNestedDivs)
{
    struct Row
    {
        const char* what;
        std::string page;
        std::string body;
    } rows[] = {
        {"two anchors, two framed bodies",
         kHead + MessageBlock("First post", "a1", "Hello\r\n") + MessageBlock("Second post", "a2", "Reply\r\n") +
             "</body></html>",
         "\r\n ----------  First post  ----------\r\n\r\nHello\r\n"
         "\r\n ----------  Second post  ----------\r\n\r\nReply\r\n"},
        {"nested divs stay, the first unmatched closing div ends the body",
         kHead + MessageBlock("T", "n", "<div class=q>quoted <div>deeper</div></div>after\r\n") + "tail</div>",
         "\r\n ----------  T  ----------\r\n\r\n<div class=q>quoted <div>deeper</div></div>after\r\n"},
        {"a div-like tag that opens nothing", kHead + MessageBlock("T", "n", "<divider>x</div>y"),
         "\r\n ----------  T  ----------\r\n\r\n<divider>x"},
        {"no anchor", kHead + "<p>nothing</p></body></html>", "The format of this message is not valid"},
        {"no anchor, characters the page cannot show",
         "<html>This page contains characters that cannot be correctly displayed</html>",
         "This message contains characters that cannot be displayed\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Record sender and subject are empty and the date is 0 because only the body is compared
        // here.
        EXPECT_EQ(BuildLocatorMessage(row.page.c_str(), "", "", 0).body, row.body);
    }
}

// Letter case matters for the "Unable to retrieve" sentence: the same words in lower case do not
// count as gone. The moved title is recognised in its mixed case.
TEST(LocatorPage, PagesSayingTheMessageIsGone)
{
    const struct
    {
        const char* page;
        bool gone;
    } rows[] = {
        {"<html>Unable to retrieve the requested document</html>", true},
        {"<html>Your search did not match any documents.</html>", true},
        {"<html><title>the DOCUMENT has MOVED</title></html>", true},
        {"<html>unable to retrieve the requested document</html>", false},
        {"<html>a message</html>", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LocatorPageSaysGone(row.page), row.gone) << row.page;
}

// Stores a header-only record holding a web address, lets GetMsgLocMsg fetch the page for it from
// the loopback server, and then reads the message base to see what became of the record. The tests
// make the record first and the session afterwards, and hand the fetch only the record number,
// never the address.
class LocatorFetchTest : public article_test::ArticleFixture
{
protected:
    // libcurl's global set-up is done once for the suite, before a test starts a thread of its
    // own, and is paired with the cleanup below.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // A header-only record as the text search stores it.
    static int32_t AddLocated(igclass* group, const std::string& address)
    {
        Message* m = MessageGet(group->number);
        m->SetSubject("Tide tables");
        m->SetFrom("Rec <r@example.org>");
        m->SetMessageId("<tide@example.org>");
        // The address travels in this field. Fetch does not receive it as an argument, so the
        // record is the only way it reaches the locator.
        m->SetTag45Text(address.c_str());
        m->SetDate(DateTimeToSeconds(2008, 5, 6, 7, 8, 9));
        m->SetHeaderOnly(true);
        // Both flags are the starting state the tests measure against: a successful fetch must
        // clear them, and a failed one must leave kMsgHeaderOnly set.
        m->SetFlags(kMsgHeaderOnly | kMsgQueued);
        EXPECT_TRUE(group->messageBase->AddMessage(m, false));
        // Read after AddMessage has stored the message and before the release, since the pointer
        // must not be used afterwards.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    int Fetch(OisSession* session, int32_t record)
    {
        // A result above 0 is the record number of the stored message, and callers load that
        // number rather than the one they passed in. Failures come back as kDl codes, with the
        // text for the user in m_error.
        return GetMsgLocMsg(session, record, "Tide tables", 0, m_error, m_failure, sizeof m_failure);
    }
};

TEST_F(LocatorFetchTest, APageBecomesTheStoredMessage)
{
    START_WEB_PEER(peer);
    igclass* group = Group();
    peer.WritePage("m.html", kHead + MessageBlock("Tide tables", "1", "High water at noon.\r\n") + "</body></html>");
    const int32_t record = AddLocated(group, peer.Address("/length/m.html"));
    OisSession* session = Session(group, Server(1));
    const int result = Fetch(session, record);
    ASSERT_GT(result, 0) << m_error;
    const Stored stored = Load(group, result);
    EXPECT_EQ(stored.flags & (kMsgHeaderOnly | kMsgQueued), 0u);
    EXPECT_NE(stored.body.find("High water at noon."), std::string::npos) << stored.body;
    // rfind with position 0 is a starts-with test: only the request line is fixed, and the header
    // lines after it may vary.
    EXPECT_EQ(peer.LastRequest().rfind("GET /length/m.html HTTP/1.1\r\n", 0), 0u);
}

// The search gives a record no line count and the decoder counts none for a
// plain body: the stored count (the row's Lines) is that of the body the page
// gave, a file in it included.
TEST_F(LocatorFetchTest, TheStoredLineCountIsThatOfTheBody)
{
    START_WEB_PEER(peer);
    igclass* group = Group();
    struct Row
    {
        const char* what;
        std::string body;
        // Counts the lines of the body alone; the line break after the anchor does not add one, as
        // the empty body gives 0. A last line without a line end still counts. In the file row the
        // text line, the begin line, one data line, the grave accent and the end line make 5,
        // although the file is also decoded.
        int32_t lines;
        int files;
    } rows[] = {
        {"three plain lines", "High water at noon.\r\nLow water at six.\r\nNeaps next week.\r\n", 3, 0},
        {"an empty body", "", 0, 0},
        {"one line without a line end", "High water at noon.", 1, 0},
        {"lines ended by line feeds alone", "one\ntwo\n", 2, 0},
        {"a file in the body", "The table:\r\nbegin 644 tide.txt\r\n#86)C\r\n`\r\nend\r\n", 5, 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "m" + std::to_string(++n) + ".html";
        peer.WritePage(name, "<html><body><a name=\"msg_1\"></a>\r\n" + row.body + "</div></body></html>");
        const int32_t record = AddLocated(group, peer.Address("/length/" + name));
        const int result = Fetch(Session(group, Server(1)), record);
        ASSERT_GT(result, 0) << m_error;
        EXPECT_EQ(Load(group, result).files, row.files);
        // Starts at -1, a count no row expects, so a ReadRecord that fails shows up as a mismatch
        // instead of passing for the empty body's 0.
        int32_t lines = -1;
        int32_t totalLines = -1;
        MsgBase* base = group->messageBase;
        // The getters return values of the record read last, so the lock is held from ReadRecord
        // until both counts are copied. The checks come after the unlock.
        base->MbLock("test");
        if (base->ReadRecord(result)) {
            lines = base->GetLines();
            totalLines = base->GetTotalLines();
        }
        base->MbUnlock();
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(totalLines, row.lines);
    }
}

// Only the first row may reach the server. The other three addresses must be refused before a
// connection is made, so the running total of connections stays at 1 to the end.
TEST_F(LocatorFetchTest, FailuresAndTheirCodes)
{
    START_WEB_PEER(peer);
    SetEventLoggingEnabled(true);
    igclass* group = Group();
    peer.WritePage("gone.html", "<html><body>Unable to retrieve the requested document</body></html>");
    struct Row
    {
        const char* what;
        std::string address;
        int result;
        const char* error;
        int connections;  // after the row
    } rows[] = {
        {"gone", peer.Address("/length/gone.html"), kDlErrorText, "This message is no longer available on the server.",
         1},
        {"another host", "http://localhost:" + std::to_string(peer.Port()) + "/length/gone.html", kDlConnectFailed,
         "Refused the web address for localhost:", 1},
        {"a header line in the path", peer.Address("/length/gone.html\r\nX-Added: 1"), kDlConnectFailed,
         "Refused the web address for 127.0.0.1:", 1},
        {"a blank in the path", peer.Address("/length/gone html"), kDlConnectFailed,
         "Refused the web address for 127.0.0.1:", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int32_t record = AddLocated(group, row.address);
        OisSession* session = Session(group, Server(1));
        EXPECT_EQ(Fetch(session, record), row.result);
        // Compares the beginning only, because a refusal text goes on after the host and colon
        // given in the row.
        EXPECT_EQ(std::string(m_error).rfind(row.error, 0), 0u) << m_error;
        EXPECT_EQ(peer.Connections(), row.connections);
        // Whatever the failure, the record must still be marked as having headers only.
        EXPECT_EQ(Load(group, record).flags & kMsgHeaderOnly, kMsgHeaderOnly);
        if (row.result == kDlConnectFailed) {
            // The refusal is also an error line of the event log.
            char text[600] = {};
            bool error = false;
            m_log->GetEvent(0, text, sizeof text, &error);
            EXPECT_TRUE(error);
            EXPECT_NE(std::string(text).find(row.error), std::string::npos) << text;
        }
    }
    // The loop uses EXPECT checks, which do not leave the test, so a failing row still gets here
    // and logging is not left on.
    SetEventLoggingEnabled(false);
}

// The fetch runs on the test's thread while a second thread cancels it midway. It must end with
// kDlStopped within a second of the cancel and leave the record's flags and body as they were.
TEST_F(LocatorFetchTest, CancelDuringTheFetchEndsItAndKeepsTheRecord)
{
    START_WEB_PEER(peer);
    igclass* group = Group();
    const int32_t record = AddLocated(group, peer.Address("/keepalive"));
    const Stored before = Load(group, record);
    OisSession* session = Session(group, Server(1));
    Clock::time_point cancelled{};
    std::thread canceller([&] {
        // Once the server has the request the fetch is reading.
        const auto bound = Clock::now() + std::chrono::seconds(20);
        // Cancelling before the request has arrived would test a fetch that had not begun. The
        // 20-second bound lets the thread go on and cancel anyway if no request comes, so the test
        // fails instead of hanging.
        while (peer.LastRequest().empty() && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancelled = Clock::now();
        // The mark is set before the stop, so that a fetch woken by the stop can already see that
        // its record was cancelled.
        session->cancelledMark.store(record);
        StopOisSession(session, 1);
    });
    const int result = Fetch(session, record);
    // Taken before the join, so the time the other thread needs to finish is not counted. The join
    // must still come before cancelled is read, as that thread writes it without a lock.
    const auto ended = Clock::now();
    canceller.join();
    EXPECT_EQ(result, kDlStopped);
    EXPECT_STREQ(m_error, "Download canceled at your request");
    EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    const Stored after = Load(group, record);
    EXPECT_EQ(after.flags, before.flags);
    EXPECT_EQ(after.body, before.body);
}

}  // namespace
