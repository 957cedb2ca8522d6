// The scan order of the interest groups: highest effective priority first,
// equal priorities in the group list's order, disabled groups as 0, other
// kinds and hidden protected groups left out; and what setting a priority
// stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/ScanPriority.h"
#include "interest/tests/IgFixture.h"

namespace ig_test {
namespace {

// Checks the scan order by listing groups, collecting them into a PriorityOrder and comparing the
// result as text. List turns GroupSpec rows into groups owned by the group list, and Rows turns an
// order into strings such as "50 b", so one comparison covers both priorities and positions. Tests
// that change a priority call SetGroupPriority on the group and then Reorder on the order already
// collected. The password value and the privileged mode are globals that decide whether protected
// groups appear, so TearDown resets them.
struct GroupSpec
{
    const char* name;
    int priority;
    bool enabled;
    int kind = kIgInterest;
    bool isProtected = false;
};

class ScanPriority : public IgFixture
{
protected:
    void TearDown() override
    {
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        IgFixture::TearDown();
    }
    static void List(const std::vector<GroupSpec>& specs)
    {
        for (const GroupSpec& spec : specs) {
            auto group = std::make_unique<igclass>(0);
            group->kind = spec.kind;
            group->InitNamed(spec.name);
            group->priority = spec.priority;
            group->enabled = spec.enabled ? 1 : 0;
            group->protectedSwitch = spec.isProtected;
            igInsert(std::move(group));
        }
    }
    static igclass* Find(const char* name)
    {
        // The walk goes on after a match, so of several groups with one name the last is returned,
        // and null when none has it.
        igclass* found = nullptr;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            if (std::string(group->name) == name)
                found = group;
        return found;
    }
    static std::vector<std::string> Rows(const PriorityOrder& order)
    {
        // The number is the priority kept in the entry, not the group's own field, so a disabled
        // group of priority 5 reads "0 off".
        std::vector<std::string> rows;
        for (const PriorityOrder::Entry& entry : order.Entries())
            rows.push_back(std::to_string(entry.priority) + " " + entry.group->name);
        return rows;
    }
    static void Protection(bool given)
    {
        // The bytes just make the check value non-empty, which counts as a password being set;
        // given says whether it was entered.
        const unsigned char check[3] = {1, 2, 3};
        cfg.passwordCheckValue.Set(check, 3);
        g_PrivilegedMode.store(given);
    }
};

TEST_F(ScanPriority, CollectOrdersByEffectivePriorityKeepingListOrderForTies)
{
    struct Case
    {
        const char* what;
        std::vector<GroupSpec> groups;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"empty list", {}, {}},
        {"descending, ties in list order",
         {{"a", 10, true}, {"b", 50, true}, {"c", 10, true}, {"d", 99, true}},
         {"99 d", "50 b", "10 a", "10 c"}},
        {"a disabled group counts as 0 and keeps its place among the zeros",
         {{"z1", 0, true}, {"off", 5, false}, {"z2", 0, true}, {"on", 5, true}},
         {"5 on", "0 z1", "0 off", "0 z2"}},
        {"only interest groups",
         {{"folder", 50, true, kIgFileFolder}, {"ig", 1, true}, {"sub", 60, true, kIgSubscribed}},
         {"1 ig"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's groups, which would otherwise show up in this order.
        igDeleteAll();
        List(c.groups);
        PriorityOrder order;
        order.Collect();
        EXPECT_EQ(Rows(order), c.rows);
    }
}

TEST_F(ScanPriority, ProtectedGroupsAreListedOnlyWhileUnlocked)
{
    struct Case
    {
        bool passwordSet;
        bool given;
        std::vector<std::string> rows;
    };
    // Without a password the protected group is listed even though none was given; with one set,
    // it appears once the password is given.
    const Case cases[] = {
        {false, false, {"7 secret", "3 open"}},
        {true, false, {"3 open"}},
        {true, true, {"7 secret", "3 open"}},
    };
    List({{"open", 3, true}, {"secret", 7, true, kIgInterest, true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.passwordSet) + std::to_string(c.given));
        // Returns to the state without a password, so no case inherits the one before it.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        if (c.passwordSet)
            Protection(c.given);
        PriorityOrder order;
        order.Collect();
        EXPECT_EQ(Rows(order), c.rows);
    }
}

TEST_F(ScanPriority, SettingAPriorityClampsEnablesAndMarksChanged)
{
    struct Case
    {
        int64_t typed;
        int stored;
        int enabled;
    };
    // The values of 2^40 show that clamping comes before narrowing: cut to 32 bits, 2^40 would be
    // 0 and store 0 instead of 99. A stored 0 also disables the group.
    const Case cases[] = {
        {5, 5, 1},
        {0, 0, 0},
        {99, 99, 1},
        {250, 99, 1},
        {-3, 0, 0},
        {int64_t(1) << 40, 99, 1},
        {-(int64_t(1) << 40), 0, 0},
    };
    // The group starts disabled, so the first case shows that a priority above 0 enables it.
    List({{"g", 5, false}});
    igclass* group = Find("g");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared on each pass so that the call itself must set it. Typing 250 right after 99
        // stores the same 99, and the group must still be marked changed.
        group->changed = false;
        EXPECT_EQ(SetGroupPriority(group, c.typed), c.stored);
        EXPECT_EQ(group->priority, c.stored);
        EXPECT_EQ(group->enabled, c.enabled);
        EXPECT_EQ(EffectivePriority(group), c.enabled ? c.stored : 0);
        EXPECT_TRUE(group->changed.load());
    }
}

TEST_F(ScanPriority, ReorderMovesOnlyTheChangedGroup)
{
    List({{"ten1", 10, true}, {"off", 5, false}, {"ten2", 10, true}, {"two", 2, true}, {"zero", 0, true}});
    PriorityOrder order;
    order.Collect();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    ASSERT_EQ(Rows(order), (std::vector<std::string>{"10 ten1", "10 ten2", "2 two", "0 off", "0 zero"}));

    // A disabled group of priority 5 set to 5 is enabled and moves up.
    igclass* off = Find("off");
    SetGroupPriority(off, 5);
    // Reorder returns the group's new index, here 2, behind the two groups of 10.
    EXPECT_EQ(order.Reorder(off), 2);
    EXPECT_EQ(Rows(order), (std::vector<std::string>{"10 ten1", "10 ten2", "5 off", "2 two", "0 zero"}));

    // Two groups of 10 keep their order while a third moves past them.
    igclass* two = Find("two");
    SetGroupPriority(two, 10);
    EXPECT_EQ(order.Reorder(two), 2) << "equal priorities keep the group list's order";
    EXPECT_EQ(Rows(order), (std::vector<std::string>{"10 ten1", "10 ten2", "10 two", "5 off", "0 zero"}));

    // 0 disables a group and puts it among the zeros at its list place.
    igclass* ten1 = Find("ten1");
    SetGroupPriority(ten1, 0);
    EXPECT_EQ(ten1->enabled, 0);
    // Three groups rank above 0, and ten1 comes before zero in the group list, so it lands at
    // index 3.
    EXPECT_EQ(order.Reorder(ten1), 3);
    EXPECT_EQ(Rows(order), (std::vector<std::string>{"10 ten2", "10 two", "5 off", "0 ten1", "0 zero"}));
    EXPECT_EQ(order.IndexOf(nullptr), -1);
    // The five entries have indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(order.GroupAt(5), nullptr);
}

TEST_F(ScanPriority, TheOrderHoldsItsGroupsAcrossARemoval)
{
    List({{"keep", 1, true}, {"gone", 2, true}});
    PriorityOrder order;
    order.Collect();
    igclass* gone = Find("gone");
    igRemove(gone);
    EXPECT_TRUE(igIsRemoved(gone)) << "the order's reference keeps it until the order goes";
    EXPECT_STREQ(order.GroupAt(0)->name, "gone");
    // Assigning an empty order drops the reference that kept the removed group, so gone must not
    // be used from here on.
    order = PriorityOrder();
    EXPECT_EQ(ListedNumbers().size(), 1u);
}

}  // namespace
}  // namespace ig_test
