#pragma once
// The spelling layer: the language table, the personal lexicons and checking
// contexts over Hunspell. A context holds a text (UTF-16, the positions the
// body editor uses), walks it word by word and keeps what a check run changes:
// the change list, the ignored words, the undo stack and the counts.
//
// Window thread only: the dictionaries, the personal lexicon and the contexts
// are not locked.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Hunspell;

// Option bits of the spelling options setting (tag 274). Other bits are kept
// in the setting and not used.
inline constexpr uint32_t kSpellIgnoreCapitalized = 0x1;  // a word beginning with a capital letter is correct
inline constexpr uint32_t kSpellIgnoreMixedCase = 0x2;    // "iPhone", "McLeod" are correct
inline constexpr uint32_t kSpellIgnoreDigits = 0x4;       // a word holding a digit is correct
inline constexpr uint32_t kSpellIgnoreAllCaps = 0x8;      // "NASA" is correct
inline constexpr uint32_t kSpellReportDoubled = 0x100;    // "the the" is a problem
inline constexpr uint32_t kSpellSplitWords = 0x2000;      // suggestions may split a word in two
inline constexpr uint32_t kSpellPhonetic = 0x4000;        // suggestions by sound
inline constexpr uint32_t kSpellTypographical = 0x8000;   // suggestions by typing slips
inline constexpr uint32_t kSpellIgnoreDomains = 0x40000;  // "www.example.com", "a@b.example" are correct
// The nine bits above, the only ones a context reads.
inline constexpr uint32_t kSpellOptionMask = 0x4E10F;

// Results of SpellContext::CheckNext. Bit 15 set is an error.
inline constexpr int kSpellNotFound = 1;        // not in any lexicon
inline constexpr int kSpellAutoChange = 2;      // a change-list or auto-correction word: change it and check on
inline constexpr int kSpellConsiderChange = 4;  // an auto-correction word while auto-correction is off
inline constexpr int kSpellCapitalization = 8;  // correct only with its first letter in capitals
inline constexpr int kSpellEndOfText = 64;      // no further problem
inline constexpr int kSpellDoubled = 128;       // the same word twice in a row
inline constexpr int kSpellError = 0x8000;      // no dictionary, no text: the check ends

// One row of the language table: the id is the one stored in the language
// setting (tag 275).
struct SpellingLanguage
{
    const char* code;        // two letters
    const char* name;        // shown in the options dialog
    const char* dictionary;  // Hunspell's name: "<dictionary>.aff" and ".dic" in the dictionary folder
    const char* package;     // the Debian package that installs it; empty when Debian has none
    uint16_t id;
};

inline constexpr int kSpellingLanguageCount = 16;
extern const SpellingLanguage kSpellingLanguages[kSpellingLanguageCount];
inline constexpr uint16_t kAmericanEnglishId = 24941;

// The first row with id, or null.
const SpellingLanguage* FindSpellingLanguage(int id);
// True for the three English rows, the only ones that read "correct.tlx".
bool IsEnglishLanguage(const SpellingLanguage& language);

// The folder of the Hunspell dictionaries, "/usr/share/hunspell" unless set.
// Setting it forgets the loaded dictionaries and the last language opened.
std::string SpellingDictionaryFolder();
void SetSpellingDictionaryFolder(const std::string& folder);
// The path of a language's main dictionary file ("<folder>/<dictionary>.dic").
std::string SpellingDictionaryPath(const SpellingLanguage& language);
bool SpellingDictionaryExists(const SpellingLanguage& language);
// The web page of more dictionaries (registry value "SpellWebPage"); empty
// when none is set.
std::string SpellingWebPage();

// The texts for a missing dictionary: the sentence that names the Debian
// package (or says none exists) and, when a web page is set, where to look.
std::string MissingDictionaryText(const SpellingLanguage* language);
// The error box text of a language that cannot be opened, ending with CR LF
// and the missing path.
std::string SpellingInitErrorText(const std::string& path);

// Makes sure "userdic.tlx" exists, finds the configured language and tests
// that its dictionary exists. True at once when the configured language is the
// one last opened successfully. On failure *missingPath (when given) is the
// file that was not found (empty for an unknown id) and the failure is logged.
bool OpenSpellingLanguage(std::string* missingPath);
// Forgets the last language opened and frees the loaded dictionaries.
void FreeSpellingDictionaries();

// ---- The personal lexicon ---------------------------------------------------
// "userdic.tlx" in the data folder: one line a word, "word TAB i", UTF-8, mode
// 0600. Every context and every marked body reads the one loaded copy;
// Generation() changes with each change and each load, and never repeats in a
// run, so that a context knows its remembered verdicts are out of date.
class UserLexicon
{
public:
    // The lexicon of the current data folder, loaded (and created empty when
    // missing) on first use or after the data folder changed.
    static UserLexicon& Shared();
    // Drops the loaded copy (tests change the data folder).
    static void Forget();

    const std::string& Path() const { return m_path; }
    bool IsOpen() const { return m_open; }
    // The words in file order.
    const std::vector<std::string>& Words() const { return m_words; }
    bool Contains(const std::string& word) const { return m_index.count(word) != 0; }
    // Adds word (UTF-8) and saves the file; false when the word is empty or
    // holds a tab or a line break, or the save failed (the word is then not
    // added). Adding a listed word succeeds without a change.
    bool Add(const std::string& word);
    // Removes word and saves the file; false when the save failed.
    bool Remove(const std::string& word);
    uint64_t Generation() const { return m_generation; }

private:
    bool Load(const std::string& path);
    bool Save(const std::vector<std::string>& words);

    std::string m_path;
    bool m_open = false;
    std::vector<std::string> m_words;
    std::set<std::string> m_index;
    uint64_t m_generation = 1;
};

// ---- Checking contexts ------------------------------------------------------
// A problem found by CheckNext: its result code, where it lies in the text,
// the word and, for kSpellAutoChange and kSpellConsiderChange, the
// replacement.
struct SpellProblem
{
    int result = kSpellEndOfText;
    size_t position = 0;
    size_t length = 0;
    std::u16string word;
    std::u16string replacement;
};

// What Undo put back: at position the text now reads oldText again where it
// read newText.
struct SpellUndo
{
    size_t position = 0;
    std::u16string oldText;
    std::u16string newText;
};

class SpellContext
{
public:
    SpellContext();
    ~SpellContext();
    SpellContext(const SpellContext&) = delete;
    SpellContext& operator=(const SpellContext&) = delete;

    // Configuration, in the order OpenSpellingContext makes it.
    void SetOptions(uint32_t bits);
    uint32_t Options() const { return m_options; }
    void SetAutoCorrect(bool on) { m_autoCorrect = on; }
    // 40 keeps 5 suggestions, 70 keeps 10, 90 (or more) keeps all.
    void SetSuggestionDepth(int depth) { m_depth = depth; }
    // Loads (once a run) the language's dictionary and, for English, the
    // auto-correction list; false when the dictionary cannot be loaded.
    bool OpenLanguage(const SpellingLanguage& language, const std::string& correctPath);
    bool IsOpen() const { return m_dictionary != nullptr; }

    // The text checked, from its start.
    void SetText(std::u16string text);
    const std::u16string& Text() const { return m_text; }
    // The words of the text (a domain name counts as one).
    int CountWords() const;

    // Checks from the current place on and stops at the next problem, which
    // becomes the current word.
    SpellProblem CheckNext();
    // Goes on after the current word.
    void Skip();
    // The current word is correct for the rest of this context.
    void IgnoreAll();
    // Replaces the current word with text; the check goes on after it.
    bool Replace(const std::u16string& text);
    // Replace, and every later occurrence of the word is changed the same way.
    bool ReplaceAll(const std::u16string& text);
    // Applies the current auto-change.
    bool ApplyAutoChange();
    // Deletes the current (doubled) word with the blanks before it; the text
    // deleted was at *start (when given), *length long.
    bool DeleteWord(size_t* start = nullptr, size_t* length = nullptr);
    // Undoes the last change; the check goes on at the place undone.
    bool Undo(SpellUndo* undone);
    bool CanUndo() const { return !m_undo.empty(); }

    // The suggestions for word, as many as the options and depth give.
    std::vector<std::u16string> Suggest(const std::u16string& word) const;
    // True when word (one word) is correct: the dictionary, the personal
    // lexicon, the ignored words and the option bits.
    bool IsCorrect(const std::u16string& word) const;
    // The problems of a text without changing the context's place (the
    // as-you-type marks): kSpellNotFound, kSpellCapitalization and
    // kSpellDoubled words, as position and length.
    std::vector<std::pair<size_t, size_t>> FindProblems(const std::u16string& text) const;
    // The word (letters, digits, inner apostrophes) at position in text, as
    // start and length; length 0 when there is none.
    static std::pair<size_t, size_t> WordAt(const std::u16string& text, size_t position);

    int ChangeCount() const { return m_changes; }
    int ProblemCount() const { return m_problems; }

    // A context remembers the verdict of at most this many words; past it the
    // verdicts start afresh. A body of 200,000 characters has a few thousand
    // distinct words, so its marks are looked up once each.
    static constexpr size_t kMaxRememberedWords = 100000;

private:
    struct Token
    {
        size_t position = 0;
        size_t length = 0;
        bool domain = false;  // a whole domain name or address, correct by option
    };
    struct Change
    {
        size_t position;
        std::u16string oldText;
        std::u16string newText;
        size_t next;  // the place the check went on from before the change
    };
    // The next token at or after from, false at the end.
    bool NextToken(const std::u16string& text, size_t from, Token* token) const;
    // 0 for a correct word, else kSpellNotFound or kSpellCapitalization;
    // remembered until what decides it changes (see m_verdicts).
    int Classify(const std::u16string& word, const UserLexicon& lexicon) const;
    int ClassifyAfresh(const std::u16string& word, const UserLexicon& lexicon) const;
    void ForgetVerdicts() const { m_verdicts.clear(); }
    bool Spell(const std::u16string& word) const;
    bool SpellBytes(const std::string& utf8) const;
    void ReplaceAt(size_t position, size_t length, const std::u16string& text);

    uint32_t m_options = 0;
    bool m_autoCorrect = false;
    int m_depth = 90;
    std::shared_ptr<Hunspell> m_dictionary;
    bool m_utf8 = true;
    std::string m_encoding;
    std::shared_ptr<const std::map<std::u16string, std::u16string>> m_corrections;

    std::u16string m_text;
    size_t m_next = 0;
    bool m_haveCurrent = false;
    SpellProblem m_current;
    std::u16string m_previousWord;  // for doubled words, lower case
    size_t m_previousEnd = std::u16string::npos;
    std::map<std::u16string, std::u16string> m_changeList;
    std::set<std::u16string> m_ignored;
    std::vector<Change> m_undo;
    int m_changes = 0;
    int m_problems = 0;
    // Classify's verdicts by word. They hold for one dictionary, one set of
    // option bits, one set of ignored words and one generation of the
    // personal lexicon: a change of any of them forgets them all.
    mutable std::unordered_map<std::u16string, int> m_verdicts;
    mutable uint64_t m_verdictsLexicon = 0;
};

// Opens a context on the configured language and settings: the nine option
// bits of tag 274, auto-correction from tag 278 bit 1, the suggestion depth of
// tag 277 and the dictionary (with "correct.tlx" for English when it exists).
// 0 on success, kSpellError when the language cannot be opened.
int OpenSpellingContext(SpellContext* context);
// Suggestion depth of a suggestion mode (tag 277): 1 → 40, 2 → 70, 3 → 90.
int SuggestionDepth(int mode);

// UTF-8 and UTF-16 conversions of the layer (invalid UTF-8 bytes read as
// Windows-1252 would not be words anyway: they become U+FFFD).
std::u16string SpellUtf16(const std::string& text);
std::string SpellUtf8(const std::u16string& text);
