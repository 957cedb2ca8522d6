// A part chain decoded while its parts are still being linked, as the decode
// thread reads a multipart post: when the chain is aborted (a cancel, a post
// given up, shutdown) the decode leaves no file behind, neither under the
// final name nor under the partial one; a chain ended normally gives the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "storage/tests/PartChainSupport.h"

using namespace decodetest;

namespace {

class DecodeAbortedChainTest : public DecoderTest
{
protected:
    // uuenview's yEnc parts of folder/name (200 lines each), as articles with a
    // part counter in their Subject, in part order.
    std::vector<std::string> YencPartArticles(const std::string& name)
    {
        const std::string parts = Path("parts");
        std::filesystem::create_directories(parts);
        Capture("cd '" + Path("") + "' && uuenview -y -200 -od '" + parts + "' '" + name + "' 2>&1");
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

    static Message* PartOf(const std::string& article)
    {
        Message* part = MessageGet(7);
        part->SetSubject(partchain::SubjectOf(article).c_str());
        part->Append(article.data(), static_cast<int64_t>(article.size()));
        part->EndWrite();
        return part;
    }

    // Names in the files folder (no folder yet: none).
    std::vector<std::string> FilesLeft() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(FilesFolder(), ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Two of three parts linked, then the chain ends one way or the other while
// the decode waits for the third; an ended chain gets its third part first.
TEST_F(DecodeAbortedChainTest, AbortedChainLeavesNoFileEndedChainGivesTheFile)
{
    REQUIRE_TOOL("uuenview");
    const std::string bytes = RandomBytes(60000, 71);
    WriteAll(Path("data.bin"), bytes);
    const std::vector<std::string> articles = YencPartArticles("data.bin");
    ASSERT_EQ(articles.size(), 3u);

    struct Case
    {
        const char* name;
        bool aborted;
    };
    for (const Case& c : {Case{"aborted after two parts", true}, Case{"ended after three parts", false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(FilesFolder());
        Message* head = MessageGet(7);
        head->LinkMulti(PartOf(articles[0]), 1);
        Message* result = nullptr;
        std::thread decoder([&] { result = DecodeMessage(head, &group, 0, 1); });
        head->LinkMulti(PartOf(articles[1]), 2);
        if (c.aborted) {
            head->AbortChain();
        } else {
            head->LinkMulti(PartOf(articles[2]), 3);
            head->EndChain();
        }
        decoder.join();
        MessageRelease(head);
        if (c.aborted) {
            EXPECT_TRUE(FilesLeft().empty()) << FilesLeft().front();
            if (result != nullptr)
                EXPECT_EQ(result->CountAttachedFiles(), 0);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->CountAttachedFiles(), 1);
            EXPECT_TRUE(ReadAll(FilePath("data.bin")) == bytes);
            EXPECT_EQ(FilesLeft(), std::vector<std::string>{"data.bin"});
        }
        MessageRelease(result);
    }
}

}  // namespace
