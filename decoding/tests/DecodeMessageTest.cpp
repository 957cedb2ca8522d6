/*
 * Feeds hand-built articles to the message decoder and checks both of its products: the text of
 * the resulting message and the files on disk. Most tests go through Decode, which releases the
 * source article and copies the result's text into a Decoded, whose destructor releases the
 * result. Tests that need the source message itself, to attach a file, set a sender or decode on a
 * thread, call DecodeMessage directly and do their own releases. Decodes within one test share a
 * files folder, so a name taken earlier changes the name a later file gets. The header word table
 * needs no folder and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/HeaderWords.h"
#include "core/TextConvert.h"
#include "decoding/Crc32.h"
#include "decoding/PartsDb.h"
#include "decoding/tests/DecodeTestSupport.h"

using namespace decodetest;

namespace {

using DecodeMessageTest = DecoderTest;

TEST_F(DecodeMessageTest, YencFileGetsMarkerAndExactBytes)
{
    const std::string bytes = "abc";
    Decoded d;
    Decode(YencArticle("abc.txt", bytes), &d);
    ASSERT_NE(nullptr, d.result);
    // The line break belongs to the expected text: the marker has to end its line.
    EXPECT_NE(std::string::npos, d.text.find(Marker("abc.txt", "3") + "\r\n")) << d.text;
    EXPECT_EQ(std::string::npos, d.text.find("Warning")) << d.text;
    EXPECT_EQ(bytes, ReadAll(FilePath("abc.txt")));
    EXPECT_EQ(1, d.result->CountAttachedFiles());
}

}  // namespace

namespace {

using DecodeFaultTest = DecoderTest;

TEST_F(DecodeFaultTest, SameNameInTwoMessagesKeepsTwoFilesAndOwnFileIsReplaced)
{
    Decoded a, b;
    Decode(YencArticle("01.jpg", "first"), &a);
    Decode(YencArticle("01.jpg", "second!"), &b);
    EXPECT_EQ("first", ReadAll(FilePath("01.jpg")));
    // A taken name gets its counter before the extension, and the marker shows the name really
    // used, here with the 7 bytes of "second!".
    EXPECT_EQ("second!", ReadAll(FilePath("01-1.jpg")));
    EXPECT_NE(std::string::npos, b.text.find(Marker("01-1.jpg", "7"))) << b.text;

    // The same message decoded again replaces its own file.
    Message* again = MakeArticle(YencArticle("01.jpg", "third"));
    // Attaching the path marks 01.jpg as this message's own file. Without it the decoder would see
    // a foreign file and pick a new name, as it did for b.
    again->AddAttachedFile(FilePath("01.jpg").c_str(), 5);
    Message* result = DecodeMessage(again, &group, 1, 0);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ("third", ReadAll(FilePath("01.jpg")));
    // 01-1.jpg is already taken by b, so 01-2.jpg is where a wrongly renamed third file would have
    // gone.
    EXPECT_FALSE(std::filesystem::exists(FilePath("01-2.jpg")));
    MessageRelease(result);
    MessageRelease(again);
}

// The files folder deleted while the program runs, the folder cache still
// vouching for it: the next decode makes it again and the file lands in it,
// not as text.
TEST_F(DecodeFaultTest, DeletedFilesFolderIsMadeAgainAtTheNextDecode)
{
    Decoded first;
    // This decode creates the folder and fills the folder cache, so the removal below leaves the
    // cache out of date.
    Decode(YencArticle("first.txt", "first"), &first);
    ASSERT_EQ("first", ReadAll(FilePath("first.txt")));
    std::filesystem::remove_all(FilesFolder());

    const std::string article =
        ReadAll(std::string(VANTLE_SOURCE_DIR) + "/fuzz/corpus/decode/folder-cache-outlives-folder.txt");
    // ReadAll gives an empty string for a file it cannot open, so a missing corpus file stops the
    // test here and not at a puzzling marker mismatch.
    ASSERT_FALSE(article.empty());
    Decoded second;
    Decode(article, &second);
    ASSERT_NE(nullptr, second.result);
    EXPECT_NE(std::string::npos, second.text.find(Marker("refolder.txt", "85"))) << second.text;
    EXPECT_EQ("The files folder was deleted while the program ran; this file must land in it again.\n",
              ReadAll(FilePath("refolder.txt")));
    EXPECT_EQ(1, second.result->CountAttachedFiles());
}

TEST_F(DecodeFaultTest, HostileNamesStayInsideTheFilesFolder)
{
    struct Case
    {
        const char* name;
        const char* expected;  // null: any safe name
    };
    // Two rows fix the exact outcome. In "a/b\c:d.jpg" the slash, backslash and colon all act as
    // separators, which leaves d.jpg; in "%41bc?.rar" the escape %41 becomes A and the question
    // mark is dropped.
    const Case cases[] = {{"../../x", nullptr}, {"a/b\\c:d.jpg", "d.jpg"}, {"..", nullptr},
                          {".hidden", nullptr}, {"%2e%2e%2fy", nullptr},   {"%41bc?.rar", "Abc.rar"}};
    // With its extension the name has 304 characters, more than the 255 bytes common file systems
    // allow, so it can only be stored after shortening.
    std::string longName(300, 'n');
    longName += ".jpg";
    for (const Case& c : cases) {
        Decoded d;
        Decode(YencArticle(c.name, "data"), &d);
        ASSERT_NE(nullptr, d.result) << c.name;
        if (c.expected) {
            EXPECT_TRUE(std::filesystem::exists(FilePath(c.expected))) << c.name << "\n" << d.text;
        }
        Decoded u;
        // The UU and MIME decodes have no checks of their own; the folder listing at the end
        // covers them. It starts at the temporary root, so "../../x", which would resolve from
        // data/Projects/7/Files to data/Projects/x, would show up there.
        Decode(UuArticle(c.name, "data"), &u);
        Decoded m;
        Decode(std::string("Subject: m\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"") +
                   c.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nZGF0YQ==\r\n",
               &m);
    }
    Decoded l;
    Decode(YencArticle(longName, "data"), &l);
    EXPECT_NE(std::string::npos, l.text.find("<< Attached file: ")) << l.text;
    // Only decoded files and the messages' own spill files exist.
    for (const std::string& f : ListFiles())
        EXPECT_TRUE(f.rfind("data/Projects/7/Files/", 0) == 0 || f.rfind("data/Temp/", 0) == 0) << f;
}

TEST_F(DecodeFaultTest, BodyWithoutEndShowsTextFromTheStartLine)
{
    // Three bodies that never finish: yEnc without =yend, UU without end, and yEnc cut off by the
    // closing boundary of its multipart.
    const std::string cases[] = {
        "Subject: s\r\n\r\nbefore\r\n=ybegin line=128 size=3 name=a.bin\r\nKLM\r\nafter\r\n",
        "Subject: s\r\n\r\nbefore\r\nbegin 644 b.bin\r\n#86)C\r\nafter\r\n",
        "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XyZ\r\n\r\n--XyZ\r\n"
        "Content-Type: text/plain\r\n\r\nbefore\r\n=ybegin line=128 size=3 name=c.bin\r\nKLM\r\n--XyZ--\r\n",
    };
    for (const std::string& article : cases) {
        Decoded d;
        Decode(article, &d);
        ASSERT_NE(nullptr, d.result);
        // The article is tested for "=ybegin" first, as that decides which start line the shown
        // text has to contain.
        const size_t start = d.text.find(article.find("=ybegin") != std::string::npos ? "=ybegin" : "begin 644");
        ASSERT_NE(std::string::npos, start) << d.text;
        EXPECT_EQ(std::string::npos, d.text.find("<< Attached file")) << d.text;
        // The first ten characters shown from the start line are looked up in the article, and
        // everything from there to its end must match. For the multipart case that includes the
        // closing boundary line.
        EXPECT_EQ(article.substr(article.find(d.text.substr(start, 10))), d.text.substr(start)) << d.text;
    }
    EXPECT_FALSE(std::filesystem::exists(FilePath("a.bin")));
    EXPECT_FALSE(std::filesystem::exists(FilePath("b.bin")));
    EXPECT_FALSE(std::filesystem::exists(FilePath("c.bin")));
}

TEST_F(DecodeFaultTest, DeepInlineHeadersDecodeToText)
{
    // 100,000 lines of alternating header and blank lines; the nesting bound
    // keeps the stack flat.
    std::string article = "Subject: deep\r\n\r\n";
    for (int i = 0; i < 50000; ++i)
        article += "Content-Type: text/plain\r\n\r\n";
    article += "last line\r\n";
    Decoded d;
    Decode(article, &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_NE(std::string::npos, d.text.find("last line"));
}

TEST_F(DecodeFaultTest, ShortLinesGiveEmptyValues)
{
    Decoded d;
    Decode("Subject: s\r\nContent-Disposition:\r\n\r\ntext\r\n", &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_NE(std::string::npos, d.text.find("text"));
    // Indented UU with a one-character data line reads nothing from the
    // previous line's leftovers.
    Decoded u;
    Decode("Subject: s\r\n\r\n  begin 644 i.bin\r\n  #86)C\r\n`\r\n  end\r\n", &u);
    // The data line traced: # is 35 - 32 = 3 bytes, and 8 6 ) C give the six-bit values 24, 22, 9
    // and 35, which join to the bytes of "abc". The lone ` is shorter than the two-blank indent,
    // so stripping the indent must not run past its end.
    EXPECT_EQ("abc", ReadAll(FilePath("i.bin")));
}

TEST_F(DecodeFaultTest, LongYencHeaderIsCut)
{
    std::string header = "=ybegin ";
    for (int i = 0; i < 2000; ++i)
        header += "1a";
    header += " name=x";
    Decoded d;
    Decode("Subject: s\r\n\r\n" + header + "\r\nKLM\r\n=yend size=3\r\n", &d);
    ASSERT_NE(nullptr, d.result);
    // The cut line lost its name: no file can be made, and the article is
    // shown from its start line on, cut to 4,095 characters itself.
    EXPECT_EQ("Subject: s\r\n\r\n" + header.substr(0, 4095) + "\r\nKLM\r\n=yend size=3\r\n", d.text);
    for (const std::string& f : ListFiles())
        EXPECT_EQ(std::string::npos, f.find("/Files/")) << f;
}

TEST_F(DecodeFaultTest, OnlyTheDamagedFirstOfTwoYencFilesIsWarned)
{
    // The override replaces the true checksum in =yend, so the data is intact but fails its check.
    std::string first = YencArticle("one.bin", "first", "00000000");
    std::string second = YencArticle("two.bin", "second");
    Decoded d;
    // Dropping the second article's header lines puts both yEnc blocks into one body.
    Decode(first + second.substr(second.find("=ybegin")), &d);
    const size_t one = d.text.find(Marker("one.bin", "5"));
    const size_t two = d.text.find(Marker("two.bin", "6"));
    ASSERT_NE(std::string::npos, one) << d.text;
    ASSERT_NE(std::string::npos, two) << d.text;
    const size_t warning = d.text.find("Warning: The computed checksum");
    // The warning must stand between the two markers, which ties it to one.bin. If it is missing,
    // find gives npos, which is not below two, and the check fails too.
    EXPECT_TRUE(warning > one && warning < two) << d.text;
    EXPECT_EQ(std::string::npos, d.text.find("Warning", two));
}

TEST_F(DecodeFaultTest, Base64WithLinesOfSeventyFiveCharacters)
{
    const std::string bytes = RandomBytes(1000, 9);
    // 1000 bytes make 334 groups of four, 1336 characters, so 1400 leaves room for the terminator
    // that strlen relies on.
    char encoded[1400];
    Base64Encode(bytes.data(), bytes.size(), encoded, sizeof encoded);
    std::string body;
    // 75 is no multiple of 4: a full line holds 18 groups and 3 characters of the next, so the
    // decoder has to carry a partial group across line ends.
    for (size_t at = 0; at < std::strlen(encoded); at += 75)
        body += std::string(encoded + at, std::min<size_t>(75, std::strlen(encoded) - at)) + "\r\n";
    Decoded d;
    // The garbage line contains letters that are valid base64 digits. Skipping only its foreign
    // characters would shift all that follows, so the line has to be ignored as a whole.
    Decode("Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=f75.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n@@@@ garbage !!\r\n" +
               body,
           &d);
    EXPECT_EQ(Sha1Hex(bytes), Sha1Hex(ReadAll(FilePath("f75.bin")))) << d.text;
}

// One call of the sink, with its strings copied so that they can be compared after DecodeMessage
// has returned.
struct SinkCall
{
    std::string name;
    // For a subject with (3/12), count is 12 and n is 3.
    int count = 0;
    int n = 0;
    std::string from;
    std::string subject;
};
// The sink is a plain function without a state argument, so it records into a global, which the
// test clears before each case.
std::vector<SinkCall> g_sinkCalls;
// The sink takes ownership of the part and must release it; the test's check of the message pool
// depends on that.
int RecordingSink(Message* part, const char* name, int count, int n, const char* from, const char* subject)
{
    g_sinkCalls.push_back({name, count, n, from, subject});
    MessageRelease(part);
    return 1;
}
// The replaced group walk offers this one group and then ends, as WalkNext gives null. It points
// to a local of the test below, so unlocking has nothing to do.
IgBase* g_walkGroup = nullptr;
IgBase* WalkFirst(bool) { return g_walkGroup; }
IgBase* WalkNext(IgBase*) { return nullptr; }
void WalkUnlock(IgBase*) {}

// A part n of m of a valid set (2 <= m <= 9000, n <= m) in an interest group that
// keeps files is not decoded: it goes to the pending-parts database when an
// interest group holding its newsgroup wants the file, else it is released.
// Everything else is decoded, where a single part's yEnc stays text.
TEST_F(DecodeFaultTest, PartsOfASetGoToThePartsDatabase)
{
    // kHanded means the sink got the part, kReleased that it was dropped without a sink call,
    // kDecoded that a file was written, and kText that the yEnc source stayed in the text.
    enum Outcome
    {
        kHanded,
        kReleased,
        kDecoded,
        kText
    };
    struct Case
    {
        const char* subject;
        int kind;
        int headersOnly;
        bool wanted;  // the walked interest group holds the newsgroup
        int wholeFile;
        Outcome outcome;
    };
    // The first row is the base case and the others change one thing in it: wanted, wholeFile,
    // headersOnly, the group's kind, a total above 9000, or a part number above the total.
    const Case cases[] = {
        {"files \"set.rar\" (3/12)", kIgInterest, 0, true, 0, kHanded},
        {"files \"set.rar\" (3/12)", kIgInterest, 0, false, 0, kReleased},
        {"files \"set.rar\" (3/12)", kIgInterest, 0, true, 1, kDecoded},
        {"files \"set.rar\" (3/12)", kIgInterest, 1, true, 0, kText},
        {"files \"set.rar\" (3/12)", kIgSubscribed, 0, true, 0, kText},
        {"files \"set.rar\" (3/9001)", kIgInterest, 0, true, 0, kDecoded},
        {"files \"set.rar\" (13/12)", kIgInterest, 0, true, 0, kDecoded},
    };
    IgBase walked;
    walked.kind = kIgInterest;
    walked.newsgroupSet.Resize(10);
    g_walkGroup = &walked;
    DecoderHooks hooks = DefaultDecoderHooks();
    hooks.groupFirst = WalkFirst;
    hooks.groupNext = WalkNext;
    hooks.groupUnlock = WalkUnlock;
    InstallDecoderHooks(&hooks);
    SetPartsSink(RecordingSink);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " kind " + std::to_string(c.kind) + " outcome " +
                     std::to_string(c.outcome));
        // A file left by an earlier case would push the next one to another name and spoil the
        // check that a text case writes none.
        std::filesystem::remove(FilePath("set.rar"));
        group.kind = c.kind;
        group.headersOnly = c.headersOnly;
        // Newsgroup 1 is the number MakeArticle passes to MessageGet.
        if (c.wanted)
            walked.newsgroupSet.Set(1);
        else
            walked.newsgroupSet.Clear(1);
        g_sinkCalls.clear();
        const int32_t typeExclusions = TypeExclusionCount.load();
        // Read before the article is made, so an equal count afterwards shows that the part itself
        // went back to the pool.
        const int inUse = GetMessagePoolStatistics().inUse;
        Message* part = MakeArticle(YencArticle("set.rar", "abc", nullptr, c.subject));
        part->SetFrom("Ann <ann@example.com>");
        Message* result = DecodeMessage(part, &group, 1, c.wholeFile);
        // With a null result the part is no longer the test's, so this branch must not release it.
        // In the other outcomes the test still holds both result and part and releases both.
        if (c.outcome == kHanded || c.outcome == kReleased) {
            EXPECT_EQ(nullptr, result);
            // The part was handed on or released: nothing is left in use.
            EXPECT_EQ(inUse, GetMessagePoolStatistics().inUse);
            // Only a part that nobody wanted raises the exclusion count, by one.
            EXPECT_EQ(c.outcome == kReleased ? 1 : 0, TypeExclusionCount.load() - typeExclusions);
            ASSERT_EQ(c.outcome == kHanded ? 1u : 0u, g_sinkCalls.size());
            if (c.outcome == kHanded) {
                EXPECT_EQ("set.rar", g_sinkCalls[0].name);
                EXPECT_EQ(12, g_sinkCalls[0].count);
                EXPECT_EQ(3, g_sinkCalls[0].n);
                EXPECT_EQ("Ann <ann@example.com>", g_sinkCalls[0].from);
                EXPECT_EQ(c.subject, g_sinkCalls[0].subject);
            }
            continue;
        }
        ASSERT_NE(nullptr, result);
        EXPECT_TRUE(g_sinkCalls.empty());
        char* body = result->GetText(0);
        const std::string text = body ? body : "";
        memfree(body);
        MessageRelease(result);
        MessageRelease(part);
        if (c.outcome == kDecoded) {
            EXPECT_NE(std::string::npos, text.find(Marker("set.rar", "3"))) << text;
            EXPECT_EQ("abc", ReadAll(FilePath("set.rar")));
        } else {
            EXPECT_NE(std::string::npos, text.find("=ybegin line=128 size=3 name=set.rar\r\n")) << text;
            EXPECT_FALSE(std::filesystem::exists(FilePath("set.rar")));
        }
    }
    // The fixture's TearDown resets the hooks but makes no call for the sink, so it is taken out
    // here.
    SetPartsSink(nullptr);
}

TEST(DecodeHeaderWordsTable, EncodedWords)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // Encoded bytes keep their charset: E9 stays one byte and C3 A9 stay two. An encoded NUL,
    // which would end the C string, becomes a blank. The malformed "=?x?=" counts as plain text,
    // so the blanks on both sides of it stay.
    const Case cases[] = {{"=?UTF-8?Q?a=00b?=", "a b"},
                          {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xE9"},
                          {"=?windows-1252?q?A=41?=", "AA"},
                          // Blanks and folding between two encoded words are dropped; beside plain text they stay.
                          {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=", "HelloWorld"},
                          {"=?UTF-8?B?SGVsbG8g?=\r\n =?UTF-8?B?V29ybGQ=?=", "Hello World"},
                          {"=?UTF-8?Q?a?= \t =?windows-1252?q?b?=\t=?x-any?B?Yw==?=", "abc"},
                          {"Re: =?UTF-8?Q?Caf=C3=A9?= ok", "Re: Caf\xC3\xA9 ok"},
                          {"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", "a x b"},
                          {"=?x-any?Q?a?= =?x?= =?x-any?Q?b?=", "a =?x?= b"},
                          {"plain =? text", "plain =? text"}};
    for (const Case& c : cases) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        // Decoding happens in place, which is why the input is first copied into a writable
        // buffer.
        DecodeHeaderWords(buffer, sizeof buffer);
        EXPECT_STREQ(c.out, buffer) << c.in;
    }
}

TEST_F(DecodeFaultTest, EightArticlesOnEightThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so they write to separate elements of a vector that never
    // moves, and no lock is needed.
    std::vector<std::string> texts(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t, &texts] {
            // yEnc and UU by turns, so both file decoders run side by side.
            const std::string name = "t" + std::to_string(t) + ".bin";
            // The thread number is the seed, so the checks after the join can rebuild the same
            // bytes without sharing them.
            const std::string bytes = RandomBytes(50000, static_cast<uint32_t>(t));
            Message* source = MakeArticle(t % 2 ? UuArticle(name, bytes) : YencArticle(name, bytes));
            Message* result = DecodeMessage(source, &group, 1, 0);
            char* body = result ? result->GetText(0) : nullptr;
            texts[static_cast<size_t>(t)] = body ? body : "";
            memfree(body);
            MessageRelease(result);
            MessageRelease(source);
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t) {
        const std::string name = "t" + std::to_string(t) + ".bin";
        EXPECT_EQ(Sha1Hex(RandomBytes(50000, static_cast<uint32_t>(t))), Sha1Hex(ReadAll(FilePath(name))));
        const std::string& text = texts[static_cast<size_t>(t)];
        EXPECT_NE(std::string::npos, text.find(Marker(name, "50,000") + "\r\n")) << text;
        EXPECT_EQ(std::string::npos, text.find("Warning")) << text;
    }
}

TEST_F(DecodeFaultTest, DamagedBinHexAndBpst)
{
    Decoded d;
    Decode("Subject: s\r\n\r\n(This file must be converted with BinHex 4.0)\r\n:!!!!!!!!!!!!!!!!!!!!:\r\n", &d);
    // Banner and data line must still follow each other directly: BinHex that cannot be decoded is
    // shown as it came.
    EXPECT_NE(std::string::npos, d.text.find("(This file must be converted with BinHex 4.0)\r\n:!!!")) << d.text;
    Decoded b;
    // The header promises 80 bytes, but the only data line has 41 characters, too few to supply
    // them.
    Decode("Subject: s\r\n\r\n<<BPST File = [s.zip] Size = 80 !BPST>>\r\n" + std::string(41, ' ') + "\r\n", &b);
    EXPECT_NE(std::string::npos, b.text.find("<<BPST File")) << b.text;
    EXPECT_FALSE(std::filesystem::exists(FilePath("s.zip")));
}

}  // namespace
