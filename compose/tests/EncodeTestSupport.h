#pragma once
// Helpers of the body writer's tests: attached files in a temporary folder and
// every body of one message, written the way the outbox writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compose/EncodeMessageBody.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/tests/DecodeTestSupport.h"

namespace encodetest {

// One body file as written, with what the call returned.
struct Post
{
    std::string body;
    std::string suffix;
    int64_t bytes = 0;
    int64_t lines = 0;
};

struct NotOpened : EncodeListener
{
    std::vector<std::string> paths;
    void AttachmentNotOpened(const char* path) override { paths.push_back(path); }
};

// Calls EncodeMessageBody until nothing is left; every call must write its
// body whole, and its byte and line counts must be those of the file.
inline std::vector<Post> EncodeAll(const std::string& folder, bool emailMode, int method, int64_t limit,
                                   const char* text, const std::vector<OutgoingAttachment>& attachments,
                                   NotOpened* listener = nullptr)
{
    std::vector<Post> posts;
    EncodeState state;
    for (int call = 0; call < 1000; call++) {
        const std::string path = folder + "/body-" + std::to_string(call) + ".tmp";
        BodyOutput out;
        const BodyResult result =
            EncodeMessageBody(emailMode, path.c_str(), false, text, method, limit, attachments, &state, &out, listener);
        if (result == BodyResult::NothingLeft)
            break;
        EXPECT_EQ(result, BodyResult::Written) << out.error;
        if (result != BodyResult::Written)
            break;
        Post post;
        post.body = decodetest::ReadAll(path);
        post.suffix = out.subjectSuffix;
        post.bytes = out.bytes;
        post.lines = out.lines;
        EXPECT_EQ(post.bytes, static_cast<int64_t>(post.body.size()));
        EXPECT_EQ(post.lines, std::count(post.body.begin(), post.body.end(), '\n'));
        posts.push_back(std::move(post));
    }
    return posts;
}

// The news limit that splits a file of size bytes into total parts.
inline int64_t LimitForParts(int method, int64_t size, int total)
{
    const int64_t estimate = EstimateEncodedSize(method, size);
    if (total <= 1)
        return kNoSplitLimit;
    // total = (estimate - 100) / limit + 1
    const int64_t limit = std::max<int64_t>(3, (estimate - 100) / total + 1);
    EXPECT_EQ((estimate + limit - 100) / limit, total) << "size " << size;
    return limit;
}

}  // namespace encodetest
