#pragma once
// "File Type Filter": the name of one file-type filter and its extension
// list. OK writes both into the filter (the name cut to its first 49
// characters, the list squeezed to single blanks between letters and digits)
// and sets the filter's changed mark when either changed; Cancel changes
// nothing.
#include <QDialog>

struct BftFilter;
class QLineEdit;
class QPlainTextEdit;

class CBftEdit : public QDialog
{
    Q_OBJECT
public:
    explicit CBftEdit(BftFilter& filter, QWidget* parent = nullptr);

    void accept() override;
    // What OK does; taking it twice changes nothing more.
    void Store();

    QLineEdit* NameEdit() const { return m_name; }
    QPlainTextEdit* ListEdit() const { return m_list; }

private:
    BftFilter& m_filter;
    QLineEdit* m_name;       // 1017
    QPlainTextEdit* m_list;  // 1024
    bool m_stored = false;
};
