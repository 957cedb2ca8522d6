#pragma once
// "Message Filters" of an interest group (also of file folders): what the
// include and exclude expressions search, their syntax and their texts.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class CIGPSel : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIGPSel(QWidget* parent = nullptr);
    int DialogId() const override { return 135; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QRadioButton* ScopeRadio(int scope) const;    // 0 body too, 1 subject, 2 sender, 3 both
    QRadioButton* SyntaxRadio(int syntax) const;  // 0 words, 1 regular expression
    QPlainTextEdit* IncludeEdit() const { return m_include; }
    QPlainTextEdit* ExcludeEdit() const { return m_exclude; }
    QPushButton* SearchHelpButton() const { return m_searchHelp; }

private:
    void OnScope(int scope);
    void OnSyntax(int syntax);
    // Stores one text when the syntax changed here or the text was edited;
    // false (after the compiler's error) when it does not compile.
    bool TakeText(QPlainTextEdit* edit, std::string* stored, const char* caption);

    QButtonGroup* m_scope;
    QButtonGroup* m_syntax;
    QPlainTextEdit* m_include;
    QPlainTextEdit* m_exclude;
    QPushButton* m_searchHelp;
    bool m_syntaxChanged = false;
};
