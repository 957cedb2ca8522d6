// News posting against the real news server: the article's header lines in
// their order, a record's newsgroups grouped into posts by the cross-post
// limit, a refused post leaving exactly its groups to post again, and a
// split yEnc attachment that reads back whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VantleVersion.h"
#include "compose/EncodeMessageBody.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/tests/OutsideTools.h"

using namespace newspost;

namespace {

class NewsPostInn : public PostingTest
{};

// The names of the header lines of an article, in order.
std::vector<std::string> HeaderNames(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (line.empty())
            break;
        if (line[0] != ' ' && line[0] != '\t')
            names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// The names of want in the order they appear in names; names not in want are left out.
std::vector<std::string> InOrder(const std::vector<std::string>& names, const std::vector<std::string>& want)
{
    std::vector<std::string> found;
    for (const std::string& name : names)
        for (const std::string& w : want)
            if (strcasecmp(name.c_str(), w.c_str()) == 0)
                found.push_back(w);
    return found;
}

// The posted article's lines as written, in order, with the values that come
// from a stored record and the user's settings made safe.
TEST_F(NewsPostInn, HeaderLinesInTheirOrder)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    sib* server = Inn();
    struct Case
    {
        const char* name;
        int encoding;
        bool mime;
    };
    const Case cases[] = {{"yenc", kEncodeYenc, false}, {"mime", kEncodeMime, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.newsAttachmentEncoding = c.encoding;
        cfg.identityField96.Set("replies@vantle.test");
        cfg.identityField49.Set("Vantle Test Bench");
        FreeIdentities();
        const std::string group = Name(std::string("order.") + c.name);
        ASSERT_TRUE(TestPeers::NewGroup(group));
        Bitvec remaining(1);
        remaining.SetGrow(Newsgroup(group), 100);

        auto record = NewsRecord(std::string("order ") + c.name + "\r\nControl: cancel <x@y>", WriteBody("a body\r\n"));
        record->references = "<one@vantle.test> junk\r\nX-Injected: yes <two@vantle.test> <bad id@x>";
        record->customHeaders = "X-Custom: kept\r\nnot a header line\r\nX-Also: kept too\r\n";
        SendLog log;
        ASSERT_EQ(PostNewsMessage(*record, &remaining, &log), 1) << GetSendStatus().Snapshot().status;
        EXPECT_EQ(remaining.NextSet(-1), -1);

        Reader reader(server);
        ASSERT_EQ(reader.Count(group), 1);
        std::vector<std::string> lines;
        ASSERT_TRUE(reader.Article("1", &lines));
        std::vector<std::string> want = {"Newsgroups",   "Subject", "From",         "Reply-to", "References",
                                         "Organization", "Date",    "X-Newsreader", "X-Custom", "X-Also"};
        if (c.mime)
            want.insert(want.begin() + 7, {"Mime-Version", "Content-type"});
        // The server files its own header lines in an order of its own; the
        // others keep the order they were written in.
        const std::vector<std::string> own = {"X-Newsreader", "X-Custom", "X-Also"};
        EXPECT_EQ(InOrder(HeaderNames(lines), own), own);
        for (const std::string& name : want)
            EXPECT_NE(Reader::Header(lines, name), "") << name;
        EXPECT_EQ(Reader::Header(lines, "Subject"), std::string("order ") + c.name + "  Control: cancel <x@y>");
        EXPECT_EQ(Reader::Header(lines, "From"), "\"Vantle Tester\" <tester@vantle.test>");
        EXPECT_EQ(Reader::Header(lines, "References"), "<one@vantle.test> <two@vantle.test>");
        EXPECT_EQ(Reader::Header(lines, "Control"), "");
        EXPECT_EQ(Reader::Header(lines, "X-Injected"), "");
        // The product's web address is empty: nothing follows the version.
        char newsreader[64];
        std::snprintf(newsreader, sizeof newsreader, "Vantle %d.%d.%d", VANTLE_VERSION_MAJOR, VANTLE_VERSION_MINOR,
                      VANTLE_VERSION_REVISION);
        EXPECT_EQ(Reader::Header(lines, "X-Newsreader"), newsreader);
        EXPECT_EQ(lines.back(), "a body");
        EXPECT_NE(log.Text().find("Posting to " + group), std::string::npos);
        EXPECT_NE(log.Text().find("Posted successfully"), std::string::npos);
    }
    cfg.identityField96.Set("");
    cfg.identityField49.Set("");
    FreeIdentities();
}

// 25 newsgroups with a cross-post limit of 10 go out as posts of 10, 10 and
// 5; when the groups of the second post are unknown to the server, that post
// is refused and exactly its groups remain, the third post's too leaving the
// set though an earlier post failed.
TEST_F(NewsPostInn, CrossPostLimitAndARefusedPost)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    sib* server = Inn();
    cfg.maxCrossPostGroups = 10;
    struct Case
    {
        const char* name;
        bool secondUnknown;  // groups 11 to 20 exist only here, not on the server
    };
    const Case cases[] = {{"all", false}, {"refused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        std::vector<int> indices;
        Bitvec remaining(1);
        for (int i = 1; i <= 25; ++i) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "%s.g%02d", c.name, i);
            names.push_back(Name(stem));
            if (!(c.secondUnknown && i >= 11 && i <= 20)) {
                ASSERT_TRUE(TestPeers::NewGroup(names.back()));
            }
            indices.push_back(Newsgroup(names.back()));
            remaining.SetGrow(indices.back(), 100);
        }
        auto record = NewsRecord(std::string("cross ") + c.name, WriteBody("cross-posted\r\n"));
        SendLog log;
        const int result = PostNewsMessage(*record, &remaining, &log);

        Bitvec expected(remaining.GetSize());
        if (c.secondUnknown) {
            for (int i = 10; i < 20; ++i)
                expected.Set(indices[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(result, c.secondUnknown ? 0 : 1);
        EXPECT_TRUE(remaining.Equals(expected)) << remaining.CountSet(0, -1) << " groups remain";

        Reader reader(server);
        const size_t sizes[] = {10, 10, 5};
        for (int post = 0; post < 3; ++post) {
            if (c.secondUnknown && post == 1)
                continue;
            const std::string& first = names[static_cast<size_t>(post * 10)];
            ASSERT_EQ(reader.Count(first), 1) << first;
            std::vector<std::string> lines;
            ASSERT_TRUE(reader.Article("1", &lines, "HEAD"));
            std::string want;
            for (size_t i = 0; i < sizes[post]; ++i)
                want += (i ? "," : "") + names[static_cast<size_t>(post * 10) + i];
            EXPECT_EQ(Reader::Header(lines, "Newsgroups"), want);
        }
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.secondUnknown ? ":Post failed\r\n" : ":Posted\r\n"), std::string::npos);
        EXPECT_NE(text.find(":Posted successfully\r\n"), std::string::npos);
    }
}

// An attachment split into three yEnc posts, bodies written by the body
// writer, posted and read back: the parts decode to the file.
TEST_F(NewsPostInn, SplitYencPostReadsBackWhole)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uudeview");
    sib* server = Inn();
    const std::string group = Name("yenc");
    ASSERT_TRUE(TestPeers::NewGroup(group));
    const int index = Newsgroup(group);

    const std::string work = Environment::Get().Path("yenc");
    std::filesystem::create_directories(work + "/out");
    std::string data(1500000, '\0');
    std::mt19937 rng(20);
    for (char& b : data)
        b = static_cast<char>(rng());
    const std::string file = work + "/picture.bin";
    std::ofstream(file, std::ios::binary) << data;

    std::vector<OutgoingAttachment> attachments = {{file, false}};
    EncodeState state;
    std::vector<int32_t> bodies;
    std::vector<std::string> subjects;
    for (;;) {
        static int32_t accession = 7000;
        BodyOutput out;
        const BodyResult result = EncodeMessageBody(false, OutboxBodyPath(++accession).c_str(), false, "text\r\n",
                                                    kEncodeYenc, 600000, attachments, &state, &out);
        ASSERT_NE(result, BodyResult::Failed) << out.error;
        if (result == BodyResult::NothingLeft)
            break;
        bodies.push_back(accession);
        subjects.push_back(std::string("split") + out.subjectSuffix);
    }
    ASSERT_EQ(bodies.size(), 3u);
    for (size_t i = 0; i < bodies.size(); ++i) {
        Bitvec remaining(1);
        remaining.SetGrow(index, 100);
        auto record = NewsRecord(subjects[i], bodies[i]);
        record->attachments = 1;
        SendLog log;
        ASSERT_EQ(PostNewsMessage(*record, &remaining, &log), 1) << GetSendStatus().Snapshot().status;
    }

    Reader reader(server);
    ASSERT_EQ(reader.Count(group), 3);
    ASSERT_TRUE(DecodeArticles(reader, 3, work));
    std::ifstream decoded(work + "/out/picture.bin", std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

}  // namespace
