// The spelling context's next-word loop over 10,000 words of which 10 % are
// misspelt (1,000 with --short), with the dictionary loaded and warm:
//   check  SetText, then CheckNext and Skip to the end, best of 5 (aim < 200 ms)
//   spell  Hunspell's own spell() of the same words, for comparison
//   load   the first context of the run: the en_US dictionary read
// Times are asserted nowhere.
//
//   compose_spell [--short]   (VANTLE_HUNSPELL_DIR names the dictionary folder)
#include <hunspell/hunspell.hxx>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compose/Spelling.h"
#include "core/ConfigAccessors.h"
#include "core/cfgclass.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const char* const kCorrect[] = {"the",     "message", "server",    "group",   "article",  "reply",    "download",
                                "because", "between", "people",    "through", "should",   "question", "answer",
                                "picture", "window",  "number",    "English", "Monday",   "receive",  "thought",
                                "friend",  "weather", "different", "believe", "separate", "tomorrow", "address"};
const char* const kMisspelt[] = {"recieve",  "thougth",  "freind", "wether", "diffrent", "beleive",
                                 "seperate", "tommorow", "adress", "mesage", "sevrer",   "artcile"};

std::vector<std::string> Words(int count)
{
    std::vector<std::string> words;
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) & 0x7FFF;
        if (i % 10 == 9)
            words.push_back(kMisspelt[pick % (sizeof kMisspelt / sizeof *kMisspelt)]);
        else
            words.push_back(kCorrect[pick % (sizeof kCorrect / sizeof *kCorrect)]);
    }
    return words;
}

}  // namespace

int main(int argc, char** argv)
{
    bool small = false;
    for (int i = 1; i < argc; ++i)
        small = small || std::strcmp(argv[i], "--short") == 0;
    const char* folder = std::getenv("VANTLE_HUNSPELL_DIR");
    SetSpellingDictionaryFolder(folder && *folder ? folder : "/usr/share/hunspell");
    char data[] = "/tmp/vantle-compose-spell-XXXXXX";
    if (::mkdtemp(data) == nullptr)
        return 1;
    SetDataFolder(data);
    cfg.spellingLanguage = kAmericanEnglishId;
    cfg.spellingOptions = 3138974;
    cfg.spellingSpeed = 3;

    const std::vector<std::string> words = Words(small ? 1000 : 10000);
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += words[i] + (i % 12 == 11 ? ".\n" : " ");
    const std::u16string body = SpellUtf16(text);

    const double loadStart = Now();
    SpellContext context;
    if (OpenSpellingContext(&context) != 0) {
        std::printf("compose_spell: no en_US dictionary in %s\n", SpellingDictionaryFolder().c_str());
        return 1;
    }
    const double load = Now() - loadStart;

    int problems = 0;
    double best = 1e9;
    for (int round = 0; round < 6; ++round) {  // the first round warms up
        const double start = Now();
        context.SetText(body);
        problems = 0;
        for (SpellProblem p = context.CheckNext(); p.result != kSpellEndOfText; p = context.CheckNext()) {
            if (p.result & kSpellError)
                break;
            ++problems;
            context.Skip();
        }
        if (round > 0)
            best = std::min(best, Now() - start);
    }

    const std::string base = SpellingDictionaryFolder() + "/en_US";
    Hunspell own((base + ".aff").c_str(), (base + ".dic").c_str());
    int wrong = 0;
    double spell = 1e9;
    for (int round = 0; round < 6; ++round) {
        const double start = Now();
        wrong = 0;
        for (const auto& word : words)
            wrong += own.spell(word) ? 0 : 1;
        if (round > 0)
            spell = std::min(spell, Now() - start);
    }
    std::filesystem::remove_all(data);

    std::printf("compose_spell: %zu words, %u cores\n", words.size(), std::thread::hardware_concurrency());
    std::printf("  check  %.1f ms, %d problems (aim < 200 ms)\n", best * 1e3, problems);
    std::printf("  spell  %.1f ms, %d misspelt (Hunspell alone)\n", spell * 1e3, wrong);
    std::printf("  load   %.1f ms (en_US)\n", load * 1e3);
    return 0;
}
