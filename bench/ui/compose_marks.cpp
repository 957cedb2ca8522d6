// The as-you-type spelling marks of a body of 200,000 quoted characters (one
// word in ten misspelt; --short: 20,000), offscreen at 800 × 600:
//   first  text set, marks started, pending events run once and the body
//          painted                                              (aim < 100 ms)
//   all    until the idle slices have marked the whole body    (aim < 300 ms)
//   key    one character typed mid-body, its block marked again and the body
//          painted, median of 50                               (aim < 16 ms)
// Times are asserted nowhere.
//
//   compose_marks [--short]   (VANTLE_HUNSPELL_DIR names the dictionary folder)
#include <stdlib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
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
#include "ui/compose/SpellMarks.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

QString QuotedBody(int characters)
{
    const char* const words[] = {"the",    "message", "server", "recieve", "group",  "article", "reply",
                                 "wether", "between", "people", "through", "should", "thougth", "answer"};
    QString text;
    unsigned seed = 7;
    int inLine = 0;
    text += "> ";
    while (text.size() < characters) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 14];
        if (++inLine == 11) {
            text += (seed & 0x100) ? "\n> > " : "\n> ";
            inLine = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bool small = false;
    for (int i = 1; i < argc; ++i)
        small = small || std::strcmp(argv[i], "--short") == 0;
    QApplication app(argc, argv);
    const char* folder = std::getenv("VANTLE_HUNSPELL_DIR");
    SetSpellingDictionaryFolder(folder && *folder ? folder : "/usr/share/hunspell");
    char data[] = "/tmp/vantle-compose-marks-XXXXXX";
    if (::mkdtemp(data) == nullptr)
        return 1;
    SetDataFolder(data);
    cfg.spellingLanguage = kAmericanEnglishId;
    cfg.spellingOptions = 3138974;

    // The dictionary is loaded once a run, before any body is marked.
    SpellContext warm;
    if (OpenSpellingContext(&warm) != 0) {
        std::printf("compose_marks: no en_US dictionary in %s\n", SpellingDictionaryFolder().c_str());
        return 1;
    }
    const QString text = QuotedBody(small ? 20000 : 200000);
    QPlainTextEdit body;
    body.resize(800, 600);
    body.show();
    QCoreApplication::processEvents();

    const double start = Now();
    body.setPlainText(text);
    if (!StartSpellMarks(&body))
        return 1;
    QCoreApplication::processEvents();
    body.viewport()->repaint();
    const double first = Now() - start;
    while (AreSpellMarksPending(&body))
        QCoreApplication::processEvents();
    const double all = Now() - start;

    std::vector<double> keys;
    QTextCursor cursor(body.document());
    cursor.setPosition(static_cast<int>(text.size() / 2));
    body.setTextCursor(cursor);
    body.ensureCursorVisible();
    QCoreApplication::processEvents();
    for (int i = 0; i < 50; ++i) {
        const double keyStart = Now();
        body.textCursor().insertText(i % 2 ? "e" : "x");
        body.viewport()->repaint();
        keys.push_back(Now() - keyStart);
    }
    std::sort(keys.begin(), keys.end());
    StopSpellMarks(&body);
    std::filesystem::remove_all(data);

    std::printf("compose_marks: %lld characters, %u cores\n", static_cast<long long>(text.size()),
                std::thread::hardware_concurrency());
    std::printf("  first  %.1f ms (aim < 100 ms)\n", first * 1e3);
    std::printf("  all    %.1f ms (aim < 300 ms)\n", all * 1e3);
    std::printf("  key    %.2f ms median, %.2f ms slowest (aim < 16 ms)\n", keys[keys.size() / 2] * 1e3,
                keys.back() * 1e3);
    return 0;
}
