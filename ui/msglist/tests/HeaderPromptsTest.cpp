// The header-count prompts, the header search and the initial filter dialog
// offscreen: what each shows, what each answer returns and stores.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/Registry.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/HeaderSearch.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CDefFiltr.h"
#include "ui/msglist/CEmptyLst.h"
#include "ui/msglist/CHdSearch.h"
#include "ui/msglist/CHeadrCnt.h"

namespace {

// Answers the header-count prompts, the header search and the initial filter dialog through their
// own buttons, without running them modally, and checks the result code and what was stored. The
// dialogs read their starting values when built, from the registry value SampleCount, cfg, a group
// or a search record, so a test sets these first and builds the dialog afterwards. Groups belong
// to the global group list, and cfg and the filter table are global too; SetUp and TearDown reset
// what the tests rely on.
class HeaderPrompts : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        UseDataFolder();
        cfg.headerCountMostRecent = 1;
        cfg.newGroupMaxHeaders = 300;
        cfg.noInitialFilterPrompt = 0;
        cfg.saveNeeded = 0;
        FreeDisplayFilters();
        CreateBuiltinFilters();
    }
    void TearDown() override
    {
        igDeleteAll();
        FreeDisplayFilters();
        cfg.headerCountMostRecent = 1;
        cfg.noInitialFilterPrompt = 0;
        cfg.saveNeeded = 0;
        TempFolderFixture::TearDown();
    }

    // The group list takes ownership, so the returned pointer is good only until igDeleteAll.
    // autoFetch matters to the empty-newsgroup prompt, which picks its starting count and end by
    // it.
    static igclass* Group(const char* name, int autoFetch)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->autoFetchHeaders = autoFetch;
        return igInsert(std::move(group));
    }

    static std::optional<uint32_t> SampleCount()
    {
        uint32_t value = 0;
        // A return of 0 means that the value is absent. Keeping that apart from a stored 0
        // matters, since the prompts show different counts for the two.
        if (GetRegDword("SampleCount", &value) == 0)
            return std::nullopt;
        return value;
    }
};

// The way a prompt is ended. OkCommand accepts the dialog directly instead of clicking one of its
// buttons.
enum class Answer
{
    Some,
    All,
    Unsubscribe,
    Cancel,
    OkCommand,
};

// Runs both prompts through one table. Only the Some button writes the typed count to SampleCount;
// All, Cancel, Unsubscribe and a plain OK leave it as it was.
TEST_F(HeaderPrompts, CountPromptsShowReturnAndStore)
{
    struct Case
    {
        const char* what;
        bool emptyList;  // the empty-newsgroup prompt, else the header-count prompt
        std::optional<uint32_t> stored;
        int autoFetch;
        int oldest;  // tag 515
        // For a group fetched before, the empty-newsgroup prompt shows the stored count, 10 if
        // that is 0, or 20000 if nothing is stored. For one never fetched it shows
        // cfg.newGroupMaxHeaders, 300 here, even with 7 stored. The header-count prompt shows a
        // stored 0 as it is and falls back to the 250 passed to it.
        const char* shows;
        Answer answer;
        const char* typed;
        // The count itself, 2147483647 for all headers, -1 to unsubscribe and 0 for Cancel. Text
        // that is no number also gives 0, and a number too large is held at 2147483647.
        int result;
        std::optional<uint32_t> storedAfter;
        // True only after Some with the most recent end chosen. All and the plain OK give false
        // whichever end is selected.
        bool mostRecent;
        // The group starts at 1. All, and Some with the most recent end, clear it to 0; Some with
        // the oldest end, Cancel and Unsubscribe leave it at 1.
        int limit;  // the group's header-limit option afterwards (empty-newsgroup prompt)
    };
    const Case cases[] = {
        {"empty: stored 0 shows 10", true, 0u, 1, 0, "10", Answer::Cancel, nullptr, 0, 0u, false, 1},
        {"empty: nothing stored", true, std::nullopt, 1, 0, "20000", Answer::All, nullptr, 2147483647, std::nullopt,
         false, 0},
        {"empty: never fetched", true, 7u, 0, 0, "300", Answer::Unsubscribe, nullptr, -1, 7u, false, 1},
        {"empty: 500 oldest", true, 7u, 1, 1, "7", Answer::Some, "500", 500, 500u, false, 1},
        {"empty: 500 most recent", true, 7u, 1, 0, "7", Answer::Some, "500", 500, 500u, true, 0},
        {"empty: oldest only when fetched", true, 7u, 0, 1, "300", Answer::Some, "abc", 0, 0u, true, 0},
        {"empty: too large", true, 7u, 1, 0, "7", Answer::Some, "99999999999", 2147483647, 2147483647u, true, 0},
        {"empty: negative is no number", true, 7u, 1, 0, "7", Answer::Some, "-1", 0, 0u, true, 0},
        {"count: stored 0 shows 0", false, 0u, 0, 0, "0", Answer::Cancel, nullptr, 0, 0u, false, 0},
        {"count: nothing stored", false, std::nullopt, 0, 0, "250", Answer::Some, "500", 500, 500u, true, 0},
        {"count: oldest", false, 9u, 0, 1, "9", Answer::Some, "500", 500, 500u, false, 0},
        {"count: all", false, 9u, 0, 0, "9", Answer::All, nullptr, 2147483647, 9u, false, 0},
        {"count: OK command", false, 9u, 0, 0, "9", Answer::OkCommand, "42", 42, 9u, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row stored, so that a row with nothing stored really starts
        // without the value.
        DeleteRegValue("SampleCount");
        if (c.stored)
            WriteRegDword("SampleCount", *c.stored);
        cfg.headerCountMostRecent = c.oldest ? 0 : 1;
        igclass* group = Group("alt.empty", c.autoFetch);
        group->headerCountLimit = 1;
        std::unique_ptr<QDialog> dialog;
        QLineEdit* box = nullptr;
        QRadioButton* oldest = nullptr;
        // Holds a plain pointer to the prompt, so it may be called only while dialog still owns
        // that prompt.
        std::function<bool()> mostRecent;
        // The header-count prompt has no Unsubscribe button and leaves slot 2 null, so no row for
        // it may use Answer::Unsubscribe.
        QPushButton* buttons[4] = {};
        if (c.emptyList) {
            auto* prompt = new CEmptyLst(group, QStringLiteral("alt.empty"), 0);
            box = prompt->CountBox();
            oldest = prompt->OldestButton();
            mostRecent = [prompt]() { return prompt->MostRecent(); };
            buttons[0] = prompt->SomeButton();
            buttons[1] = prompt->AllButton();
            buttons[2] = prompt->UnsubscribeButton();
            buttons[3] = prompt->CancelButton();
            dialog.reset(prompt);
            EXPECT_EQ(prompt->windowTitle(), "alt.empty");
        } else {
            auto* prompt = new CHeadrCnt(QStringLiteral("Redownload"), 250);
            box = prompt->CountBox();
            oldest = prompt->OldestButton();
            mostRecent = [prompt]() { return prompt->MostRecent(); };
            buttons[0] = prompt->SomeButton();
            buttons[1] = prompt->AllButton();
            buttons[3] = prompt->CancelButton();
            dialog.reset(prompt);
        }
        EXPECT_EQ(box->text(), c.shows);
        // The empty-newsgroup prompt preselects the oldest end only for a group fetched before;
        // the header-count prompt follows the setting alone.
        EXPECT_EQ(oldest->isChecked(), c.oldest != 0 && (c.autoFetch != 0 || !c.emptyList));
        if (c.typed != nullptr)
            box->setText(QString::fromUtf8(c.typed));
        switch (c.answer) {
        case Answer::Some: buttons[0]->click(); break;
        case Answer::All: buttons[1]->click(); break;
        case Answer::Unsubscribe: buttons[2]->click(); break;
        case Answer::Cancel: buttons[3]->click(); break;
        case Answer::OkCommand: dialog->accept(); break;
        }
        EXPECT_EQ(dialog->result(), c.result);
        EXPECT_EQ(SampleCount(), c.storedAfter);
        EXPECT_EQ(mostRecent(), c.mostRecent);
        if (c.emptyList)
            EXPECT_EQ(group->headerCountLimit, c.limit);
        // The prompt was given the group, so it goes before the groups are deleted.
        dialog.reset();
        igDeleteAll();
    }
}

// The choice of end is saved at the click itself; neither prompt is ever answered here. SetUp
// starts with the most recent end, so the first click is a real change.
TEST_F(HeaderPrompts, ChoosingAnEndWritesTag515)
{
    CHeadrCnt prompt(QStringLiteral("Redownload"), 10);
    prompt.OldestButton()->click();
    EXPECT_EQ(cfg.headerCountMostRecent, 0);
    EXPECT_EQ(cfg.saveNeeded, 1);
    prompt.RecentButton()->click();
    EXPECT_EQ(cfg.headerCountMostRecent, 1);
    CEmptyLst empty(Group("alt.x", 1), QStringLiteral("alt.x"), 0);
    empty.OldestButton()->click();
    EXPECT_EQ(cfg.headerCountMostRecent, 0);
}

// Passes one search record through four dialogs in turn. Each fills its controls from the record
// and writes back only when accepted, so every block starts from what the one before left.
TEST_F(HeaderPrompts, HeaderSearchFindsAndFiltersWholeWords)
{
    HeaderSearchState state;
    std::strcpy(state.findText, "old");
    state.field = kFindBodies;
    state.filter = true;
    {
        CHdSearch dialog(state);
        EXPECT_EQ(dialog.TextBox()->text(), "old");
        EXPECT_TRUE(dialog.BodiesButton()->isChecked());
        EXPECT_TRUE(dialog.DownButton()->isChecked());
        EXPECT_EQ(dialog.SenderButton()->text(), "Sender");
        dialog.SetOutbox(true);
        EXPECT_EQ(dialog.SenderButton()->text(), "Recipient");
        dialog.TextBox()->setText(QStringLiteral("changed"));
        dialog.CancelButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_STREQ(state.findText, "old") << "Cancel leaves the record";
    EXPECT_TRUE(state.filter);
    {
        CHdSearch dialog(state);
        dialog.TextBox()->setText(QStringLiteral("art"));
        dialog.WholeWordBox()->click();
        dialog.SubjectButton()->click();
        dialog.UpButton()->click();
        // The button that ends the dialog also picks the action: Filter sets filter and clears
        // findNext, Find Next does the reverse, and Find First clears both.
        dialog.FilterButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_STREQ(state.findText, "art");
    EXPECT_TRUE(state.wholeWord);
    EXPECT_TRUE(state.searchUp);
    EXPECT_EQ(state.field, kFindSubject);
    EXPECT_TRUE(state.filter);
    EXPECT_FALSE(state.findNext);
    // As a whole word "art" fails in "an article", where a letter follows it, but matches in
    // "modern art.", where a full stop ends the word.
    EXPECT_FALSE(FindTextMatch("an article", state));
    EXPECT_TRUE(FindTextMatch("modern art.", state));
    {
        CHdSearch dialog(state);
        EXPECT_TRUE(dialog.WholeWordBox()->isChecked());
        // The box comes up checked from the record, so this click turns whole words off and "an
        // article" matches from here on.
        dialog.WholeWordBox()->click();
        dialog.FindNextButton()->click();
    }
    EXPECT_TRUE(state.findNext);
    EXPECT_FALSE(state.filter);
    EXPECT_TRUE(FindTextMatch("an article", state));
    {
        CHdSearch dialog(state);
        dialog.FindFirstButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(state.findNext);
    EXPECT_FALSE(state.filter);
}

// Each row combines a prompting choice with one of the two closing buttons. The groups change only
// when the filter is used and the prompting choice is not "All messages"; the prompting mode is
// stored in every row.
TEST_F(HeaderPrompts, InitialFilterDialog)
{
    struct Case
    {
        const char* what;
        int prompting;  // 0, 1, 2: the button chosen
        bool useFilter;
        int mode;  // tag 161 afterwards
        bool groupsChanged;
    };
    const Case cases[] = {
        {"suggested filter", 0, true, 0, true},
        {"don't prompt, suggested", 1, true, 1, true},
        {"don't prompt, All messages, use this filter", 2, true, 2, false},
        {"use All messages", 1, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* pics = Group("alt.pics", 0);
        std::strcpy(pics->displayName, "alt.pics  (pictures)");
        igclass* more = Group("alt.more", 0);
        igclass* other = Group("alt.other", 0);
        for (igclass* group : {pics, more}) {
            // Starting values that differ from everything the dialog would write, so that both a
            // change and the lack of one show up below.
            group->fileNameRequired = 0;
            group->attachmentChoice = 3;
            group->fileTypeRule = kFileTypesAll;
            group->extensionList[0] = '\0';
        }
        cfg.saveNeeded = 0;
        CDefFiltr dialog;
        dialog.SetGroups({{pics, kFilterJpg}, {more, kFilterJpg}, {other, kFilterMayHaveFiles}});
        // The dialog handles the groups at the front that share one suggested filter: two with
        // JPG, then it stops at alt.other, whose suggestion differs.
        EXPECT_EQ(dialog.HandledCount(), 2);
        ASSERT_EQ(dialog.GroupList()->topLevelItemCount(), 2);
        EXPECT_EQ(dialog.GroupList()->topLevelItem(0)->text(0), "alt.pics");
        EXPECT_EQ(dialog.FilterBox()->currentText(), "Messages with JPG files");
        EXPECT_TRUE(dialog.FileNamesBox()->isChecked());
        EXPECT_TRUE(dialog.TheseTypesButton()->isChecked());
        EXPECT_TRUE(dialog.TypesBox()->isEnabled());
        EXPECT_EQ(dialog.TypesBox()->text(), "JPG JPEG JPE JP");
        EXPECT_TRUE(dialog.PromptButton()->isChecked());
        // Turns the type list into one of types to leave out. The list itself stays, so the groups
        // get kFileTypesExcept together with the same four extensions.
        dialog.ExcludeTypesButton()->click();
        QRadioButton* prompting[3] = {dialog.PromptButton(), dialog.SuggestedButton(), dialog.AllMessagesButton()};
        prompting[c.prompting]->click();
        (c.useFilter ? dialog.UseButton() : dialog.UseAllButton())->click();
        EXPECT_EQ(cfg.noInitialFilterPrompt, c.mode);
        EXPECT_EQ(cfg.saveNeeded, 1);
        for (igclass* group : {pics, more}) {
            // 1 is the type a group has before any filter is given to it, so it stands for
            // unchanged here and for alt.other below.
            EXPECT_EQ(group->displayFilterType, c.groupsChanged ? kFilterJpg : 1);
            EXPECT_EQ(group->fileNameRequired, c.groupsChanged ? 1 : 0);
            EXPECT_EQ(group->attachmentChoice, c.groupsChanged ? 2 : 3);
            EXPECT_EQ(group->fileTypeRule, c.groupsChanged ? kFileTypesExcept : kFileTypesAll);
            EXPECT_STREQ(group->extensionList, c.groupsChanged ? "JPG JPEG JPE JP" : "");
        }
        if (c.groupsChanged)
            EXPECT_STREQ(pics->displayFilterName, "Messages with JPG files");
        EXPECT_EQ(other->displayFilterType, 1) << "not in the leading run";
        igDeleteAll();
    }
    // A filter without file names clears the selection and stores every message.
    igclass* plain = Group("alt.plain", 0);
    // Starts at 1 so that the 0 checked at the end must have come from the dialog.
    plain->fileNameRequired = 1;
    CDefFiltr dialog;
    dialog.SetGroups({{plain, kFilterNew}});
    EXPECT_EQ(dialog.FilterBox()->currentText(), "New messages");
    EXPECT_FALSE(dialog.FileNamesBox()->isChecked());
    EXPECT_FALSE(dialog.TheseTypesButton()->isEnabled());
    EXPECT_TRUE(dialog.AllTypesButton()->isChecked());
    EXPECT_TRUE(dialog.TypesBox()->text().isEmpty());
    dialog.UseButton()->click();
    EXPECT_EQ(plain->displayFilterType, kFilterNew);
    EXPECT_EQ(plain->fileNameRequired, 0);
    EXPECT_EQ(plain->attachmentChoice, 3);
}

}  // namespace
