// The subscription list's engine as tables: which rows a refill shows by
// category, typed filter and sort order; newsgroups added while the list is
// open; the subscription differences; the display-filter kind a name suggests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "newsgroups/tests/NgTableFixture.h"
#include "shell/Subscription.h"

namespace {

class Subscription : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Server 0 carries all but "rec.only.one"; server 1 carries it.
        WriteFile(Data("ng.dat"), TableBytes({
                                      {1, "alt.binaries.pictures", 1, 1, 0, 500},
                                      {2, "Alt.Binaries.Sounds", 1, 0, 0, 20},
                                      {3, "comp.lang.c", 1, 0, 0, 500},
                                      {4, "comp.lang.python", 1, 1, 0, 7000},
                                      {5, "rec.only.one", 2, 2, 0, 99},
                                      {6, "sci.physics", 1, 0, 0, 1},
                                  }));
        ASSERT_TRUE(OpenAndLoad());
        WriteText(Program("ng.cat"), "Computers {\n comp.lang.c\n Scripting {\n comp.lang.python\n }\n}\n"
                                     "Science {\n sci.physics\n}\n");
        NgReadCategoriesFrom(Program("ng.cat").c_str());
        NgComputeShownCategories();
        m_subscribed.Create(10);
        m_subscribed.Set(3);
        m_subscribed.Set(6);
    }

    const NgCategory* Node(const char* name)
    {
        std::vector<const NgCategory*> stack = {NgCategoryHead()};
        while (!stack.empty()) {
            const NgCategory* node = stack.back();
            stack.pop_back();
            for (; node != nullptr; node = node->next) {
                if (std::string(node->name) == name)
                    return node;
                if (node->child != nullptr)
                    stack.push_back(node->child);
            }
        }
        return nullptr;
    }

    std::vector<std::string> Rows(const SubscriptionRows& rows)
    {
        std::vector<std::string> out;
        for (int r = 0; r < rows.Count(); ++r)
            out.push_back(std::string(rows.Texts()[r]) + (rows.States()[r] != 0 ? " *" : ""));
        return out;
    }

    Bitvec m_subscribed;
};

TEST_F(Subscription, RefillsByCategoryFilterAndOrder)
{
    SubscriptionRows rows;
    rows.Open(g_NgTable);
    struct Case
    {
        const char* category;  // a node name, or null for none
        const char* filter;
        int order;
        int server;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"All newsgroups",
         "",
         kSubSortByName,
         0,
         {"Alt.Binaries.Sounds\t20", "alt.binaries.pictures\t500", "comp.lang.c\t500 *", "comp.lang.python\t7,000",
          "sci.physics\t1 *"}},
        {"All newsgroups",
         "",
         kSubSortByCount,
         0,
         {"comp.lang.python\t7,000", "alt.binaries.pictures\t500", "comp.lang.c\t500 *", "Alt.Binaries.Sounds\t20",
          "sci.physics\t1 *"}},
        {nullptr, "BINARIES", kSubSortByName, 0, {"Alt.Binaries.Sounds\t20", "alt.binaries.pictures\t500"}},
        {"All newsgroups", "lang.", kSubSortByCount, 0, {"comp.lang.python\t7,000", "comp.lang.c\t500 *"}},
        {"New newsgroups", "", kSubSortByName, 0, {"alt.binaries.pictures\t500", "comp.lang.python\t7,000"}},
        {"New newsgroups", "", kSubSortByName, 1, {"rec.only.one\t99"}},
        {"Selected newsgroups", "", kSubSortByName, 0, {"comp.lang.c\t500 *", "sci.physics\t1 *"}},
        // Typing under "Selected newsgroups" narrows the subscribed ones only.
        {"Selected newsgroups", "comp", kSubSortByName, 0, {"comp.lang.c\t500 *"}},
        // A category holds its descendants' newsgroups, not its siblings'.
        {"Computers", "", kSubSortByName, 0, {"comp.lang.c\t500 *", "comp.lang.python\t7,000"}},
        {"Computers", "", kSubSortByCount, 0, {"comp.lang.python\t7,000", "comp.lang.c\t500 *"}},
        {"Scripting", "", kSubSortByName, 0, {"comp.lang.python\t7,000"}},
        {"Science", "nothing", kSubSortByName, 0, {}},
        {"All newsgroups", "", kSubSortByName, 1, {"rec.only.one\t99"}},
    };
    for (const Case& c : cases) {
        SubscriptionQuery query;
        query.serverId = c.server;
        query.subscribed = c.server == 0 ? &m_subscribed : nullptr;
        query.category = c.category != nullptr ? Node(c.category) : nullptr;
        if (c.category != nullptr) {
            ASSERT_NE(query.category, nullptr) << c.category;
        }
        query.filter = c.filter;
        query.sortOrder = c.order;
        rows.Refill(query);
        EXPECT_EQ(Rows(rows), c.expected)
            << (c.category ? c.category : "-") << " / " << c.filter << " / " << c.order << " / server " << c.server;
        for (int r = 0; r < rows.Count(); ++r)
            EXPECT_EQ(rows.Entry(r)->index, rows.Index(r));
    }
    // One build of the orders for every refill above.
    EXPECT_EQ(rows.Builds(), 1);
}

TEST_F(Subscription, NoNewNewsgroupsShowAnEmptyList)
{
    ASSERT_EQ(g_NgTable.ClearNew(1), kNgDone);
    SubscriptionRows rows;
    rows.Open(g_NgTable);
    SubscriptionQuery query;
    query.category = Node("New newsgroups");
    EXPECT_EQ(rows.Refill(query), 0);
}

TEST_F(Subscription, NewsgroupsAddedWhileOpenAreShownAndTheArraysGrow)
{
    SubscriptionRows rows;
    rows.Open(g_NgTable);
    SubscriptionQuery query;
    query.filter = "added";
    EXPECT_EQ(rows.Refill(query), 0);
    std::thread adder([] {
        for (int i = 0; i < 1000; ++i)
            g_NgTable.AddFromServer(0, ("zz.added." + std::to_string(i)).c_str(), 5, true, false);
    });
    // Refills race the additions: every row shown is a real entry, within the arrays.
    for (int i = 0; i < 50; ++i) {
        const int n = rows.Refill(query);
        for (int r = 0; r < n; ++r)
            ASSERT_NE(std::string(rows.Texts()[r]).find("zz.added."), std::string::npos);
    }
    adder.join();
    EXPECT_EQ(rows.Refill(query), 1000);
    EXPECT_EQ(rows.Known(), 1006);
}

// A list long enough to be scanned in slices at once shows the same rows, in
// the same order, as the rule says: each kept once, none lost at a seam.
TEST_F(Subscription, ALongListScannedInSlicesKeepsEveryRowInOrder)
{
    constexpr int kNames = 200000;
    std::vector<std::string> names;
    for (int j = 0; j < kNames; ++j)
        names.push_back("big.g" + std::to_string(100000 + j));
    // Record i holds name number j, so the entries lie in no name order. Name j
    // is carried by server 1 only when j % 3 == 0, new when j % 5 == 0, and
    // counts j % 7 messages.
    std::vector<NgTestRecord> records;
    for (int i = 0; i < kNames; ++i) {
        const int j = static_cast<int>(static_cast<int64_t>(i) * 7919 % kNames);
        const uint32_t servers = j % 3 == 0 ? 2u : 1u;
        records.push_back({i + 1, names[static_cast<size_t>(j)].c_str(), servers, j % 5 == 0 ? servers : 0u, 0,
                           static_cast<uint32_t>(j % 7)});
    }
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    WriteFile(Data("ng.dat"), TableBytes(records));
    ASSERT_TRUE(OpenAndLoad());
    NgReadCategoriesFrom(Program("ng.cat").c_str());
    NgComputeShownCategories();
    SubscriptionRows rows;
    rows.Open(g_NgTable);
    struct Case
    {
        const char* category;
        const char* filter;
        int order;
    };
    const Case cases[] = {
        {"All newsgroups", "big.", kSubSortByName},  {"All newsgroups", "7", kSubSortByName},
        {"All newsgroups", "big.", kSubSortByCount}, {"New newsgroups", "big.", kSubSortByName},
        {"New newsgroups", "G19", kSubSortByCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.filter + " / " + std::to_string(c.order));
        const bool onlyNew = std::string(c.category) == "New newsgroups";
        std::string upper = c.filter;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::vector<int> expected;  // numbers of the names the rule keeps
        for (int i = 0; i < kNames; ++i) {
            std::string name = names[static_cast<size_t>(i)];
            for (char& ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (i % 3 != 0 && (!onlyNew || i % 5 == 0) && name.find(upper) != std::string::npos)
                expected.push_back(i);
        }
        // By name the numbers rise; by count the larger count comes first and
        // equal counts by name.
        if (c.order == kSubSortByCount)
            std::stable_sort(expected.begin(), expected.end(), [](int a, int b) { return a % 7 > b % 7; });
        SubscriptionQuery query;
        query.serverId = 0;
        query.category = Node(c.category);
        query.filter = c.filter;
        query.sortOrder = c.order;
        ASSERT_EQ(rows.Refill(query), static_cast<int>(expected.size()));
        for (int r = 0; r < rows.Count(); ++r) {
            const std::string text = rows.Texts()[r];
            const std::string& want = names[static_cast<size_t>(expected[static_cast<size_t>(r)])];
            ASSERT_EQ(text.substr(0, text.find('\t')), want) << "row " << r;
            ASSERT_EQ(rows.Entry(r)->index, rows.Index(r));
        }
    }
}

TEST(SubscriptionKinds, NamesSuggestDisplayFilters)
{
    struct Case
    {
        const char* name;
        int kind;
    };
    const std::vector<Case> cases = {
        {"alt.binaries.pictures.d", 1},  // ".d" ends it: no filter even with "picture"
        {"alt.binaries.sounds.mp3", 3},  // "mp3" comes before "sounds"
        {"alt.binaries.mac.apps", 1},    // "binaries.mac" without macamp/macast
        {"alt.binaries.mp3.misc", 3},    // "mp3" before "binar"
        {"comp.mp3.players", 1},         // "comp.mp3" before "mp3"
        {"alt.binaries.pictures.misc", 8},
        {"alt.binaries.pictureit", 8},      // falls through to "picture"
        {"alt.binaries.pictures.help", 1},  // "help" first
        {"alt.binaries.jpeg", 2},
        {"alt.binaries.gif", 8},
        {"alt.binaries.multimedia", 4},
        {"alt.binaries.movies.divx", 4},
        {"alt.binaries.gothic", 3},
        {"alt.binaries.sounds.78rpm-era", 3},  // its own row comes before "sounds"
        {"alt.binaries.misc", 5},
        {"alt.binaries.music.misc", 9},  // kind 5 with "music"
        {"alt.binaries.xbox", 5},        // no console row: "binar"
        {"alt.binaries.macamp", 1},      // no player row: "binaries.mac"
        {"alt.binaries.gdead", 5},       // no band row: "binar"
        {"es.binarios.sonido", 9},
        {"es.binarios.sonido.mp3", 3},
        {"es.binarios.imagenes", 8},
        {"alt.binaries.punk", 3},
        {"alt.sounds.midi", 9},
        {"alt.erotica", 8},
        {"comp.lang.c", 1},
        {"alt.binaries.e-book.technical", 1},
        {"alt.binaries.ascii", 5},
        {"alt.binaries.name.m", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InitialFilterKind(c.name), c.kind) << c.name;
    }
}

TEST(SubscriptionDiffs, AddedAndDropped)
{
    struct Case
    {
        std::vector<int> old;
        std::vector<int> now;
        std::vector<int> added;
        std::vector<int> dropped;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        {{3}, {3}, {}, {}},  // subscribed then unsubscribed again: nothing
        {{1, 4}, {4, 9}, {9}, {1}},
        {{}, {200}, {200}, {}},  // the live vector grew
    };
    for (const Case& c : cases) {
        Bitvec old(16);
        Bitvec now(16);
        for (int i : c.old)
            old.SetGrow(i, 0);
        for (int i : c.now)
            now.SetGrow(i, 0);
        std::vector<int> added;
        std::vector<int> dropped;
        SubscriptionDiff(old, now, &added, &dropped);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(dropped, c.dropped);
    }
}

}  // namespace
