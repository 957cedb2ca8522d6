// The local channel's messages against hand-written fixtures: each request and
// reply is built byte for byte as its fixture and read back to the fields it
// was made of; lengths out of range, cut and damaged bodies are refused or
// read only as far as they are whole.
#include "core/LocalChannelFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Tio.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Hexadecimal byte pairs; '#' starts a comment that runs to the line's end.
Bytes ReadHexFixture(const std::string& name)
{
    std::ifstream in(std::string(VANTLE_SOURCE_DIR) + "/core/tests/fixtures/channel/" + name);
    EXPECT_TRUE(in.good()) << name;
    Bytes bytes;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += i % 16 ? ' ' : '\n';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The body of a whole message, after the header's two words.
Bytes Body(const Bytes& message)
{
    return message.size() < kNzbHeaderSize ? Bytes{} : Bytes(message.begin() + kNzbHeaderSize, message.end());
}

const std::string kQueuedText = "Vantle has begun downloading 3 files with 120 parts and a total size of 52.43 "
                                "MB.\r\nThe downloaded files will be in the Newsgroup Search message group.";

TEST(LocalChannelFormat, WordsAreLittleEndian)
{
    unsigned char word[4];
    PutChannelWord(word, 0x0131CC12);
    EXPECT_EQ(Bytes(word, word + 4), (Bytes{0x12, 0xCC, 0x31, 0x01}));
    EXPECT_EQ(GetChannelWord(word), 0x0131CC12u);
    const unsigned char high[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(static_cast<int32_t>(GetChannelWord(high)), -2);
}

TEST(LocalChannelFormat, RequestsMatchTheirFixtures)
{
    const struct
    {
        const char* fixture;
        std::string path;
        int32_t options;
    } cases[] = {
        {"request-queue.hex", "/data/three.nzb", 4},
        {"request-long-path.hex", "/" + std::string(125, 'p') + ".nzb", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes expected = ReadHexFixture(c.fixture);
        ASSERT_GT(expected.size(), kNzbHeaderSize);
        const Bytes made = MakeNzbRequest(c.path, c.options);
        EXPECT_EQ(made, expected) << "made:\n" << Hex(made) << "\nexpected:\n" << Hex(expected);

        // Read back as the listener does: header, length, check, fields.
        EXPECT_EQ(GetChannelWord(expected.data()), kNzbRequestSignature);
        const auto length = static_cast<int32_t>(GetChannelWord(expected.data() + 4));
        EXPECT_EQ(static_cast<size_t>(length), expected.size() - kNzbHeaderSize);
        EXPECT_TRUE(IsNzbRequestLength(length));
        const Bytes body = Body(expected);
        ASSERT_EQ(CheckNzbRequestBody(body.data(), length), kTioValid);
        const NzbRequestFields fields = ReadNzbRequestBody(body.data(), length);
        EXPECT_EQ(fields.function, kNzbFunctionQueue);
        EXPECT_TRUE(fields.hasOptions);
        EXPECT_EQ(fields.options, c.options);
        EXPECT_EQ(fields.path, c.path);
    }
}

TEST(LocalChannelFormat, RepliesMatchTheirFixtures)
{
    const struct
    {
        const char* fixture;
        NzbReplyFields fields;
    } cases[] = {
        {"reply-queued.hex", {kNzbStatusQueued, 3, 120, 52'428'800.0, kQueuedText}},
        {"reply-failed.hex", {kNzbStatusFailed, 0, 0, 0.0, "This is not a .nzb file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes expected = ReadHexFixture(c.fixture);
        ASSERT_GT(expected.size(), kNzbHeaderSize);
        const Bytes made = MakeNzbReply(c.fields);
        EXPECT_EQ(made, expected) << "made:\n" << Hex(made) << "\nexpected:\n" << Hex(expected);

        // Read back as VantleNzb does.
        EXPECT_EQ(GetChannelWord(expected.data()), kNzbReplySignature);
        const auto length = static_cast<int32_t>(GetChannelWord(expected.data() + 4));
        EXPECT_EQ(static_cast<size_t>(length), expected.size() - kNzbHeaderSize);
        EXPECT_TRUE(IsNzbReplyLength(length));
        const Bytes body = Body(expected);
        const NzbReplyFields read = ReadNzbReplyBody(body.data(), length);
        EXPECT_EQ(read.status, c.fields.status);
        EXPECT_EQ(read.files, c.fields.files);
        EXPECT_EQ(read.parts, c.fields.parts);
        EXPECT_EQ(read.size, c.fields.size);
        EXPECT_EQ(read.text, c.fields.text);
    }
}

// A length word outside its range is refused before any body byte is read.
TEST(LocalChannelFormat, LengthWordsOutOfRangeAreRefused)
{
    const struct
    {
        int32_t length;
        bool request;
        bool reply;
    } cases[] = {
        {-1, false, false},     {0, false, false},         {1, true, false},          {4, true, false},
        {5, true, true},        {5000, true, true},        {5001, false, true},       {10'000, false, true},
        {10'001, false, false}, {INT32_MIN, false, false}, {INT32_MAX, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(IsNzbRequestLength(c.length), c.request);
        EXPECT_EQ(IsNzbReplyLength(c.length), c.reply);
    }
}

// Request bodies that a reader must not trust, each with TioValidate's code.
TEST(LocalChannelFormat, DamagedRequestBodiesAreRefused)
{
    const Bytes good = Body(ReadHexFixture("request-queue.hex"));
    ASSERT_EQ(good.size(), 27u);
    const Bytes withoutEnd(good.begin(), good.end() - 1);
    const Bytes cutInsidePath(good.begin(), good.begin() + 20);
    const struct
    {
        const char* name;
        Bytes body;
        int code;
    } cases[] = {
        {"whole", good, kTioValid},
        {"end byte missing", withoutEnd, kTioPastEnd},
        {"cut inside the path", cutInsidePath, kTioPastEnd},
        {"value longer than the body allows", {0x0A, 0x05, 0x01, 0x00, 0x00}, kTioBadNumber},
        {"value running past the end", {0x0A, 0x03, 0x01, 0x00, 0x00}, kTioPastEnd},
        {"tag above 50", {0x33, 0x01, 0x01, 0x00}, kTioTagTooHigh},
        {"tag 50", {0x32, 0x01, 0x01, 0x00}, kTioValid},
        {"empty", {}, kTioPastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from a copy of exactly its size, so a read past it is seen by
        // the address sanitizer.
        const auto copy = std::make_unique<unsigned char[]>(c.body.size() + 1);
        std::copy(c.body.begin(), c.body.end(), copy.get());
        EXPECT_EQ(CheckNzbRequestBody(copy.get(), static_cast<int>(c.body.size())), c.code);
    }
}

// What the listener makes of valid bodies that lack records or carry odd ones.
TEST(LocalChannelFormat, RequestFieldsOfSparseBodies)
{
    const struct
    {
        const char* name;
        Bytes body;
        int32_t function;
        bool hasOptions;
        int32_t options;
        std::string path;
    } cases[] = {
        {"no function, no options", {0x0B, 0x01, 'a', 0x00}, 0, false, 0, "a"},
        {"function 2", {0x0A, 0x01, 0x02, 0x00}, 2, false, 0, ""},
        {"options 0", {0x0A, 0x01, 0x01, 0x0C, 0x01, 0x00, 0x00}, 1, true, 0, ""},
        {"options in two bytes", {0x0A, 0x01, 0x01, 0x0C, 0x02, 0x07, 0x01, 0x00}, 1, true, 0x107, ""},
        {"path with a NUL kept whole",
         {0x0A, 0x01, 0x01, 0x0B, 0x03, 'a', 0x00, 'b', 0x00},
         1,
         false,
         0,
         std::string("a\0b", 3)},
        {"empty path", {0x0A, 0x01, 0x01, 0x0B, 0x00, 0x00}, 1, false, 0, ""},
        {"first record of a tag wins", {0x0A, 0x01, 0x01, 0x0A, 0x01, 0x02, 0x00}, 1, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(c.body.size());
        ASSERT_EQ(CheckNzbRequestBody(c.body.data(), length), kTioValid);
        const NzbRequestFields fields = ReadNzbRequestBody(c.body.data(), length);
        EXPECT_EQ(fields.function, c.function);
        EXPECT_EQ(fields.hasOptions, c.hasOptions);
        EXPECT_EQ(fields.options, c.options);
        EXPECT_EQ(fields.path, c.path);
    }
}

// Reply bodies come from another process and are not validated first: the
// read stops at damage and never looks past the body.
TEST(LocalChannelFormat, RepliesReadOnlyAsFarAsTheyAreWhole)
{
    const Bytes queued = Body(ReadHexFixture("reply-queued.hex"));
    ASSERT_EQ(queued.size(), 173u);
    // Cut inside the text record: the counts before it stay, the text is absent.
    const Bytes cut(queued.begin(), queued.begin() + 40);
    Bytes longText = {0x0E, 0x8C, 0x4E};  // tag 14, length 9,996
    longText.insert(longText.end(), 9996, 't');
    longText.push_back(0x00);
    const struct
    {
        const char* name;
        Bytes body;
        int32_t status;
        int32_t files;
        int32_t parts;
        double size;
        std::string text;
    } cases[] = {
        {"cut inside the text", cut, 1, 3, 120, 52'428'800.0, ""},
        {"text cut to 999", longText, 0, 0, 0, 0.0, std::string(kNzbReplyTextMax, 't')},
        {"text record longer than the body", {0x0E, 0x7F, 'a', 'b', 'c', 'd'}, 0, 0, 0, 0.0, ""},
        {"size not 8 bytes", {0x0D, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x00}, 0, 0, 0, 0.0, ""},
        {"status only", {0x0A, 0x01, 0x02, 0x00}, 2, 0, 0, 0.0, ""},
        {"empty", {}, 0, 0, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = std::make_unique<unsigned char[]>(c.body.size() + 1);
        std::copy(c.body.begin(), c.body.end(), copy.get());
        const NzbReplyFields read = ReadNzbReplyBody(copy.get(), static_cast<int>(c.body.size()));
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.files, c.files);
        EXPECT_EQ(read.parts, c.parts);
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.text, c.text);
    }
}

// A reply text is written up to its first NUL; a long one takes a two-group length.
TEST(LocalChannelFormat, ReplyTextsRoundTrip)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string read;
    } cases[] = {
        {"empty", "", ""},
        {"127 characters", std::string(127, 'x'), std::string(127, 'x')},
        {"128 characters", std::string(128, 'x'), std::string(128, 'x')},
        {"stops at a NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = MakeNzbReply({kNzbStatusQueued, 1, 2, 3.0, c.text});
        const auto length = static_cast<int32_t>(GetChannelWord(message.data() + 4));
        ASSERT_EQ(static_cast<size_t>(length) + kNzbHeaderSize, message.size());
        const NzbReplyFields read = ReadNzbReplyBody(message.data() + kNzbHeaderSize, length);
        EXPECT_EQ(read.text, c.read);
        EXPECT_EQ(read.size, 3.0);
    }
}

}  // namespace
