#pragma once
// "Find text": the find dialog of the message pane and the reading windows,
// on a find-options record (normally the program-wide one). OK (the dialog's
// result 1) means a search is wanted; Cancel leaves the record as it was.
// The helpers below run it and search a text control as the message windows
// do.
#include <QDialog>

#include "reader/FindOptions.h"
#include "reader/TextSearch.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

class CFind : public QDialog
{
    Q_OBJECT
public:
    // title: the window title (at most 99 characters are shown); without
    // showDirection the "Direction" box is hidden and a search goes down.
    CFind(FindOptions* options, const char* title, bool showDirection, QWidget* parent = nullptr);

    // The controls, for tests.
    QLineEdit* FindEdit() const { return m_text; }
    QPushButton* FindFirstButton() const { return m_findFirst; }
    QPushButton* FindNextButton() const { return m_findNext; }
    QPushButton* CancelButton() const { return m_cancel; }
    QGroupBox* DirectionBox() const { return m_direction; }
    QRadioButton* UpButton() const { return m_up; }
    QRadioButton* DownButton() const { return m_down; }
    QCheckBox* MatchCaseBox() const { return m_matchCase; }
    QCheckBox* WholeWordBox() const { return m_wholeWord; }

private:
    // Reads the controls into the record and ends the dialog with OK.
    void Finish(bool findNext);

    FindOptions* m_options;
    bool m_showDirection;
    QLineEdit* m_text = nullptr;
    QPushButton* m_findFirst = nullptr;
    QPushButton* m_findNext = nullptr;
    QPushButton* m_cancel = nullptr;
    QGroupBox* m_direction = nullptr;
    QRadioButton* m_up = nullptr;
    QRadioButton* m_down = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_wholeWord = nullptr;
};

// The title the message windows give the dialog.
inline constexpr const char* kFindDialogTitle = "Search the message text";

// Runs CFind titled "Search the message text", without the direction
// controls, on options (RunModalDialog); true when a search is wanted.
bool RunFindDialog(QWidget* parent, FindOptions* options);

// Searches edit's text for options' find text with its match case and whole
// word, from where `from` says (FindFrom: the whole text, after or before the
// selection start). A match is selected and made visible; no match shows
// "There are no more occurrences of the search string" ("Search failure").
// An empty find text searches nothing and shows nothing. True on a match.
bool FindInTextEdit(QTextEdit* edit, const FindOptions& options, FindFrom from);

// Where "Find next" goes on from the selection: toward the start when the
// record's direction is up, else toward the end.
FindFrom NextFindFrom(const FindOptions& options);

// The find right after the dialog: after "Find first" the whole text from
// its start, after "Find next" on from the selection (NextFindFrom).
bool FindInTextEdit(QTextEdit* edit, const FindOptions& options);

// "Find next occurrence" (F3): always on from the selection (NextFindFrom),
// so that repeating it walks through the matches.
bool FindNextInTextEdit(QTextEdit* edit, const FindOptions& options);
