#pragma once
// "Signature": edits one signature (EditedSignature's entry): its name, its
// text (typed, or read from a file into the text) and its two options.
// "Finished" refuses a name another signature has, stores what the dialog
// shows and warns about a signature longer than 4 lines.
#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct Signature;

// The entry CSigEdit edits; the caller sets it before running the dialog.
extern Signature* EditedSignature;

class CSigEdit : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxLines = 4;
    static constexpr int kMaxPathLength = 399;

    explicit CSigEdit(QWidget* parent = nullptr);

    QLineEdit* NameBox() const { return m_name; }
    QPlainTextEdit* TextBox() const { return m_text; }
    QCheckBox* BlankLineBox() const { return m_blankLine; }
    QCheckBox* SeparatorBox() const { return m_separator; }
    QPushButton* FileButton() const { return m_file; }

    // "Get signature from file": asks for a file and inserts its bytes at the
    // start of the selection, removing nothing.
    void InsertFile();
    void accept() override;

private:
    Signature* m_entry = nullptr;
    std::string m_shownName;  // the name as shown, to keep its bytes when unchanged
    QString m_shownText;      // the text as shown, likewise
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QCheckBox* m_blankLine = nullptr;
    QCheckBox* m_separator = nullptr;
    QPushButton* m_file = nullptr;
};
