// The body writer's bodies written by hand from the formats: the text, the
// begin and end lines, the MIME parts, the splitting into posts and the
// subject suffixes; and the failures it must report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/tests/EncodeTestSupport.h"
#include "core/Protection.h"
#include "core/cfgclass.h"

using namespace encodetest;

namespace {

// Checks encoded message bodies byte for byte against text written out by hand. Most tests write
// attachments into the fixture's folder, run EncodeAll over them and compare the body and subject
// suffix of each returned post. The tests for output errors and enciphered bodies call
// EncodeMessageBody directly, because they need its result code, its state or control over the
// body file. Some tests change process-wide settings, the size-in-subject option and the data key,
// and put them back at their end.
class EncodeBodyTest : public TempFolderFixture
{
protected:
    // Writes the bytes first, so the attachment it returns names an existing file. The false marks
    // the file as stored plain; the test of enciphered storage passes true instead.
    OutgoingAttachment File(const std::string& name, const std::string& bytes)
    {
        decodetest::WriteAll(Path(name), bytes);
        return OutgoingAttachment{Path(name), false};
    }
};

// The separator line between MIME parts, leading dashes included. The closing delimiter is this
// same text with two more dashes at its end.
const std::string kDelimiter = "------------------Vantle042856";

// Builds one expected attachment part. The leading line end leaves an empty line between the
// previous content and the delimiter, and the name appears twice, as name and as filename. The
// data must already be base64; it is inserted unchanged, as one line.
std::string MimePart(const char* type, const char* disposition, const std::string& name, const std::string& data)
{
    return "\r\n" + kDelimiter + "\r\nContent-type: " + type + "; name=\"" + name +
           "\"\r\nContent-disposition: " + disposition + "; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + data + "\r\n";
}

// Compares whole bodies rather than fragments, so a missing or doubled line end also fails the
// test.
TEST_F(EncodeBodyTest, BodiesAreWrittenAsTheFormatsSay)
{
    // yEnc adds 42 to each byte modulo 256. 'a' (0x61) becomes 0x8b, and 0xf6 becomes 0x20, a
    // blank. The blank ends the line, so it is written as '=' followed by 0x20 + 64 = 0x60, the
    // backquote.
    const OutgoingAttachment blank = File("f.bin", std::string("a\xf6", 2));
    const OutgoingAttachment abc = File("a.txt", "abc");
    const OutgoingAttachment jpg = File("b.jpg", "hello!");
    // The text part's header for pure ASCII text. The UTF-8 case spells out its own header, since
    // both the charset and the transfer encoding differ there.
    const std::string textPart = kDelimiter +
                                 "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
                                 "7bit\r\n\r\n";
    struct Case
    {
        const char* name;
        bool email;
        int method;
        const char* text;
        std::vector<OutgoingAttachment> files;
        // One entry per expected post, in order; suffixes runs parallel to it.
        std::vector<std::string> bodies;
        std::vector<std::string> suffixes;
    };
    // The UU lines can be checked by hand: the first character is the byte count plus 32, so '#'
    // (35) announces 3 bytes and '&' (38) announces 6. "abc" splits into the six-bit values 24,
    // 22, 9 and 35, which plus 32 give "86)C". A text without a final line end gets one, while
    // "Hi\r\n" keeps the one it has. The same two files give two posts as news but a single body
    // as e-mail.
    const Case cases[] = {
        {"yEnc: a part's last byte that maps to a blank is escaped",
         false,
         kEncodeYenc,
         "Hi",
         {blank},
         {"Hi\r\n\r\n=ybegin line=128 size=2 name=f.bin\r\n\x8b=`\r\n=yend size=2 crc32=69e11f30\r\n"},
         {" - \"f.bin\" 2 Bytes yEnc"}},
        {"MIME e-mail: text part, two attachment parts, one closing delimiter",
         true,
         kEncodeMime,
         "Hello\r\n",
         {abc, jpg},
         {textPart + "Hello\r\n" + MimePart("application/octet-stream", "attachment", "a.txt", "YWJj") +
          MimePart("image/jpeg", "inline", "b.jpg", "aGVsbG8h") + kDelimiter + "--\r\n"},
         {" - \"a.txt\" 3 Bytes MIME"}},
        {"MIME e-mail whose text holds UTF-8: the text part says so",
         true,
         kEncodeMime,
         "Caf\xc3\xa9\r\n",
         {abc},
         {kDelimiter + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
          "Caf\xc3\xa9\r\n" + MimePart("application/octet-stream", "attachment", "a.txt", "YWJj") + kDelimiter +
          "--\r\n"},
         {" - \"a.txt\" 3 Bytes MIME"}},
        {"MIME e-mail with an empty text: no text part",
         true,
         kEncodeMime,
         "",
         {abc},
         {"\r\n" + MimePart("application/octet-stream", "attachment", "a.txt", "YWJj") + kDelimiter + "--\r\n"},
         {" - \"a.txt\" 3 Bytes MIME"}},
        {"MIME without attachments: the text alone", true, kEncodeMime, "Just text", {}, {"Just text\r\n"}, {""}},
        {"news with two attachments: two posts, each starting with the text",
         false,
         kEncodeUu,
         "Hi\r\n",
         {abc, jpg},
         {"Hi\r\n\r\n\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n",
          "Hi\r\n\r\n\r\nbegin 644 b.jpg\r\n&:&5L;&\\A\r\n`\r\nend\r\n"},
         {" - \"a.txt\" 3 Bytes", " - \"b.jpg\" 6 Bytes"}},
        {"UU e-mail: both files in one body, the suffix of the first",
         true,
         kEncodeUu,
         "Hi\r\n",
         {abc, jpg},
         {"Hi\r\n\r\n\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n\r\n\r\nbegin 644 "
          "b.jpg\r\n&:&5L;&\\A\r\n`\r\nend\r\n"},
         {" - \"a.txt\" 3 Bytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Post> posts = EncodeAll(Path(""), c.email, c.method, 600000, c.text, c.files);
        // Must stop the test on a mismatch, because the loop below indexes the expected bodies and
        // suffixes by the number of posts returned.
        ASSERT_EQ(posts.size(), c.bodies.size());
        for (size_t i = 0; i < posts.size(); i++) {
            EXPECT_EQ(posts[i].body, c.bodies[i]);
            EXPECT_EQ(posts[i].suffix, c.suffixes[i]);
        }
    }
}

// A 1,000-byte file in three yEnc posts: parts of 333, 333 and 334 bytes with
// their ranges, the part CRCs and the whole file's CRC on the last.
TEST_F(EncodeBodyTest, YencFileSplitIntoThreeParts)
{
    // Steps of 7 modulo 256 run through all 256 byte values before repeating, so the data includes
    // the ones yEnc has to escape. The parts start at different points of that cycle, so a wrong
    // range also shows up in the part CRC.
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    const OutgoingAttachment file = File("k.bin", data);
    const std::vector<Post> posts = EncodeAll(Path(""), false, kEncodeYenc, 617, "", {file});
    ASSERT_EQ(posts.size(), 3u);
    // Ranges count from 1 and include both ends: 334 to 666 is 333 bytes. 1000 / 3 leaves a
    // remainder of 1, which the last part takes.
    const char* ranges[] = {"=ypart begin=1 end=333\r\n", "=ypart begin=334 end=666\r\n",
                            "=ypart begin=667 end=1000\r\n"};
    const int sizes[] = {333, 333, 334};
    size_t at = 0;
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p + 1);
        const std::string& body = posts[p].body;
        const std::string begin =
            "=ybegin part=" + std::to_string(p + 1) + " total=3 line=128 size=1000 name=k.bin\r\n";
        // Searching for both lines joined also proves that =ypart follows =ybegin directly.
        EXPECT_NE(body.find(begin + ranges[p]), std::string::npos) << body;
        char end[120];
        // The part CRC starts afresh from 0 over the part's original bytes, not over the encoded
        // ones.
        const uint32_t partCrc = Crc32Update(0, data.data() + at, static_cast<size_t>(sizes[p]));
        // The CRCs are printed with plain %x, so the expected line has no leading zeros. Only the
        // last part adds the CRC of all 1,000 bytes.
        if (p < 2)
            snprintf(end, sizeof end, "=yend size=%d part=%d pcrc32=%x\r\n", sizes[p], p + 1, partCrc);
        else
            snprintf(end, sizeof end, "=yend size=%d part=%d pcrc32=%x crc32=%x\r\n", sizes[p], p + 1, partCrc,
                     Crc32Update(0, data.data(), data.size()));
        // The size test comes first because the subtraction is unsigned and would wrap for a body
        // shorter than the expected ending.
        EXPECT_TRUE(body.size() >= strlen(end) && body.compare(body.size() - strlen(end), strlen(end), end) == 0)
            << body;
        at += static_cast<size_t>(sizes[p]);
        // Only the first post carries the text (here empty: one line end).
        EXPECT_EQ(body.compare(0, 4, p == 0 ? "\r\n\r\n" : "\r\n=y"), 0);
        const std::string counter = "(" + std::to_string(p + 1) + "/3)";
        EXPECT_EQ(posts[p].suffix, " - \"k.bin\" " + counter + " 1000 Bytes yEnc");
    }
}

TEST_F(EncodeBodyTest, SubjectSuffixes)
{
    // The option is global and the other tests here expect sizes in their suffixes, so it is
    // restored at the end. The checks in between are EXPECTs, which do not return early and skip
    // that.
    const int32_t saved = cfg.fileSizeInSubject;
    struct Case
    {
        int method;
        int64_t size;
        int32_t part, total;
        bool sizeOn;
        const char* want;
    };
    // Units are decimal: 12345 gives 12.3 KBytes. The unit is chosen before rounding, so 999999
    // shows as 1000.0 KBytes and not as 1.0 MBytes. The part number is padded to the width of the
    // total (07/12), and a single part gets no counter. A size of 0 is left out, just as when the
    // option is off. UU adds no format name at the end.
    const Case cases[] = {
        {kEncodeYenc, 12345, 1, 1, true, " - \"x.bin\" 12.3 KBytes yEnc"},
        {kEncodeYenc, 5000000, 7, 12, true, " - \"x.bin\" (07/12) 5.0 MBytes yEnc"},
        {kEncodeUu, 9999, 1, 1, true, " - \"x.bin\" 9999 Bytes"},
        {kEncodeUu, 999999, 2, 3, true, " - \"x.bin\" (2/3) 1000.0 KBytes"},
        {kEncodeMime, 10, 1, 1, true, " - \"x.bin\" 10 Bytes MIME"},
        {kEncodeUu, 0, 1, 1, true, " - \"x.bin\""},
        {kEncodeUu, 12345, 1, 1, false, " - \"x.bin\""},
    };
    for (const Case& c : cases) {
        cfg.fileSizeInSubject = c.sizeOn ? 1 : 0;
        char out[kSubjectSuffixSize];
        PartSubjectSuffix(c.method, "x.bin", c.size, c.part, c.total, out);
        EXPECT_STREQ(out, c.want);
    }
    // A long name is cut to the suffix's 91 characters.
    char out[kSubjectSuffixSize];
    PartSubjectSuffix(kEncodeYenc, std::string(200, 'n').c_str(), 1, 1, 1, out);
    EXPECT_EQ(strlen(out), 91u);
    cfg.fileSizeInSubject = saved;
}

TEST_F(EncodeBodyTest, ContentTypesAndNames)
{
    struct Case
    {
        const char* name;
        const char* type;
        const char* disposition;
    };
    // Extensions match regardless of case. Images and audio are shown inline, video and archives
    // go as attachments. For "a.jpg.zip" the extension is "jpg.zip", which matches neither jpg nor
    // zip and so falls back to the general type.
    const Case cases[] = {
        {"a.au", "audio/basic", "inline"},
        {"a.avi", "video/msvideo", "attachment"},
        {"a.BMP", "image/x-MS-bmp", "inline"},
        {"a.gif", "image/gif", "inline"},
        {"a.jpg", "image/jpeg", "inline"},
        {"a.JPEG", "image/jpeg", "inline"},
        {"a.jpe", "image/jpeg", "inline"},
        {"a.jp", "image/jpeg", "inline"},
        {"a.mpg", "video/mpeg", "attachment"},
        {"a.mpeg", "video/mpeg", "attachment"},
        {"a.mid", "audio/x-midi", "inline"},
        {"a.sit", "application/x-stuffit", "attachment"},
        {"a.wav", "audio/wav", "inline"},
        {"a.zip", "application/x-zip-compressed", "attachment"},
        {"a.jpg.zip", "application/octet-stream", "attachment"},  // the text after the first '.'
        {"noext", "application/octet-stream", "attachment"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(MimeContentType(c.name), c.type) << c.name;
        EXPECT_STREQ(MimeDisposition(c.name), c.disposition) << c.name;
    }
    // Names reach header lines: control characters become '_', and quotes and
    // backslashes are escaped inside MIME parameters.
    EXPECT_EQ(AttachmentName("/x/y/a\r\nb\x7f.txt"), "a__b_.txt");
    EXPECT_EQ(QuotedParameter("q\"u\\o.txt"), "q\\\"u\\\\o.txt");
    // One name with a quote, a backslash and a control character, run through both styles of
    // header: MIME puts the name in quotes and must escape, whereas yEnc takes the rest of the
    // line as the name and leaves quote and backslash alone.
    const OutgoingAttachment odd = File(std::string("q\"u\\o\x01.txt"), "abc");
    std::vector<Post> posts = EncodeAll(Path(""), true, kEncodeMime, kNoSplitLimit, "", {odd});
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("name=\"q\\\"u\\\\o_.txt\"\r\n"), std::string::npos) << posts[0].body;
    posts = EncodeAll(Path(""), false, kEncodeYenc, 600000, "", {odd});
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("name=q\"u\\o_.txt\r\n"), std::string::npos) << posts[0].body;
}

TEST_F(EncodeBodyTest, SplitSizeSetting)
{
    // Settings that are too small or too large switch splitting off instead of being moved to the
    // nearest allowed value; 100 is still accepted as it is.
    EXPECT_EQ(SplitSizeFromSetting(50), kNoSplitLimit);
    EXPECT_EQ(SplitSizeFromSetting(700000000), kNoSplitLimit);
    EXPECT_EQ(SplitSizeFromSetting(100), 100);
    EXPECT_EQ(SplitSizeFromSetting(600000), 600000);
}

// An attachment that cannot be opened is reported and skipped; the text and
// the other files are still written.
TEST_F(EncodeBodyTest, UnopenableAttachmentIsSkipped)
{
    const OutgoingAttachment abc = File("a.txt", "abc");
    NotOpened listener;
    const std::vector<Post> posts = EncodeAll(Path(""), true, kEncodeUu, kNoSplitLimit, "Hi",
                                              {OutgoingAttachment{Path("missing.bin"), false}, abc}, &listener);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "Hi\r\n\r\n\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n");
    ASSERT_EQ(listener.paths.size(), 1u);
    EXPECT_EQ(listener.paths[0], Path("missing.bin"));
}

// A body that cannot be written whole fails the call, and its file goes:
// a full disk (the body file is /dev/full through a link) and a folder that
// does not exist.
TEST_F(EncodeBodyTest, OutputErrorsFailTheCall)
{
    const OutgoingAttachment big = File("big.bin", decodetest::RandomBytes(3 << 20, 5));
    // Opening /dev/full succeeds but writing to it fails, which gives the "Error writing" case.
    // Without the link the path would be an ordinary file and the call would succeed, hence the
    // ASSERT.
    ASSERT_EQ(symlink("/dev/full", Path("full.tmp").c_str()), 0);
    struct Case
    {
        const char* name;
        std::string path;
        std::string error;
    };
    const Case cases[] = {{"disk full", Path("full.tmp"), "Error writing " + Path("full.tmp")},
                          {"no folder", Path("none/body.tmp"), "Error creating " + Path("none/body.tmp")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeState state;
        BodyOutput out;
        EXPECT_EQ(
            EncodeMessageBody(true, c.path.c_str(), false, "text", kEncodeYenc, kNoSplitLimit, {big}, &state, &out),
            BodyResult::Failed);
        EXPECT_EQ(out.error, c.error);
        // After a failure no attachment may remain marked as partly sent.
        EXPECT_FALSE(state.fileInProgress);
    }
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the device. Removing the body
    // must take away the link and leave /dev/full in place.
    EXPECT_NE(lstat(Path("full.tmp").c_str(), &st), 0) << "the failed body is removed";
    EXPECT_EQ(stat("/dev/full", &st), 0);
}

// A protected stored file is read through its stored name and deciphered,
// and an enciphered body holds the same bytes once deciphered; the headers
// name the plain file.
TEST_F(EncodeBodyTest, StoredEncryptedAttachmentAndBody)
{
    const unsigned char key[] = {3, 1, 4, 1, 5, 9, 2, 6};
    SetDataKey(key, sizeof key);
    const std::string data = decodetest::RandomBytes(100000, 9, true);
    {
        eioclass stored;
        ASSERT_TRUE(stored.Open(Path("secret.bin").c_str(), "wb", true, true));
        ASSERT_TRUE(stored.Write(data.data(), static_cast<int64_t>(data.size())));
        ASSERT_TRUE(stored.Close());
    }
    EXPECT_NE(decodetest::ReadAll(Path("secret.bin")), data);
    std::filesystem::create_directories(Path("plain"));
    // The same base name in another folder: headers and suffix carry only the base name, so this
    // plain file yields exactly the output expected from the enciphered one.
    const OutgoingAttachment plain = File("plain/secret.bin", data);
    for (int method : {kEncodeYenc, kEncodeUu, kEncodeMime}) {
        SCOPED_TRACE(method);
        const std::vector<Post> want = EncodeAll(Path(""), true, method, kNoSplitLimit, "t", {plain});
        ASSERT_EQ(want.size(), 1u);
        EncodeState state;
        BodyOutput out;
        const std::string body = Path("enciphered.tmp");
        ASSERT_EQ(EncodeMessageBody(true, body.c_str(), true, "t", method, kNoSplitLimit,
                                    {OutgoingAttachment{Path("secret.bin"), true}}, &state, &out),
                  BodyResult::Written);
        // The raw file must differ from the plain body; otherwise the comparison after deciphering
        // would prove nothing about the enciphering.
        EXPECT_NE(decodetest::ReadAll(body), want[0].body);
        eioclass in;
        ASSERT_TRUE(in.Open(body.c_str(), "rb", true));
        std::string read(static_cast<size_t>(in.GetLength()), '\0');
        EXPECT_EQ(in.Read(read.data(), static_cast<int64_t>(read.size())), static_cast<int64_t>(read.size()));
        in.Close();
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing both large bodies.
        EXPECT_TRUE(read == want[0].body);
        EXPECT_EQ(out.subjectSuffix, want[0].suffix);
    }
    SetDataKey(nullptr, 0);
}

// UU posts end where the output reaches the limit, and the reads that get
// there shape the lines: 450 bytes first, then three quarters of what the
// limit still allows. A 2,000-byte file with a limit of 1,000 goes out in
// three posts; after the first full read the first post still allows 347
// bytes (a read of 260: five full lines and one of 35), the second 370 (a read
// of 277: six full lines and one of 7); the third takes the rest.
TEST_F(EncodeBodyTest, UuReadsShapeTheLinesOfSplitPosts)
{
    const OutgoingAttachment file = File("u.bin", decodetest::RandomBytes(2000, 3));
    const std::vector<Post> posts = EncodeAll(Path(""), false, kEncodeUu, 1000, "", {file});
    ASSERT_EQ(posts.size(), 3u);
    // Full lines per post, with the short line that ends each post listed below. The bytes add up
    // to the file: 15*45+35 = 710, 16*45+7 = 727 and 12*45+23 = 563, together 2,000. Line lengths
    // and line ends are not part of the three-quarter estimate, so a post can pass the limit
    // slightly: the first comes to 1,019 bytes.
    const std::vector<int> want[] = {std::vector<int>(15, 45), std::vector<int>(16, 45), std::vector<int>(12, 45)};
    const int shortLine[] = {35, 7, 23};
    for (size_t p = 0; p < 3; p++) {
        SCOPED_TRACE(p + 1);
        std::vector<int> counts;
        size_t at = 0;
        const std::string& body = posts[p].body;
        while (at < body.size()) {
            const size_t end = body.find("\r\n", at);
            const std::string line = body.substr(at, end - at);
            at = end + 2;
            // Skips everything but data lines. These hold at most 45 bytes, so their first
            // character is at most 'M' and cannot be confused with "begin " or "end".
            if (line.empty() || line == "`" || line == "end" || line.compare(0, 6, "begin ") == 0)
                continue;
            counts.push_back(line[0] - 32);
            // Each started group of three bytes takes four characters after the count: 45 bytes
            // make a line of 61, and 7 bytes one of 13.
            EXPECT_EQ(line.size(), 1 + (static_cast<size_t>(line[0] - 32) + 2) / 3 * 4);
        }
        std::vector<int> expected = want[p];
        expected.push_back(shortLine[p]);
        EXPECT_EQ(counts, expected);
        // Later posts carry on with a full data line at once ('M' is 45 + 32), without repeating
        // the text or the begin line.
        EXPECT_EQ(posts[p].body.substr(0, p == 0 ? 2 : 1), p == 0 ? "\r\n" : "M");
        EXPECT_EQ(posts[p].suffix, " - \"u.bin\" (" + std::to_string(p + 1) + "/3) 2000 Bytes");
    }
    EXPECT_EQ(posts[0].body.find("\r\n\r\n\r\nbegin 644 u.bin\r\n"), 0u);
    EXPECT_EQ(posts[2].body.substr(posts[2].body.size() - 8), "`\r\nend\r\n");
}

}  // namespace
