// Part chains decoded as one article, the way the decode thread reads a
// multipart post while its parts are still being linked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Digest.h"
#include "core/tests/OutsideTools.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "storage/tests/PartChainSupport.h"

using namespace decodetest;

namespace {

std::string Sha1Of(const std::string& bytes)
{
    SHA1Context context;
    uint8_t digest[Sha1DigestSize];
    EXPECT_EQ(SHA1Reset(&context), 0);
    EXPECT_EQ(SHA1Input(&context, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(SHA1Result(&context, digest), 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

using DecodeChainTest = DecoderTest;

// mpack's message/partial set read through a part chain gives back the file:
// the chain keeps the empty lines that end the enclosed headers, which the
// decoder needs to find the body part and its data.
TEST_F(DecodeChainTest, MessagePartialSetDecodesToTheFile)
{
    REQUIRE_TOOL("mpack");
    const std::string random = RandomBytes(3000, 45);
    WriteAll(Path("random.bin"), random);
    // The stored set is mpack's parts of these bytes.
    std::string pattern(3000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    struct Source
    {
        const char* name;
        std::vector<std::string> parts;
        std::string file;
        std::string bytes;
    };
    const Source sources[] = {
        {"mpack -m 1500", partchain::MpackParts(Path(""), "random.bin", 1500), "random.bin", random},
        {"stored set",
         partchain::SplitMbox(
             ReadAll(std::string(VANTLE_SOURCE_DIR) + "/fuzz/corpus/decode/part-chain-drops-mime-blank-lines.mbox")),
         "pattern.bin", pattern},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        ASSERT_GE(source.parts.size(), 3u);
        Message* head = partchain::ChainOf(source.parts, static_cast<int>(group.number));
        Decoded d;
        d.result = DecodeMessage(head, &group, 1, 1);
        MessageRelease(head);
        ASSERT_NE(d.result, nullptr);
        char* body = d.result->GetText(0);
        d.text = body ? body : "";
        memfree(body);
        EXPECT_NE(d.text.find("<< Attached file: " + source.file + " ("), std::string::npos) << d.text;
        EXPECT_EQ(d.result->CountAttachedFiles(), 1);
        const std::string decoded = ReadAll(FilePath(source.file));
        EXPECT_EQ(decoded.size(), source.bytes.size());
        EXPECT_EQ(Sha1Of(decoded), Sha1Of(source.bytes));
    }
}

}  // namespace
