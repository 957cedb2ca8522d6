// UU start, name and end lines, data lines (short lines, the grave accent),
// files from sharutils uuencode and uuenview decoded line by line and block
// by block, a file without its "end" line, and the lines between uuenview's
// parts that are not data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "decoding/Uu.h"
#include "decoding/tests/UuDrivers.h"

namespace {

std::string RunCommand(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, p) << command;
    std::string out;
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(0, p ? pclose(p) : -1) << command;
    return out;
}

std::string Encode(const std::string& data, const std::string& how)
{
    std::string dir = std::string(testing::TempDir()) + "uu-" + std::to_string(getpid());
    RunCommand("mkdir -p " + dir);
    {
        std::ofstream f(dir + "/pic.jpg", std::ios::binary);
        f << data;
    }
    std::string out = how == "uuencode" ? RunCommand("cd " + dir + " && uuencode pic.jpg pic.jpg")
                                        : RunCommand("cd " + dir + " && uuenview -u pic.jpg");
    RunCommand("rm -rf " + dir);
    return out;
}

std::string RandomData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() % 3 ? rng() : 0);  // runs of zeros give grave accents
    return s;
}

using Decoded = UuDecoded;

std::vector<std::string> RawLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The start line is found and its file decoded by lines, as the message decoder does.
Decoded DecodeByLines(const std::string& article, std::string* name)
{
    for (size_t pos = 0; pos < article.size();) {
        const size_t lf = article.find('\n', pos);
        const size_t end = lf == std::string::npos ? article.size() : lf;
        const int offset = FindUuStart(article.data() + pos, end - pos);
        if (offset >= 0) {
            char buf[kUuNameSize];
            GetUuFileName(article.data() + pos, end - pos, offset, buf, sizeof buf);
            *name = buf;
            return DecodeUuBodyByLines(end < article.size() ? article.substr(end + 1) : std::string(), offset);
        }
        pos = end + 1;
    }
    return Decoded();
}

// The block path over the body after the start line, in chunks.
Decoded DecodeByBlocks(const std::string& body, int offset, size_t chunk)
{
    return DecodeUuBodyByBlocks(body, offset, chunk);
}

TEST(UuLines, StartLine)
{
    struct Case
    {
        const char* line;
        int offset;
    } cases[] = {
        {"begin 644 pic.jpg", 0}, {" begin 644 pic.jpg", 1}, {"begin 7 x", 0}, {"begin 8 x", -1},
        {"Begin 644 x", -1},      {"begin644 x", -1},        {"begin ", -1},   {"  begin 0", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.offset, FindUuStart(c.line, strlen(c.line))) << c.line;
}

TEST(UuLines, FileName)
{
    struct Case
    {
        const char* line;
        int offset;
        const char* name;
    } cases[] = {
        {"begin 644 pic.jpg", 0, "pic.jpg"},
        {"  begin 0644   a b.txt \t", 2, "a b.txt"},
        {"begin 644 C:\\dir\\sub:pic.jpg", 0, "pic.jpg"},
        {"begin 644", 0, ""},
    };
    for (const Case& c : cases) {
        char out[kUuNameSize];
        GetUuFileName(c.line, strlen(c.line), c.offset, out, sizeof out);
        EXPECT_STREQ(c.name, out) << c.line;
    }
    std::string longLine = "begin 644 " + std::string(600, 'n');
    char out[kUuNameSize];
    EXPECT_EQ(398u, GetUuFileName(longLine.data(), longLine.size(), 0, out, sizeof out));
}

TEST(UuLines, DataLines)
{
    uint8_t out[64];
    EXPECT_EQ(0, DecodeUuLine("`", 1, out));
    EXPECT_EQ(0, DecodeUuLine("", 0, out));
    EXPECT_EQ(0, DecodeUuLine(" ", 1, out));
    ASSERT_EQ(3, DecodeUuLine("#86)C", 5, out));
    EXPECT_EQ(0, memcmp(out, "abc", 3));
    // A line cut short (trailing blanks stripped) gives zeros for what is missing.
    ASSERT_EQ(3, DecodeUuLine("#86", 3, out));
    EXPECT_EQ('a', out[0]);
    EXPECT_EQ(0x60, out[1]);  // 'b' lost its low bits with the missing characters
    EXPECT_EQ(0, out[2]);
    ASSERT_EQ(45, DecodeUuLine("M", 1, out));
    for (int i = 0; i < 45; i++)
        ASSERT_EQ(0, out[i]);
    EXPECT_TRUE(IsUuEndLine("end", 3));
    EXPECT_FALSE(IsUuEndLine("end ", 4));
    EXPECT_FALSE(IsUuEndLine("END", 3));
}

// Which lines inside a UU body are data: the count character must fit the
// line's length, give or take what encoders and gateways do to it.
TEST(UuLines, WhichLinesAreData)
{
    const std::string full = "M" + std::string(60, '!');  // 45 bytes, as encoders write them
    struct Case
    {
        const char* what;
        std::string line;
        int usualCount;
        bool data;
    } cases[] = {
        {"a full line", full, kUuUsualCount, true},
        {"one character short (a trailing blank cut)", full.substr(0, 60), kUuUsualCount, true},
        {"two characters short", full.substr(0, 59), kUuUsualCount, true},
        {"one check character more", full + "!", kUuUsualCount, true},
        {"grave-accent padding", full + "``", kUuUsualCount, true},
        {"three characters more", full + "!!!", kUuUsualCount, false},
        {"blanks added at the end", full + "     ", kUuUsualCount, true},
        {"wrong count character", "!" + full.substr(1), kUuUsualCount, false},
        {"a full-line count on a much shorter line", full.substr(0, 11), kUuUsualCount, true},
        {"a much shorter line with another count", full.substr(0, 11), 30, false},
        {"last line of 5 bytes", "%" + std::string(8, '!'), kUuUsualCount, true},
        {"last line of 5 bytes, exact length", "%" + std::string(7, '!'), kUuUsualCount, true},
        {"last line of 5 bytes, four short", "%" + std::string(4, '!'), kUuUsualCount, false},
        {"the terminating line", "`", kUuUsualCount, true},
        {"an empty line", "", kUuUsualCount, true},
        {"uuenview's banner frame", "_=_ ", kUuUsualCount, false},
        {"uuenview's banner", "_=_ Part 002 of 005 of file data.bin", kUuUsualCount, false},
        {"a lower-case letter", full.substr(0, 30) + "a" + full.substr(31), kUuUsualCount, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.data, IsUuDataLine(c.line.data(), c.line.size(), c.usualCount)) << c.what;
}

// uuenview's parts written one after the other: the banners between them are
// skipped the same way by the line and the block paths, and the file comes out
// whole with no line out of place.
TEST(UuFiles, ConcatenatedUuenviewPartsDecodeWhole)
{
    REQUIRE_TOOL("uuenview");
    const std::string dir = std::string(testing::TempDir()) + "uu-parts-" + std::to_string(getpid());
    RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "/parts'");
    const std::string data = RandomData(40000, 11);
    {
        std::ofstream f(dir + "/data.bin", std::ios::binary);
        f << data;
    }
    const std::string article =
        RunCommand("cd '" + dir + "' && uuenview -u -200 -od parts data.bin >/dev/null && cat parts/*");
    RunCommand("rm -rf '" + dir + "'");
    ASSERT_NE(std::string::npos, article.find("_=_ Part 002")) << "uuenview wrote one part only";
    std::string name;
    Decoded d = DecodeByLines(article, &name);
    EXPECT_EQ("data.bin", name);
    EXPECT_TRUE(d.result.ended);
    EXPECT_EQ(data.size(), d.bytes.size());
    EXPECT_TRUE(data == d.bytes);
    EXPECT_FALSE(d.result.shortLineInside);
    EXPECT_GT(d.result.skippedLines, 0u);
    const size_t bodyStart = article.find('\n', article.find("begin ")) + 1;
    for (size_t chunk : {size_t(1) << 20, size_t(333)}) {
        Decoded b = DecodeByBlocks(article.substr(bodyStart), 0, chunk);
        EXPECT_TRUE(data == b.bytes) << chunk;
        EXPECT_EQ(d.result.skippedLines, b.result.skippedLines) << chunk;
        EXPECT_EQ(d.result.dataLines, b.result.dataLines) << chunk;
        EXPECT_FALSE(b.result.shortLineInside) << chunk;
    }
}

TEST(UuFiles, OutsideEncodersRoundTripEverySize)
{
    for (const char* how : {"uuencode", "uuenview"}) {
        for (size_t size : {0, 1, 45, 61, 127, 128, 129, 1000, 100 * 1024}) {
            std::string data = RandomData(size, static_cast<uint32_t>(size));
            std::string article = Encode(data, how);
            std::string name;
            Decoded d = DecodeByLines(article, &name);
            EXPECT_EQ("pic.jpg", name) << how;
            EXPECT_TRUE(d.result.ended) << how << " " << size;
            EXPECT_TRUE(data == d.bytes) << how << " " << size;
            EXPECT_EQ(d.result.dataLines, d.sinkLines);
            size_t bodyStart = article.find('\n', article.find("begin ")) + 1;
            for (size_t chunk : {size_t(1) << 20, size_t(333)}) {
                Decoded b = DecodeByBlocks(article.substr(bodyStart), 0, chunk);
                EXPECT_TRUE(data == b.bytes) << how << " " << size << " blocks";
                EXPECT_EQ(d.linesRead, b.linesRead);
                EXPECT_EQ(d.result.dataLines, b.result.dataLines);
            }
        }
    }
}

TEST(UuFiles, StrippedTrailingBlanksDecodeTheSame)
{
    std::string data = RandomData(5000, 4);
    std::string article = Encode(data, "uuencode");
    // Old encoders wrote blanks for zero values, and mail gateways stripped
    // them at line ends.
    std::string stripped;
    for (std::string line : RawLines(article)) {
        for (char& c : line)
            if (c == '`')
                c = ' ';
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        stripped += line + "\r\n";
    }
    std::string name;
    Decoded d = DecodeByLines(stripped, &name);
    EXPECT_TRUE(d.result.ended);
    EXPECT_TRUE(data == d.bytes);
}

TEST(UuFiles, IndentedFileWithShortLines)
{
    // Data lines are read from the start line's offset; a line shorter than
    // the offset is empty, not the previous line's leftovers.
    std::string article = "  begin 644 x.bin\r\n  #86)C\r\n `\r\n\r\n  end\r\n";
    std::string name;
    Decoded d = DecodeByLines(article, &name);
    EXPECT_EQ("x.bin", name);
    EXPECT_TRUE(d.result.ended);
    EXPECT_EQ("abc", d.bytes);
    Decoded b = DecodeByBlocks(article.substr(article.find('\n') + 1), 2, 1000);
    EXPECT_EQ("abc", b.bytes);
    EXPECT_TRUE(b.result.ended);
}

TEST(UuFiles, NoEndLineIsReported)
{
    std::string data = RandomData(2000, 8);
    std::string article = Encode(data, "uuencode");
    article = article.substr(0, article.rfind("end"));
    std::string name;
    Decoded d = DecodeByLines(article, &name);
    EXPECT_FALSE(d.result.ended);
    Decoded b = DecodeByBlocks(article.substr(article.find('\n') + 1), 0, 100);
    EXPECT_FALSE(b.result.ended);
    EXPECT_EQ(d.bytes, b.bytes);
}

}  // namespace
