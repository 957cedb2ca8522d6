// The search hit's texts and buffers: the subject, sender and sub-folder cut
// to their lengths, Clear forgetting everything but keeping no flag, the
// Message-ID list's entries by index, and a chain of hits that owns them until
// it is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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

// A search item that counts the live ones: a hit deletes its item when it is
// freed, so the count shows hits nobody freed.
class CountedItem : public OwnedSearchItem
{
public:
    CountedItem() { ++live; }
    ~CountedItem() override { --live; }
    static inline int live = 0;
};

// A chain of three hits, each owning a buffer and a counted item.
SearchHit* MakeChain()
{
    SearchHit* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* hit = new SearchHit;
        hit->SetFullSubject("folder");
        hit->item = new CountedItem;
        hit->next = first;
        first = hit;
    }
    return first;
}

int CountChain(const SearchHit* first)
{
    int n = 0;
    for (; first != nullptr; first = first->next)
        ++n;
    return n;
}

// The hits the counting free function was given, chain by chain.
std::vector<int> g_freed;

void CountAndFree(SearchHit* first)
{
    g_freed.push_back(CountChain(first));
    FreeSearchHitList(first);
}

TEST(SearchHitChain, FreesWhatNobodyTookThroughItsFreeFunction)
{
    struct Case
    {
        const char* name;
        int takes;  // Take calls before the chain goes
        std::vector<int> freed;
    };
    const Case cases[] = {
        {"never taken: freed whole", 0, {3}},
        {"taken: the taker's", 1, {}},
        {"taken twice: the second gets nothing", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_freed.clear();
        std::vector<SearchHit*> taken;
        {
            SearchHitChain chain(MakeChain(), &CountAndFree);
            for (int i = 0; i < c.takes; ++i)
                taken.push_back(chain.Take());
        }
        EXPECT_EQ(g_freed, c.freed);
        EXPECT_EQ(CountedItem::live, c.takes > 0 ? 3 : 0);
        if (c.takes > 0) {
            EXPECT_EQ(CountChain(taken[0]), 3);
            for (size_t i = 1; i < taken.size(); ++i)
                EXPECT_EQ(taken[i], nullptr);
            FreeSearchHitList(taken[0]);
        }
        EXPECT_EQ(CountedItem::live, 0);
    }
    // Without a free function of its maker the plain list free does it; an
    // empty chain frees nothing.
    {
        SearchHitChain plain(MakeChain(), nullptr);
    }
    EXPECT_EQ(CountedItem::live, 0);
    g_freed.clear();
    {
        SearchHitChain empty(nullptr, &CountAndFree);
    }
    EXPECT_TRUE(g_freed.empty());
}

TEST(SearchHitChain, OneTakerAmongThreads)
{
    constexpr int kThreads = 8;
    SearchHitChain chain(MakeChain());
    std::atomic<int> winners{0};
    std::atomic<SearchHit*> won{nullptr};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            if (SearchHit* first = chain.Take()) {
                ++winners;
                won.store(first);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(CountChain(won.load()), 3);
    FreeSearchHitList(won.load());
    EXPECT_EQ(CountedItem::live, 0);
}

}  // namespace
