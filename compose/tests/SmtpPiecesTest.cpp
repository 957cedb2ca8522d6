// The parts of e-mail delivery that need no server: the walk over a recipient
// list, the split of mail text into DATA lines, the reading of an EHLO reply
// with the choice of logon, and the cleaning of header values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/Sending.h"
#include "compose/Smtp.h"

namespace {

// The events of a send log without their dates ("MM/DD/YY HH:MM:").
std::vector<std::string> Events(const SendLog& log)
{
    std::vector<std::string> events;
    const std::string& text = log.Text();
    size_t at = 0;
    while (at < text.size()) {
        // Each event has to end in CR LF. Without one, find gives npos and the step past the line
        // end would wrap round to the start of the text.
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        // The date part is 15 characters long: 8 for the day, a blank, 5 for the time and a colon.
        // A shorter line would make substr throw.
        events.push_back(line.substr(15));
        at = end + 2;
    }
    return events;
}

TEST(SmtpRecipients, WalkSendsOnlyWhatIsLeftAndCountsFailures)
{
    struct Case
    {
        const char* name;
        // Each entry is an address, a comma and one status character, and the next address follows
        // with nothing in between. "S" is sent, "F" is given up, and a digit counts the failures
        // so far.
        std::string list;
        std::vector<std::string> failing;  // addresses whose sending fails
        std::string after;
        // 1 when no entry is waiting for another try, even if some were given up; 0 when at least
        // one is to be tried again.
        int result;
        std::vector<std::string> tried;
    };
    // The status is overwritten in place, so a list keeps its length. Failures run 0, 1, 2, 3 and
    // then "F", which makes four tries in all. A tail without a comma or status is left as it is
    // and does not hold the result at 0.
    const Case cases[] = {
        {"fresh list", "a@x.org,0b@x.org,0", {}, "a@x.org,Sb@x.org,S", 1, {"a@x.org", "b@x.org"}},
        {"sent and given up are skipped",
         "a@x.org,Sb@x.org,Fc@x.org,2",
         {},
         "a@x.org,Sb@x.org,Fc@x.org,S",
         1,
         {"c@x.org"}},
        {"a failure counts up and retries", "a@x.org,0b@x.org,S", {"a@x.org"}, "a@x.org,1b@x.org,S", 0, {"a@x.org"}},
        {"the fourth failure gives up", "a@x.org,3b@x.org,S", {"a@x.org"}, "a@x.org,Fb@x.org,S", 1, {"a@x.org"}},
        {"third failure still retries", "a@x.org,2", {"a@x.org"}, "a@x.org,3", 0, {"a@x.org"}},
        {"an address without a comma ends the walk", "a@x.org,0b@x.org", {}, "a@x.org,Sb@x.org", 1, {"a@x.org"}},
        {"a comma without status ends the walk", "a@x.org,0b@x.org,", {}, "a@x.org,Sb@x.org,", 1, {"a@x.org"}},
        {"an unknown status is a fresh entry", "a@x.org,?", {"a@x.org"}, "a@x.org,1", 0, {"a@x.org"}},
        {"empty list", "", {}, "", 1, {}},
        // Refused by the address check: given up at once, never sent.
        {"a second recipient inside", "a@x.org>b@y.org,0c@x.org,0", {}, "a@x.org>b@y.org,Fc@x.org,S", 1, {"c@x.org"}},
        {"a blank inside", "a b@x.org,1", {}, "a b@x.org,F", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryRecord record;
        SendLog log;
        std::string list = c.list;
        std::vector<std::string> tried;
        // The callback stands in for the real sending. It notes each address it is given, so an
        // entry that should have been skipped, or refused by the address check, would show up in
        // tried.
        const int result = DeliverEmailWith(record, &list, &log, [&](const char* address) {
            tried.emplace_back(address);
            for (const std::string& f : c.failing)
                if (f == address)
                    return 0;
            return 1;
        });
        EXPECT_EQ(list, c.after);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tried, c.tried);
    }
}

TEST(SmtpRecipients, SendLogTellsEachStep)
{
    struct Case
    {
        std::string list;
        bool sends;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a@x.org,0", true, {"Attempt delivery to a@x.org", "Succeeded"}},
        {"a@x.org,0", false, {"Attempt delivery to a@x.org", "Failed", "Retry is scheduled"}},
        {"a@x.org,3", false, {"Attempt delivery to a@x.org", "Failed", "Maximum tries reached"}},
        {"a@x.org\r\nb,0", true, {"Attempt delivery to a@x.org??b", "Invalid e-mail address", "Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        DeliveryRecord record;
        SendLog log;
        // DeliverEmailWith changes the list it is given, so it gets a copy and the case stays as
        // written.
        std::string list = c.list;
        DeliverEmailWith(record, &list, &log, [&](const char*) { return c.sends ? 1 : 0; });
        EXPECT_EQ(Events(log), c.events);
    }
}

// The lines a text becomes, as the server would see them.
std::vector<std::string> DataLines(const std::string& text, size_t feed = 0)
{
    std::vector<std::string> lines;
    SmtpDataLines split([&](const std::string& line) {
        lines.push_back(line);
        return true;
    });
    // Zero means the whole text in one call: the step is one longer than the text, so the loop
    // below runs at most once.
    if (feed == 0)
        feed = text.size() + 1;
    for (size_t at = 0; at < text.size(); at += feed)
        split.Feed(text.data() + at, std::min(feed, text.size() - at));
    // Finish hands out a last line that has no line end, such as the "b" of "a\nb", which Feed
    // alone cannot know to be complete.
    split.Finish();
    return lines;
}

TEST(SmtpDataLines, LinesDotsAndLengths)
{
    const std::string x998(998, 'x'), x2000(2000, 'y');
    // One dot and 997 letters make exactly 998 characters. The limit is counted before the dot is
    // doubled, so this line goes out whole with 999 characters.
    const std::string dots = "." + std::string(997, 'd');
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // SMTP allows 998 characters in a line besides its CR LF, so 2000 become 998, 998 and 4. Each
    // piece made by a break is a line to the server and needs its own leading dot doubled, or the
    // server would strip that dot. The text with the NUL gives its length, because the literal
    // would otherwise end at the NUL.
    const Case cases[] = {
        {"CR LF lines", "a\r\nb\r\n", {"a", "b"}},
        {"LF lines and a last line without end", "a\nb", {"a", "b"}},
        {"a lone CR ends a line", "a\rb\r\n", {"a", "b"}},
        {"empty lines stay", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
        {"leading dot doubled", ".a\r\n.\r\n..\r\n", {"..a", "..", "..."}},
        {"every piece is stuffed", "a\r.\r\n", {"a", ".."}},
        {"NUL travels as a blank", std::string("a\0b\r\n", 5), {"a b"}},
        {"510", std::string(510, 'x') + "\r\n", {std::string(510, 'x')}},
        {"511", std::string(511, 'x') + "\r\n", {std::string(511, 'x')}},
        {"998 whole", x998 + "\r\n", {x998}},
        {"999 broken at 998", x998 + "z\r\n", {x998, "z"}},
        {"2000 in three", x2000 + "\r\n", {x2000.substr(0, 998), x2000.substr(998, 998), x2000.substr(1996)}},
        {"a 998 dot line keeps its length and its stuffing", dots + "\r\n", {"." + dots}},
        {"a broken piece starting with a dot is stuffed", x998 + ".z\r\n", {x998, "..z"}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataLines(c.text), c.lines);
        // Fed a byte at a time (CR and LF in separate reads) the same.
        EXPECT_EQ(DataLines(c.text, 1), c.lines);
    }
}

TEST(SmtpDataLines, ARefusingSinkStops)
{
    int calls = 0;
    // The sink accepts "a" and refuses "b". Feed must then return false at once and never offer
    // "c", which leaves the count at 2.
    SmtpDataLines split([&](const std::string&) { return ++calls < 2; });
    EXPECT_FALSE(split.Feed("a\r\nb\r\nc\r\n", 9));
    EXPECT_EQ(calls, 2);
}

TEST(SmtpLogonChoice, OfferAndChoice)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;  // the texts of the 250 lines after the code
        bool encrypted;
        // kNone means that no AUTH line was seen, kUnknown that there was one but it named no
        // method known here.
        SmtpLogon want;
        bool startTls;
    };
    // On a plain link CRAM-MD5 wins over LOGIN, as it does not send the password itself. Over TLS
    // LOGIN comes first and CRAM-MD5 second. PLAIN is taken only when neither is offered. The
    // keyword must match as a whole, so "AUTHX" does not count, while case and a trailing blank
    // make no difference.
    const Case cases[] = {
        {"PLAIN and LOGIN then size over TLS",
         {"vantle.test", "AUTH PLAIN LOGIN", "SIZE 33554432"},
         true,
         SmtpLogon::kLogin,
         false},
        {"PLAIN and LOGIN on a plain link", {"AUTH PLAIN LOGIN"}, false, SmtpLogon::kLogin, false},
        {"all three on a plain link", {"AUTH LOGIN PLAIN CRAM-MD5"}, false, SmtpLogon::kCramMd5, false},
        {"all three over TLS", {"AUTH LOGIN PLAIN CRAM-MD5"}, true, SmtpLogon::kLogin, false},
        {"CRAM-MD5 and PLAIN over TLS", {"AUTH PLAIN CRAM-MD5"}, true, SmtpLogon::kCramMd5, false},
        {"PLAIN alone", {"AUTH PLAIN"}, false, SmtpLogon::kPlain, false},
        {"old AUTH= form", {"AUTH=LOGIN"}, false, SmtpLogon::kLogin, false},
        {"no AUTH line", {"vantle.test", "8BITMIME", "STARTTLS"}, false, SmtpLogon::kNone, true},
        {"no known method", {"AUTH X-VANTLE-TEST"}, true, SmtpLogon::kUnknown, false},
        {"AUTHX is no AUTH line", {"AUTHX LOGIN"}, true, SmtpLogon::kNone, false},
        {"lower case", {"auth login", "starttls "}, true, SmtpLogon::kLogin, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpOffer offer;
        // The offer gathers what the single lines say, so the choice is made only after the last
        // line has been noted.
        for (const std::string& line : c.lines)
            NoteSmtpOffer(line.c_str(), &offer);
        EXPECT_EQ(ChooseSmtpLogon(offer, c.encrypted), c.want);
        EXPECT_EQ(offer.startTls, c.startTls);
    }
}

TEST(SmtpHeaders, ValuesAndCustomLines)
{
    // CR, LF and NUL each become one blank, so the two characters of a line end leave two blanks.
    // The text then stays inside its own header and cannot begin a "Bcc:" line.
    EXPECT_EQ(BlankedHeaderValue(std::string("a\r\nBcc: x@y.org\0z", 17)), "a  Bcc: x@y.org z");
    // Inside the quotes a quote or backslash gets a backslash in front, without which it would end
    // the quoted name early or change the character after it.
    EXPECT_EQ(QuotedDisplayName("Ann \"the\" \\ B\r\n"), "\"Ann \\\"the\\\" \\\\ B  \"");
    struct Case
    {
        std::string in;
        std::string out;
    };
    // A line is kept only if it has a colon with a name before it that is not empty and holds no
    // blank; this also drops lines that begin with a blank. A bare LF ends a line just as CR LF
    // does, and each kept line goes out with CR LF, even if it came without one.
    const Case cases[] = {
        {"X-A: b\r\nX-C: d\r\n", "X-A: b\r\nX-C: d\r\n"},
        {"X-A: b", "X-A: b\r\n"},
        {"no colon here\r\nX-A: b\r\n", "X-A: b\r\n"},
        {" folded: line\r\n: empty name\r\nX A: blank\r\n", ""},
        {"X-A: b\nBcc: x@y.org\r\n", "X-A: b\r\nBcc: x@y.org\r\n"},
        {std::string("X-A: b\0c\r\n", 10), "X-A: b c\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanCustomHeaders(c.in), c.out) << c.in;
}

}  // namespace
