// The rows of the group selection lists: which groups each kind of list
// takes, under protection and without thumbnails, the counts it shows and
// corrects, and the once-a-second update that shows a changed new count alone.
#include <memory>
#include <string>
#include <vector>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/GroupListRows.h"
#include "interest/tests/IgFixture.h"

namespace ig_test {
namespace {

// Fills rows from listed groups with FillGroupListCtrl, then checks how UpdateGroupListCounts and
// GroupListNeedsRefill keep them current. Groups are put into the global list directly, without
// folders, and the rows are turned into short texts for comparison. What a list shows also depends
// on cfg and g_PrivilegedMode, so the fixture saves these settings and puts them back.
class GroupListRows : public IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Tests overwrite these process-wide settings, so the values found are kept for TearDown.
        m_thumbnails = cfg.generateThumbnails;
        m_password = cfg.passwordCheckValue.Get();
        m_privileged = g_PrivilegedMode.load();
    }
    void TearDown() override
    {
        cfg.generateThumbnails = m_thumbnails;
        cfg.passwordCheckValue.Set(m_password.data(), static_cast<int>(m_password.size()));
        g_PrivilegedMode = m_privileged;
        IgFixture::TearDown();
    }

    // A listed group (no folder) with its kind, switches and counts.
    static igclass* Listed(const char* name, int kind, int attachments, bool enabled, bool isProtected, int newCount,
                           int messages)
    {
        // The counts are stored as given, without a check, so a test can list a group with more
        // new messages than messages in all.
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        group->attachmentChoice = attachments;
        group->enabled = enabled ? 1 : 0;
        group->protectedSwitch = isProtected;
        group->messageCount = messages;
        group->newCount = newCount;
        return igInsert(std::move(group));
    }

    // Each row as "text|counts|enabled".
    static std::vector<std::string> Texts(const std::vector<GroupListRow>& rows)
    {
        // The counts part stays empty for a list without counts, which gives "Cats||on".
        std::vector<std::string> texts;
        for (const GroupListRow& row : rows)
            texts.push_back(row.text + "|" + row.counts + (row.enabled ? "|on" : "|off"));
        return texts;
    }

private:
    int m_thumbnails = 0;
    std::vector<unsigned char> m_password;
    bool m_privileged = false;
};

TEST_F(GroupListRows, EachListTakesItsGroups)
{
    Listed("Cats", kIgInterest, 3, true, false, 2, 10);
    Listed("Text only", kIgInterest, 1, false, false, 0, 4);
    Listed("Secret", kIgInterest, 2, true, true, 1, 1);
    // The row shows only the part before the two spaces, "alt.test", without the server.
    Listed("alt.test  (news.example)", kIgSubscribed, 3, true, false, 0, 7);
    Listed("Received messages", kIgEmail, 1, true, false, 1, 2);
    Listed("Too many", kIgFileFolder, 2, false, false, 5, 3);

    // The first switch lets in groups whose attachment choice is 1; without it, "Text only" and
    // "Received messages" drop out. The second switch adds the counts. Disabled groups are listed
    // either way and only marked as off. With the first switch off, the list needs thumbnails:
    // when these are not generated it has no rows at all.
    struct Case
    {
        const char* name;
        GroupListSwitches switches;
        bool thumbnails;
        bool protection;  // a protection password is set
        bool privileged;  // and it was given in this run
        std::vector<std::string> rows;
    } cases[] = {
        {"messages",
         {true, true},
         true,
         false,
         false,
         {"Cats|2/10|on", "Text only|0/4|off", "Secret|1/1|on", "alt.test|0/7|on", "Received messages|1/2|on",
          "Too many|3/3|off"}},
        {"files and HTML",
         {true, false},
         false,
         false,
         false,
         {"Cats||on", "Text only||off", "Secret||on", "alt.test||on", "Received messages||on", "Too many||off"}},
        {"messages, protection locked",
         {true, true},
         true,
         true,
         false,
         {"Cats|2/10|on", "Text only|0/4|off", "alt.test|0/7|on", "Received messages|1/2|on", "Too many|3/3|off"}},
        {"messages, protection unlocked",
         {true, true},
         true,
         true,
         true,
         {"Cats|2/10|on", "Text only|0/4|off", "Secret|1/1|on", "alt.test|0/7|on", "Received messages|1/2|on",
          "Too many|3/3|off"}},
        {"pictures",
         {false, true},
         true,
         false,
         false,
         {"Cats|2/10|on", "Secret|1/1|on", "alt.test|0/7|on", "Too many|3/3|off"}},
        {"pictures, protection locked",
         {false, true},
         true,
         true,
         false,
         {"Cats|2/10|on", "alt.test|0/7|on", "Too many|3/3|off"}},
        {"pictures without thumbnails", {false, true}, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.generateThumbnails = c.thumbnails ? 1 : 0;
        // A length of 0 leaves no password set, and then "Secret" is shown even though its
        // protected switch is on. It is hidden only when a password is set and g_PrivilegedMode is
        // false.
        cfg.passwordCheckValue.Set("check", c.protection ? 5 : 0);
        g_PrivilegedMode = c.privileged;
        std::vector<GroupListRow> rows;
        FillGroupListCtrl(&rows, c.switches);
        EXPECT_EQ(Texts(rows), c.rows);
    }
}

TEST_F(GroupListRows, ANewCountAboveTheTotalIsLowered)
{
    igclass* group = Listed("Too many", kIgInterest, 3, true, false, 5, 3);
    // Cleared here so that a set flag below can only come from the correction.
    group->changed = false;
    std::vector<GroupListRow> rows;
    FillGroupListCtrl(&rows, {true, false});
    EXPECT_EQ(group->newCount.load(), 5) << "only a list with counts corrects them";
    // 5 new of 3 messages cannot be right, so the fill lowers the new count to 3, in the group as
    // well as in the row, and marks the group as changed.
    FillGroupListCtrl(&rows, {true, true});
    EXPECT_EQ(Texts(rows), std::vector<std::string>{"Too many|3/3|on"});
    EXPECT_EQ(group->newCount.load(), 3);
    EXPECT_TRUE(group->changed.load()) << "the corrected count is the group's";
}

TEST_F(GroupListRows, AChangedNewCountIsShownAlone)
{
    igclass* cats = Listed("Cats", kIgInterest, 3, true, false, 2, 10);
    igclass* dogs = Listed("Dogs", kIgInterest, 3, true, false, 4, 8);
    std::vector<GroupListRow> rows;
    FillGroupListCtrl(&rows, {true, true});
    std::vector<int> changed;

    // Each step gives the new counts, the row indexes expected in changed and the texts
    // afterwards. Once updated, a row keeps the short form: "Cats" goes from "2/10" to "3" and
    // then to "2", not back to "2/10". "Dogs" keeps "4/8" until its own count changes.
    struct Step
    {
        int catsNew;
        int dogsNew;
        std::vector<int> changed;
        std::vector<std::string> rows;
    } steps[] = {
        {2, 4, {}, {"Cats|2/10|on", "Dogs|4/8|on"}}, {3, 4, {0}, {"Cats|3|on", "Dogs|4/8|on"}},
        {3, 0, {1}, {"Cats|3|on", "Dogs|0|on"}},     {2, 1, {0, 1}, {"Cats|2|on", "Dogs|1|on"}},
        {2, 1, {}, {"Cats|2|on", "Dogs|1|on"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rows[0]);
        cats->newCount = step.catsNew;
        dogs->newCount = step.dogsNew;
        // The same vector is used for every step. The last one expects it empty after {0, 1}, so
        // the call must clear it first.
        UpdateGroupListCounts(&rows, &changed);
        EXPECT_EQ(changed, step.changed);
        EXPECT_EQ(Texts(rows), step.rows);
    }
}

TEST_F(GroupListRows, ANewOrRemovedGroupAsksForARefill)
{
    igclass* cats = Listed("Cats", kIgInterest, 3, true, false, 0, 0);
    std::vector<GroupListRow> rows;
    FillGroupListCtrl(&rows, {true, true});
    // The version is read after the fill, so the groups already in the rows do not count as news.
    int version = GroupListVersion();
    EXPECT_FALSE(GroupListNeedsRefill(rows, &version));
    Listed("Dogs", kIgInterest, 3, true, false, 0, 0);
    // The call also writes the current version back through the pointer, so one new group asks for
    // one refill only, as the next line shows.
    EXPECT_TRUE(GroupListNeedsRefill(rows, &version)) << "a group was constructed";
    EXPECT_FALSE(GroupListNeedsRefill(rows, &version)) << "the version was taken";
    // The row keeps the removed group alive, so the pointer may still be passed to igIsRemoved
    // here.
    igRemove(cats);
    EXPECT_TRUE(igIsRemoved(cats)) << "the row still holds it";
    // No group was constructed since the last call; a row holding a removed group is enough to ask
    // for a refill.
    EXPECT_TRUE(GroupListNeedsRefill(rows, &version));
    FillGroupListCtrl(&rows, {true, true});
    EXPECT_EQ(Texts(rows), std::vector<std::string>{"Dogs|0/0|on"});
}

}  // namespace
}  // namespace ig_test
