// Bodies written by the body writer decode to the original files with
// decoders nobody here wrote: uudeview for every method, python3-yenc for
// yEnc (its CRCs equal to "pcrc32=" and "crc32="), munpack for MIME and
// uudecode for UU in one post; and with the program's own DecodeMessage.
// One table: files of many sizes and one of every byte yEnc escapes, in yEnc,
// UU and MIME, as news in 1, 3 and 12 posts and as e-mail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/tests/EncodeTestSupport.h"
#include "core/tests/OutsideTools.h"
#include "storage/tests/PartChainSupport.h"

using namespace encodetest;
using namespace decodetest;

namespace {

const char kPythonYenc[] = R"PY(import _yenc, sys
out = open(sys.argv[1], 'wb')
whole = -1
for path in sys.argv[2:]:
    lines = open(path, 'rb').read().split(b'\r\n')
    i = next(k for k, l in enumerate(lines) if l.startswith(b'=ybegin '))
    j = i + 1
    if lines[j].startswith(b'=ypart '):
        j += 1
    k = next(k for k in range(j, len(lines)) if lines[k].startswith(b'=yend '))
    data = b''.join(lines[j:k])
    decoded, crc, escape = _yenc.decode_string(data)
    decoded2, whole, escape = _yenc.decode_string(data, whole, 0)
    fields = dict(f.split(b'=', 1) for f in lines[k][6:].split())
    if b'pcrc32' in fields and int(fields[b'pcrc32'], 16) != (crc ^ 0xffffffff) & 0xffffffff:
        sys.exit('pcrc32 differs in ' + path)
    if b'crc32' in fields and int(fields[b'crc32'], 16) != (whole ^ 0xffffffff) & 0xffffffff:
        sys.exit('crc32 differs in ' + path)
    if int(fields[b'size']) != len(decoded):
        sys.exit('size differs in ' + path)
    out.write(decoded)
)PY";

struct Mode
{
    const char* name;
    bool email;
    int posts;  // news: the parts asked for
};

struct Method
{
    const char* name;
    int method;
};

// Whether every post holds a UU data line: a line other than the begin and
// end lines and the empty ones.
bool EveryPostHasUuData(const std::vector<Post>& posts)
{
    for (const Post& post : posts) {
        bool data = false;
        size_t at = 0;
        while (at < post.body.size() && !data) {
            size_t end = post.body.find("\r\n", at);
            if (end == std::string::npos)
                end = post.body.size();
            const std::string line = post.body.substr(at, end - at);
            data = !line.empty() && line != "`" && line != "end" && line.compare(0, 6, "begin ") != 0;
            at = end + 2;
        }
        if (!data)
            return false;
    }
    return true;
}

class EncodeRoundTripTest : public DecoderTest
{
protected:
    // The articles of the posts: the header lines the sender writes around a body.
    std::vector<std::string> Articles(const std::vector<Post>& posts, int method)
    {
        std::vector<std::string> articles;
        for (const Post& post : posts) {
            std::string head =
                "From: tester@example.com\r\nNewsgroups: alt.test\r\nSubject: test" + post.suffix + "\r\n";
            if (method == kEncodeMime)
                head += std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"") + kMimeBoundary +
                        "\"\r\n";
            articles.push_back(head + "\r\n" + post.body);
        }
        return articles;
    }

    std::vector<std::string> WriteArticles(const std::string& folder, const std::vector<std::string>& articles)
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::vector<std::string> paths;
        for (size_t i = 0; i < articles.size(); i++) {
            char name[32];
            snprintf(name, sizeof name, "/part%03zu.txt", i + 1);
            paths.push_back(folder + name);
            WriteAll(paths.back(), articles[i]);
        }
        return paths;
    }

    std::string Joined(const std::vector<std::string>& paths)
    {
        std::string out;
        for (const std::string& p : paths)
            out += " '" + p + "'";
        return out;
    }

    // What DecodeMessage writes for the articles (a part chain for several).
    std::string DecodeWithProgram(const std::vector<std::string>& articles, const std::string& name)
    {
        std::filesystem::remove_all(FilesFolder());
        Decoded d;
        if (articles.size() == 1) {
            Decode(articles[0], &d, 0, 1);
        } else {
            Message* head = partchain::ChainOf(articles, static_cast<int>(group.number));
            d.result = DecodeMessage(head, &group, 0, 1);
            MessageRelease(head);
        }
        EXPECT_NE(d.result, nullptr);
        return ReadAll(FilePath(name));
    }
};

TEST_F(EncodeRoundTripTest, EveryMethodDecodesToTheOriginal)
{
    REQUIRE_TOOL("uudeview");
    REQUIRE_TOOL("munpack");
    REQUIRE_TOOL("uudecode");
    REQUIRE_CONDITION(HasTool("/usr/bin/python3") &&
                          decodetest::Run("/usr/bin/python3 -c 'import _yenc' 2>/dev/null") == 0,
                      "python3-yenc (/usr/bin/python3 with _yenc)");
    const std::string script = Path("yenc-check.py");
    WriteAll(script, kPythonYenc);

    struct File
    {
        std::string name;
        std::string bytes;
    };
    std::vector<File> files;
    for (size_t size : {0u, 1u, 44u, 45u, 46u, 57u, 127u, 128u, 129u, 1000u, 1000000u})
        files.push_back({"file" + std::to_string(size) + ".bin", RandomBytes(size, static_cast<uint32_t>(size) + 11)});
    // Every byte yEnc escapes somewhere (NUL, LF, CR, '=', TAB, blank, '.'),
    // at every line position.
    const unsigned char critical[] = {214, 224, 227, 19, 223, 246, 4};
    std::string escapes;
    for (int i = 0; i < 2000; i++)
        escapes += static_cast<char>(critical[(i * 5 + i / 7) % 7]);
    files.push_back({"escapes.bin", escapes});

    const Method methods[] = {{"yEnc", kEncodeYenc}, {"UU", kEncodeUu}, {"MIME", kEncodeMime}};
    const Mode modes[] = {{"news 1", false, 1}, {"news 3", false, 3}, {"news 12", false, 12}, {"e-mail", true, 1}};
    for (const File& file : files) {
        const OutgoingAttachment attachment{Path(file.name), false};
        WriteAll(attachment.path, file.bytes);
        for (const Method& method : methods) {
            for (const Mode& mode : modes) {
                SCOPED_TRACE(file.name + " " + method.name + " " + mode.name);
                const int64_t limit =
                    mode.email ? kNoSplitLimit
                               : LimitForParts(method.method, static_cast<int64_t>(file.bytes.size()), mode.posts);
                const std::vector<Post> posts = EncodeAll(Path(""), mode.email, method.method, limit, "", {attachment});
                ASSERT_FALSE(posts.empty());
                if (method.method != kEncodeMime && !mode.email && file.bytes.size() >= 12) {
                    EXPECT_EQ(static_cast<int>(posts.size()), mode.posts);
                }
                const std::vector<std::string> articles = Articles(posts, method.method);
                const std::vector<std::string> paths = WriteArticles(Path("in"), articles);
                const std::string out = Path("out");
                std::filesystem::remove_all(out);
                std::filesystem::create_directories(out);

                // uudeview writes no file for an empty one.
                // UU reads a file in blocks of 450 bytes first, so a small file split
                // into many posts leaves the later posts without data lines (the
                // end line only); uudeview takes such a set as incomplete.
                if (!file.bytes.empty() && (method.method != kEncodeUu || EveryPostHasUuData(posts))) {
                    const std::string said =
                        Capture("uudeview -i -o -n -p '" + out + "/'" + Joined(paths) + " 2>&1; true");
                    EXPECT_TRUE(ReadAll(out + "/" + file.name) == file.bytes) << "uudeview: " << said;
                }
                if (method.method == kEncodeYenc) {
                    const std::string target = out + "/python-" + file.name;
                    EXPECT_EQ(decodetest::Run("/usr/bin/python3 '" + script + "' '" + target + "'" + Joined(paths)), 0);
                    EXPECT_TRUE(ReadAll(target) == file.bytes) << "python3-yenc";
                }
                if (method.method == kEncodeMime && !file.bytes.empty()) {
                    const std::string folder = out + "/munpack";
                    std::filesystem::create_directories(folder);
                    EXPECT_EQ(decodetest::Run("munpack -q -f -C '" + folder + "' '" + paths[0] + "' >/dev/null 2>&1"),
                              0);
                    EXPECT_TRUE(ReadAll(folder + "/" + file.name) == file.bytes) << "munpack";
                }
                if (method.method == kEncodeUu && posts.size() == 1) {
                    const std::string target = out + "/uudecode-" + file.name;
                    EXPECT_EQ(decodetest::Run("uudecode -o '" + target + "' '" + paths[0] + "'"), 0);
                    EXPECT_TRUE(ReadAll(target) == file.bytes) << "uudecode";
                }
                if (!file.bytes.empty()) {
                    EXPECT_TRUE(DecodeWithProgram(articles, file.name) == file.bytes) << "DecodeMessage";
                }
            }
        }
    }
}

}  // namespace
