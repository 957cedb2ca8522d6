// The newsgroup pickers' engine over a table of its own: which newsgroups a
// category, a typed filter, the usable servers and protection list, the two
// orders, the row texts, the bounds taken at opening, the server masks and
// the mark files of a newsgroup no interest group uses any more.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgSelection.h"
#include "newsgroups/tests/NgTableFixture.h"

namespace {

class NgSelectionTest : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        // index, name, servers, new on, flags, count
        WriteFile(Data("ng.dat"), TableBytes({
                                      {1, "alt.binaries.pictures", 1, 0, 0, 500},
                                      {2, "Alt.Comp.Binaries", 3, 2, 0, 500},
                                      {3, "comp.binaries.ibm", 2, 0, 0, 1234567},
                                      {4, "comp.lang.c", 1, 1, 0, 300},
                                      {5, "comp.lang.python", 1, 0, 0, 0},
                                      {6, "rec.secret", 1, 0, kNgProtected, 9},
                                      {7, "alt.zoo", 1, 0, 0, 500},
                                  }));
        ASSERT_TRUE(OpenAndLoad());
        m_a = AddServer(0);
        m_b = AddServer(1);
        WriteText(Program("ng.cat"), "Computers {\n comp.lang.c\n Binaries {\n comp.binaries.ibm\n }\n}\n"
                                     "Pictures {\n alt.binaries.pictures\n}\n");
        NgReadCategories();
        m_rows.Open(g_NgTable);
    }

    void TearDown() override
    {
        cfg.passwordCheckValue.Set(nullptr, 0);
        g_PrivilegedMode.store(false);
        NgTableFixture::TearDown();
    }

    static const NgCategory* Node(const char* name)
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

    // The rows' texts, a marked row with " *".
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int r = 0; r < m_rows.Count(); ++r)
            rows.push_back(std::string(m_rows.Texts()[r]) + (m_rows.States()[r] != 0 ? " *" : ""));
        return rows;
    }

    // Names only.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int r = 0; r < m_rows.Count(); ++r) {
            EXPECT_EQ(m_rows.Index(r), m_rows.Entry(r)->index);
            names.push_back(m_rows.Entry(r)->name);
        }
        return names;
    }

    sib* m_a = nullptr;
    sib* m_b = nullptr;
    NgSelection m_rows;
};

using Texts = std::vector<std::string>;

TEST_F(NgSelectionTest, CategoryFilterServersAndOrder)
{
    Bitvec set(8);
    set.Set(3);  // carried by server 1 only
    set.Set(4);
    struct Case
    {
        const char* category;
        const char* filter;
        uint32_t servers;
        uint32_t newOn;
        bool byCount;
        Texts expected;
    };
    const Case cases[] = {
        // Any letter case matches; an empty filter lists the whole category.
        {"All newsgroups", "comp.BIN", 3, 0, false, {"Alt.Comp.Binaries", "comp.binaries.ibm"}},
        {"All newsgroups", "COMP.bin", 1, 0, false, {"Alt.Comp.Binaries"}},
        {"All newsgroups",
         "",
         1,
         0,
         false,
         {"Alt.Comp.Binaries", "alt.binaries.pictures", "alt.zoo", "comp.lang.c", "comp.lang.python", "rec.secret"}},
        {"All newsgroups", "no such", 3, 0, false, {}},
        // Server 1 alone.
        {"All newsgroups", "", 2, 0, false, {"Alt.Comp.Binaries", "comp.binaries.ibm"}},
        // A member the servers do not carry is not listed.
        {"Selected newsgroups", "", 1, 0, false, {"comp.lang.c"}},
        {"Selected newsgroups", "", 3, 0, false, {"comp.binaries.ibm", "comp.lang.c"}},
        // New on the given servers; with none given every newsgroup.
        {"New newsgroups", "", 3, 3, false, {"Alt.Comp.Binaries", "comp.lang.c"}},
        {"New newsgroups", "", 3, 1, false, {"comp.lang.c"}},
        {"New newsgroups", "python", 3, 0, false, {"comp.lang.python"}},
        // A category of the file holds its sub-categories' newsgroups at every depth.
        {"Computers", "", 3, 0, false, {"comp.binaries.ibm", "comp.lang.c"}},
        {"Binaries", "", 3, 0, false, {"comp.binaries.ibm"}},
        {"Computers", "LANG", 3, 0, false, {"comp.lang.c"}},
        // By count: larger first; equal counts by name without regard to case.
        {"All newsgroups",
         "",
         3,
         0,
         true,
         {"comp.binaries.ibm", "alt.binaries.pictures", "Alt.Comp.Binaries", "alt.zoo", "comp.lang.c", "rec.secret",
          "comp.lang.python"}},
        {"Computers", "", 3, 0, true, {"comp.binaries.ibm", "comp.lang.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.filter);
        NgPickQuery query;
        query.category = Node(c.category);
        ASSERT_NE(query.category, nullptr);
        query.filter = c.filter;
        query.servers = c.servers;
        query.newOn = c.newOn;
        query.byCount = c.byCount;
        query.set = &set;
        m_rows.Refill(query);
        EXPECT_EQ(Names(), c.expected);
    }
    // The set itself is never changed by a listing.
    EXPECT_TRUE(set.Test(3));
    EXPECT_EQ(set.CountSet(0, -1), 2);
}

// Equal counts list by name without regard to case, which is not the
// table's byte order once capitals and the characters between the two
// alphabets meet.
TEST_F(NgSelectionTest, EqualCountsByNameWithoutRegardToCase)
{
    for (const char* name : {"AB.x", "A_.y", "a.c", "Ab.a", "B.z", "a_u", "b.b"})
        ASSERT_EQ(g_NgTable.AddFromServer(0, name, 77, false, false), 1);
    NgSelection rows;
    rows.Open(g_NgTable);
    NgPickQuery query;
    query.servers = 1;
    query.byCount = true;
    query.filter = "";
    ASSERT_EQ(rows.Refill(query), 13);
    std::vector<std::string> names;
    for (int r = 0; r < rows.Count(); ++r)
        if (rows.Entry(r)->Count() == 77)
            names.push_back(rows.Entry(r)->name);
    EXPECT_EQ(names, (Texts{"a.c", "A_.y", "a_u", "Ab.a", "AB.x", "b.b", "B.z"}));
}

TEST_F(NgSelectionTest, RowTextsAndMarkers)
{
    Bitvec set(8);
    set.Set(4);
    NgPickQuery query;
    query.servers = 3;
    query.set = &set;
    query.filter = "comp";
    m_rows.Refill(query);
    EXPECT_EQ(Rows(), (Texts{"Alt.Comp.Binaries\t500", "comp.binaries.ibm\t1,234,567", "comp.lang.c\t300 *",
                             "comp.lang.python\t"}));
    // A count that changed while the window is open shows at the next refill.
    NgEntry* entry = g_NgTable.GetEntry(4);
    struct Change
    {
        uint32_t count;
        const char* text;
        size_t rowByCount;
    };
    for (const Change& c : {Change{0, "comp.lang.c\t *", 2}, Change{4294967295u, "comp.lang.c\t4,294,967,295 *", 0},
                            Change{1000, "comp.lang.c\t1,000 *", 1}}) {
        SCOPED_TRACE(c.count);
        entry->count.store(c.count);
        for (bool byCount : {true, false}) {
            query.byCount = byCount;
            m_rows.Refill(query);
            EXPECT_EQ(Rows()[byCount ? c.rowByCount : 2], c.text);
        }
    }
    query.byCount = false;
    entry->count.store(300);
    // Without a set nothing is marked and "Selected newsgroups" is empty.
    query.set = nullptr;
    m_rows.Refill(query);
    EXPECT_EQ(Rows()[2], "comp.lang.c\t300");
    query.category = Node("Selected newsgroups");
    EXPECT_EQ(m_rows.Refill(query), 0);
}

TEST_F(NgSelectionTest, ProtectedNewsgroupsAreLeftOutWhileLocked)
{
    NgPickQuery query;
    query.servers = 1;
    query.filter = "rec.";
    struct Case
    {
        bool passwordSet;
        bool given;
        size_t rows;
    };
    for (const Case c : {Case{false, false, 1}, Case{true, false, 0}, Case{true, true, 1}}) {
        SCOPED_TRACE(c.passwordSet * 2 + c.given);
        cfg.passwordCheckValue.Set(c.passwordSet ? "x" : nullptr, c.passwordSet ? 1 : 0);
        g_PrivilegedMode.store(c.given);
        query.hideProtected = NgHidesProtected();
        m_rows.Refill(query);
        EXPECT_EQ(static_cast<size_t>(m_rows.Count()), c.rows);
    }
}

// Names the table gains after opening are not listed and never take room
// beyond what opening sized, however long they are.
TEST_F(NgSelectionTest, NewsgroupsAddedAfterOpeningNeverOverflow)
{
    NgPickQuery query;
    query.servers = 3;
    const int before = m_rows.Refill(query);
    EXPECT_EQ(m_rows.Capacity(), 7);
    for (int i = 0; i < 500; ++i) {
        const std::string name = "zz." + std::string(80, static_cast<char>('a' + i % 26)) + "." + std::to_string(i);
        ASSERT_EQ(g_NgTable.AddFromServer(0, name.c_str(), 4000000000u, true, false), 1);
    }
    for (bool byCount : {false, true}) {
        query.byCount = byCount;
        EXPECT_EQ(m_rows.Refill(query), before);
        EXPECT_LE(m_rows.TextUsed(), m_rows.TextCapacity());
        for (const std::string& name : Names())
            EXPECT_NE(name.substr(0, 3), "zz.");
    }
    // Opening again takes them.
    NgSelection again;
    again.Open(g_NgTable);
    EXPECT_EQ(again.Refill(query), before + 500);
    EXPECT_LE(again.TextUsed(), again.TextCapacity());
}

TEST_F(NgSelectionTest, ServerMasks)
{
    sib* c = AddServer(5);
    m_a->scanPriority = 0;
    m_b->scanPriority = 10;
    c->scanPriority = 1;
    SetCurrentSib(m_a);
    igclass group;
    struct Case
    {
        int multiServer;
        int allServers;
        uint32_t chosen;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0x8003, 0x0003},  // chosen servers, limited to the configured ones
        {1, 0, 0x0020, 0x0020},
        {1, 1, 0x0001, 0x0022},  // every scanned server
        {0, 1, 0x0022, 0x0001},  // the current server
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        cfg.multiServerScan = k.multiServer;
        group.allServers = k.allServers;
        group.serverMask = k.chosen;
        EXPECT_EQ(NgGroupServers(group), k.expected);
    }
    cfg.multiServerScan = 1;
    EXPECT_EQ(NgSubscribedServers(false), 0x1u);
    EXPECT_EQ(NgSubscribedServers(true), 0x22u);
    EXPECT_EQ(NgConfiguredServers(), 0x23u);
    // Whether a member of a set is available decides the first category.
    Bitvec set(8);
    set.Set(3);  // server 1 only
    EXPECT_TRUE(NgSetHasAvailable(set, true));
    EXPECT_FALSE(NgSetHasAvailable(set, false));
    cfg.multiServerScan = 0;
    EXPECT_FALSE(NgSetHasAvailable(set, true));
}

TEST_F(NgSelectionTest, MarkFilesGoOnlyWhenNoInterestGroupHoldsTheNewsgroup)
{
    InstallSibMarkRecords();
    std::filesystem::create_directories(Path("data/Hdrinfo"));
    const auto markFiles = [this] {
        int n = 0;
        for (const char* name : {"000-4.bv", "001-4.bv"})
            n += std::filesystem::exists(Path("data/Hdrinfo/") + name) ? 1 : 0;
        return n;
    };
    const auto writeMarks = [this] {
        for (const char* name : {"000-4.bv", "001-4.bv", "000-5.bv"})
            WriteText(Path("data/Hdrinfo/") + name, "x");
    };
    auto other = std::make_unique<igclass>();
    other->kind = kIgInterest;
    other->newsgroupSet.Resize(8);
    other->newsgroupSet.Set(4);
    igclass* held = igInsert(std::move(other));

    struct Case
    {
        bool otherHolds;
        bool forgotten;
        int marksLeft;
    };
    for (const Case c : {Case{true, false, 2}, Case{false, true, 0}}) {
        SCOPED_TRACE(c.otherHolds);
        writeMarks();
        if (!c.otherHolds)
            held->newsgroupSet.Clear(4);
        EXPECT_EQ(NgForgetUnusedMarks(g_NgTable.GetEntry(4)), c.forgotten);
        EXPECT_EQ(markFiles(), c.marksLeft);
        EXPECT_TRUE(std::filesystem::exists(Path("data/Hdrinfo/000-5.bv")));
    }
    igDeleteAll();
}

}  // namespace
