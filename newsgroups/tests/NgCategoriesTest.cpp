// Newsgroup categories read from "ng.cat": the tree, the names kept, the
// syntax errors that end the reading, and which nodes a window shows.
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "newsgroups/tests/NgTableFixture.h"

namespace {

class NgCategories : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(OpenAndLoad());
        AddServer(0);
    }

    void TearDown() override
    {
        cfg.passwordCheckValue.Set(nullptr, 0);
        g_PrivilegedMode.store(false);
        NgTableFixture::TearDown();
    }

    static NgEntry* Find(const char* name) { return g_NgTable.FindByName(name); }

    // Starts an empty event ring, so a case sees only its own lines.
    void FreshRing()
    {
        auto fresh = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(fresh.get());
        m_log = std::move(fresh);
    }

    // Adds names carried by server 0 (or, with server, by another).
    static void Add(std::initializer_list<const char*> names, int server = 0)
    {
        for (const char* name : names)
            ASSERT_EQ(g_NgTable.AddFromServer(server, name, 1, false, false), 1) << name;
    }

    void Read(const std::string& text)
    {
        WriteText(Program("ng.cat"), text);
        NgReadCategories();
    }

    // The top-level node of that name after the three fixed nodes, or null.
    static NgCategory* Top(const char* name)
    {
        NgCategory* head = NgCategoryHead();
        for (NgCategory* n = head != nullptr ? head->next->next->next : nullptr; n != nullptr; n = n->next)
            if (std::strcmp(n->name, name) == 0)
                return n;
        return nullptr;
    }

    static NgCategory* Child(const NgCategory* node, const char* name)
    {
        for (NgCategory* n = node != nullptr ? node->child : nullptr; n != nullptr; n = n->next)
            if (std::strcmp(n->name, name) == 0)
                return n;
        return nullptr;
    }

    // The top-level categories after the fixed nodes, as "name(newsgroups){children}".
    static std::string Outline(const NgCategory* first)
    {
        std::string out;
        for (const NgCategory* n = first; n != nullptr; n = n->next) {
            if (!out.empty())
                out += ' ';
            out += n->name;
            out += '(';
            for (int i = 0; i < n->newsgroupCount; ++i)
                out += (i > 0 ? "," : "") + std::string(n->newsgroups[i]->name);
            out += ')';
            if (n->child != nullptr)
                out += '{' + Outline(n->child) + '}';
        }
        return out;
    }

    static std::string TopOutline()
    {
        const NgCategory* head = NgCategoryHead();
        return head != nullptr ? Outline(head->next->next->next) : "(no tree)";
    }

    int ErrorLines() const
    {
        int n = 0;
        for (const std::string& line : Ring())
            n += (line.find("Unable to open category") != std::string::npos ||
                  line.find("Expected") != std::string::npos || line.find("Invalid character") != std::string::npos ||
                  line.find("Unterminated") != std::string::npos)
                     ? 1
                     : 0;
        return n;
    }
};

TEST_F(NgCategories, FixedNodesThenTheFileKeepingKnownNewsgroups)
{
    Add({"comp.lang.c", "comp.lang.c++", "sci.math", "Upper.Case"});
    Read("// a comment line\n"
         "Computers {\n"
         "    Languages { comp.lang.c comp.lang.c++ no.such.group }  / a lone slash comments too\n"
         "    \"Operating systems\" { comp.os.unknown }\n"
         "}\n"
         "Science {\tsci.math\r\n Upper.Case }\n"
         "Nothing { not.here either.not }\n");
    NgCategory* head = NgCategoryHead();
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->name, "All newsgroups");
    EXPECT_EQ(head->isAll, 1);
    EXPECT_STREQ(head->next->name, "New newsgroups");
    EXPECT_EQ(head->next->isNew, 1);
    EXPECT_STREQ(head->next->next->name, "Selected newsgroups");
    EXPECT_EQ(head->next->next->isSelected, 1);
    EXPECT_EQ(TopOutline(), "Computers(){Languages(comp.lang.c,comp.lang.c++) Operating systems()} "
                            "Science(sci.math,Upper.Case) Nothing()");
    EXPECT_EQ(NgCategoryCount(), 8);
    EXPECT_TRUE(RingHas("Setting up newsgroup categories"));
    EXPECT_TRUE(RingHas("Finished setting up 8 newsgroup categories"));
    EXPECT_EQ(ErrorLines(), 0);
    // The table's lock was given back.
    EXPECT_FALSE(g_NgTable.IsListing());
}

// Each error ends the reading where it stands; what was read before stays.
TEST_F(NgCategories, SyntaxErrorsEndTheReading)
{
    Add({"a.one", "a.two", "a.three"});
    struct Case
    {
        const char* text;
        const char* logged;  // the error line, or "" for none
        const char* outline;
    };
    const Case cases[] = {
        {"First { a.one } Second x { a.two }", "Expected '{' after category name: x", "First(a.one)"},
        {"First { a.one } Second", "Expected '{' after category name: ", "First(a.one)"},
        {"First { a.one } -bad { a.two }", "Invalid character where category name expected: -bad", "First(a.one)"},
        {"First { a.one } Second { a.two -x a.three } Third { a.three }", "Expected category or newsgroup name: -x",
         "First(a.one) Second(a.two)"},
        {"First { a.one Inner { a.two } }} Second { a.three }", "Invalid character where category name expected: }",
         "First(a.one){Inner(a.two)}"},
        // A quote that the line end closes: the name is used as read.
        {"First { \"a.one\n a.two }", "Unterminated quoted string: a.one", "First(a.one,a.two)"},
        {"First { \"a.one\" a.two } Second { \"a.three", "Unterminated quoted string: a.three",
         "First(a.one,a.two) Second(a.three)"},
        // An unclosed category at the end of the file keeps what it read.
        {"First { a.one Inner { a.two", "", "First(a.one){Inner(a.two)}"},
    };
    for (const Case& c : cases) {
        FreshRing();
        Read(c.text);
        EXPECT_EQ(TopOutline(), c.outline) << c.text;
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(RingHas(c.logged)) << c.text;
            EXPECT_EQ(ErrorLines(), 1) << c.text;
        } else {
            EXPECT_EQ(ErrorLines(), 0) << c.text;
        }
        EXPECT_TRUE(RingHas("Finished setting up")) << c.text;
    }
}

TEST_F(NgCategories, NamesAreCutToTheirBuffers)
{
    const std::string name92(92, 'n');
    Add({"a.one", name92.c_str()});
    const std::string top40 = "T" + std::string(39, 'x');
    const std::string inner40 = "I" + std::string(39, 'y');
    Read(top40 + " { " + inner40 + " { a.one } " + name92 + " }");
    const NgCategory* top = Top(("T" + std::string(28, 'x')).c_str());  // top-level tokens keep 29 characters
    ASSERT_NE(top, nullptr) << TopOutline();
    ASSERT_NE(top->child, nullptr);
    EXPECT_EQ(std::string(top->child->name), inner40.substr(0, 30));  // a category name keeps 30
    EXPECT_EQ(top->newsgroupCount, 1);                                // the longest name a server may list fits
}

TEST_F(NgCategories, AtMost500NewsgroupsPerCategory)
{
    std::string text = "Many {";
    for (int i = 0; i < 501; ++i) {
        const std::string name = "big.group" + std::to_string(i);
        ASSERT_EQ(g_NgTable.AddFromServer(0, name.c_str(), 1, false, false), 1);
        text += ' ' + name;
    }
    text += " }";
    Read(text);
    const NgCategory* many = Top("Many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->newsgroupCount, kNgCategoryMaxNewsgroups);
    EXPECT_STREQ(many->newsgroups[499]->name, "big.group499");
}

TEST_F(NgCategories, OnlyTheFixedNodesWithoutFileOrNewsgroups)
{
    // No file: an error line and the three fixed nodes.
    NgReadCategories();
    ASSERT_NE(NgCategoryHead(), nullptr);
    EXPECT_EQ(NgCategoryHead()->next->next->next, nullptr);
    EXPECT_TRUE(RingHas("Unable to open category file: " + Program("ng.cat")));

    // An empty table: the file is not read at all.
    FreshRing();
    Read("Some { a.one }\nbroken");
    EXPECT_EQ(NgCategoryHead()->next->next->next, nullptr);
    EXPECT_EQ(ErrorLines(), 0);
    EXPECT_EQ(NgCategoryCount(), 3);
}

TEST_F(NgCategories, NoTreeWhileAListingHoldsTheTable)
{
    Add({"a.one"});
    WriteText(Program("ng.cat"), "First { a.one }");
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread listing([&] {
        g_NgTable.BeginFullList();
        held = true;
        while (!release)
            std::this_thread::yield();
        g_NgTable.UnlockNameIndex();
    });
    while (!held)
        std::this_thread::yield();
    NgReadCategories();
    EXPECT_EQ(NgCategoryHead(), nullptr);  // the next showing tries again
    release = true;
    listing.join();
    NgReadCategories();
    EXPECT_EQ(TopOutline(), "First(a.one)");
}

TEST_F(NgCategories, ShownNodes)
{
    Add({"a.carried", "c.carried", "d.carried", "f.carried", "g.secret"});
    Add({"b.elsewhere"}, 3);
    Find("g.secret")->flags.fetch_or(kNgProtected);
    Read("OneBranch { Sub1 { a.carried } Sub2 { b.elsewhere } }\n"
         "TwoBranches { Deep { c.carried } Other { d.carried } }\n"
         "Chain { Middle { Leaf { f.carried } } }\n"
         "Elsewhere { b.elsewhere }\n"
         "Unknown { not.in.table }\n"
         "Secret { g.secret }\n");
    ASSERT_EQ(NgCategoryCount(), 15);

    struct Case
    {
        const char* path[3];
        int shown;
        uint32_t content;
    };
    const Case cases[] = {
        // Carried newsgroups in one sub-category only: the top shows, the sub-category does not.
        {{"OneBranch"}, 1, kNgCatCarried},
        {{"OneBranch", "Sub1"}, 0, kNgCatCarried},
        {{"OneBranch", "Sub2"}, 0, 0},
        {{"TwoBranches"}, 1, kNgCatCarried | kNgCatBranches},
        {{"TwoBranches", "Deep"}, 1, kNgCatCarried},
        {{"TwoBranches", "Other"}, 1, kNgCatCarried},
        // A chain of single-content categories collapses into its first level.
        {{"Chain"}, 1, kNgCatCarried},
        {{"Chain", "Middle"}, 0, kNgCatCarried},
        {{"Chain", "Middle", "Leaf"}, 0, kNgCatCarried},
        {{"Elsewhere"}, 0, 0},
        {{"Unknown"}, 0, 0},
        // Protection on and no password given: a protected newsgroup counts as not carried.
        {{"Secret"}, 0, 0},
    };
    const unsigned char check[] = {7, 7, 7};
    cfg.passwordCheckValue.Set(check, 3);
    NgComputeShownCategories();
    for (const Case& c : cases) {
        const NgCategory* node = Top(c.path[0]);
        for (int i = 1; i < 3 && c.path[i] != nullptr; ++i)
            node = Child(node, c.path[i]);
        ASSERT_NE(node, nullptr) << c.path[0];
        EXPECT_EQ(node->shown, c.shown) << node->name;
        EXPECT_EQ(node->content, c.content) << node->name;
    }
    for (const NgCategory* n = NgCategoryHead(); n != Top("OneBranch"); n = n->next)
        EXPECT_EQ(n->shown, 1) << n->name;

    // With the password given the protected newsgroup is carried again.
    g_PrivilegedMode.store(true);
    NgComputeShownCategories();
    EXPECT_EQ(Top("Secret")->shown, 1);
}

TEST_F(NgCategories, ContainsSearchesDescendantsAndOptionallySiblings)
{
    Add({"a.one", "b.two", "c.three"});
    Read("First { Inner { a.one } Next { b.two } }\nSecond { c.three }\n");
    const NgCategory* first = Top("First");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(NgCategoryContains(first, Find("a.one"), false));
    EXPECT_TRUE(NgCategoryContains(first, Find("b.two"), false));  // the children's siblings are searched
    EXPECT_FALSE(NgCategoryContains(first, Find("c.three"), false));
    EXPECT_TRUE(NgCategoryContains(first, Find("c.three"), true));
    EXPECT_FALSE(NgCategoryContains(first->child, Find("b.two"), false));
    EXPECT_FALSE(NgCategoryContains(nullptr, Find("a.one"), true));
}

// The shipped file reads without an error and files each of its newsgroups.
TEST_F(NgCategories, ShippedFileReadsCleanly)
{
    const std::string path = std::string(VANTLE_SOURCE_DIR) + "/resources/ng.cat";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    // Every token that could be a newsgroup name becomes one in the table.
    std::istringstream lines(text.str());
    int added = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        while (words >> word && word[0] != '/') {
            if (word.find('.') != std::string::npos && word[0] != '"')
                added += g_NgTable.AddFromServer(0, word.c_str(), 1, false, false);
        }
    }
    ASSERT_GT(added, 10);
    NgReadCategoriesFrom(path.c_str());
    EXPECT_EQ(ErrorLines(), 0);
    int filed = 0;
    for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
        filed += NgCategoryContains(NgCategoryHead(), e, true) ? 1 : 0;
    EXPECT_EQ(filed, added);
}

}  // namespace
