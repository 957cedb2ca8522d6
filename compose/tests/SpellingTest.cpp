// The spelling layer over the real en_US dictionary: the option bits, doubled
// words and domains, suggestions, a check run's changes and undo, the personal
// lexicon and the auto-correction list, and opening a language.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compose/Spelling.h"
#include "compose/tests/SpellingSupport.h"

namespace {

// Checks the spelling layer by running short texts through a SpellContext and comparing problems,
// changes and files with expected values. A run goes from OpenSpellingContext to SetText and then
// to CheckNext, whose problem is answered by a skip, replacement, deletion or ignore before the
// next one is asked for. The settings in cfg, the shared UserLexicon and the dictionary folder are
// global. The fixture resets them around each test, so a test may change them freely but has to do
// so before it opens the context that should see them.
class SpellingTest : public SpellingFixture
{
protected:
    // Every problem of text as "result:word", walking the context as the check dialog does.
    static std::vector<std::string> Problems(SpellContext& context, const std::u16string& text)
    {
        context.SetText(text);
        std::vector<std::string> found;
        // The result is a set of bits, so an error is tested with a mask. Stopping on it as well
        // keeps a failing check from looping without end.
        for (SpellProblem p = context.CheckNext(); p.result != kSpellEndOfText && !(p.result & kSpellError);
             p = context.CheckNext()) {
            found.push_back(std::to_string(p.result) + ":" + SpellUtf8(p.word));
            // Skip answers the problem without changing the text, so the next CheckNext goes on
            // behind the word.
            context.Skip();
        }
        return found;
    }
};

struct OptionCase
{
    const char* text;
    uint32_t options;
    std::vector<std::string> problems;
};

TEST_F(SpellingTest, OptionBitsDoubledWordsAndDomainsDecideWhatIsAProblem)
{
    // Most texts come twice, with and without one bit, so that the bit alone explains the
    // difference. Doubling ignores case ("The the") but not a comma in between. Without the domain
    // bit an address is checked piece by piece, and only "qzxfoo" is reported. Result 8 is for a
    // word that is right except for its missing capital.
    const OptionCase cases[] = {
        {"We recieve mail.", 0, {"1:recieve"}},
        {"Xylophonez are loud", 0, {"1:Xylophonez"}},
        {"Xylophonez are loud", kSpellIgnoreCapitalized, {}},
        {"the blahBlahq thing", 0, {"1:blahBlahq"}},
        {"the blahBlahq thing", kSpellIgnoreMixedCase, {}},
        {"part abc123q here", 0, {"1:abc123q"}},
        {"part abc123q here", kSpellIgnoreDigits, {}},
        {"the QZXWV team", 0, {"1:QZXWV"}},
        {"the QZXWV team", kSpellIgnoreAllCaps, {}},
        {"see the the cat", kSpellReportDoubled, {"128:the"}},
        {"see The the cat", kSpellReportDoubled, {"128:the"}},
        {"see the the cat", 0, {}},
        {"the, the cat", kSpellReportDoubled, {}},
        {"visit qzxfoo.example.org today", kSpellIgnoreDomains, {}},
        {"mail qzx@qzxfoo.example now", kSpellIgnoreDomains, {}},
        {"visit qzxfoo.example.org today", 0, {"1:qzxfoo"}},
        {"on monday", 0, {"8:monday"}},
        {"1234 5678", 0, {}},
        {"don't can't", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh context for each case keeps words and options of the case before out of this
        // one. The options are set after opening, so the bits of the case are the ones in force.
        SpellContext context;
        ASSERT_EQ(OpenSpellingContext(&context), 0);
        context.SetOptions(c.options);
        EXPECT_EQ(Problems(context, SpellUtf16(c.text)), c.problems);
    }
}

TEST_F(SpellingTest, SuggestionsFollowTheOptionBitsAndTheDepth)
{
    SpellContext context;
    ASSERT_EQ(OpenSpellingContext(&context), 0);
    auto has = [](const std::vector<std::u16string>& list, const char* word) {
        for (const auto& s : list)
            if (s == SpellUtf16(word))
                return true;
        return false;
    };
    // No options are set yet, so this uses those of the fixture, which allow split words as well
    // as single ones.
    const auto all = context.Suggest(u"recieve");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), u"receive");
    EXPECT_TRUE(has(context.Suggest(u"thecat"), "the cat"));

    context.SetOptions(kSpellPhonetic);
    EXPECT_FALSE(has(context.Suggest(u"thecat"), "the cat")) << "split words only with 0x2000";
    // Without a bit for a kind of suggestion the list is empty even for a word that has an obvious
    // correction.
    context.SetOptions(0);
    EXPECT_TRUE(context.Suggest(u"recieve").empty()) << "no suggestion kind chosen";

    // A kind has to be chosen again after the zero above, or the lists below would be empty and
    // pass every upper limit.
    context.SetOptions(kSpellTypographical);
    const struct
    {
        int mode;
        int depth;
        // The most suggestions allowed at this depth. The 1000 of the deepest mode is only a
        // generous bound.
        size_t most;
    } depths[] = {{1, 40, 5}, {2, 70, 10}, {3, 90, 1000}};
    for (const auto& d : depths) {
        EXPECT_EQ(SuggestionDepth(d.mode), d.depth);
        context.SetSuggestionDepth(d.depth);
        EXPECT_LE(context.Suggest(u"ther").size(), d.most);
    }
    context.SetSuggestionDepth(40);
    // The upper limits above would also hold for lists that are too short. The exact 5 shows that
    // depth 40 really cuts the list at its limit.
    EXPECT_EQ(context.Suggest(u"ther").size(), 5u) << "\"ther\" has many suggestions";
}

TEST_F(SpellingTest, ARunReplacesIgnoresDeletesAndUndoesWithItsCounts)
{
    SpellContext context;
    ASSERT_EQ(OpenSpellingContext(&context), 0);
    // The positions expected below come from this text: the "wrold"s start at 0 and 10, the "the"s
    // at 20 and 24. "world" is as long as "wrold", so the replacements do not shift what follows.
    context.SetText(u"wrold one wrold two the the end qzzx and qzzx");
    EXPECT_EQ(context.CountWords(), 10);

    SpellProblem p = context.CheckNext();
    ASSERT_EQ(p.result, kSpellNotFound);
    EXPECT_EQ(p.position, 0u);
    // This corrects the word at hand and also puts the pair on the change list, which settles the
    // later "wrold" without asking again.
    ASSERT_TRUE(context.ReplaceAll(u"world"));
    // The second "wrold" comes back as an auto-change of the change list.
    p = context.CheckNext();
    ASSERT_EQ(p.result, kSpellAutoChange);
    EXPECT_EQ(p.position, 10u);
    EXPECT_EQ(p.replacement, u"world");
    ASSERT_TRUE(context.ApplyAutoChange());
    p = context.CheckNext();
    ASSERT_EQ(p.result, kSpellDoubled);
    EXPECT_EQ(p.position, 24u);
    // The blank before the word goes with it, so no double blank is left: " the" is removed from
    // 23 on, although the word itself starts at 24.
    ASSERT_TRUE(context.DeleteWord());
    EXPECT_EQ(context.Text(), u"world one world two the end qzzx and qzzx");
    p = context.CheckNext();
    ASSERT_EQ(p.word, u"qzzx");
    context.IgnoreAll();
    EXPECT_EQ(context.CheckNext().result, kSpellEndOfText) << "the second qzzx is ignored too";
    // The three changes are the replacement, the auto-change and the deletion. The three problems
    // are the first "wrold", the doubled "the" and the first "qzzx".
    EXPECT_EQ(context.ChangeCount(), 3);
    EXPECT_EQ(context.ProblemCount(), 3) << "auto-changes are not problems";

    // Undo puts back the deleted word, and the check finds it again.
    SpellUndo undone;
    // Undo takes back the latest change only, so the count falls from 3 to 2 and both "world"s
    // stay. It also moves the check back, which by then had reached the end of the text.
    ASSERT_TRUE(context.Undo(&undone));
    EXPECT_EQ(undone.position, 23u);
    EXPECT_EQ(undone.oldText, u" the");
    EXPECT_EQ(undone.newText, u"");
    EXPECT_EQ(context.Text(), u"world one world two the the end qzzx and qzzx");
    EXPECT_EQ(context.ChangeCount(), 2);
    p = context.CheckNext();
    EXPECT_EQ(p.result, kSpellDoubled);
    EXPECT_EQ(p.position, 24u);
}

TEST_F(SpellingTest, PersonalLexiconIsUtf8WordTabIModeSixHundred)
{
    // Opening a language creates the personal lexicon if there is none. The argument for the
    // missing file may be null.
    ASSERT_TRUE(OpenSpellingLanguage(nullptr));
    const std::string path = Path("data/userdic.tlx");
    EXPECT_EQ(ReadText(path), "") << "created empty";
    EXPECT_EQ(Mode(path), 0600);

    SpellContext context;
    ASSERT_EQ(OpenSpellingContext(&context), 0);
    // Asked before the word is added on purpose: the context must drop this verdict once the
    // lexicon changes.
    EXPECT_FALSE(context.IsCorrect(u"Zqwertyé"));
    UserLexicon& lexicon = UserLexicon::Shared();
    const uint64_t before = lexicon.Generation();
    ASSERT_TRUE(lexicon.Add("Zqwertyé"));
    ASSERT_TRUE(lexicon.Add("vantlish"));
    // Adding a word a second time succeeds but writes no second line, as the file below shows.
    ASSERT_TRUE(lexicon.Add("vantlish"));
    // A tab divides the word from its mark in the file, so a word that contains one is refused.
    EXPECT_FALSE(lexicon.Add("two\twords"));
    EXPECT_GT(lexicon.Generation(), before);
    EXPECT_EQ(ReadText(path), "Zqwertyé\ti\nvantlish\ti\n");
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_TRUE(context.IsCorrect(u"Zqwertyé"));
    EXPECT_TRUE(context.IsCorrect(u"Vantlish")) << "a capital at a sentence start";
    // The match works one way only: a word stored in lower case also covers its capitalised form,
    // but one stored with a capital does not cover lower case.
    EXPECT_FALSE(context.IsCorrect(u"zqwertyé"));

    ASSERT_TRUE(lexicon.Remove("Zqwertyé"));
    EXPECT_EQ(ReadText(path), "vantlish\ti\n");
    // Forget drops the copy in memory, so the next Shared has to read the file. Shared is asked
    // again here instead of using the earlier reference.
    UserLexicon::Forget();
    EXPECT_EQ(UserLexicon::Shared().Words(), std::vector<std::string>{"vantlish"}) << "read back";
}

TEST_F(SpellingTest, CorrectionListChangesOrProposesByTheAutoCorrectBit)
{
    WriteText(Path("data/correct.tlx"), "teh\tthe\nadn\tand\n");
    struct
    {
        // The two values differ only in bit 2: 3 has it set and the listed word is changed by
        // itself, 1 has it clear and the change is merely proposed. ApplyAutoChange carries out
        // either one.
        int option;  // tag 278
        int result;
    } cases[] = {{3, kSpellAutoChange}, {1, kSpellConsiderChange}};
    for (const auto& c : cases) {
        cfg.spellingOption = c.option;
        SpellContext context;
        ASSERT_EQ(OpenSpellingContext(&context), 0);
        context.SetText(u"see teh cat");
        const SpellProblem p = context.CheckNext();
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.replacement, u"the");
        ASSERT_TRUE(context.ApplyAutoChange());
        EXPECT_EQ(context.Text(), u"see the cat");
    }
}

TEST_F(SpellingTest, OpeningALanguageNeedsItsDictionary)
{
    // Two rows share one id and the search returns the first match, so the order of the table
    // decides which language the id stands for.
    ASSERT_EQ(kSpellingLanguages[6].id, kSpellingLanguages[7].id);
    EXPECT_STREQ(FindSpellingLanguage(26226)->code, "fr") << "the European row comes first";
    EXPECT_EQ(FindSpellingLanguage(1), nullptr);

    SetSpellingDictionaryFolder(OnlyAmericanEnglish());
    // An id that is not in the table fails without naming a file, while a known language without a
    // dictionary names the one it lacks. The first id comes again at the end to show that failed
    // openings do not block a later good one.
    const struct
    {
        int id;
        bool opens;
        const char* missing;
    } cases[] = {
        {24941, true, ""},  {25697, false, "da_DK.dic"}, {26217, false, "fi_FI.dic"},
        {12345, false, ""}, {24941, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        cfg.spellingLanguage = c.id;
        // The filler shows that the call clears the string when there is nothing to name, on
        // success too.
        std::string missing = "x";
        EXPECT_EQ(OpenSpellingLanguage(&missing), c.opens);
        EXPECT_EQ(missing.empty() ? std::string() : std::filesystem::path(missing).filename().string(),
                  std::string(c.missing));
        SpellContext context;
        EXPECT_EQ(OpenSpellingContext(&context) == 0, c.opens);
    }
    cfg.spellingLanguage = 25697;
    const std::string text = SpellingInitErrorText(Path("dicts/da_DK.dic"));
    EXPECT_NE(text.find("The Debian package hunspell-da installs it.\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("found at"), std::string::npos) << "no web page is set";
}

// A context remembers each word's verdict; every change of what decides it
// (option bits, ignored words, the personal lexicon, even reloaded from its
// file, and the language) makes the marks look again.
TEST_F(SpellingTest, MarksLookAgainAfterEachChangeOfWhatIsCorrect)
{
    REQUIRE_CONDITION(SpellingDictionaryExists(*FindSpellingLanguage(25202)),
                      "the en_GB dictionary (package hunspell-en-gb)");
    SpellContext context;
    ASSERT_EQ(OpenSpellingContext(&context), 0);
    context.SetOptions(0);
    const std::u16string text = u"We recieve colour from Qzxville and qzxword.";
    auto marked = [&] {
        std::string words;
        for (const auto& [position, length] : context.FindProblems(text))
            words += (words.empty() ? "" : " ") + SpellUtf8(text.substr(position, length));
        return words;
    };
    // IgnoreAll acts on the problem at hand, so a run has to be started and brought to "recieve",
    // the first problem in the text, before it can be ignored.
    auto ignoreRecieve = [&] {
        context.SetText(text);
        ASSERT_EQ(SpellUtf8(context.CheckNext().word), "recieve");
        context.IgnoreAll();
    };
    auto reloadWithQzxword = [&] {
        WriteText(UserLexicon::Shared().Path(), "qzxword\ti\n");
        UserLexicon::Forget();
    };
    auto openBritish = [&] { ASSERT_TRUE(context.OpenLanguage(*FindSpellingLanguage(25202), "")); };
    // The steps build on each other and their order matters. British English leaves no marks
    // because it accepts "colour" while "recieve" is still ignored, "qzxword" is in the lexicon
    // and the option hides "Qzxville". Clearing the option in the last step brings back that one
    // word and nothing else.
    const struct
    {
        const char* change;
        std::function<void()> make;
        const char* marks;
    } steps[] = {
        {"nothing yet", [] {}, "recieve colour Qzxville qzxword"},
        {"lexicon file rewritten and reloaded", reloadWithQzxword, "recieve colour Qzxville"},
        {"capitalised words allowed", [&] { context.SetOptions(kSpellIgnoreCapitalized); }, "recieve colour"},
        {"removed from the lexicon", [&] { ASSERT_TRUE(UserLexicon::Shared().Remove("qzxword")); },
         "recieve colour qzxword"},
        {"added to the lexicon", [&] { ASSERT_TRUE(UserLexicon::Shared().Add("qzxword")); }, "recieve colour"},
        {"ignored for the run", ignoreRecieve, "colour"},
        {"British English", openBritish, ""},
        {"capitalised words checked again", [&] { context.SetOptions(0); }, "Qzxville"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // The first call must notice the change just made, and the second must give the same marks
        // when nothing has changed since.
        EXPECT_EQ(marked(), step.marks);
        EXPECT_EQ(marked(), step.marks) << "the remembered verdicts";
    }
}

}  // namespace
