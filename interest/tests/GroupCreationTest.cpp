// Making a new interest group: its starting values, the names it may take,
// and what reaches the disk and the group list when its wizard ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interest/GroupCreation.h"
#include "interest/tests/IgFixture.h"

namespace {

using ig_test::IgFixture;

// Follows a new interest group from NewInterestGroup through StoreNewGroupName to
// FinishGroupCreation, which either lists and saves it or gives it up. Until that last step a
// unique_ptr in the test owns the group, and the global group list knows nothing of it. The set-up
// reads the group lists first. The tests then compare three places that have to agree: the listed
// numbers, the global ScannedNewsgroups set and the files in the data folder.
class GroupCreationTest : public IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal failure inside the base SetUp only leaves that function, so it has to be asked
        // for here before anything builds on the fixture.
        if (HasFatalFailure())
            return;
        // The lists were read once, so the group list may be written.
        ReadGroupLists();
    }
    // Puts a group straight into the list, without wizard, folder or name check. The list takes
    // ownership, so the returned pointer is only borrowed and ends with igDeleteAll.
    static igclass* ListGroup(const char* name, int kind)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        return igInsert(std::move(group));
    }
};

TEST_F(GroupCreationTest, ANewGroupStartsFromTheWizardsValuesAndIsNotListed)
{
    std::unique_ptr<igclass> group = NewInterestGroup();
    EXPECT_EQ(group->number, kGroupCounter + 1);
    EXPECT_EQ(group->kind, kIgInterest);         // 27
    EXPECT_EQ(group->headersOnly, 1);            // 69
    EXPECT_EQ(group->deleteDownloaded, 0);       // 77
    EXPECT_EQ(group->expireWithAttachments, 0);  // 40
    EXPECT_EQ(group->expiryOn, 1);               // 31
    EXPECT_EQ(group->expiryDays, 30);            // 30
    // The constructor's own defaults stay.
    EXPECT_EQ(group->enabled, 1);
    EXPECT_EQ(group->priority, 5);
    EXPECT_EQ(group->allServers, 1);
    EXPECT_EQ(group->attachmentChoice, 3);
    EXPECT_EQ(group->fileTypeRule, 1);
    EXPECT_EQ(group->scope, 1);
    EXPECT_EQ(group->syntax, 0);
    EXPECT_TRUE(ListedNumbers().empty());
}

TEST_F(GroupCreationTest, TheNameIsCutAndCheckedAgainstOtherInterestGroups)
{
    ListGroup("Interest", kIgInterest);
    ListGroup("Folder", kIgFileFolder);
    // With 230 letters the name is longer than the limit, so the stored text must have exactly
    // kGroupNameLength of them.
    const std::string longName(230, 'a');
    // 218 letters and a two-byte character: the cut at 219 would split it.
    const std::string splitName = std::string(218, 'b') + "\xC3\xA9" + "c";
    struct Case
    {
        std::string typed;
        GroupNameCheck check;
        std::string stored;
    } const cases[] = {
        {"", GroupNameCheck::Empty, ""},
        {"     ", GroupNameCheck::Empty, ""},
        {"Pictures   ", GroupNameCheck::Accepted, "Pictures"},
        {"  Leading kept", GroupNameCheck::Accepted, "  Leading kept"},
        {"Interest", GroupNameCheck::Duplicate, "Interest"},
        {"interest", GroupNameCheck::Duplicate, "interest"},
        {"INTEREST  ", GroupNameCheck::Duplicate, "INTEREST"},
        // Only interest groups count.
        {"folder", GroupNameCheck::Accepted, "folder"},
        {longName, GroupNameCheck::Accepted, std::string(kGroupNameLength, 'a')},
        {splitName, GroupNameCheck::Accepted, std::string(218, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The group is never inserted, so a name accepted in one case cannot make a later case a
        // duplicate.
        std::unique_ptr<igclass> group = NewInterestGroup();
        // Both flags are cleared here so that the checks below can only see them set by
        // StoreNewGroupName.
        group->changed = false;
        group->nameChanged = false;
        // The name is stored and both flags are set even when the answer is Empty or Duplicate.
        // "INTEREST  " loses its trailing spaces, is refused without regard to case, and still
        // leaves "INTEREST" in the group. A caller must therefore go by the returned value, not by
        // the stored name.
        EXPECT_EQ(StoreNewGroupName(group.get(), c.typed.c_str()), c.check);
        EXPECT_EQ(std::string(group->name), c.stored);
        EXPECT_TRUE(group->changed.load());
        EXPECT_TRUE(group->nameChanged.load());
    }
}

TEST_F(GroupCreationTest, AGroupInItsWizardTakesNoPartInScansUntilItsFolderExists)
{
    igclass* other = ListGroup("Other", kIgInterest);
    other->newsgroupSet.Set(3);
    std::unique_ptr<igclass> group = NewInterestGroup();
    ASSERT_EQ(StoreNewGroupName(group.get(), "Pictures"), GroupNameCheck::Accepted);
    group->newsgroupSet.Set(7);
    // The set is built from listed groups: 3 comes from the listed one, while 7 is known only to
    // the group still in its wizard.
    BuildScannedNewsgroupSet();
    EXPECT_TRUE(ScannedNewsgroups.Test(3));
    EXPECT_FALSE(ScannedNewsgroups.Test(7));
    EXPECT_EQ(ListedNumbers(), std::vector<int>{other->number});

    // The number is copied first because the move below leaves the pointer null.
    const int number = group->number;
    const GroupCreation made = FinishGroupCreation(std::move(group), true);
    ASSERT_EQ(made.outcome, GroupCreation::Created);
    // BuildScannedNewsgroupSet is not called again here, so FinishGroupCreation itself must have
    // brought newsgroup 7 into the set.
    EXPECT_TRUE(ScannedNewsgroups.Test(7));
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{other->number, number}));
}

TEST_F(GroupCreationTest, OnlyAFinishedNamedGroupWithAFolderIsWritten)
{
    struct Case
    {
        const char* what;
        bool finished;
        const char* name;
        bool projectsIsAFile;
        GroupCreation::Outcome outcome;
    } const cases[] = {
        {"finished", true, "Pictures", false, GroupCreation::Created},
        {"cancelled", false, "Pictures", false, GroupCreation::Dropped},
        {"no name", true, "", false, GroupCreation::Dropped},
        {"a file in place of Projects", true, "Pictures", true, GroupCreation::FolderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // List, scanned set, Projects and ig.tio are shared by all cases. Without this clearing,
        // what the "finished" case creates would still be there when the cases that must create
        // nothing are checked.
        igDeleteAll();
        ScannedNewsgroups.Publish(Bitvec());
        std::filesystem::remove_all(DataFile("Projects"));
        std::filesystem::remove(DataFile("ig.tio"));
        // A plain file with the folder's name makes it impossible to create the group's folder
        // below it.
        if (c.projectsIsAFile)
            ig_test::WriteBytes(DataFile("Projects"), {'x'});
        std::unique_ptr<igclass> group = NewInterestGroup();
        // The name is written directly, so that an empty one reaches FinishGroupCreation without
        // StoreNewGroupName in between.
        std::snprintf(group->name, sizeof group->name, "%s", c.name);
        group->newsgroupSet.Set(9);
        const int number = group->number;

        const GroupCreation made = FinishGroupCreation(std::move(group), c.finished);
        EXPECT_EQ(made.outcome, c.outcome);
        const bool created = c.outcome == GroupCreation::Created;
        EXPECT_EQ(std::filesystem::exists(ProjectTio(number)), created);
        EXPECT_EQ(std::filesystem::exists(DataFile("ig.tio")), created);
        EXPECT_EQ(ListedNumbers().size(), created ? 1u : 0u);
        EXPECT_EQ(ScannedNewsgroups.Test(9), created);
        // A failed folder is reported by its path, and no group comes back.
        if (c.outcome == GroupCreation::FolderFailed) {
            EXPECT_EQ(made.folder, ProjectFolder(number));
            EXPECT_EQ(made.group, nullptr);
        }
        if (!created)
            continue;
        EXPECT_FALSE(made.group->nameChanged.load());
        EXPECT_FALSE(made.group->changed.load());
        // Read back as the next start reads it.
        igDeleteAll();
        // The list was emptied just above, so made.group must not be used from here on. Resetting
        // the read mark makes the next call load from disk as a fresh start does.
        ResetGroupListsRead();
        ReadGroupLists();
        ASSERT_EQ(ListedNumbers(), std::vector<int>{number});
        igclass* loaded = igFirst(true);
        igUnlock(loaded);
        EXPECT_STREQ(loaded->name, "Pictures");
        EXPECT_EQ(loaded->headersOnly, 1);
        EXPECT_EQ(loaded->expiryOn, 1);
        EXPECT_EQ(loaded->expiryDays, 30);
        EXPECT_EQ(loaded->deleteDownloaded, 0);
        EXPECT_EQ(loaded->expireWithAttachments, 0);
        EXPECT_TRUE(loaded->TestNewsgroup(9));
    }
}

}  // namespace
