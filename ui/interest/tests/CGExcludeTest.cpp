// "Global filter": what the page shows, what leaving it stores and compiles,
// the error box that keeps the user on it, and screening that follows a new
// filter at once, on the screening tests' groups and messages.
#include <QPlainTextEdit>
#include <QRadioButton>
#include <optional>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "interest/tests/ScreeningFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CGExclude.h"

namespace screen_test {
namespace {

// Checks the page that edits the global exclude filter, using the shared cfg object and the
// screening code. A test fills the cfg fields, builds a CGExclude from them, works its controls
// and calls OnKillActive, which stores the text and the search range, compiles the filter and
// returns whether the page may be left. The kind of filter differs: its button writes to cfg at
// the click. Error boxes are collected by Errors, and the last test sends messages through
// ScreeningFixture to see each new filter at work.
constexpr int kNewsgroup = 5;
const char* const kErrorCaption = "Error in Exclude filter expression";

class CGExcludeTest : public ScreeningFixture
{
protected:
    void SetUp() override
    {
        ScreeningFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        cfg.saveNeeded = 0;
        m_script.emplace();
    }
    void TearDown() override
    {
        m_script.reset();
        cfg.saveNeeded = 0;
        ScreeningFixture::TearDown();
    }

    // Replaces the text through the cursor, as typing does. setPlainText would clear the
    // document's modified flag, so the page would look unedited.
    static void Type(CGExclude& page, const char* text)
    {
        page.FilterEdit()->selectAll();
        page.FilterEdit()->insertPlainText(QString::fromUtf8(text));
    }
    // The error boxes shown since the last call, as "caption: text".
    static std::vector<std::string> Errors()
    {
        std::vector<std::string> shown;
        for (const ShownBox& box : TakeShownBoxes()) {
            EXPECT_EQ(box.icon, MessageBoxIcon::Error);
            shown.push_back(box.caption.toStdString() + ": " + box.text.toStdString());
        }
        return shown;
    }
    // Returns 1 for a message that is kept and 0 for one that a filter excludes. The number also
    // goes into the message id, so messages with equal subjects stay distinct.
    int ScreenSubject(int64_t number, const std::string& subject)
    {
        MessagePtr m =
            OverviewMessage(Overview(number, subject, "Jo <jo@x.org>", "<m" + std::to_string(number) + "@x>"), 0);
        return ScreenOverview(m.get(), 0, kNewsgroup, false, 0);
    }

    // Optional, so that the script can start after the base SetUp and end before the base
    // TearDown.
    std::optional<ScopedBoxScript> m_script;
};

TEST_F(CGExcludeTest, OpeningShowsTheStoredChoicesAndText)
{
    struct Case
    {
        int searchesBody;
        int regex;
        const char* text;
    };
    const Case cases[] = {{0, 0, ""}, {1, 0, "casino OR \"free money\""}, {0, 1, "<b>spam</b>"}, {1, 1, "a\nb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cfg.exclusionSearchesBody = c.searchesBody;
        cfg.exclusionIsRegex = c.regex;
        cfg.SetExclusionText(c.text);
        // Cleared after the test's own changes to cfg, so that a nonzero value later comes from
        // the page.
        cfg.saveNeeded = 0;
        CGExclude page;
        EXPECT_EQ(page.HeaderAndBodyButton()->isChecked(), c.searchesBody == 1);
        EXPECT_EQ(page.HeaderOnlyButton()->isChecked(), c.searchesBody == 0);
        EXPECT_EQ(page.RegexButton()->isChecked(), c.regex == 1);
        EXPECT_EQ(page.WordSearchButton()->isChecked(), c.regex == 0);
        EXPECT_EQ(page.FilterEdit()->toPlainText().toStdString(), c.text) << "shown as plain text";
        EXPECT_FALSE(page.FilterEdit()->document()->isModified());
        EXPECT_TRUE(page.OnKillActive()) << "nothing changed";
        EXPECT_EQ(cfg.saveNeeded, 0);
    }
}

// Leaving the page stores and compiles what was typed.
TEST_F(CGExcludeTest, LeavingStoresAndCompilesTheTypedText)
{
    struct Case
    {
        const char* what;
        int regex;
        const char* typed;
        bool leaves;
        const char* stored;
        bool compiled;
        const char* error;  // the box's text, "" none
    };
    // Text made of blanks and line ends is stored as empty and counts as no filter: the page may
    // be left without an error, yet nothing is compiled.
    const Case cases[] = {
        {"words", 0, "casino OR lottery", true, "casino OR lottery", true, ""},
        {"blanks and line ends", 0, " \t\r\n  \n", true, "", false, ""},
        {"open quote", 0, "\"casino", false, "\"casino", false, "Quote sign is not terminated"},
        {"parentheses", 0, "(casino", false, "(casino", false, "Mismatched parentheses"},
        {"regular expression", 1, "cas.no", true, "cas.no", true, ""},
        {"bad regular expression", 1, "casino\\", false, "casino\\", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.exclusionIsRegex = c.regex;
        // Starting from another text makes every case a change, so saveNeeded becomes 1 even where
        // the stored result is empty.
        cfg.SetExclusionText("old");
        cfg.saveNeeded = 0;
        CGExclude page;
        Type(page, c.typed);
        EXPECT_EQ(page.OnKillActive(), c.leaves);
        EXPECT_EQ(cfg.saveNeeded, 1);
        EXPECT_EQ(cfg.exclusionText.Get(), c.stored) << "the text stays stored, compiled or not";
        EXPECT_EQ(cfg.HasCompiledExclusion(), c.compiled);
        const std::vector<std::string> errors = Errors();
        // Null marks an error whose wording the table does not fix, so one box with the right
        // caption is enough.
        if (c.error == nullptr) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind(std::string(kErrorCaption) + ": ", 0), 0u) << errors[0];
        } else if (c.error[0] != '\0') {
            EXPECT_EQ(errors, std::vector<std::string>{std::string(kErrorCaption) + ": " + c.error});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        if (!c.leaves) {
            // Left once more unchanged, the page lets go; still nothing compiled.
            EXPECT_TRUE(page.OnKillActive());
            EXPECT_TRUE(Errors().empty());
            EXPECT_FALSE(cfg.HasCompiledExclusion());
            EXPECT_EQ(cfg.exclusionText.Get(), c.stored);
        }
    }
}

// A kind is stored at its click and drops the compiled filter; leaving
// compiles the unchanged text as the new kind.
TEST_F(CGExcludeTest, ChoosingTheKindCompilesTheSameTextAgain)
{
    struct Case
    {
        const char* text;
        bool toRegex;
        bool leaves;
        const char* matches;  // a subject the new filter matches, "" none
    };
    // The final backslash is ordinary text to a word search but an incomplete escape in a regular
    // expression. The second case therefore starts with a compiled filter and fails on leaving.
    const Case cases[] = {
        {"cas.no", true, true, "casino royale"},
        {"casino\\", true, false, ""},  // a word search, not a regular expression
        {"casino", false, true, "casino night"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from the opposite kind, so the second click below is a real change.
        cfg.exclusionIsRegex = c.toRegex ? 0 : 1;
        // The old kind has to compile, or the later check that its filter is dropped would prove
        // nothing.
        ASSERT_TRUE(cfg.SetExclusionText(c.text));
        cfg.saveNeeded = 0;
        CGExclude page;
        (c.toRegex ? page.WordSearchButton() : page.RegexButton())->click();
        EXPECT_EQ(cfg.saveNeeded, 0) << "the kind shown already";
        EXPECT_TRUE(cfg.HasCompiledExclusion());
        (c.toRegex ? page.RegexButton() : page.WordSearchButton())->click();
        EXPECT_EQ(cfg.exclusionIsRegex, c.toRegex ? 1 : 0) << "stored at the click";
        EXPECT_EQ(cfg.saveNeeded, 1);
        EXPECT_FALSE(cfg.HasCompiledExclusion()) << "the other kind's filter is gone";
        // Nothing was typed, so the compile on leaving cannot depend on an edit of the text.
        EXPECT_EQ(page.OnKillActive(), c.leaves);
        EXPECT_EQ(Errors().size(), c.leaves ? 0u : 1u);
        EXPECT_EQ(cfg.HasCompiledExclusion(), c.leaves);
        if (c.matches[0] != '\0') {
            // For cas.no this also confirms the kind: the dot matches the i in casino royale only
            // as a regular expression.
            EXPECT_TRUE(cfg.ExclusionMatches(c.matches));
        }
    }
}

TEST_F(CGExcludeTest, HeaderOrBodyIsStoredWhenItChanges)
{
    for (const int stored : {0, 1}) {
        for (const bool body : {false, true}) {
            // The trace shows 0, 1, 10 or 11: the tens digit is the stored value and the last
            // digit the button clicked.
            SCOPED_TRACE(stored * 10 + body);
            cfg.exclusionSearchesBody = stored;
            cfg.saveNeeded = 0;
            CGExclude page;
            (body ? page.HeaderAndBodyButton() : page.HeaderOnlyButton())->click();
            EXPECT_EQ(cfg.exclusionSearchesBody, stored) << "stored when the page is left";
            EXPECT_TRUE(page.OnKillActive());
            EXPECT_EQ(cfg.exclusionSearchesBody, body ? 1 : 0);
            // A save is needed only for a real change: stored 0 with the body button gives 1,
            // stored 1 with the same button gives 0.
            EXPECT_EQ(cfg.saveNeeded, stored != (body ? 1 : 0) ? 1 : 0);
        }
    }
}

// Screening uses what the page left at once, without a restart: a new text,
// a kind chosen, the body searched.
TEST_F(CGExcludeTest, ScreeningFollowsTheNewFilterAtOnce)
{
    // Scope 0: in header-and-body mode the global filter reads the whole message.
    AddGroup(kNewsgroup, [](igclass& g) { g.scope = 0; });
    // The group accepts this subject while no filter is set, so the later 0 for the same subject
    // is the filter's doing.
    EXPECT_EQ(ScreenSubject(1, "Online casino"), 1);
    {
        CGExclude page;
        Type(page, "casino");
        ASSERT_TRUE(page.OnKillActive());
    }
    EXPECT_EQ(ScreenSubject(2, "Online casino"), 0);
    EXPECT_EQ(ScreenSubject(3, "Lottery news"), 1);
    // Only message 2 is reported; messages 1 and 3 were kept and left no line.
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"Message: Message 2 excluded: Global exclude filter"});
    {
        CGExclude page;
        Type(page, "lottery");
        ASSERT_TRUE(page.OnKillActive());
    }
    // The new text replaces the old one and does not add to it, so casino passes again.
    EXPECT_EQ(ScreenSubject(4, "Online casino"), 1);
    EXPECT_EQ(ScreenSubject(5, "Lottery news"), 0);
    {
        CGExclude page;
        page.RegexButton()->click();
        // The subject of message 5, excluded a moment ago, passes here because the click dropped
        // the lottery filter and no new one is compiled yet.
        EXPECT_EQ(ScreenSubject(6, "Lottery news"), 1) << "no filter between the click and leaving";
        Type(page, "lot+ery|casino");
        ASSERT_TRUE(page.OnKillActive());
    }
    // The t+ covers the double t, and the match needs letter case to be ignored, as the subject
    // has a capital L.
    EXPECT_EQ(ScreenSubject(7, "Lottery news"), 0);
    // A word only below the subject line is found in header-and-body mode.
    auto article = [](int64_t number) {
        return ArticleMessage({"Subject: Weekly news", "From: Jo <jo@x.org>", "Keywords: casino", "Lines: 3"}, number,
                              0);
    };
    // The compiled filter contains casino, but in header-only mode the word in the Keywords line
    // does not count.
    EXPECT_EQ(ScreenArticle(article(8).get(), kNewsgroup), 1);
    {
        CGExclude page;
        page.HeaderAndBodyButton()->click();
        page.WordSearchButton()->click();
        Type(page, "casino");
        ASSERT_TRUE(page.OnKillActive());
    }
    // Drops the lines logged so far, so that the comparison below sees message 9 alone.
    TakeLogLines();
    EXPECT_EQ(ScreenArticle(article(9).get(), kNewsgroup), 0);
    EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"Message: Discarding message due to global exclusion filter",
                                                        "Message: Message 9 excluded: Exclude filter"}));
}

}  // namespace
}  // namespace screen_test
