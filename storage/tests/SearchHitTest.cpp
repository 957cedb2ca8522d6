// The search hit's texts and buffers: the subject, sender and sub-folder cut
// to their lengths, Clear forgetting everything but keeping no flag, and the
// Message-ID list's entries by index.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/memalloc.h"
#include "storage/SearchHit.h"

namespace {

TEST(SearchHit, TextsAreCutToTheirLengths)
{
    SearchHit hit;
    hit.SetSubject(std::string(700, 's').c_str());
    EXPECT_EQ(std::string(hit.subject), std::string(599, 's'));
    hit.SetSender(std::string(300, 'f').c_str());
    EXPECT_EQ(std::string(hit.from), std::string(149, 'f'));
    hit.SetSubject(nullptr);
    EXPECT_STREQ(hit.subject, "");

    struct Case
    {
        std::string text;
        const char* folder;  // null: none
    };
    const Case cases[] = {
        {"  Holiday-12  ", "Holiday-12"}, {"Holiday-12/", "Holiday-12/"},         {"   ", nullptr}, {"", nullptr},
        {std::string(200, 'd'), nullptr}, {std::string(200, 'd') + "/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hit.SetFullSubject(c.text.c_str());
        if (c.text.size() >= 200) {
            ASSERT_NE(hit.subFolder, nullptr);
            const std::string kept = hit.subFolder;
            EXPECT_EQ(kept.size(), static_cast<size_t>(kHitSubFolderLength));
            EXPECT_EQ(kept.back() == '/', c.text.back() == '/');
        } else if (c.folder == nullptr) {
            EXPECT_EQ(hit.subFolder, nullptr);
        } else {
            EXPECT_STREQ(hit.subFolder, c.folder);
        }
    }
    hit.FreeBuffers();
    EXPECT_EQ(hit.subFolder, nullptr);
}

TEST(SearchHit, ClearForgetsEverything)
{
    SearchHit hit;
    hit.hitFlags = kHitAllFlags;
    hit.flags = 0x2000000;
    hit.partCount = 4;
    hit.setIndex = 3;
    hit.SetSubject("x");
    hit.messageIds = static_cast<char*>(memalloc(8, "msgidlist"));
    hit.idList1 = hit.messageIds;
    char* owned = hit.messageIds;
    hit.Clear();
    EXPECT_EQ(hit.hitFlags, 0u);
    EXPECT_EQ(hit.flags, 0u);
    EXPECT_EQ(hit.partCount, 0);
    EXPECT_EQ(hit.setIndex, -1);
    EXPECT_STREQ(hit.subject, "");
    EXPECT_EQ(hit.messageIds, nullptr);
    EXPECT_EQ(hit.idList1, nullptr);
    memfree(owned);
}

TEST(SearchHit, MessageIdListEntries)
{
    struct Case
    {
        const char* list;
        int count;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"<a@x<b@x", 2, {"a@x", "b@x"}},
        {"<a@x<<c@x", 3, {"a@x", "", "c@x"}},
        {"<a@x> <b@x>", 2, {"a@x>", "b@x>"}},
        {"<", 1, {""}},
        {"", 0, {}},
        {nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list != nullptr ? c.list : "(null)");
        EXPECT_EQ(CountMessageIdEntries(c.list), c.count);
        std::string_view entry;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_TRUE(MessageIdListEntry(c.list, static_cast<int>(i), &entry));
            EXPECT_EQ(entry, c.entries[i]);
        }
        EXPECT_FALSE(MessageIdListEntry(c.list, c.count, &entry));
        EXPECT_FALSE(MessageIdListEntry(c.list, -1, &entry));
    }
}

}  // namespace
