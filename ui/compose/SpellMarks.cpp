/*
 * Keeps one highlighter for each marked body and answers questions about its marks. The body owns
 * its highlighter as a child object; the list in Marks holds guarded pointers that turn null when
 * a highlighter dies. The menu code goes from the marked word to its suggestions and to the
 * dictionary. A word added there comes back through SpellLexiconChanged, which reaches the other
 * bodies too.
 */
#include "ui/compose/SpellMarks.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <algorithm>
#include <string>
#include <vector>

#include "compose/Spelling.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/SpellHighlighter.h"

namespace {

// The marks of every body, window thread only.
std::vector<QPointer<SpellHighlighter>>& Marks()
{
    // Dead entries are dropped on each call, so callers use the pointers without a null check. A
    // loop over the result must not call Marks again, since erasing moves the elements.
    static std::vector<QPointer<SpellHighlighter>> marks;
    marks.erase(std::remove_if(marks.begin(), marks.end(), [](const auto& m) { return m.isNull(); }), marks.end());
    return marks;
}

SpellHighlighter* MarksOf(const QPlainTextEdit* body)
{
    for (const auto& marks : Marks())
        if (marks->Body() == body)
            return marks;
    return nullptr;
}

}  // namespace

void ShowSpellingInitError(QWidget* parent, const std::string& missingPath)
{
    ShowBox(parent, DisplayString(SpellingInitErrorText(missingPath).c_str()),
            QStringLiteral("Spell checking initialization error"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

bool StartSpellMarks(QPlainTextEdit* body)
{
    if (MarksOf(body) != nullptr)
        return true;
    std::string missing;
    auto context = std::make_unique<SpellContext>();
    // The context is opened only once the language has opened. Either failure ends before a
    // highlighter exists, so a later call tries again.
    if (!OpenSpellingLanguage(&missing) || OpenSpellingContext(context.get()) != 0) {
        ShowSpellingInitError(body, missing);
        return false;
    }
    Marks().emplace_back(new SpellHighlighter(body, std::move(context)));
    return true;
}

void StopSpellMarks(QPlainTextEdit* body)
{
    SpellHighlighter* marks = MarksOf(body);
    if (marks == nullptr)
        return;
    marks->setDocument(nullptr);  // takes its formats off
    // Deleting also takes the highlighter out of body's children and nulls its list entry, which
    // the next Marks call drops.
    delete marks;
}

bool AreSpellMarksOn(const QPlainTextEdit* body) { return MarksOf(body) != nullptr; }

bool AreSpellMarksPending(const QPlainTextEdit* body)
{
    const SpellHighlighter* marks = MarksOf(body);
    return marks != nullptr && marks->IsPending();
}

bool MarkedWordAt(const QPlainTextEdit* body, int position, int* start, int* length)
{
    const SpellHighlighter* marks = MarksOf(body);
    if (marks == nullptr)
        return false;
    const QTextBlock block = body->document()->findBlock(position);
    if (!block.isValid())
        return false;
    const QString text = block.text();
    const auto [wordStart, wordLength] =
        SpellContext::WordAt(text.toStdU16String(), static_cast<size_t>(position - block.position()));
    if (wordLength == 0)
        return false;
    // The problems are worked out afresh from the text, so a block the slices have not reached
    // answers too. Start and length must both match. With a block at 120 and a word at offset 5,
    // *start becomes 125; on false the outputs stay untouched.
    for (const auto& [problemStart, problemLength] : marks->Problems(text))
        if (problemStart == wordStart && problemLength == wordLength) {
            *start = block.position() + static_cast<int>(wordStart);
            *length = static_cast<int>(wordLength);
            return true;
        }
    return false;
}

int AddSpellMenuEntries(QPlainTextEdit* body, int position, QMenu* menu)
{
    int start = 0;
    int length = 0;
    if (!MarkedWordAt(body, position, &start, &length))
        return 0;
    const SpellHighlighter* marks = MarksOf(body);
    QTextCursor cursor(body->document());
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    const QString word = cursor.selectedText();
    // Taken before anything is added; null, for an empty menu, makes insertActions append.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    QList<QAction*> added;
    // The body may be gone when an entry is chosen, so the action holds a guarded pointer and
    // copies of the rest.
    QPointer<QPlainTextEdit> target(body);
    for (const auto& suggestion : marks->Context().Suggest(word.toStdU16String())) {
        const QString text = QString::fromStdU16String(suggestion);
        auto* action = new QAction(text, menu);
        QObject::connect(action, &QAction::triggered, menu, [target, start, length, word, text] {
            if (target.isNull())
                return;
            QTextCursor change(target->document());
            change.setPosition(start);
            change.setPosition(start + length, QTextCursor::KeepAnchor);
            if (change.selectedText() == word)  // the body has not changed under the menu
                change.insertText(text);
        });
        added.push_back(action);
    }
    auto* add = new QAction(QStringLiteral("Add to dictionary"), menu);
    QObject::connect(add, &QAction::triggered, menu, [word] {
        if (UserLexicon::Shared().Add(word.toStdString()))
            SpellLexiconChanged(word);
    });
    added.push_back(add);
    menu->insertActions(first, added);
    if (first != nullptr)
        menu->insertSeparator(first);
    // The separator is not counted: 3 suggestions give 4.
    return static_cast<int>(added.size());
}

void SpellLexiconChanged(const QString& word)
{
    for (const auto& marks : Marks())
        marks->Recheck(word);
}
