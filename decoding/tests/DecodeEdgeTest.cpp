// The decoder's smaller rules through DecodeMessage: the size limits of an
// interest group and the files they spare, the texts after the body (the .nzb
// summary, the MP3 tags through a fake tag reader), the SHA-1 list, the cut
// of over-long lines, UU lines that are not data, and the log line of a files
// folder that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/TextConvert.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "core/tests/OutsideTools.h"
#include "decoding/tests/DecodeTestSupport.h"

using namespace decodetest;

namespace {

using DecodeEdgeTest = DecoderTest;

// An interest group keeping files of 100 to 1,000 bytes: smaller set members
// (RAR volumes, PAR files, split sections, TS files) are spared the minimum,
// nothing is spared the maximum, and BinHex forks are spared nothing.
TEST_F(DecodeEdgeTest, SizeLimitsAndTheFilesTheySpare)
{
    ASSERT_TRUE(HasTool("/usr/bin/binhex")) << "the test command installs it";
    group.kind = kIgInterest;
    group.minimumSize = 100;
    group.maximumSize = 1000;
    const char* const kSmall = "<< Discarded file because it is too small: ";
    const char* const kLarge = "<< Discarded file because it is too large: ";
    const char* const kKept = "<< Attached file: ";
    struct Case
    {
        const char* name;
        size_t size;
        const char* prefix;
        bool binhex = false;
    };
    const Case cases[] = {
        {"small.jpg", 50, kSmall},     {"ok.jpg", 500, kKept},           {"edge.jpg", 100, kKept},
        {"edge2.jpg", 1000, kKept},    {"big.jpg", 1001, kLarge},        {"set.part01.rar", 50, kKept},
        {"set.r07", 50, kKept},        {"set.vol01+02.par2", 50, kKept}, {"set.par2", 50, kKept},
        {"movie.avi.001", 50, kKept},  {"clip.ts", 50, kKept},           {"big.part02.rar", 2000, kLarge},
        {"mac.rar", 50, kSmall, true}, {"mac2.rar", 5000, kLarge, true},
    };
    const std::string in = Path("in");
    std::filesystem::create_directories(in);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = RandomBytes(c.size, static_cast<uint32_t>(c.size));
        std::string article;
        if (c.binhex) {
            WriteAll(in + "/" + c.name, bytes);
            article = BinHexArticle("Subject: mac\r\n\r\n",
                                    Capture("cd '" + in + "' && binhex -d '" + std::string(c.name) + "'"));
        } else {
            article = YencArticle(c.name, bytes);
        }
        const int32_t sizeExclusions = SizeExclusionCount.load();
        Decoded d;
        Decode(article, &d, 0);
        ASSERT_NE(nullptr, d.result);
        const std::string marker =
            c.prefix + std::string(c.name) + " (" + WithCommas(static_cast<int64_t>(c.size)) + " bytes) >>\r\n";
        EXPECT_NE(std::string::npos, d.text.find(marker)) << d.text;
        const bool kept = c.prefix == kKept;
        EXPECT_EQ(kept, std::filesystem::exists(FilePath(c.name)));
        EXPECT_EQ(kept ? 1 : 0, d.result->CountAttachedFiles());
        EXPECT_EQ(kept ? 0 : 1, SizeExclusionCount.load() - sizeExclusions);
    }
}

// --- The texts after the body ---

std::map<std::string, std::string> g_tags;
std::string g_tagPath;
bool FakeTags(Mp3TagInfo* info, const char* path, bool encrypted)
{
    g_tagPath = path;
    if (g_tags.empty() || encrypted)
        return false;
    for (int i = 0; i < Mp3TagInfo::kFieldCount; ++i) {
        auto it = g_tags.find(Mp3TagInfo::kLabels[i]);
        if (it != g_tags.end())
            info->fields[i] = it->second;
    }
    info->fileSize = 1234567;
    return true;
}

TEST_F(DecodeEdgeTest, Mp3TagLinesFollowTheBody)
{
    DecoderHooks hooks = DefaultDecoderHooks();
    hooks.readMp3Tags = FakeTags;
    InstallDecoderHooks(&hooks);
    // The first, last and a quoted label, and a tempo of 0, which is not shown.
    g_tags = {{"Title", "Song"},
              {"Publisher's webpage", "http://p.example"},
              {"Beats per minute", "0"},
              {"Genre", "Folk"},
              {"Comment", "last"}};
    Decoded d;
    Decode(YencArticle("song.mp3", "ID3 data"), &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_EQ(FilePath("song.mp3"), g_tagPath);
    const std::string tail = Marker("song.mp3", "8") +
                             "\r\n\r\n\r\n------------  MP3 Tag Information  ------------\r\n\r\n"
                             " Title: Song\r\n Genre: Folk\r\n Publisher's webpage: http://p.example\r\n"
                             " Comment: last\r\n MP3 size: 1,234,567\r\n";
    ASSERT_GE(d.text.size(), tail.size());
    EXPECT_EQ(tail, d.text.substr(d.text.size() - tail.size()));

    // A beat count that is not 0 is shown; unreadable tags add nothing.
    g_tags = {{"Beats per minute", "120"}};
    Decoded b;
    Decode(YencArticle("b.mp3", "x"), &b);
    EXPECT_NE(std::string::npos, b.text.find("\r\n Beats per minute: 120\r\n MP3 size: 1,234,567\r\n")) << b.text;
    g_tags.clear();
    Decoded none;
    Decode(YencArticle("none.mp3", "x"), &none);
    EXPECT_EQ(std::string::npos, none.text.find("MP3 Tag")) << none.text;
}

std::string NzbFixture()
{
    return ReadAll(std::string(VANTLE_SOURCE_DIR) + "/decoding/tests/fixtures/nzb/real-world.nzb");
}

TEST_F(DecodeEdgeTest, NzbAttachmentEndsWithItsSummary)
{
    const std::string nzb = NzbFixture();
    ASSERT_FALSE(nzb.empty());
    Decoded d;
    Decode(YencArticle("holiday.nzb", nzb), &d);
    ASSERT_NE(nullptr, d.result);
    char size[64];
    FormatSize(739811 + 768000 + 768000 + 1200 + 50000, size, false);
    const std::string summary =
        Marker("holiday.nzb", WithCommas(static_cast<int64_t>(nzb.size())).c_str()) +
        "\r\n\r\n\r\n  ----------  Summary Of Information In The NZB File  ----------\r\n\r\n"
        " Number of files: 2\r\n Total number of message parts: 5\r\n Total size of files: " +
        size +
        "\r\n\r\n Click the name of the nzb file show above to begin downloading this set of files.\r\n"
        "\r\n  ---  Files That This NZB File Will Download  ---\r\n\r\n"
        "  1:  Holiday '23 - \"photos.part1.rar\" yEnc\r\n"
        "  2:  Caf\xC3\xA9 \xE2\x80\x9Cnotes.txt\xE2\x80\x9D\r\n"
        "\r\n  ---  Newsgroups Where These Files Are Located  ---\r\n\r\n"
        "  alt.binaries.pictures\r\n  alt.binaries.misc\r\n  alt.binaries.test\r\n";
    ASSERT_GE(d.text.size(), summary.size()) << d.text;
    EXPECT_EQ(summary, d.text.substr(d.text.size() - summary.size()));

    // A hostile or damaged .nzb is stored like any file and gives no summary;
    // the same file with a sound name does.
    std::string deep = "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 10000; ++i)
        deep += "<nzb>";
    const std::string named = "<?xml version=\"1.0\"?><nzb %s=\"x\"><file subject=\"s\"><groups><group>g</group>"
                              "</groups><segments><segment bytes=\"1\">a@b</segment></segments></file></nzb>";
    auto withName = [&named](const std::string& name) {
        std::string text = named;
        return text.replace(text.find("%s"), 2, name);
    };
    struct Case
    {
        const char* file;
        std::string text;
        bool summary;
    };
    const Case cases[] = {
        {"deep.nzb", deep, false},
        {"empty-name.nzb", withName("&zz;"), false},
        {"slash-name.nzb", withName("&#47;"), false},
        {"sound-name.nzb", withName("zz"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Decoded h;
        Decode(YencArticle(c.file, c.text), &h);
        ASSERT_NE(nullptr, h.result);
        EXPECT_NE(std::string::npos,
                  h.text.find(Marker(c.file, WithCommas(static_cast<int64_t>(c.text.size())).c_str())));
        EXPECT_EQ(c.summary, h.text.find("Summary Of Information") != std::string::npos) << h.text;
    }
}

// --- The SHA-1 list ---

std::set<std::string> g_digests;
bool KnownDigest(const unsigned char* digest, int) { return g_digests.count(std::string(digest, digest + 20)) > 0; }
bool AddDigest(const unsigned char* digest, const char*, int64_t, int)
{
    g_digests.insert(std::string(digest, digest + 20));
    return true;
}
bool NoName(const char*, int64_t, int) { return false; }

class Sha1ListTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        DecoderHooks hooks = DefaultDecoderHooks();
        hooks.undupCheck = NoName;
        hooks.undupAdd = NoName;
        hooks.undupcrcCheck = KnownDigest;
        hooks.undupcrcAdd = AddDigest;
        InstallDecoderHooks(&hooks);
        g_digests.clear();
        cfg.gleanorDuplicateChecks = 2;     // file signatures
        cfg.subscribedDownloadEntries = 4;  // recorded in every group
        cfg.writeSha1Codes = 1;
    }
    void TearDown() override
    {
        cfg.gleanorDuplicateChecks = 0;
        cfg.subscribedDownloadEntries = 0;
        cfg.writeSha1Codes = 0;
        cfg.sha1File.Set("");
        DecoderTest::TearDown();
    }

    // Decodes an article from a source carrying its Message-ID and From.
    std::string DecodeWithId(const std::string& article, const char* id)
    {
        Message* source = MakeArticle(article);
        source->SetMessageId(id);
        source->SetFrom("Ann <ann@example.com>");
        Message* result = DecodeMessage(source, &group, 1, 0);
        std::string text;
        if (result != nullptr) {
            char* body = result->GetText(0);
            text = body ? body : "";
            memfree(body);
            MessageRelease(result);
        }
        MessageRelease(source);
        return text;
    }
};

TEST_F(Sha1ListTest, EachNewSignatureAddsOneLine)
{
    const std::string list = Path("sha1.txt");
    cfg.sha1File.Set(list.c_str());
    const std::string one = RandomBytes(3000, 1);
    const std::string two = RandomBytes(2000, 2);
    DecodeWithId(YencArticle("one.bin", one, nullptr, "first one.bin"), "<1@x>");
    DecodeWithId(YencArticle("again.bin", one, nullptr, "same bytes"), "<2@x>");
    const std::string text = DecodeWithId(YencArticle("two.bin", two, nullptr, "second"), "<3@x>");
    EXPECT_NE(std::string::npos, text.find(Marker("two.bin", "2,000")));
    auto upper = [](std::string hex) {
        for (char& c : hex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    EXPECT_EQ(upper(Sha1Hex(one)) + "\t<1@x>\tAnn <ann@example.com>\tfirst one.bin\n" + upper(Sha1Hex(two)) +
                  "\t<3@x>\tAnn <ann@example.com>\tsecond\n",
              ReadAll(list));

    // A list that cannot be opened leaves the decode going.
    cfg.sha1File.Set(Path("no-such-folder/sha1.txt").c_str());
    const std::string three = DecodeWithId(YencArticle("three.bin", "333"), "<4@x>");
    EXPECT_NE(std::string::npos, three.find(Marker("three.bin", "3"))) << three;
    EXPECT_EQ("333", ReadAll(FilePath("three.bin")));
}

// --- Over-long lines ---

TEST_F(DecodeEdgeTest, TextLinesStayWholeEncodedLinesAreCutAt4095Characters)
{
    // Text keeps a line longer than the line buffer whole.
    const std::string line = std::string(4095, 'a') + std::string(905, 'b');
    Decoded text;
    Decode("Subject: s\r\n\r\n" + line + "\r\nnext\r\n", &text);
    ASSERT_NE(nullptr, text.result);
    EXPECT_NE(std::string::npos, text.text.find("\r\n\r\n" + line + "\r\nnext\r\n"));

    // A yEnc data line of 4,100 characters keeps its first 4,095 bytes; the
    // file is kept with the size warning.
    const std::string data(4100, 'x' - 42);
    Decoded y;
    Decode("Subject: s\r\n\r\n=ybegin line=128 size=4100 name=long.bin\r\n" + std::string(4100, 'x') +
               "\r\n=yend size=4100\r\n",
           &y);
    EXPECT_EQ(data.substr(0, 4095), ReadAll(FilePath("long.bin")));
    EXPECT_NE(std::string::npos,
              y.text.find(Marker("long.bin", "4,095") +
                          "\r\nWarning: Actual file size (4095) does not match declared file size (4100).  The file "
                          "may be corrupt.\r\n"))
        << y.text;
}

}  // namespace

namespace {

// The group's type selection: a refused file is decoded and counted but not
// written, and its marker names the reason with the decoded size, in every
// encoding.
TEST_F(DecodeEdgeTest, TypeSelectionShowsTheDiscardMarker)
{
    ASSERT_TRUE(HasTool("/usr/bin/binhex")) << "the test command installs it";
    const char* const kRefused = "<< Discarded attached file due to file type filters: ";
    struct Case
    {
        int rule;  // 0 only the listed types, 2 all but them
        int attachmentChoice;
        const char* name;
        bool kept;
        char encoding = 'y';  // yEnc, UU, base64 MIME, BinHex
    };
    const Case cases[] = {
        {0, 3, "a.jpeg", true},      {0, 3, "a.exe", false},      {0, 3, "set.part01.rar", true},
        {2, 3, "b.jpg", false},      {2, 3, "b.exe", true},       {0, 1, "c.jpg", false},
        {0, 3, "u.exe", false, 'u'}, {0, 3, "u.jpg", true, 'u'},  {0, 3, "m.exe", false, 'm'},
        {0, 3, "m.jpg", true, 'm'},  {0, 3, "h.exe", false, 'h'}, {0, 3, "h.jpg", true, 'h'},
    };
    const std::string in = Path("in");
    std::filesystem::create_directories(in);
    group.kind = kIgInterest;
    std::snprintf(group.extensionList, sizeof group.extensionList, "%s", " jpg  rar ");
    const std::string bytes = RandomBytes(1234, 3);
    char base64[2000];
    Base64Encode(bytes.data(), bytes.size(), base64, sizeof base64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group.fileTypeRule = c.rule;
        group.attachmentChoice = c.attachmentChoice;
        std::string article;
        switch (c.encoding) {
        case 'u': article = UuArticle(c.name, bytes); break;
        case 'm':
            article =
                std::string("Subject: m\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"") +
                c.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "\r\n";
            break;
        case 'h':
            WriteAll(in + "/" + c.name, bytes);
            article = BinHexArticle("Subject: mac\r\n\r\n",
                                    Capture("cd '" + in + "' && binhex -d '" + std::string(c.name) + "'"));
            break;
        default: article = YencArticle(c.name, bytes); break;
        }
        const int32_t typeExclusions = TypeExclusionCount.load();
        Decoded d;
        Decode(article, &d, 0);
        ASSERT_NE(nullptr, d.result);
        const std::string prefix = c.kept ? "<< Attached file: " : kRefused;
        EXPECT_NE(std::string::npos, d.text.find(prefix + c.name + " (1,234 bytes) >>\r\n")) << d.text;
        EXPECT_EQ(c.kept, std::filesystem::exists(FilePath(c.name)));
        // A MIME part that is not written is not counted as excluded.
        EXPECT_EQ(c.kept || c.encoding == 'm' ? 0 : 1, TypeExclusionCount.load() - typeExclusions);
    }
}

// Header fields the result takes: the Subject without leading dashes and with
// its encoded words decoded; From decoded; the crosspost count.
TEST_F(DecodeEdgeTest, HeaderFieldsOfTheResult)
{
    Decoded d;
    Decode("Subject: --- picture.jpg\r\nFrom: =?UTF-8?Q?a=00b?= <a@b.example>\r\n"
           "Newsgroups: alt.a,alt.b, alt.c\r\n\r\ntext\r\n",
           &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_STREQ("picture.jpg", d.result->Subject());
    EXPECT_STREQ("a b <a@b.example>", d.result->From());
    EXPECT_EQ(3, d.result->GetCrosspostCount());
}

}  // namespace

namespace {

// Where a file lands: below the files folder and the message's sub-folder, in
// a path that fits the stored record's 399 characters (a long name is
// shortened, keeping its extension), never executable. A sub-folder that
// leaves the files folder, or one too long for any name, makes the file one
// that cannot be created: the article is shown as text.
TEST_F(DecodeEdgeTest, PathsFitTheRecordAndStayInside)
{
    const std::string longName = std::string(251, 'n') + ".jpg";
    const std::string longSub = std::string(150, 'a') + "/" + std::string(149, 'b');
    struct Case
    {
        std::string sub;
        std::string name;
        bool created;
    };
    const Case cases[] = {
        {"", "plain.jpg", true},
        {"sub/deeper", "plain.jpg", true},
        {"", longName, true},
        {longSub, longName, true},
        {"../escape", "e.jpg", false},
        {"/tmp", "abs.jpg", false},
        {"a/../../x", "dots.jpg", false},
        {longSub + "/" + std::string(100, 'c'), "far.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub + " " + c.name.substr(0, 20));
        Message* source = MakeArticle(YencArticle(c.name, "abc"));
        source->SetSubFolder(c.sub.c_str());
        Message* result = DecodeMessage(source, &group, 1, 0);
        MessageRelease(source);
        ASSERT_NE(nullptr, result);
        char* body = result->GetText(0);
        const std::string text = body ? body : "";
        memfree(body);
        char path[kMsgPathSize] = {};
        const bool attached = result->GetAttachedFile(0, path, sizeof path) == 0;
        MessageRelease(result);
        if (!c.created) {
            EXPECT_FALSE(attached) << path;
            EXPECT_NE(std::string::npos, text.find("=ybegin line=128 size=3 name=")) << text;
            continue;
        }
        ASSERT_TRUE(attached) << text;
        const std::string folder = FilesFolder() + (c.sub.empty() ? "" : "/" + c.sub) + "/";
        ASSERT_EQ(folder, std::string(path).substr(0, folder.size()));
        EXPECT_LE(std::strlen(path), 399u);
        const std::string name = std::string(path).substr(folder.size());
        EXPECT_EQ(".jpg", name.substr(name.size() - 4));
        EXPECT_NE(std::string::npos, text.find(Marker(name, "3"))) << text;
        EXPECT_EQ("abc", ReadAll(path));
        struct stat st;
        ASSERT_EQ(0, stat(path, &st));
        EXPECT_EQ(0u, st.st_mode & 0133) << std::oct << st.st_mode;
    }
    for (const std::string& f : ListFiles())
        EXPECT_TRUE(f.rfind("data/Projects/7/Files/", 0) == 0 || f.rfind("data/Temp/", 0) == 0) << f;
}

}  // namespace

namespace {

std::string Sha1Of(const std::string& bytes)
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes.data(), bytes.size());
    uint8_t digest[Sha1DigestSize];
    SHA1Result(&context, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Corpus(const std::string& name)
{
    return ReadAll(std::string(VANTLE_SOURCE_DIR) + "/fuzz/corpus/decode/" + name);
}

// The data lines (CRLF ended) of a UU encoding of bytes.
std::string UuDataLines(const std::string& bytes)
{
    const std::string article = UuArticle("x", bytes);
    const size_t start = article.find("begin 644 x\r\n") + 13;
    return article.substr(start, article.rfind("`\r\nend\r\n") - start);
}

// uuenview's parts of one file, written one after the other, decode to the
// original: the banners between the parts are not data.
TEST_F(DecodeEdgeTest, ConcatenatedUuenviewPartsDecodeToTheOriginal)
{
    REQUIRE_TOOL("uuenview");
    const std::string in = Path("in");
    const std::string parts = Path("in/parts");
    std::filesystem::create_directories(parts);
    const std::string bytes = RandomBytes(60000, 21);
    WriteAll(in + "/parts.bin", bytes);
    Capture("cd '" + in + "' && uuenview -u -200 -od parts parts.bin >/dev/null 2>&1");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(parts))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u) << "uuenview wrote one part only";
    std::string article = "Subject: parts.bin\r\n\r\n";
    for (const std::string& file : files)
        article += ReadAll(file);
    Decoded d;
    Decode(article, &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_NE(std::string::npos, d.text.find(Marker("parts.bin", WithCommas(60000).c_str()))) << d.text;
    EXPECT_EQ(std::string::npos, d.text.find("Warning")) << d.text;
    EXPECT_TRUE(Sha1Of(bytes) == Sha1Of(ReadAll(FilePath("parts.bin"))));
}

// The same fault in a small article: a second part's banner inside the data.
// A file whose lines are out of place is kept with a warning under its marker.
TEST_F(DecodeEdgeTest, UuLinesThatAreNotDataOrOutOfPlace)
{
    std::string banner;
    for (int i = 0; i < 180; ++i)
        banner += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string first = RandomBytes(45, 22);
    const std::string last = RandomBytes(10, 23);
    const char* const kWarning = "Warning: Lines of this file are missing or out of order.  The file may be corrupt.";
    struct Case
    {
        const char* what;
        std::string article;
        std::string name;
        std::string bytes;
        bool warned;
    } cases[] = {
        {"banners between parts", Corpus("uu-part-banners-taken-as-data.txt"), "banner.bin", banner, false},
        {"lines in order", "Subject: a\r\n\r\nbegin 644 order.bin\r\n" + UuDataLines(first + last) + "`\r\nend\r\n",
         "order.bin", first + last, false},
        {"a short line before a full one",
         "Subject: b\r\n\r\nbegin 644 swap.bin\r\n" + UuDataLines(last) + UuDataLines(first) + "`\r\nend\r\n",
         "swap.bin", last + first, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d;
        Decode(c.article, &d);
        ASSERT_NE(nullptr, d.result);
        const std::string marker = Marker(c.name, WithCommas(static_cast<int64_t>(c.bytes.size())).c_str()) + "\r\n";
        EXPECT_NE(std::string::npos, d.text.find(c.warned ? marker + kWarning + "\r\n" : marker)) << d.text;
        EXPECT_EQ(c.warned, d.text.find("Warning") != std::string::npos) << d.text;
        EXPECT_TRUE(c.bytes == ReadAll(FilePath(c.name)));
    }
}

// The event log of the decoder, as the program installs it.
class DecodeLogTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        g_EventLog.store(nullptr);
        SetEventLoggingEnabled(false);
        m_log.reset();
        DecoderTest::TearDown();
    }
    // The ring's texts that hold what, newest first.
    std::vector<std::string> Logged(const std::string& what) const
    {
        std::vector<std::string> found;
        for (const std::string& text : RingTexts(*m_log))
            if (text.find(what) != std::string::npos)
                found.push_back(text.substr(text.find(what)));
        return found;
    }
    std::unique_ptr<evlclass> m_log;
};

// A files folder that cannot be made is logged as such with its path, and the
// HTML part that could not be written is marked for that reason; the type
// filter's marker stays for the files the filter refused.
TEST_F(DecodeLogTest, AFilesFolderThatCannotBeMadeIsLoggedAsSuch)
{
    const char* const kFiltered = "<< Discarded attached file due to file type filters: ";
    const char* const kNotCreated = "<< Discarded file because it could not be created: ";
    enum Block
    {
        kNone,
        kFileInItsPlace,      // a regular file where the folder should be
        kGoneAfterItWasMade,  // the folder cache still lists it
    };
    struct Case
    {
        const char* what;
        Block block;
        bool typeRefused;
        const char* marker;
        bool folderLogged;
    } cases[] = {
        {"a file in the folder's place", kFileInItsPlace, false, kNotCreated, true},
        {"the folder replaced after it was made", kGoneAfterItWasMade, false, kNotCreated, true},
        {"the type filter refuses the page", kNone, true, kFiltered, false},
        {"the type filter refuses, the folder blocked", kFileInItsPlace, true, kFiltered, false},
        {"nothing in the way", kNone, false, "<< Attached file: ", false},
    };
    const std::string article = Corpus("html-part-files-folder-not-made.txt");
    const char* const kFolderLog = "Unable to create folder: ";
    const std::string folderLine = kFolderLog + FilesFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a files folder, known to the folder cache or not.
        std::filesystem::remove_all(Path("data/Projects"));
        ClearDirectoryCache();
        group.kind = c.typeRefused ? kIgInterest : kIgSubscribed;
        group.fileTypeRule = 0;
        std::snprintf(group.extensionList, sizeof group.extensionList, "%s", c.typeRefused ? " jpg " : "");
        if (c.block == kGoneAfterItWasMade) {
            Decoded made;
            Decode(YencArticle("first.bin", "abc"), &made);
            ASSERT_TRUE(std::filesystem::is_directory(FilesFolder()));
            std::filesystem::remove_all(FilesFolder());
        }
        if (c.block != kNone) {
            std::filesystem::create_directories(Path("data/Projects/7"));
            WriteAll(FilesFolder(), "in the way");
        }
        const size_t before = Logged(kFolderLog).size();
        Decoded d;
        Decode(article, &d);
        ASSERT_NE(nullptr, d.result);
        EXPECT_NE(std::string::npos, d.text.find(c.marker)) << d.text;
        if (c.marker != kFiltered) {
            EXPECT_EQ(std::string::npos, d.text.find(kFiltered)) << d.text;
        }
        const std::vector<std::string> logged = Logged(kFolderLog);
        ASSERT_EQ(before + (c.folderLogged ? 1 : 0), logged.size());
        if (c.folderLogged) {
            // The ring keeps only the start of a long line.
            EXPECT_EQ(0u, folderLine.rfind(logged.front(), 0)) << logged.front();
            if (logged.front().size() < static_cast<size_t>(kEventRingTextSize) - 20) {
                EXPECT_EQ(folderLine, logged.front());
            }
        }
        EXPECT_TRUE(Logged("Unable to create file: ").empty());
    }
}

}  // namespace
