// Deleting many rows in one pass gives the rows, levels and stored records
// that deleting them one by one gives; the sender and site keys of From texts.
#include <set>
#include <string>
#include <vector>

#include "msglist/tests/ListFixture.h"

using namespace list_test;

// Builds identical thread trees on demand and looks at a deletion from two sides: the rows the
// list shows and the records the message base still holds. A row can vanish while its record
// stays, so the tests compare both.
class ListDeleteRules : public ListFixture
{
protected:
    // Threads several levels deep, with replies both inside and after the
    // rows that go.
    igclass* MakeThreads()
    {
        igclass* group = NewGroup(kIgInterest);
        // References run from the root down to the direct parent, so a111 lists a, a1, a11 and
        // lands three levels deep. A null reference leaves the header's default and makes a root.
        auto add = [&](const char* subject, const char* id, const char* references) {
            Header h{subject};
            h.messageId = std::string("<") + id + "@test>";
            if (references != nullptr)
                h.references = references;
            Store(group, h);
        };
        add("a", "a", nullptr);
        add("a1", "a1", "<a@test>");
        add("a11", "a11", "<a@test> <a1@test>");
        add("a111", "a111", "<a@test> <a1@test> <a11@test>");
        add("a2", "a2", "<a@test>");
        add("b", "b", nullptr);
        add("b1", "b1", "<b@test>");
        add("b11", "b11", "<b@test> <b1@test>");
        add("c", "c", nullptr);
        add("c1", "c1", "<c@test>");
        SetOrder(group, 0, true, true);
        return group;
    }

    // Walks the base from the start and collects the subjects of its live records. A set merges
    // equal subjects, so its size counts records only while each subject in the group is
    // different, as the ten of MakeThreads are.
    std::set<std::string> StoredSubjects(igclass* group) const
    {
        std::set<std::string> subjects;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        // The lock spans the whole walk because Rewind and ReadNext share the base's read
        // position.
        base->MbLock("test");
        base->Rewind();
        int32_t address = 0;
        char subject[kMbSubjectSize];
        while (base->ReadNext(&address))
            if (base->GetSubject(subject))
                subjects.insert(subject);
        base->MbUnlock();
        return subjects;
    }

    // Gives row numbers in the order of the subjects passed, not in row order. A subject that is
    // not shown adds nothing, so callers check the size before using the result.
    std::vector<int> RowsOf(const std::vector<std::string>& subjects) const
    {
        std::vector<int> rows;
        // These texts come without the thread indentation that Rows() shows, so "a11" matches at
        // whatever level it stands.
        const std::vector<std::string> shown = ColumnTexts(*m_rows, false);
        for (const std::string& subject : subjects)
            for (size_t row = 0; row < shown.size(); ++row)
                if (shown[row] == subject)
                    rows.push_back(static_cast<int>(row));
        return rows;
    }
};

// Row-by-row deletion supplies the expected result, and the single pass over a fresh, equal group
// must match it.
TEST_F(ListDeleteRules, OnePassEqualsRowByRow)
{
    const std::vector<std::vector<std::string>> cases = {
        {"a"},                                                          // a root: its replies move up one level
        {"a1"},                                                         // a middle row
        {"a", "a1"},                                                    // a root and its reply: the rest two levels up
        {"a", "a11", "b1", "c1"},                                       // scattered over three threads
        {"a111", "b11", "c1"},                                          // only leaves
        {"a", "b", "c"},                                                // every root
        {"a", "a1", "a11", "a111", "a2", "b", "b1", "b11", "c", "c1"},  // everything
    };
    for (const auto& victims : cases) {
        SCOPED_TRACE(victims.front() + " and " + std::to_string(victims.size() - 1) + " more");
        // Row by row.
        igclass* single = MakeThreads();
        ASSERT_EQ(1, m_core->SetIG(single, false, 0));
        for (const std::string& subject : victims) {
            // Looked up again for each victim, since every deletion shifts the rows below: with
            // "a" gone from row 0, "a1" is row 0 itself.
            const std::vector<int> rows = RowsOf({subject});
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_TRUE(m_core->DeleteMessagePos(rows[0], true, false, true, true));
        }
        // Taken before the second group is shown, because Rows() reads whichever group the list
        // shows now.
        const std::vector<std::string> expectedRows = Rows();
        const std::set<std::string> expectedStored = StoredSubjects(single);

        // One pass.
        igclass* batch = MakeThreads();
        ASSERT_EQ(1, m_core->SetIG(batch, false, 0));
        // All row numbers are taken before anything is deleted. The cases name their victims from
        // top to bottom, so the numbers ascend.
        const std::vector<int> rows = RowsOf(victims);
        ASSERT_EQ(rows.size(), victims.size());
        ASSERT_EQ(1, m_core->LockGroupMb("test"));
        EXPECT_EQ(m_core->DeleteRowsOnePass(rows.data(), rows.size(), ListCore::DeletePass{}),
                  static_cast<int>(victims.size()));
        m_core->UnlockGroupMb();
        EXPECT_EQ(Rows(), expectedRows);
        EXPECT_EQ(StoredSubjects(batch), expectedStored);
        // Checks against the fixture's ten records as well, so both ways failing alike would still
        // show: four victims must leave six.
        EXPECT_EQ(static_cast<int>(StoredSubjects(batch).size()), 10 - static_cast<int>(victims.size()));
    }
}

// The address is taken from angle brackets or from before a bracketed name, and the site is what
// follows its "@". Without an address both keys are the whole text.
TEST(ListDeleteSenderKey, AddressOrSite)
{
    struct
    {
        const char* from;
        const char* address;
        const char* site;
    } const cases[] = {
        {"Ann <ann@one.example>", "ann@one.example", "one.example"},
        {"bob@two.example (Bob)", "bob@two.example", "two.example"},
        {"No Address", "No Address", "No Address"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListCore::SenderKey(c.from, false), c.address) << c.from;
        EXPECT_EQ(ListCore::SenderKey(c.from, true), c.site) << c.from;
    }
}

// With grouping, deletion from "a11" also takes "a2", which is no reply to it but follows in the
// same thread; "a" and "a1" above it stay, leaving seven rows.
TEST_F(ListDeleteRules, SetMessagesFollowTheGroupsSetGrouping)
{
    struct
    {
        bool grouping;
        const char* first;
        std::vector<std::string> left;
    } const cases[] = {
        // With set grouping the row and the following rows of its thread go.
        {true, "a", {"b", "  b1", "    b11", "c", "  c1"}},
        {true, "a11", {"a", "  a1", "b", "  b1", "    b11", "c", "  c1"}},
        // Without it the row alone; its replies move up one level.
        {false, "a1", {"a", "  a11", "    a111", "  a2", "b", "  b1", "    b11", "c", "  c1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        igclass* group = MakeThreads();
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        // Set after the group is shown and before the deletion, which depends on this mark.
        m_core->Marks(group).setGrouping = c.grouping;
        const std::vector<int> rows = RowsOf({c.first});
        ASSERT_EQ(rows.size(), 1u);
        m_core->DeleteSetMessages(m_core->GetRowMd(rows[0]), true, true);
        EXPECT_EQ(Rows(), c.left);
        EXPECT_EQ(StoredSubjects(group).size(), c.left.size());
    }
}
