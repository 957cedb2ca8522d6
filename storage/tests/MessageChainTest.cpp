// Part chains read as one article, the text operations on a Message, and the
// joined text of real UU and yEnc posts decoded by an independent decoder.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "storage/tests/MessageFixture.h"
#include "storage/tests/PartChainSupport.h"

namespace {

// Puts a carriage return before each line feed, so the input must have bare line feeds: a "\r\n"
// already there would come out as "\r\r\n". Posts() uses it to give the encoder's output the line
// ends of an article.
std::string Crlf(const std::string& text)
{
    std::string out;
    // Leaves room for about one added character per 40. It is an estimate, and text with shorter
    // lines makes the string grow.
    out.reserve(text.size() + text.size() / 40);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The closing empty line is included, so whatever a caller appends starts in the body. The
// expected texts in the tables repeat these two fields in this order.
std::string Header(const std::string& subject) { return "From: a@b.example\r\nSubject: " + subject + "\r\n\r\n"; }

// A head with every text linked as a part, the chain ended.
Message* MakeChain(const std::vector<std::string>& parts, const std::vector<std::string>& subjects)
{
    // All parts are linked on the calling thread before anything reads, so there must be fewer
    // than kMaxPendingParts of them; at that number LinkMulti waits for a reader. The caller
    // releases the returned head.
    Message* head = MessageGet(0);
    for (size_t i = 0; i < parts.size(); ++i) {
        Message* part = MessageGet(5);
        // Each part needs a subject at the same index, so subjects must be at least as long as
        // parts.
        part->SetSubject(subjects[i].c_str());
        part->AppendString(parts[i].c_str());
        part->EndWrite();
        // Part numbers start at 1, hence i + 1. The link hands the part over to the chain, which
        // is why it isn't released here.
        head->LinkMulti(part, static_cast<int>(i + 1));
    }
    // Without the end mark, a reader that had used up the last part would wait for another one.
    head->EndChain();
    return head;
}

// Three 45-byte UU data lines.
const std::string kUuData = [] {
    // The first character gives the byte count as its code less 32: 'M' is 77, so 45 bytes. UU
    // turns every 3 bytes into 4 characters, so 45 bytes need 45 / 3 * 4 = 60.
    std::string line = "M" + std::string(60, '5') + "\r\n";
    std::string data;
    for (int i = 0; i < 3; ++i)
        data += line;
    return data;
}();

using MessageChain = MessageFixture;

TEST_F(MessageChain, IsUuLineTable)
{
    struct Case
    {
        const char* line;
        bool uu;
    };
    // The M lines fix the accepted lengths: 60 and 62 characters after the count pass, 59 and 63
    // don't. The line with an 'a' has the right length of 60 but a character above '`', the
    // highest that UU uses. "\xC1" is a literal of its own because the digits after it would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"`\r\n", true},  // zero bytes
        {"end\r\n", false},
        {"M"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "\r\n",
         true},
        {"M"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "55\n",
         true},
        {"M"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "555\n",
         false},
        {"M"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "555555555\n",
         false},
        {"M"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "5555555555"
         "55555555a5\n",
         false},
        {"!55\n", true},    // one byte: two characters
        {"\"555\n", true},  // two bytes: three characters
        {" 55\n", false},   // a blank first
        {"\xC1"
         "55\n",
         false},
        {"", false},
        {"\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUuLine(c.line), c.uu) << c.line;
}

TEST_F(MessageChain, ChainReaderEdgeCases)
{
    // One part chain and the exact text a reader must get from it. parts and subjects run in
    // parallel, one entry for each part.
    struct Row
    {
        const char* name;
        std::vector<std::string> parts;
        std::vector<std::string> subjects;
        std::string expected;
    };
    // The UU rows use it as the second part's header. None of it may show up in the expected text,
    // where the one header comes from part 1.
    const std::string part2Header = Header("pic.jpg (2/2)");
    // In each row the Subject loses its "(1/2)" style counter. Empty lines depend on the kind of
    // post: the UU row keeps the one between the description and the begin line, while the yEnc
    // row drops the one between "abc" and "=yend". Each yEnc part keeps its own =ybegin line, but
    // a second UU begin line goes. In the last row "Note: a" looks like a field but opens no
    // enclosed header, so the empty line after it is dropped.
    const Row rows[] = {
        {"UU with a begin line: one header, one begin line, the data of both parts",
         {Header("pic.jpg (1/2)") + "Look at this\r\n\r\nbegin 644 pic.jpg\r\n" + kUuData,
          part2Header + "\r\nbegin 644 pic.jpg\r\n" + kUuData + "`\r\nend\r\n"},
         {"pic.jpg (1/2)", "pic.jpg (2/2)"},
         "From: a@b.example\r\nSubject: pic.jpg\r\n\r\nLook at this\r\n\r\nbegin 644 pic.jpg\r\n" + kUuData + kUuData +
             "`\r\nend\r\n"},
        {"UU without a begin line: one made from the Subject",
         {Header("pic.jpg (1/2)") + kUuData, part2Header + kUuData + "end\r\n"},
         {"pic.jpg (1/2)", "pic.jpg (2/2)"},
         "From: a@b.example\r\nSubject: pic.jpg\r\n\r\nbegin 644 pic.jpg\r\n" + kUuData + kUuData + "end\r\n"},
        {"yEnc: everything from =ybegin on but later headers and empty lines",
         {Header("f.bin (1/2)") + "=ybegin part=1 line=128 size=6 name=f.bin\r\n=ypart begin=1 end=3\r\nabc\r\n\r\n"
                                  "=yend size=3 part=1\r\n",
          Header("f.bin (2/2)") + "=ybegin part=2 line=128 size=6 name=f.bin\r\n=ypart begin=4 end=6\r\ndef\r\n"
                                  "=yend size=3 part=2\r\n\r\n"},
         {"f.bin (1/2)", "f.bin (2/2)"},
         "From: a@b.example\r\nSubject: f.bin\r\n\r\n=ybegin part=1 line=128 size=6 name=f.bin\r\n=ypart begin=1 "
         "end=3\r\nabc\r\n=yend size=3 part=1\r\n=ybegin part=2 line=128 size=6 name=f.bin\r\n=ypart begin=4 "
         "end=6\r\ndef\r\n=yend size=3 part=2\r\n"},
        {"a first part that ends inside its header gives an empty line",
         {"Subject: x.bin (1/2)\r\nFrom: z\r\n", Header("x.bin (2/2)") + "begin 644 x.bin\r\n" + kUuData + "end\r\n"},
         {"x.bin (1/2)", "x.bin (2/2)"},
         "Subject: x.bin\r\nFrom: z\r\n\r\nbegin 644 x.bin\r\n" + kUuData + "end\r\n"},
        {"MIME: the empty line that ends an enclosed header passes, every other one goes",
         {"Subject: f.bin (1/2)\r\nMIME-Version: 1.0\r\nContent-Type: message/partial; number=1; "
          "total=2;\r\n\tid=\"x\"\r\n"
          "\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream;\r\n\tname=\"f\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n\r\n",
          "Subject: f.bin (2/2)\r\nContent-Type: message/partial; number=2; total=2; id=\"x\"\r\n\r\n\r\nREVG\r\n\r\n"},
         {"f.bin (1/2)", "f.bin (2/2)"},
         "Subject: f.bin\r\nMIME-Version: 1.0\r\nContent-Type: message/partial; number=1; "
         "total=2;\r\n\tid=\"x\"\r\n\r\n"
         "MIME-Version: 1.0\r\nContent-Type: application/octet-stream;\r\n\tname=\"f\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n"},
        {"MIME: fields without a MIME header do not make a header",
         {"Subject: t.txt (1/1)\r\nMIME-Version: 1.0\r\n\r\nNote: a\r\n\r\nmore\r\n"},
         {"t.txt (1/1)"},
         "Subject: t.txt\r\nMIME-Version: 1.0\r\n\r\nNote: a\r\nmore\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Message* head = MakeChain(row.parts, row.subjects);
        EXPECT_EQ(ReadAllLines(head), row.expected);
        // Reading to the end must have used up every linked part, not just returned the right
        // text.
        EXPECT_EQ(head->GetPendingParts(), 0);
        MessageRelease(head);
    }
    // Checked after all rows, so a part left behind by any of them shows here.
    EXPECT_EQ(GetPartsHeldInChains(), 0);
}

TEST_F(MessageChain, HeadTakesTheFirstPartsFieldsWithoutTheCounter)
{
    Message* head = MessageGet(0);
    Message* part = MessageGet(9);
    part->SetSubject("holiday.zip (1/7)");
    part->SetFrom("me@example");
    part->SetMessageId("<p1@x>");
    // Larger than 32 bits can hold, so a narrowing anywhere on the way from part to head would
    // change it.
    part->SetArticleNumber(5000000000LL);
    part->EndWrite();
    // The head takes over the fields during this call; the checks below run before the chain is
    // ended and before anything is read.
    head->LinkMulti(part, 1);
    EXPECT_STREQ(head->Subject(), "holiday.zip");
    EXPECT_STREQ(head->From(), "me@example");
    EXPECT_STREQ(head->MessageId(), "<p1@x>");
    EXPECT_EQ(head->GetArticleNumber(), 5000000000LL);
    // The head was made with group 0, so the 9 can only have come from the part.
    EXPECT_EQ(head->GetGroupNumber(), 9);
    EXPECT_TRUE(head->IsChain());
    head->EndChain();
    MessageRelease(head);
}

// The reader consumes parts while the producer links them; the producer stops
// 50 unconsumed parts ahead.
TEST_F(MessageChain, ProducerWaitsFiftyPartsAhead)
{
    Message* head = MessageGet(0);
    // Counts the LinkMulti calls that have returned, not the parts linked. The difference shows
    // whether the producer is waiting inside a call.
    std::atomic<int> linked{0};
    // Links 60 parts, ten more than may be pending, so the thread can't finish until the reader
    // below takes some.
    std::thread producer([&] {
        for (int i = 0; i < 60; ++i) {
            Message* part = MessageGet(1);
            part->SetSubject("a.bin (1/60)");
            part->AppendString(("Subject: a.bin\r\n\r\n=ybegin line " + std::to_string(i) + "\r\n").c_str());
            part->EndWrite();
            head->LinkMulti(part, i + 1);
            linked.fetch_add(1);
        }
        head->EndChain();
    });
    // The time limit lets the test go on to a failed check, rather than loop for good, if the
    // limit is never reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head->GetPendingParts() < kMaxPendingParts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause before this gives a producer that didn't wait the time to run past the limit.
    EXPECT_EQ(head->GetPendingParts(), kMaxPendingParts);
    // The 50th part already counts as pending while its call is still waiting, so only 49 calls
    // have returned.
    EXPECT_EQ(linked.load(), kMaxPendingParts - 1) << "the call that linked the 50th part waits";

    char line[256];
    int dataLines = 0;
    // Each part taken lets the waiting producer link another. The loop ends when ReadLine returns
    // 0 or less, after EndChain. The 13 compared characters are the length of "=ybegin line ",
    // without the part's number.
    for (int n; (n = head->ReadLine(line, sizeof line)) > 0;)
        dataLines += std::strncmp(line, "=ybegin line ", 13) == 0;
    // Must come after the reading: joining first would block for good, since the producer waits
    // for parts to be consumed. It must also come before the release, because the thread uses
    // head.
    producer.join();
    EXPECT_EQ(dataLines, 60);
    EXPECT_EQ(linked.load(), 60);
    MessageRelease(head);
    EXPECT_EQ(GetPartsHeldInChains(), 0);
}

TEST_F(MessageChain, AbortWakesAWaitingReader)
{
    Message* head = MessageGet(0);
    // Three parts and no EndChain, so a reader past the third has to wait instead of seeing the
    // end.
    for (int i = 0; i < 3; ++i) {
        Message* part = MessageGet(1);
        part->AppendString("Subject: s\r\n\r\nbody\r\n");
        part->EndWrite();
        head->LinkMulti(part, i + 1);
    }
    std::atomic<bool> done{false};
    // Starts as a non-null value, so the nullptr checked later can only be what the last NextPart
    // returned.
    Message* result = head;
    std::thread reader([&] {
        // The reader starts on part 1, so two calls bring it to part 3.
        head->NextPart();
        head->NextPart();           // now on the last part
        result = head->NextPart();  // waits for a part that never comes
        done = true;
    });
    // Gives the reader time to reach the waiting call. The check after it shows that the third
    // NextPart hasn't returned by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    head->AbortChain();
    // result is a plain variable; the join makes the thread's write to it visible before it is
    // read.
    reader.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(head->IsAborted());
    EXPECT_EQ(head->GetPendingParts(), 0);
    EXPECT_EQ(GetPartsHeldInChains(), 0);
    // Linking to an aborted chain releases the part at once.
    head->LinkMulti(MessageGet(1), 4);
    EXPECT_EQ(head->GetPendingParts(), 0);
    MessageRelease(head);
}

// The parts of a head released before the reader got to them go with the head.
TEST_F(MessageChain, ReleasingAHeadReleasesItsParts)
{
    // Taken as a starting value, because the pool may already hold messages from elsewhere. The
    // checks compare with it rather than with fixed numbers.
    const int inUse = GetMessagePoolStatistics().inUse;
    Message* head = MakeChain({"a\r\n", "b\r\n", "c\r\n"}, {"x", "y", "z"});
    // One head and three parts.
    EXPECT_EQ(GetMessagePoolStatistics().inUse, inUse + 4);
    // The three unread parts hold a line each, but the head doesn't count them.
    EXPECT_EQ(head->GetTotalLines(), 0);
    MessageRelease(head);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, inUse);
    EXPECT_EQ(GetPartsHeldInChains(), 0);
}

// mpack's message/partial set of a file, read as a chain: the empty lines that
// end the enclosed message's header and its body part's header reach the reader,
// the empty lines elsewhere (after each part's own header, before the closing
// boundary) do not. The parts come from mpack itself and from the stored set.
TEST_F(MessageChain, MessagePartialSetKeepsTheEnclosedHeadersEmptyLines)
{
    REQUIRE_TOOL("mpack");
    {
        // The block closes the file at its end, so the bytes are on disk before mpack reads them.
        // The fixed seed gives the same 3000 bytes on each run. In base64 they take 4000
        // characters, which at 1500 a part needs three parts or more.
        std::ofstream out(Path("random.bin"), std::ios::binary);
        std::mt19937 rng(45);
        for (int i = 0; i < 3000; ++i)
            out.put(static_cast<char>(rng() & 0xFF));
    }
    struct Source
    {
        const char* name;
        std::vector<std::string> parts;
    };
    const Source sources[] = {
        {"mpack -m 1500", partchain::MpackParts(m_folder, "random.bin", 1500)},
        {"stored set",
         partchain::SplitMbox(partchain::ReadFileBytes(std::string(VANTLE_SOURCE_DIR) +
                                                       "/fuzz/corpus/decode/part-chain-drops-mime-blank-lines.mbox"))},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        // With fewer parts there would be no middle part, whose own header has to vanish between
        // two others.
        ASSERT_GE(source.parts.size(), 3u);
        Message* head = partchain::ChainOf(source.parts);
        const std::string text = ReadAllLines(head);
        MessageRelease(head);

        // The enclosed header's last field is followed by its empty line and then by the text
        // before the first boundary. With "-" as boundary, the closing line checked below is "--",
        // "-" and "--", that is five dashes.
        EXPECT_NE(text.find("boundary=\"-\"\r\n\r\nThis is a MIME encoded message."), std::string::npos) << text;
        const size_t md5 = text.find("\r\nContent-MD5: ");
        ASSERT_NE(md5, std::string::npos) << text;
        // Skips the line end that the search for the field matched, so this finds the end of the
        // Content-MD5 line. The field is the last in the body part's header, so an empty line must
        // follow.
        const size_t md5End = text.find("\r\n", md5 + 2);
        EXPECT_EQ(text.compare(md5End, 4, "\r\n\r\n"), 0) << text;
        // The article's own header, the enclosed message's and the body part's.
        size_t emptyLines = 0;
        // Steps by 2, not 4, so that matches may overlap: two empty lines in a row,
        // "\r\n\r\n\r\n", count as two.
        for (size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 2))
            ++emptyLines;
        EXPECT_EQ(emptyLines, 3u) << text;
        // The closing boundary follows the data directly.
        EXPECT_TRUE(text.ends_with("\r\n-----\r\n")) << text;
    }
    EXPECT_EQ(GetPartsHeldInChains(), 0);
}

// --- AppendMessage and the other text operations ---

struct Merged
{
    // The appended text, with the line and byte counts the target reported for it. The counts can
    // be lower than the text suggests.
    std::string text;
    int lines = 0;
    int bytes = 0;
};

// The counterpart of MakeChain: joins the same parts by copying them into one message. firstIndex
// is the number of the first part, 0 for a set that begins with a description.
Merged Merge(const std::vector<std::string>& parts, const std::vector<std::string>& subjects, int firstIndex = 1)
{
    Message* target = MessageGet(0);
    // AppendMessage keeps in these what it has found so far, so they must outlive the loop body.
    // Reset for each part, they would lose the fact that a begin line was already written.
    int begin = 0, mime = 0, yenc = 0, binhex = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        Message* source = MessageGet(2);
        source->SetSubject(subjects[i].c_str());
        source->AppendString(parts[i].c_str());
        source->EndWrite();
        target->AppendMessage(source, firstIndex + static_cast<int>(i), i == 0, &begin, &mime, &yenc, &binhex);
        // The target is read only after its sources are gone, so it must hold its own copy of
        // their text.
        MessageRelease(source);
    }
    target->EndWrite();
    char* text = target->GetText(0);
    // Copied by size before the buffer is freed. GetText hands over a buffer that the caller frees
    // with memfree.
    Merged m{std::string(text, static_cast<size_t>(target->GetSize())), target->GetLines(), target->GetBytes()};
    memfree(text);
    // The target was made with group 0 and takes the 2 of its sources.
    EXPECT_EQ(target->GetGroupNumber(), 2);
    MessageRelease(target);
    return m;
}

TEST_F(MessageChain, AppendMessageTable)
{
    const std::string longYenc =
        "=ybegin line=9000 size=9000 name=big.bin\r\n" + std::string(9000, 'Y') + "\r\n=yend\r\n";
    struct Row
    {
        const char* name;
        std::vector<std::string> parts;
        std::vector<std::string> subjects;
        int firstIndex;
        std::string expected;
    };
    // Index 0 decides the first row: its UU lines are dropped although they are valid data. In the
    // other rows numbering starts at 1 and the data is kept. The row without a begin line gets
    // "begin 644" with the name from the Subject less its counter, as in the chain reader's table.
    const Row rows[] = {
        {"part 0 copies the header and the description, no data",
         {Header("pic.jpg (0/2)") + "About the picture\r\n\r\n" + kUuData},
         {"pic.jpg (0/2)"},
         0,
         "From: a@b.example\r\nSubject: pic.jpg\r\n\r\nAbout the picture\r\n\r\n"},
        {"UU parts: one begin line, data and the end line, later headers dropped",
         {Header("pic.jpg (1/2)") + "text\r\nbegin 644 pic.jpg\r\n" + kUuData,
          Header("pic.jpg (2/2)") + "begin 644 pic.jpg\r\n" + kUuData + "end\r\n"},
         {"pic.jpg (1/2)", "pic.jpg (2/2)"},
         1,
         "From: a@b.example\r\nSubject: pic.jpg\r\n\r\ntext\r\nbegin 644 pic.jpg\r\n" + kUuData + kUuData + "end\r\n"},
        {"UU without a begin line gets one from the Subject",
         {Header("pic.jpg (1/2)") + kUuData, Header("pic.jpg (2/2)") + kUuData},
         {"pic.jpg (1/2)", "pic.jpg (2/2)"},
         1,
         "From: a@b.example\r\nSubject: pic.jpg\r\n\r\nbegin 644 pic.jpg\r\n" + kUuData + kUuData},
        {"a yEnc line of 9000 bytes is copied whole",
         {Header("big.bin (1/1)") + longYenc},
         {"big.bin (1/1)"},
         1,
         "From: a@b.example\r\nSubject: big.bin\r\n\r\n" + longYenc},
        {"a source ending inside its header gives an empty line",
         {"Subject: q.bin (1/1)\r\nFrom: z\r\n"},
         {"q.bin (1/1)"},
         1,
         "Subject: q.bin\r\nFrom: z\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Merged m = Merge(row.parts, row.subjects, row.firstIndex);
        EXPECT_EQ(m.text, row.expected);
    }
    // Lines and bytes count what was appended, the uncounted text before the data aside.
    const Merged counted = Merge({Header("pic.jpg (1/1)") + "text\r\n" + kUuData}, {"pic.jpg (1/1)"});
    // Three header lines with the empty one, the begin line made from the Subject, and three data
    // lines. The "text" line isn't counted.
    EXPECT_EQ(counted.lines, 3 + 1 + 3);
    // The 6 bytes are "text\r\n", which is in the text but not in the count.
    EXPECT_EQ(counted.bytes, static_cast<int>(counted.text.size()) - 6);
}

TEST_F(MessageChain, CloneHeadersCopiesFieldsAndWholeHeaderLines)
{
    // A very long field, to show that the clone gets header lines whole and not cut to some line
    // size.
    const std::string references = "References: " + std::string(3000, 'r') + "\r\n";
    Message* m = MakeMessage("Subject: s\r\n" + references + "\r\nbody line\r\n", "s");
    m->SetFrom("from@x");
    m->SetMessageId("<id@x>");
    m->SetDate(738000.25);
    // These counts don't match the real text, which has four lines. A clone that counted its
    // copied lines instead of taking over the fields would fail.
    m->SetLines(12);
    m->SetBytes(3400);
    m->SetFlags(0x100000);
    m->SetArticleNumber(77);
    m->OrDuplicateFlags(2);
    Message* c = m->CloneHeaders();
    EXPECT_TRUE(c->IsHeaderOnly());
    EXPECT_STREQ(c->From(), "from@x");
    EXPECT_STREQ(c->MessageId(), "<id@x>");
    // An exact comparison is fine here, as .25 has an exact binary form.
    EXPECT_EQ(c->GetDate(), 738000.25);
    EXPECT_EQ(c->GetLines(), 12);
    EXPECT_EQ(c->GetBytes(), 3400);
    EXPECT_EQ(c->GetFlags(), 0x100000u);
    EXPECT_EQ(c->GetArticleNumber(), 77);
    EXPECT_EQ(c->GetDuplicateFlags(), 2u);
    char* text = c->GetText(0);
    // The empty line that ends the header is copied, the body line isn't.
    EXPECT_EQ(std::string(text), "Subject: s\r\n" + references + "\r\n");
    memfree(text);
    // The source is rewound for its next reader.
    EXPECT_EQ(ReadAllLines(m).substr(0, 12), "Subject: s\r\n");
    MessageRelease(c);
    MessageRelease(m);
}

TEST_F(MessageChain, RenameAttachedFile)
{
    Message* m = MakeMessage("Text\r\n<< Attached file: Old.JPG (12 KB) >>\r\nmore\r\n");
    m->AddAttachedFile("/data/Group/old.jpg", 12);
    m->AddAttachedFile("/data/Group/other.jpg", 3);
    // The folders differ from the stored path and the case differs from the text, so only the file
    // names are compared, ignoring case. The new name replaces the last path component and the
    // stored folder stays.
    m->RenameAttachedFile("/a/old.jpg", "/b/a-much-longer-name.jpg");
    char* text = m->GetText(0);
    EXPECT_STREQ(text, "Text\r\n<< Attached file: a-much-longer-name.jpg (12 KB) >>\r\nmore\r\n");
    memfree(text);
    char path[kMsgPathSize];
    // Returns 0 when the index has an entry. The path buffer has to hold kMsgPathSize characters.
    ASSERT_EQ(m->GetAttachedFile(0, path), 0);
    EXPECT_STREQ(path, "/data/Group/a-much-longer-name.jpg");
    ASSERT_EQ(m->GetAttachedFile(1, path), 0);
    EXPECT_STREQ(path, "/data/Group/other.jpg");
    // Names equal but for case change nothing.
    m->RenameAttachedFile("/a/OTHER.jpg", "/b/other.JPG");
    ASSERT_EQ(m->GetAttachedFile(1, path), 0);
    EXPECT_STREQ(path, "/data/Group/other.jpg");
    MessageRelease(m);
}

TEST_F(MessageChain, SetFromOverviewTable)
{
    struct Row
    {
        const char* line;
        const char* subject;
        const char* from;
        const char* id;
        int bytes;
        int lines;
    };
    // The fields are split at tabs: number, subject, sender, date, id, references, bytes, lines.
    // Backslashes before quotes are removed. A missing count gives 0, but one that is negative or
    // above 2147483647 gives -1, so 2147483648 fails where 2147483647 passes. An empty or
    // unreadable date doesn't disturb the fields after it.
    const Row rows[] = {
        {"1\tHello (1/2)\t\\\"Joe\\\" <j@x>\tMon, 1 Jan 2024 10:00:00 GMT\t<m@x>\t<r@x>\t1234\t20", "Hello (1/2)",
         "\"Joe\" <j@x>", "<m@x>", 1234, 20},
        {"2\tS\tF\t\t<i@x>\t\t99999999999\t-5", "S", "F", "<i@x>", -1, -1},
        {"3\tonly subject", "only subject", "", "", 0, 0},
        {"4\tS\tF\tD\tI\tR\t2147483647\t2147483648", "S", "F", "I", 2147483647, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Message* m = MessageGet(1);
        m->SetFromOverview(row.line);
        EXPECT_STREQ(m->Subject(), row.subject);
        EXPECT_STREQ(m->From(), row.from);
        EXPECT_STREQ(m->MessageId(), row.id);
        EXPECT_EQ(m->GetBytes(), row.bytes);
        EXPECT_EQ(m->GetLines(), row.lines);
        MessageRelease(m);
    }
    Message* m = MessageGet(1);
    m->SetFromOverview("1\ts\tf\tMon, 1 Jan 2024 10:00:00 GMT\t<m@x>\t<r1@x> <r2@x>\t1\t1");
    // A lower bound is enough to show that the date was parsed and not left at zero.
    EXPECT_GT(m->GetDate(), 700000.0);
    EXPECT_STREQ(m->References(), "<r1@x> <r2@x>");
    MessageRelease(m);
}

TEST_F(MessageChain, AddXMailerShortLineWhileTheAddressIsEmpty)
{
    Message* m = MessageGet(1);
    m->AddXMailer();
    m->EndWrite();
    char line[200];
    ASSERT_GT(m->ReadLine(line, sizeof line), 0);
    EXPECT_EQ(std::strncmp(line, "X-Mailer: Vantle ", 17), 0);
    // The short form of the line has no bracketed part.
    EXPECT_EQ(std::string(line).find('('), std::string::npos);
    EXPECT_EQ(std::string(line).substr(std::strlen(line) - 2), "\r\n");
    MessageRelease(m);
}

// --- Against a real encoder ---

class MessageRealPosts : public MessageFixture
{
protected:
    void SetUp() override
    {
        MessageFixture::SetUp();
        // FAIL returns from SetUp, and googletest then skips the test body, so no test runs
        // without the tools.
        if (std::system("command -v uuenview >/dev/null 2>&1 && command -v uudeview >/dev/null 2>&1") != 0)
            FAIL() << "uuenview and uudeview (Debian uudeview) are needed";
        m_original.resize(300 * 1024);
        // A fixed start and unsigned arithmetic that wraps at 32 bits give the same bytes on each
        // run.
        uint32_t x = 12345;
        for (char& c : m_original) {
            x = x * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after short
            // periods.
            c = static_cast<char>(x >> 16);
        }
        WriteText(Path("in/data.bin"), m_original);
    }

    // The three part files uuenview writes with the given type switch.
    std::vector<std::string> Encode(const char* type, int lines)
    {
        const std::string folder = Path(std::string("enc") + type);
        std::filesystem::create_directories(folder);
        // Runs inside the input folder so that the encoder sees the bare name data.bin. That name
        // ends up in the encoded text, and Decode() looks for it.
        const std::string command = std::string("cd '") + Path("in") + "' && uuenview " + type + " -" +
                                    std::to_string(lines) + " -od '" + folder + "' data.bin >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::vector<std::string> parts;
        for (int i = 1; i <= 3; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/data.%03d", i);
            parts.push_back(ReadText(folder + name));
        }
        // A fourth file would mean that the three read above are not the whole data, and decoding
        // would fail for a less obvious reason.
        EXPECT_FALSE(std::filesystem::exists(folder + "/data.004")) << "more than three parts";
        return parts;
    }

    // Decodes text with uudeview; the bytes of the file it made.
    std::string Decode(const std::string& text, const char* tag)
    {
        // The tag keeps the files of the chain and append runs apart, so one can't pass on the
        // other's output.
        const std::string input = Path(std::string("joined-") + tag + ".txt");
        const std::string out = Path(std::string("out-") + tag);
        WriteText(input, text);
        std::filesystem::create_directories(out);
        const std::string command = "uudeview -i -o -q -p '" + out + "' '" + input + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // uudeview names its output after the name in the encoded text, so this also needs the
        // joined text to say data.bin.
        return ReadText(out + "/data.bin");
    }

    static int Count(const std::string& text, const std::string& word)
    {
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    }

    void CheckJoined(const std::string& joined, const char* tag, const char* beginWord)
    {
        EXPECT_EQ(Count(joined, "Subject: "), 1) << tag;
        // The first field of the text has no line feed before it, so it is counted separately: the
        // comparison adds 1 if the text starts with "From: ".
        EXPECT_EQ(Count(joined, "\nFrom: ") + (joined.rfind("From: ", 0) == 0), 1) << tag;
        // Null for yEnc, where each part keeps its own =ybegin line and a count of one would be
        // wrong.
        if (beginWord) {
            EXPECT_EQ(Count(joined, beginWord), 1) << tag;
        }
        // Compared as a bool, so a mismatch prints the short message and not two 300 KB strings.
        EXPECT_TRUE(Decode(joined, tag) == m_original) << tag << ": decoded bytes differ";
    }

    // Wraps each encoded part as an article. The "/3" is fixed, so it relies on Encode() returning
    // three parts.
    std::vector<std::string> Posts(const std::vector<std::string>& encoded)
    {
        std::vector<std::string> posts;
        for (size_t i = 0; i < encoded.size(); ++i)
            posts.push_back(Header("data.bin (" + std::to_string(i + 1) + "/3)") + Crlf(encoded[i]));
        return posts;
    }

    std::string m_original;
};

TEST_F(MessageRealPosts, UuAndYencPartsJoinAndDecode)
{
    const std::vector<std::string> subjects = {"data.bin (1/3)", "data.bin (2/3)", "data.bin (3/3)"};
    struct Kind
    {
        const char* type;
        // For UU, 307200 bytes at 45 a line make 6827 lines: more than 2 * 2300 = 4600, but within
        // 3 * 2300 = 6900. A change to the size of m_original needs new numbers here.
        int lines;
        const char* beginWord;
    };
    // Lines per part chosen so the 300 KB file makes exactly three parts.
    for (const Kind& kind : {Kind{"-u", 2300, "begin 644"}, Kind{"-y", 820, nullptr}}) {
        SCOPED_TRACE(kind.type);
        const std::vector<std::string> posts = Posts(Encode(kind.type, kind.lines));

        Message* head = MakeChain(posts, subjects);
        CheckJoined(ReadAllLines(head), (std::string("chain") + kind.type).c_str(), kind.beginWord);
        MessageRelease(head);

        // Joins the same posts by copying, so both ways have to give text that decodes to the
        // original bytes.
        const Merged merged = Merge(posts, subjects);
        CheckJoined(merged.text, (std::string("append") + kind.type).c_str(), kind.beginWord);
    }
}

TEST_F(MessageRealPosts, UuPostWithoutABeginLineGetsOneFromTheSubject)
{
    const std::vector<std::string> subjects = {"data.bin (1/3)", "data.bin (2/3)", "data.bin (3/3)"};
    std::vector<std::string> posts = Posts(Encode("-u", 2300));
    const size_t begin = posts[0].find("begin 644 data.bin\r\n");
    ASSERT_NE(begin, std::string::npos);
    // Now the file name is left in the Subject alone, and a decodable result needs the begin line
    // to be made from it.
    posts[0].erase(begin, std::strlen("begin 644 data.bin\r\n"));

    Message* head = MakeChain(posts, subjects);
    const std::string joined = ReadAllLines(head);
    MessageRelease(head);
    const size_t made = joined.find("begin 644 data.bin\r\n");
    ASSERT_NE(made, std::string::npos);
    EXPECT_TRUE(IsUuLine(joined.c_str() + made + std::strlen("begin 644 data.bin\r\n")))
        << "the first data line follows the made begin line";
    CheckJoined(joined, "nobegin-chain", "begin 644");
    CheckJoined(Merge(posts, subjects).text, "nobegin-append", "begin 644");
}

}  // namespace
