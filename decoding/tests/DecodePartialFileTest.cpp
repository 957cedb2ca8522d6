// Decoded files are written under a partial name and take their final name only
// once complete; partial files a killed run left behind go at the next run's
// first decode in their folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decoding/Crc32.h"
#include "decoding/tests/DecodeTestSupport.h"

using namespace decodetest;

namespace {

using DecodePartialFileTest = DecoderTest;

// One yEnc part of a two-part post of name: bytes [begin, end) of whole.
std::string YencPart(const std::string& name, const std::string& whole, size_t begin, size_t end, int part)
{
    const std::string slice = whole.substr(begin, end - begin);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32Update(0, slice.data(), slice.size()));
    return "Subject: big (" + std::to_string(part) + "/2)\r\n\r\n=ybegin part=" + std::to_string(part) +
           " total=2 line=128 size=" + std::to_string(whole.size()) + " name=" + name +
           "\r\n=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(end) + "\r\n" + YencLines(slice) +
           "=yend size=" + std::to_string(slice.size()) + " part=" + std::to_string(part) + " pcrc32=" + crc + "\r\n";
}

Message* PartOf(const std::string& text, int group)
{
    Message* part = MessageGet(group);
    part->Append(text.data(), static_cast<int64_t>(text.size()));
    part->EndWrite();
    return part;
}

std::vector<std::string> PartialFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (IsPartialFileName(entry.path().filename().c_str(), nullptr))
            found.push_back(entry.path().filename().string());
    return found;
}

TEST(PartialFileNames, RecognisedByShape)
{
    const struct
    {
        const char* name;
        bool partial;
        const char* run;
    } cases[] = {
        {".vantle-0123456789abcdef-1.part", true, "0123456789abcdef"},
        {".vantle-0123456789abcdef-123456.part", true, "0123456789abcdef"},
        {".vantle-0123456789abcdef-.part", false, ""},
        {".vantle-0123456789abcdef-1-1.part", false, ""},
        {".vantle-0123456789ABCDEF-1.part", false, ""},
        {".vantle-0123456789abcde-1.part", false, ""},
        {"vantle-0123456789abcdef-1.part", false, ""},
        {".vantle-0123456789abcdef-1.part.jpg", false, ""},
        {"movie.part", false, ""},
        {".vantle-notes", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char run[17] = {};
        EXPECT_EQ(c.partial, IsPartialFileName(c.name, run));
        if (c.partial)
            EXPECT_STREQ(c.run, run);
    }
    char ours[40];
    std::snprintf(ours, sizeof ours, ".vantle-%s-7.part", DecoderRunId());
    EXPECT_TRUE(IsPartialFileName(ours, nullptr));
}

// A killed run left a partial file: the next run deletes it before its first
// decode in that folder, and leaves this run's partial files and every other
// file alone.
TEST_F(DecodePartialFileTest, LeftoversOfEarlierRunsGoBeforeTheFirstDecodeThere)
{
    std::filesystem::create_directories(FilesFolder());
    std::string foreign = "0123456789abcdef";
    if (foreign == DecoderRunId())
        foreign = "fedcba9876543210";
    const std::string leftover = ".vantle-" + foreign + "-3.part";
    const std::string ours = std::string(".vantle-") + DecoderRunId() + "-999999.part";
    WriteAll(FilePath(leftover), "half a file");
    WriteAll(FilePath(ours), "being written");
    WriteAll(FilePath("notes.part"), "a user's file");
    WriteAll(FilePath("old.bin"), "kept");

    Decoded d;
    Decode(YencArticle("new.bin", "fresh bytes"), &d);
    ASSERT_NE(nullptr, d.result);
    EXPECT_EQ("fresh bytes", ReadAll(FilePath("new.bin")));
    EXPECT_FALSE(std::filesystem::exists(FilePath(leftover)));
    EXPECT_TRUE(std::filesystem::exists(FilePath(ours)));
    EXPECT_EQ("a user's file", ReadAll(FilePath("notes.part")));
    EXPECT_EQ("kept", ReadAll(FilePath("old.bin")));

    // Only the first decode in the folder cleans: a leftover appearing later
    // (another run's, in theory) is not looked for again in this run.
    WriteAll(FilePath(leftover), "again");
    Decoded again;
    Decode(YencArticle("new.bin", "more"), &again);
    EXPECT_EQ("more", ReadAll(FilePath("new-1.bin")));
    EXPECT_TRUE(std::filesystem::exists(FilePath(leftover)));
}

// A post decoded while its parts still arrive: until the last part is in, the
// bytes are in a partial file and nothing holds the final name; then the
// final name holds the whole file and no partial file is left.
TEST_F(DecodePartialFileTest, FileNeverAppearsUnderItsFinalNameWhilePartial)
{
    const std::string whole = RandomBytes(200000, 16);
    const size_t half = 120000;
    Message* head = MessageGet(static_cast<int>(group.number));
    head->LinkMulti(PartOf(YencPart("big.bin", whole, 0, half, 1), static_cast<int>(group.number)), 1);
    Message* result = nullptr;
    std::thread decoder([&] { result = DecodeMessage(head, &group, 1, 1); });

    // The decoder has written the first part and waits for the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> partial;
    while (std::chrono::steady_clock::now() < deadline) {
        partial = PartialFilesIn(FilesFolder());
        if (!partial.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(1u, partial.size());
    EXPECT_FALSE(std::filesystem::exists(FilePath("big.bin")));

    head->LinkMulti(PartOf(YencPart("big.bin", whole, half, whole.size(), 2), static_cast<int>(group.number)), 2);
    head->EndChain();
    decoder.join();
    ASSERT_NE(nullptr, result);
    char* body = result->GetText(0);
    const std::string text = body ? body : "";
    memfree(body);
    EXPECT_NE(std::string::npos, text.find(Marker("big.bin", WithCommas(200000).c_str()))) << text;
    EXPECT_EQ(Sha1Hex(whole), Sha1Hex(ReadAll(FilePath("big.bin"))));
    EXPECT_TRUE(PartialFilesIn(FilesFolder()).empty());
    MessageRelease(result);
    MessageRelease(head);
}

}  // namespace
