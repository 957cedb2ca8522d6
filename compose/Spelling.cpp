/*
 * Checks the spelling of a text word by word with Hunspell dictionaries, a personal lexicon and,
 * for English, a list of known corrections. OpenSpellingContext sets up a SpellContext from the
 * configuration; after SetText, CheckNext stops at a problem and stays there until Skip,
 * IgnoreAll, Replace, ReplaceAll, ApplyAutoChange or DeleteWord settles it. FindProblems instead
 * marks the problems of a given text in one pass, without the walk's state. Dictionaries,
 * corrections and the lexicon are globals shared by the contexts, while ignored words, changes and
 * remembered verdicts belong to one context. Words are UTF-16 inside and are converted for files
 * and Hunspell.
 */
#include "compose/Spelling.h"

#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <hunspell/hunspell.hxx>
#include <sstream>

#include "core/EventLog.h"
#include "core/Registry.h"
#include "core/cfgclass.h"

// The third column names the .aff and .dic files, the fourth the Debian package shown when they
// are missing. The rows "fr" and "fc" share the id 26226, so a search by id gives "fr"; both use
// the same dictionary, fr_FR.
const SpellingLanguage kSpellingLanguages[kSpellingLanguageCount] = {
    {"am", "American English", "en_US", "hunspell-en-us", 24941},
    {"br", "British English", "en_GB", "hunspell-en-gb", 25202},
    {"ca", "Canadian English", "en_CA", "hunspell-en-ca", 25441},
    {"da", "Danish", "da_DK", "hunspell-da", 25697},
    {"du", "Dutch", "nl_NL", "hunspell-nl", 25717},
    {"fi", "Finnish", "fi_FI", "", 26217},
    {"fr", "French (European)", "fr_FR", "hunspell-fr", 26226},
    {"fc", "French (Canadian)", "fr_FR", "hunspell-fr", 26226},
    {"ge", "German", "de_DE", "hunspell-de-de", 26469},
    {"it", "Italian", "it_IT", "hunspell-it", 26996},
    {"nb", "Norwegian (Bokmal)", "nb_NO", "hunspell-no", 25442},
    {"no", "Norwegian (Nynorsk)", "nn_NO", "hunspell-no", 25444},
    {"pb", "Brazilian Portuguese", "pt_BR", "hunspell-pt-br", 28770},
    {"po", "Portuguese (Iberian)", "pt_PT", "hunspell-pt-pt", 28783},
    {"sp", "Spanish", "es_ES", "hunspell-es", 29552},
    {"sw", "Swedish", "sv_SE", "hunspell-sv", 29559},
};

namespace {

constexpr const char* kDefaultDictionaryFolder = "/usr/share/hunspell";
constexpr size_t kMaxSuggestionLength = 80;  // longer suggestions are not offered

// Change this through SetSpellingDictionaryFolder: g_dictionaries is keyed by the dictionary's
// name without its folder, so objects from the old folder have to be dropped with it.
std::string g_dictionaryFolder = kDefaultDictionaryFolder;
int g_lastLanguage = 0;  // the id last opened successfully
// One Hunspell object per dictionary and run: loading one costs tens of
// milliseconds, checking with it microseconds.
std::map<std::string, std::shared_ptr<Hunspell>> g_dictionaries;
// "correct.tlx", read once it was found; its existence is kept for the run.
std::shared_ptr<const std::map<std::u16string, std::u16string>> g_corrections;
// The file g_corrections was read from. LoadCorrections compares it to decide whether the list in
// memory still answers the request.
std::string g_correctionsPath;
std::unique_ptr<UserLexicon> g_userLexicon;
// The last lexicon generation handed out: each load and each change takes the
// next, so a generation names one content of the lexicon for the whole run.
uint64_t g_lexiconGeneration = 0;

// Built anew from the configuration at each call, which lets UserLexicon::Shared notice that the
// data folder has changed.
std::string UserLexiconPath() { return cfg.dataFolder.Get() + "/userdic.tlx"; }

// True only for a regular file, links followed; a folder or device of that name counts as missing.
bool FileExists(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes text to path through a temporary file and rename, mode 0600.
bool SaveFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    // The mode given to open counts only when the file is created, so the fchmod below sets it on
    // a leftover temporary file too.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again from done; a signal's
    // interruption is no failure. Any other error ends the loop with done short of the size, which
    // the test below turns into a failure.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    // The data must reach the disk before the rename makes it visible under the real name;
    // otherwise a crash could leave an empty or partial file there.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    // close stands first so that it runs whatever ok says, and its own error counts as a failed
    // save. The rename is tried only after both succeeded; until then the old file at path stays
    // as it was.
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Below 0xC0 the letters are listed; above, whatever is not in one of the excluded ranges counts
// as a letter. That takes in both halves of a surrogate pair, so a character beyond 0xFFFF does
// not split a word.
bool IsLetter(char16_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c < 0xC0)
        return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7)
        return false;
    if (c >= 0x2000 && c <= 0x2BFF)  // punctuation, symbols, arrows
        return false;
    if (c >= 0x3000 && c <= 0x303F)
        return false;
    if (c >= 0xFE30 && c <= 0xFE6F)
        return false;
    return c != 0xFEFF && c != 0xFFFD;
}
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char16_t c) { return IsLetter(c) || IsDigit(c); }
// Covers the typewriter and the typographic apostrophe, so "don't" is one word in either form.
bool IsApostrophe(char16_t c) { return c == '\'' || c == 0x2019; }
// Line ends are left out on purpose of this set: DeleteWord removes the blanks before a word by it
// and so does not join two lines.
bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == 0xA0; }
bool IsSpace(char16_t c) { return IsBlank(c) || c == '\n' || c == '\r' || c == 0x2029 || c == 0x2028; }
// Case is known only for ASCII and Latin-1. Letters beyond 0xFF, Greek or Cyrillic for instance,
// are neither upper nor lower here, so the checks that depend on case do not apply to them.
bool IsUpper(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
bool IsLower(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7); }
// In both ranges the two cases lie 32 apart: 0xC9 becomes 0xE9.
char16_t ToLower(char16_t c) { return IsUpper(c) ? static_cast<char16_t>(c + 32) : c; }
// 0xDF and 0xFF have no capital 32 places below: the subtraction would give 0xBF, a question mark,
// and 0xDF, another small letter. They are returned unchanged.
char16_t ToUpper(char16_t c) { return (IsLower(c) && c != 0xDF && c != 0xFF) ? static_cast<char16_t>(c - 32) : c; }
std::u16string Lowered(std::u16string text)
{
    for (auto& c : text)
        c = ToLower(c);
    return text;
}

// A span of non-blank characters that names a host or an address:
// "a@b.example", "http://...", "www.example.com", "example.org".
bool LooksLikeDomain(const std::u16string& span)
{
    // A scheme or an at sign settles it at once, without a look at the labels.
    if (span.find(u"://") != std::u16string::npos || span.find(u'@') != std::u16string::npos)
        return true;
    size_t dot = span.find(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return false;
    // Every label made of letters, digits and '-', at least two labels, the
    // last of two letters or more.
    size_t start = 0;
    int labels = 0;
    // The bound includes span.size() so that a full stop at the very end leads to one more round,
    // where the empty last label is refused.
    while (start <= span.size()) {
        size_t end = span.find(u'.', start);
        if (end == std::u16string::npos)
            end = span.size();
        if (end == start)
            return false;
        for (size_t i = start; i < end; ++i)
            if (!IsWordChar(span[i]) && span[i] != u'-')
                return false;
        ++labels;
        if (end == span.size()) {
            // The last label tells a host from an abbreviation or a number: "e.g" fails because
            // "g" is one letter, "3.14" because "14" is not made of letters, while "example.org"
            // passes with two labels.
            if (end - start < 2)
                return false;
            for (size_t i = start; i < end; ++i)
                if (!IsLetter(span[i]))
                    return false;
            break;
        }
        start = end + 1;
    }
    return labels >= 2;
}

// Converts between UTF-8 and a dictionary's own 8-bit encoding.
std::string Iconv(const std::string& text, const char* to, const char* from, bool* ok)
{
    *ok = false;
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Four bytes for each input byte plus eight leave room for the growth from an 8-bit encoding
    // to UTF-8; a word of 5 bytes gets 28. iconv therefore needs one call and no loop for a full
    // buffer.
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t result = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
    ::iconv_close(cd);
    // A character the target encoding lacks, or a broken sequence, fails the whole conversion. ok
    // is what tells this from the valid empty result of an empty text.
    if (result == static_cast<size_t>(-1))
        return {};
    out.resize(out.size() - outLeft);
    *ok = true;
    return out;
}

// Reads lines of the form wrong word, tab, replacement. The list of the last path is kept and
// handed out again without looking at the file, until FreeSpellingDictionaries drops it; contexts
// that hold the old list keep it alive. Null means the file could not be opened.
std::shared_ptr<const std::map<std::u16string, std::u16string>> LoadCorrections(const std::string& path)
{
    if (g_corrections && g_correctionsPath == path)
        return g_corrections;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto list = std::make_shared<std::map<std::u16string, std::u16string>>();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        // Lines without a tab, with nothing before it or with nothing after it are passed over, so
        // a correction never has an empty word or an empty replacement. When a word comes twice,
        // the later line wins.
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size())
            continue;
        (*list)[SpellUtf16(line.substr(0, tab))] = SpellUtf16(line.substr(tab + 1));
    }
    g_corrections = list;
    g_correctionsPath = path;
    return g_corrections;
}

}  // namespace

// ---- Texts ------------------------------------------------------------------------------------------

std::u16string SpellUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            code = c & 0x07;
            extra = 3;
        }
        // No continuation bytes and a value of 0x80 or more means that no branch above took the
        // lead byte: a stray continuation byte, C0, C1 or anything above F4.
        bool valid = c < 0x80 || extra > 0;
        if (extra > 0) {
            for (size_t k = 1; valid && k <= extra; ++k) {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                    valid = false;
                else
                    code = (code << 6) | (p[i + k] & 0x3F);
            }
        }
        if (!valid) {
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            // The 20 bits left after the subtraction are divided between two surrogates: U+1F600
            // leaves 0xF600, whose upper ten bits give D83D and whose lower ten give DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// The way back from SpellUtf16. A surrogate pair is joined first, D83D DE00 to U+1F600, and
// written as the four bytes F0 9F 98 80; a surrogate without its partner becomes U+FFFD, as it has
// no UTF-8 form.
std::string SpellUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// ---- Languages and dictionaries ----------------------------------------------------------------------

const SpellingLanguage* FindSpellingLanguage(int id)
{
    for (const auto& row : kSpellingLanguages)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Decides whether the corrections list applies: OpenSpellingContext asks for correct.tlx only when
// this is true.
bool IsEnglishLanguage(const SpellingLanguage& language)
{
    return std::strcmp(language.code, "am") == 0 || std::strcmp(language.code, "br") == 0 ||
           std::strcmp(language.code, "ca") == 0;
}

std::string SpellingDictionaryFolder() { return g_dictionaryFolder; }

// An empty folder restores the default. What was loaded from the old folder is dropped, and with
// it the remembered language, so that the next OpenSpellingLanguage looks at the files again.
void SetSpellingDictionaryFolder(const std::string& folder)
{
    g_dictionaryFolder = folder.empty() ? std::string(kDefaultDictionaryFolder) : folder;
    FreeSpellingDictionaries();
}

std::string SpellingDictionaryPath(const SpellingLanguage& language)
{
    return g_dictionaryFolder + "/" + language.dictionary + ".dic";
}

// Hunspell needs both files, the word list and the affix rules, so one without the other counts as
// no dictionary.
bool SpellingDictionaryExists(const SpellingLanguage& language)
{
    return FileExists(SpellingDictionaryPath(language)) &&
           FileExists(g_dictionaryFolder + "/" + language.dictionary + ".aff");
}

std::string SpellingWebPage()
{
    char page[400] = "";
    GetRegString("SpellWebPage", page, sizeof page);
    return page;
}

// A null language, an id not in the table, gets the same text as a language without a package. The
// sentence about the web page is added only when one is configured.
std::string MissingDictionaryText(const SpellingLanguage* language)
{
    std::string text;
    if (language != nullptr && language->package[0] != '\0')
        text = std::string("The Debian package ") + language->package + " installs it.";
    else
        text = "Debian has no package with it.";
    const std::string page = SpellingWebPage();
    if (!page.empty())
        text += " More language files may be found at " + page + ".";
    return text;
}

std::string SpellingInitErrorText(const std::string& path)
{
    const SpellingLanguage* language = FindSpellingLanguage(cfg.spellingLanguage.Get());
    return "Error: The spelling dictionary required for the language you selected is not avaialable. You need to "
           "rerun the Vantle installation file. " +
           MissingDictionaryText(language) + "\r\n" + path;
}

bool OpenSpellingLanguage(std::string* missingPath)
{
    if (missingPath != nullptr)
        missingPath->clear();
    const int id = cfg.spellingLanguage.Get();
    // A language already found is not looked up on the disk again. Zero is excluded because
    // g_lastLanguage is 0 while none has been opened.
    if (id != 0 && id == g_lastLanguage)
        return true;
    // Comes before the language tests, so the personal lexicon is set up even when the language
    // turns out to be unusable.
    UserLexicon::Shared();  // created empty when missing
    const SpellingLanguage* language = FindSpellingLanguage(id);
    if (language == nullptr)
        return false;
    if (!SpellingDictionaryExists(*language)) {
        const std::string path = SpellingDictionaryPath(*language);
        LogEvent(g_EventLog.load(), kEventError, "Unable to open spelling language file: %s", path.c_str());
        if (missingPath != nullptr)
            *missingPath = path;
        return false;
    }
    g_lastLanguage = id;
    return true;
}

// Contexts share ownership of their dictionary and corrections, so those in use live on until the
// context opens a language again or ends. The personal lexicon is not touched; UserLexicon::Forget
// drops that.
void FreeSpellingDictionaries()
{
    g_lastLanguage = 0;
    g_dictionaries.clear();
    g_corrections.reset();
    g_correctionsPath.clear();
}

// Suggest turns the depth into a limit: mode 1 gives 40 and at most 5 suggestions, mode 2 gives 70
// and at most 10, any other mode 90 and no limit on their number.
int SuggestionDepth(int mode)
{
    switch (mode) {
    case 1: return 40;
    case 2: return 70;
    default: return 90;
    }
}

// Options, auto-correction and depth are set even when the language then fails. The result is 0 or
// kSpellError, and after an error the context may still hold the dictionary of an earlier
// successful call.
int OpenSpellingContext(SpellContext* context)
{
    context->SetOptions(static_cast<uint32_t>(cfg.spellingOptions.Get()));
    context->SetAutoCorrect((cfg.spellingOption.Get() & 2) != 0);
    const SpellingLanguage* language = FindSpellingLanguage(cfg.spellingLanguage.Get());
    context->SetSuggestionDepth(SuggestionDepth(cfg.spellingSpeed.Get()));
    if (language == nullptr)
        return kSpellError;
    // For other languages the path stays empty, which makes OpenLanguage drop a corrections list
    // left from an English one.
    const std::string correct = IsEnglishLanguage(*language) ? cfg.dataFolder.Get() + "/correct.tlx" : std::string();
    if (!context->OpenLanguage(*language, correct))
        return kSpellError;
    UserLexicon::Shared();
    return 0;
}

// ---- The personal lexicon ---------------------------------------------------------------------------

UserLexicon& UserLexicon::Shared()
{
    const std::string path = UserLexiconPath();
    if (!g_userLexicon || g_userLexicon->m_path != path) {
        g_userLexicon = std::make_unique<UserLexicon>();
        // A reloaded lexicon needs a number of its own too: contexts compare it in Classify and
        // would otherwise go on using verdicts made with the old words.
        g_userLexicon->m_generation = ++g_lexiconGeneration;
        g_userLexicon->Load(path);
    }
    return *g_userLexicon;
}

void UserLexicon::Forget() { g_userLexicon.reset(); }

// Each line is a word, alone or followed by a tab and its mark. m_words keeps the order of the
// file for saving, m_index answers lookups; both are filled together, and a repeated word is taken
// once.
bool UserLexicon::Load(const std::string& path)
{
    m_path = path;
    m_words.clear();
    m_index.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Created empty when missing.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        m_open = FileExists(path);
        return m_open;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        // Without a tab the length is npos, so substr takes the whole line as the word.
        std::string word = line.substr(0, tab);
        if (word.empty() || (tab != std::string::npos && line.compare(tab + 1, std::string::npos, "i") != 0))
            continue;  // only correct words ('i') are read
        if (m_index.insert(word).second)
            m_words.push_back(word);
    }
    m_open = true;
    return true;
}

// Writes the list it is given, not m_words, so Add and Remove can change the members only after
// the file was written.
bool UserLexicon::Save(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words)
        text += word + "\ti\n";
    return SaveFile(m_path, text);
}

// True means that the word is in the lexicon afterwards, also when it was there before and nothing
// is written. Tab and line ends are refused because they separate the fields and lines of the
// file.
bool UserLexicon::Add(const std::string& word)
{
    if (word.empty() || word.find_first_of("\t\r\n") != std::string::npos)
        return false;
    if (Contains(word))
        return true;
    std::vector<std::string> words = m_words;
    words.push_back(word);
    // Saving comes first: if it fails, words, index and generation stay as they were and still
    // match each other.
    if (!Save(words))
        return false;
    m_words = std::move(words);
    m_index.insert(word);
    // The new number makes each context drop its remembered verdicts at its next check, where the
    // added word may stand as unknown.
    m_generation = ++g_lexiconGeneration;
    return true;
}

// Works as Add does, on a copy that is saved before the members change. A word that is not there
// counts as removed.
bool UserLexicon::Remove(const std::string& word)
{
    if (!Contains(word))
        return true;
    std::vector<std::string> words = m_words;
    words.erase(std::remove(words.begin(), words.end(), word), words.end());
    if (!Save(words))
        return false;
    m_words = std::move(words);
    m_index.erase(word);
    m_generation = ++g_lexiconGeneration;
    return true;
}

// ---- Checking contexts ---------------------------------------------------------------------------

SpellContext::SpellContext() = default;
SpellContext::~SpellContext() = default;

void SpellContext::SetOptions(uint32_t bits)
{
    bits &= kSpellOptionMask;
    // Verdicts depend on the option bits, so they are forgotten when the bits change and kept when
    // the same ones are set again.
    if (bits != m_options)
        ForgetVerdicts();
    m_options = bits;
}

// Takes the dictionary from g_dictionaries or loads it there, so contexts of one language share a
// single Hunspell object. On false the context keeps what it had before.
bool SpellContext::OpenLanguage(const SpellingLanguage& language, const std::string& correctPath)
{
    auto found = g_dictionaries.find(language.dictionary);
    if (found == g_dictionaries.end()) {
        if (!SpellingDictionaryExists(language))
            return false;
        const std::string base = g_dictionaryFolder + "/" + language.dictionary;
        auto dictionary = std::make_shared<Hunspell>((base + ".aff").c_str(), (base + ".dic").c_str());
        found = g_dictionaries.emplace(language.dictionary, std::move(dictionary)).first;
    }
    if (m_dictionary != found->second)
        ForgetVerdicts();
    m_dictionary = found->second;
    m_encoding = m_dictionary->get_dict_encoding();
    // A dictionary that names no encoding is treated as UTF-8. For any other encoding words are
    // converted on the way in and suggestions on the way out.
    m_utf8 = m_encoding.empty() || strcasecmp(m_encoding.c_str(), "UTF-8") == 0;
    m_corrections.reset();
    // When the list of this path is already loaded, the file need not be there any more.
    if (!correctPath.empty() && (g_correctionsPath == correctPath || FileExists(correctPath)))
        m_corrections = LoadCorrections(correctPath);
    return true;
}

// Starts a new walk with nothing to undo. Ignored words and the change list are left alone, so
// decisions made in one text also hold for the next one given to this context.
void SpellContext::SetText(std::u16string text)
{
    m_text = std::move(text);
    m_next = 0;
    m_haveCurrent = false;
    m_previousWord.clear();
    m_previousEnd = std::u16string::npos;
    m_undo.clear();
}

// Finds the first word or address at or after from and changes no member. Callers go on at
// position plus length; a from inside a word would give the rest of that word as a token.
bool SpellContext::NextToken(const std::u16string& text, size_t from, Token* token) const
{
    const size_t n = text.size();
    size_t i = from;
    while (i < n) {
        while (i < n && !IsWordChar(text[i]))
            ++i;
        if (i >= n)
            return false;
        // A domain name or address is one token: its span runs to the next
        // blank, less trailing punctuation.
        if ((m_options & kSpellIgnoreDomains) != 0 &&
            (i == 0 || IsSpace(text[i - 1]) || text[i - 1] == u'<' || text[i - 1] == u'(' || text[i - 1] == u'"')) {
            size_t end = i;
            while (end < n && !IsSpace(text[end]) && text[end] != u'>' && text[end] != u')' && text[end] != u'"')
                ++end;
            // The full stop in "Write to example.org." is cut off here, so that the span passes
            // the domain test; a closing slash stays as part of an address.
            while (end > i && !IsWordChar(text[end - 1]) && text[end - 1] != u'/')
                --end;
            if (end > i && LooksLikeDomain(text.substr(i, end - i))) {
                token->position = i;
                token->length = end - i;
                token->domain = true;
                return true;
            }
        }
        size_t end = i;
        while (end < n) {
            // An apostrophe belongs to the word only between two letters: "don't" is one token of
            // five characters, while in "dogs' " the token ends before it. text[end - 1] exists
            // because the token starts with a word character.
            if (IsWordChar(text[end]))
                ++end;
            else if (IsApostrophe(text[end]) && end + 1 < n && IsLetter(text[end + 1]) && IsLetter(text[end - 1]))
                ++end;
            else
                break;
        }
        token->position = i;
        token->length = end - i;
        token->domain = false;
        return true;
    }
    return false;
}

// Counts with the same token rules as the check, so a domain name is one word when domains are
// ignored and several otherwise.
int SpellContext::CountWords() const
{
    int count = 0;
    Token token;
    for (size_t at = 0; NextToken(m_text, at, &token); at = token.position + token.length)
        ++count;
    return count;
}

bool SpellContext::Spell(const std::u16string& word) const { return SpellBytes(SpellUtf8(word)); }

// Without a dictionary nothing is correct. The same goes for a word the dictionary's encoding
// cannot express, as its conversion fails.
bool SpellContext::SpellBytes(const std::string& utf8) const
{
    if (!m_dictionary)
        return false;
    if (m_utf8)
        return m_dictionary->spell(utf8);
    bool ok = false;
    const std::string bytes = Iconv(utf8, m_encoding.c_str(), "UTF-8", &ok);
    return ok && m_dictionary->spell(bytes);
}

bool SpellContext::IsCorrect(const std::u16string& word) const { return Classify(word, UserLexicon::Shared()) == 0; }

// Answers from the verdicts remembered for this context. They hold for one dictionary, set of
// options, list of ignored words and lexicon content; the first three forget them where they
// change, the lexicon's content is compared here by its generation.
int SpellContext::Classify(const std::u16string& word, const UserLexicon& lexicon) const
{
    if (lexicon.Generation() != m_verdictsLexicon) {
        ForgetVerdicts();
        m_verdictsLexicon = lexicon.Generation();
    }
    const auto known = m_verdicts.find(word);
    if (known != m_verdicts.end())
        return known->second;
    const int verdict = ClassifyAfresh(word, lexicon);
    // Keeps the memory bounded: a full table is emptied as a whole before the new verdict goes in,
    // and the words are judged again as they come up.
    if (m_verdicts.size() >= kMaxRememberedWords)
        ForgetVerdicts();
    m_verdicts.emplace(word, verdict);
    return verdict;
}

// Goes from the cheap tests to the costly ones: the shape of the word and the ignore options, then
// the ignored words and the lexicon, and the dictionary last. Returns 0 for correct, else the kind
// of problem.
int SpellContext::ClassifyAfresh(const std::u16string& word, const UserLexicon& lexicon) const
{
    if (word.empty())
        return 0;
    bool digit = false;
    bool upperAfterFirst = false;
    bool lower = false;
    int letters = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        const char16_t c = word[i];
        if (IsDigit(c))
            digit = true;
        if (IsLetter(c))
            ++letters;
        if (IsLower(c))
            lower = true;
        if (i > 0 && IsUpper(c))
            upperAfterFirst = true;
    }
    if (letters == 0)
        return 0;  // numbers are not words
    if (digit && (m_options & kSpellIgnoreDigits))
        return 0;
    // At least one capital after the first character is required, so "NASA" is all capitals but a
    // single "A" is not; the latter counts as a capitalised word below.
    const bool allCaps = !lower && upperAfterFirst;
    if (allCaps && (m_options & kSpellIgnoreAllCaps))
        return 0;
    // "eBay" ends here when mixed case is ignored: it has small letters and a capital after the
    // first character.
    if (!allCaps && upperAfterFirst && lower && (m_options & kSpellIgnoreMixedCase))
        return 0;
    if (IsUpper(word[0]) && !allCaps && (m_options & kSpellIgnoreCapitalized))
        return 0;
    if (m_ignored.count(word) != 0)
        return 0;
    const std::string utf8 = SpellUtf8(word);
    if (lexicon.Contains(utf8))
        return 0;
    // A capitalised word at a sentence start is correct when its lower-case form is.
    if (IsUpper(word[0])) {
        std::u16string lowered = word;
        lowered[0] = ToLower(lowered[0]);
        if (lexicon.Contains(SpellUtf8(lowered)))
            return 0;
    }
    if (SpellBytes(utf8))
        return 0;
    // Tells a word that is only missing its capital from an unknown one: "paris" is reported as a
    // matter of capitalization if the dictionary takes "Paris". A first letter without a capital
    // of its own, such as 0xDF, leaves the word unchanged and skips the second lookup.
    if (IsLower(word[0])) {
        std::u16string capital = word;
        capital[0] = ToUpper(capital[0]);
        if (capital != word && Spell(capital))
            return kSpellCapitalization;
    }
    return kSpellNotFound;
}

// Walks on from m_next and passes over correct words until it finds a problem, which it keeps as
// m_current for the methods that settle it. At the end it returns kSpellEndOfText with the
// position at the text's length.
SpellProblem SpellContext::CheckNext()
{
    SpellProblem problem;
    m_haveCurrent = false;
    if (!m_dictionary) {
        problem.result = kSpellError;
        return problem;
    }
    const UserLexicon& lexicon = UserLexicon::Shared();
    Token token;
    while (NextToken(m_text, m_next, &token)) {
        const size_t end = token.position + token.length;
        std::u16string word = m_text.substr(token.position, token.length);
        problem.position = token.position;
        problem.length = token.length;
        problem.word = word;
        if (token.domain) {
            // A domain name stands between its neighbours, so the words before and after it are
            // not taken for a doubled word.
            m_previousWord.clear();
            m_next = end;
            continue;
        }
        // The change list and the auto-corrections come first.
        auto change = m_changeList.find(word);
        // The user's own replacements are looked up first and win over the corrections list and
        // the dictionary. Both lists match the word exactly, case included.
        if (change != m_changeList.end()) {
            problem.result = kSpellAutoChange;
            problem.replacement = change->second;
        } else if (m_corrections && m_corrections->count(word) && !m_ignored.count(word)) {
            problem.result = m_autoCorrect ? kSpellAutoChange : kSpellConsiderChange;
            problem.replacement = m_corrections->at(word);
        } else {
            // Compared in small letters, so "The the" is a doubled word. Only white space may lie
            // between the two: "that, that" is not reported.
            const std::u16string lowered = Lowered(word);
            bool doubled = false;
            if ((m_options & kSpellReportDoubled) && !m_previousWord.empty() && lowered == m_previousWord &&
                m_previousEnd != std::u16string::npos && m_previousEnd < token.position) {
                doubled = true;
                for (size_t i = m_previousEnd; i < token.position; ++i)
                    if (!IsSpace(m_text[i]))
                        doubled = false;
            }
            m_previousWord = lowered;
            m_previousEnd = end;
            problem.result = doubled ? kSpellDoubled : Classify(word, lexicon);
            if (problem.result == 0) {
                m_next = end;
                continue;
            }
        }
        // A change to be made without asking is not counted as a problem; it is still returned,
        // for the caller to apply.
        if (problem.result != kSpellAutoChange)
            ++m_problems;
        m_current = problem;
        m_haveCurrent = true;
        m_next = token.position;  // a change rechecks from here
        return problem;
    }
    m_next = m_text.size();
    problem = SpellProblem();
    problem.result = kSpellEndOfText;
    problem.position = m_text.size();
    return problem;
}

// Leaves the word as it is. It is remembered as the previous one, so in "the the the" the third is
// reported as well after the second was skipped.
void SpellContext::Skip()
{
    if (!m_haveCurrent)
        return;
    m_next = m_current.position + m_current.length;
    m_previousWord = Lowered(m_current.word);
    m_previousEnd = m_next;
    m_haveCurrent = false;
}

void SpellContext::IgnoreAll()
{
    if (!m_haveCurrent)
        return;
    // A verdict for this word may be remembered from before, so the table has to go when the word
    // is new among the ignored.
    if (m_ignored.insert(m_current.word).second)
        ForgetVerdicts();
    Skip();
}

// The place where the walk's text is changed and recorded. The record must be made before the
// replacement, while the old text and m_next are still there to be copied.
void SpellContext::ReplaceAt(size_t position, size_t length, const std::u16string& text)
{
    Change change{position, m_text.substr(position, length), text, m_next};
    m_text.replace(position, length, text);
    m_undo.push_back(std::move(change));
    ++m_changes;
}

bool SpellContext::Replace(const std::u16string& text)
{
    if (!m_haveCurrent)
        return false;
    ReplaceAt(m_current.position, m_current.length, text);
    // The walk goes on behind the new text, so a replacement is not checked itself; it does count
    // as the previous word for the doubled-word test.
    m_next = m_current.position + text.size();
    m_previousWord = Lowered(text);
    m_previousEnd = m_next;
    m_haveCurrent = false;
    return true;
}

// Changes this occurrence now; later ones come back from CheckNext as kSpellAutoChange and are
// replaced when the caller applies them. Occurrences already passed stay as they are.
bool SpellContext::ReplaceAll(const std::u16string& text)
{
    if (!m_haveCurrent)
        return false;
    // Replacing a word by itself is not noted, or each later occurrence would come back as a
    // change that changes nothing.
    if (text != m_current.word)
        m_changeList[m_current.word] = text;
    return Replace(text);
}

bool SpellContext::ApplyAutoChange()
{
    if (!m_haveCurrent || (m_current.result != kSpellAutoChange && m_current.result != kSpellConsiderChange))
        return false;
    return Replace(m_current.replacement);
}

// Removes the word with the blanks before it, so "one two three" without "two" becomes "one three"
// with one blank. The outputs give the range in the text before the deletion, blanks included, and
// either may be null.
bool SpellContext::DeleteWord(size_t* deletedStart, size_t* deletedLength)
{
    if (!m_haveCurrent)
        return false;
    size_t start = m_current.position;
    while (start > 0 && IsBlank(m_text[start - 1]))
        --start;
    const size_t end = m_current.position + m_current.length;
    ReplaceAt(start, end - start, std::u16string());
    if (deletedStart != nullptr)
        *deletedStart = start;
    if (deletedLength != nullptr)
        *deletedLength = end - start;
    m_next = start;
    m_haveCurrent = false;
    return true;
}

// Takes back the latest change only. Positions in m_undo are valid because changes are undone in
// the reverse of the order they were made in.
bool SpellContext::Undo(SpellUndo* undone)
{
    if (m_undo.empty())
        return false;
    Change change = std::move(m_undo.back());
    m_undo.pop_back();
    m_text.replace(change.position, change.newText.size(), change.oldText);
    if (m_changes > 0)
        --m_changes;
    // The check goes on from the word before the place undone, so that a
    // doubled word put back is found again.
    size_t back = std::min(change.next, change.position);
    // With the second "the" of "the the" deleted, the undo puts " the" back at 3; these two loops
    // go from 3 to 0, and the check meets the first word again before the second.
    while (back > 0 && !IsWordChar(m_text[back - 1]))
        --back;
    while (back > 0 && IsWordChar(m_text[back - 1]))
        --back;
    m_next = back;
    m_haveCurrent = false;
    m_previousWord.clear();
    m_previousEnd = std::u16string::npos;
    if (undone != nullptr) {
        undone->position = change.position;
        undone->oldText = change.oldText;
        undone->newText = change.newText;
    }
    return true;
}

// Without phonetic or typographical suggestions switched on, or without a dictionary, the list is
// empty. Hunspell's order is kept, and the limit counts only suggestions that passed the filters
// below.
std::vector<std::u16string> SpellContext::Suggest(const std::u16string& word) const
{
    std::vector<std::u16string> out;
    if (!m_dictionary || (m_options & (kSpellPhonetic | kSpellTypographical)) == 0)
        return out;
    std::string bytes = SpellUtf8(word);
    if (!m_utf8) {
        bool ok = false;
        bytes = Iconv(bytes, m_encoding.c_str(), "UTF-8", &ok);
        if (!ok)
            return out;
    }
    const size_t keep = m_depth <= 40 ? 5 : m_depth <= 70 ? 10 : SIZE_MAX;
    for (std::string suggestion : m_dictionary->suggest(bytes)) {
        if (!m_utf8) {
            bool ok = false;
            suggestion = Iconv(suggestion, "UTF-8", m_encoding.c_str(), &ok);
            if (!ok)
                continue;
        }
        // A blank inside a suggestion means the word was split in two, which is offered only with
        // the option for it.
        if ((m_options & kSpellSplitWords) == 0 && suggestion.find(' ') != std::string::npos)
            continue;
        std::u16string text = SpellUtf16(suggestion);
        if (text.empty() || text.size() > kMaxSuggestionLength)
            continue;
        out.push_back(std::move(text));
        if (out.size() >= keep)
            break;
    }
    return out;
}

// Marks problems as position and length without touching the walk, so it can run on another text
// meanwhile. The change list and the corrections are not asked here; ignored words, options and
// lexicon count through Classify.
std::vector<std::pair<size_t, size_t>> SpellContext::FindProblems(const std::u16string& text) const
{
    std::vector<std::pair<size_t, size_t>> out;
    if (!m_dictionary)
        return out;
    const UserLexicon& lexicon = UserLexicon::Shared();
    std::u16string previous;
    size_t previousEnd = std::u16string::npos;
    Token token;
    for (size_t at = 0; NextToken(text, at, &token); at = token.position + token.length) {
        if (token.domain) {
            previous.clear();
            continue;
        }
        const std::u16string word = text.substr(token.position, token.length);
        const std::u16string lowered = Lowered(word);
        bool problem = false;
        if ((m_options & kSpellReportDoubled) && !previous.empty() && lowered == previous) {
            problem = true;
            for (size_t i = previousEnd; i < token.position; ++i)
                if (!IsSpace(text[i]))
                    problem = false;
        }
        if (!problem)
            problem = Classify(word, lexicon) != 0;
        if (problem)
            out.emplace_back(token.position, token.length);
        // Kept for wrong words as well, so a misspelt word written twice is still compared with
        // its neighbour.
        previous = lowered;
        previousEnd = token.position + token.length;
    }
    return out;
}

// Extends from position to both sides, so a place directly behind a word also finds it: in "say
// don't" position 9 gives start 4 and length 5. Between two blanks, or beyond the text, the length
// is 0. Domain names are not treated as one word here.
std::pair<size_t, size_t> SpellContext::WordAt(const std::u16string& text, size_t position)
{
    if (position > text.size())
        return {position, 0};
    size_t start = position;
    auto inner = [&](size_t i) {
        // The apostrophe rule of NextToken, with both neighbours tested for being inside the text,
        // since this may be asked about its first or last character.
        return IsWordChar(text[i]) || (IsApostrophe(text[i]) && i > 0 && i + 1 < text.size() && IsLetter(text[i - 1]) &&
                                       IsLetter(text[i + 1]));
    };
    while (start > 0 && inner(start - 1))
        --start;
    size_t end = position;
    while (end < text.size() && inner(end))
        ++end;
    return {start, end - start};
}
