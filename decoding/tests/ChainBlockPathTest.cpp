// A part chain, as the decode thread of a multipart post reads it, decoded
// with its encoded data taken in blocks must give exactly what reading it
// line by line gives: the same text and the same files. The parts are
// uuenview's, in CR LF or LF, with lines put in at the chain reader's edges:
// empty lines, header fields and a MIME header run inside the data, a line
// longer than a decoded line keeps, a line starting with NUL, a part whose last
// line has no line end, text after a part's end line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "decoding/DecodeControl.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "storage/tests/PartChainSupport.h"

using namespace decodetest;

namespace {

struct Outcome
{
    std::string text;
    std::map<std::string, std::string> files;  // name -> SHA-1
};

class ChainBlockPathTest : public DecoderTest
{
protected:
    void TearDown() override
    {
        SetDecodeBlockReading(true);
        DecoderTest::TearDown();
    }

    // uuenview's parts of folder/name (option: -y or -u), 200 lines each, as
    // articles with a part counter in their Subject, in part order.
    std::vector<std::string> PartArticles(const std::string& name, const char* option)
    {
        const std::string parts = Path(std::string("parts") + option);
        std::filesystem::create_directories(parts);
        Capture("cd '" + Path("") + "' && uuenview " + option + " -200 -od '" + parts + "' '" + name + "' 2>&1");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(parts))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> articles;
        for (size_t i = 0; i < files.size(); ++i)
            articles.push_back(partchain::ToCrlf("Subject: " + name + " (" + std::to_string(i + 1) + "/" +
                                                 std::to_string(files.size()) + ")\n\n" + ReadAll(files[i])));
        return articles;
    }

    Outcome DecodeOnce(bool blocks, const std::vector<std::string>& articles)
    {
        SetDecodeBlockReading(blocks);
        std::filesystem::remove_all(FilesFolder());
        Message* head = MessageGet(7);
        for (size_t i = 0; i < articles.size(); ++i) {
            Message* part = MessageGet(7);
            part->SetSubject(partchain::SubjectOf(articles[i]).c_str());
            part->Append(articles[i].data(), static_cast<int64_t>(articles[i].size()));
            part->EndWrite();
            head->LinkMulti(part, static_cast<int>(i + 1));
        }
        head->EndChain();
        Message* result = DecodeMessage(head, &group, 0, 1);
        MessageRelease(head);
        SetDecodeBlockReading(true);
        Outcome out;
        if (result != nullptr) {
            char* body = result->GetText(0);
            out.text = body != nullptr ? body : "";
            memfree(body);
            MessageRelease(result);
        } else {
            out.text = "(no result)";
        }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(FilesFolder(), ignored))
            out.files[entry.path().filename().string()] = Sha1Hex(ReadAll(entry.path().string()));
        return out;
    }
};

// The article with text put in before body line `line` (0: the first line
// after the header's blank line; past the end: at the end).
std::string InsertAt(const std::string& article, size_t line, const std::string& text)
{
    size_t at = article.find("\r\n\r\n");
    at = at == std::string::npos ? article.size() : at + 4;
    for (size_t i = 0; i < line && at < article.size(); ++i) {
        const size_t lf = article.find('\n', at);
        at = lf == std::string::npos ? article.size() : lf + 1;
    }
    return article.substr(0, at) + text + article.substr(at);
}

std::string WithoutCr(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

std::string WithoutLastLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

struct Case
{
    const char* label;
    const char* option;  // uuenview's
    // Changes part i (0-based) of n.
    std::string (*change)(const std::string& article, size_t i, size_t n);
};

const Case kCases[] = {
    {"yEnc as posted", "-y", [](const std::string& a, size_t, size_t) { return a; }},
    {"yEnc in LF", "-y", [](const std::string& a, size_t, size_t) { return WithoutCr(a); }},
    {"empty lines inside the data and at a part's start", "-y",
     [](const std::string& a, size_t i, size_t) {
         return InsertAt(InsertAt(a, 40, "\r\n\r\n"), i == 0 ? 0 : 1, "\r\n");
     }},
    {"header fields and a MIME run ended by an empty line", "-y",
     [](const std::string& a, size_t i, size_t) {
         return InsertAt(a, 20 + i, "X-Note: inside\r\nContent-Type: text/plain\r\n folded\r\n\r\nafter\r\n");
     }},
    {"a line longer than a decoded line keeps", "-y",
     [](const std::string& a, size_t i, size_t) { return InsertAt(a, 30, std::string(5000 + i, 'q') + "\r\n"); }},
    {"a line starting with NUL", "-y",
     [](const std::string& a, size_t, size_t) { return InsertAt(a, 25, std::string("\0abc\r\n", 6)); }},
    {"a part whose last line has no line end", "-y",
     [](const std::string& a, size_t i, size_t n) { return i + 1 < n ? WithoutLastLineEnd(a) : a; }},
    {"text after a part's end line", "-y",
     [](const std::string& a, size_t, size_t) { return a + "-- \r\nsignature\r\n\r\n"; }},
    {"UU parts", "-u", [](const std::string& a, size_t, size_t) { return a; }},
};

TEST_F(ChainBlockPathTest, EachCaseGivesTheSameTextAndFilesBothWays)
{
    REQUIRE_TOOL("uuenview");
    WriteAll(Path("data.bin"), RandomBytes(90000, 83));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> articles = PartArticles("data.bin", c.option);
        ASSERT_GE(articles.size(), 3u);
        for (size_t i = 0; i < articles.size(); ++i)
            articles[i] = c.change(articles[i], i, articles.size());
        const Outcome lines = DecodeOnce(false, articles);
        const Outcome blocks = DecodeOnce(true, articles);
        if (lines.text != blocks.text) {
            size_t at = 0;
            while (at < lines.text.size() && at < blocks.text.size() && lines.text[at] == blocks.text[at])
                ++at;
            const size_t from = at > 200 ? at - 200 : 0;
            ADD_FAILURE() << "the texts differ from byte " << at << "\nline by line:\n"
                          << lines.text.substr(from, 400) << "\nin blocks:\n"
                          << blocks.text.substr(from, 400);
        }
        EXPECT_EQ(lines.files, blocks.files);
        EXPECT_FALSE(blocks.files.empty());
    }
}

}  // namespace
