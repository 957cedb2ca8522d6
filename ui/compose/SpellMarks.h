#pragma once
// The as-you-type spelling marks of a body editor, for the composer: start
// and stop them, and the context-menu entries of a marked word. Every body
// has marks of its own; a word added to the personal dictionary loses its
// marks in every open body.
#include <QString>
#include <string>

class QMenu;
class QPlainTextEdit;
class QWidget;

// Starts the marks on body (nothing when they run). When the language cannot
// be opened the error box "Spell checking initialization error" is shown and
// false returned.
bool StartSpellMarks(QPlainTextEdit* body);
// Stops the marks of body and takes them off.
void StopSpellMarks(QPlainTextEdit* body);
bool AreSpellMarksOn(const QPlainTextEdit* body);
// True while a long body's first check still runs in idle slices.
bool AreSpellMarksPending(const QPlainTextEdit* body);
// The marked word at a document position of body: true with its start and
// length.
bool MarkedWordAt(const QPlainTextEdit* body, int position, int* start, int* length);
// Puts at the top of menu the suggestions for the marked word at position
// (each replaces the word), "Add to dictionary" and a separator. Returns the
// number of entries added: 0 when no marked word lies there.
int AddSpellMenuEntries(QPlainTextEdit* body, int position, QMenu* menu);
// Every marked body checks again its blocks that hold word (after a change of
// the personal dictionary).
void SpellLexiconChanged(const QString& word);
// The error box of a language that cannot be opened.
void ShowSpellingInitError(QWidget* parent, const std::string& missingPath);
