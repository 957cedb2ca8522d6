#pragma once
// "Vantle Spelling Checker": walks a body's text (or its selection) word by
// word. Changes go into the checking context and, at the offset of the
// checked text, into the body itself.
#include <QDialog>
#include <QRect>
#include <string>

#include "compose/Spelling.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class CSplCkDlg : public QDialog
{
    Q_OBJECT
public:
    // text is the checked text as it stands in control at offset.
    CSplCkDlg(QPlainTextEdit* control, int offset, std::u16string text, QWidget* parent = nullptr);

    // Opens the language and the context and finds the first problem. False
    // when the check already ended (an error, or no problem at all: then the
    // completion dialog was shown).
    bool Start();
    bool HasEnded() const { return m_ended; }

    QLabel* ProblemLabel() const { return m_label; }
    QLineEdit* ProblemWord() const { return m_problem; }
    QLineEdit* ChangeTo() const { return m_changeTo; }
    QListWidget* Suggestions() const { return m_suggestions; }
    QPushButton* ChangeButton() const { return m_change; }
    QPushButton* ChangeAllButton() const { return m_changeAll; }
    QPushButton* IgnoreButton() const { return m_ignore; }
    QPushButton* IgnoreAllButton() const { return m_ignoreAll; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* UndoButton() const { return m_undo; }
    QPushButton* OptionsButton() const { return m_options; }
    QPushButton* DictionaryButton() const { return m_dictionary; }
    QPushButton* CancelButton() const { return m_cancel; }
    const SpellContext& Context() const { return m_context; }

    // Where the dialog goes so that it leaves the word free: dialog moved
    // above, below, left or right of the word (widened by 30 pixels left and
    // right, 20 up and 35 down, within workArea), or unchanged.
    static QRect PlaceOutOfWay(const QRect& dialog, const QRect& word, const QRect& workArea);

    void reject() override;

private:
    void NextProblem();
    void Finish();
    void ReplaceInControl(size_t position, size_t length, const std::u16string& text);
    void SelectProblem();
    void OnChange();
    void OnChangeAll();
    void OnIgnore();
    void OnIgnoreAll();
    void OnAdd();
    void OnUndo();
    void Box(const char* text);

    QPlainTextEdit* m_control;
    int m_offset;
    SpellContext m_context;
    SpellProblem m_current;
    int m_words = 0;
    bool m_ended = false;
    int m_autoRun = 0;  // auto-changes in a row inside the previous one
    size_t m_autoStart = 0;
    size_t m_autoEnd = 0;

    QLabel* m_label;
    QLineEdit* m_problem;
    QLineEdit* m_changeTo;
    QListWidget* m_suggestions;
    QPushButton* m_change;
    QPushButton* m_changeAll;
    QPushButton* m_ignore;
    QPushButton* m_ignoreAll;
    QPushButton* m_add;
    QPushButton* m_undo;
    QPushButton* m_options;
    QPushButton* m_dictionary;
    QPushButton* m_help;
    QPushButton* m_cancel;
};
