#pragma once
// "Message Filters" of a subscribed newsgroup: the include and exclude
// expressions, what they search and their syntax. A page whose expression
// does not compile cannot be left.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class CNGPSel : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CNGPSel(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QPlainTextEdit* IncludeEdit() const { return m_include; }
    QPlainTextEdit* ExcludeEdit() const { return m_exclude; }
    QRadioButton* ScopeRadio(int value) const;   // 1 subject, 2 sender, 3 both
    QRadioButton* SyntaxRadio(int value) const;  // 0 word search, 1 regular expression
    QPushButton* SearchHelpButton() const { return m_searchHelp; }

private:
    void OnScope(int value);
    void OnSyntax(int value);

    QPlainTextEdit* m_include;
    QPlainTextEdit* m_exclude;
    QButtonGroup* m_scope;
    QButtonGroup* m_syntax;
    QPushButton* m_searchHelp;
    bool m_syntaxChanged = false;
};

// Takes the text of edit into *stored when it was edited or retake is set: a
// text of only blanks and line ends becomes empty. A text that does not
// compile with syntax shows the compiler's error titled caption, moves the
// focus into edit and answers false with *stored unchanged.
bool TakeGroupExpression(QPlainTextEdit* edit, bool retake, int syntax, const char* caption, std::string* stored,
                         QWidget* page);
