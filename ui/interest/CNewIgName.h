#pragma once
// "Copy interest group" asks here for the name of the copy: the source
// group's name is shown read-only above an edit for the new one. OK refuses a
// name that any group already uses as its name or display name (without
// regard to case) and stays open; an empty name is taken as it is (the
// caller copies nothing then).
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

class CNewIgName : public QDialog
{
    Q_OBJECT
public:
    // On OK *result holds the new name, blanks trimmed at both ends.
    CNewIgName(const char* sourceName, std::string* result, QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* SourceEdit() const { return m_source; }
    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* OkButton() const { return m_ok; }

private:
    std::string* m_result;
    QLineEdit* m_source;
    QLineEdit* m_name;
    QPushButton* m_ok;
};

// True when name equals, without regard to case, the name or the display
// name of any listed group other than except.
bool GroupNameTaken(const char* name, const class igclass* except = nullptr);
