#pragma once
// "Rename": the navigation tree asks here for the new name of an interest
// group or a file folder. An empty name on OK is taken as Cancel.
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class igclass;

class CRenameIg : public QDialog
{
    Q_OBJECT
public:
    // On OK *result holds the new name, never empty.
    CRenameIg(const igclass* group, std::string* result, QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* PromptLine() const { return m_prompt; }
    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* OkButton() const { return m_ok; }

private:
    std::string* m_result;
    QLineEdit* m_prompt;
    QLineEdit* m_name;
    QPushButton* m_ok;
};

// Runs CRenameIg for group over parent; true with *name set when the user
// gave a new name.
bool AskNewGroupName(QWidget* parent, const igclass* group, std::string* name);
