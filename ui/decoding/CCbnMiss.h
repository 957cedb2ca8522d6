#pragma once
// "Problem combining file parts": lists the pieces of a split file or the
// parts of a post that are missing. Run it with RunModalDialog(&dialog, 2):
// 1 "Combine the available parts", 2 "Cancel the combine".
#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
struct Md;

// The text of the list box: intro followed by the missing items. mode 0:
// pieces of a split file, every index 1..highest whose entry is null, named
// ".%03d"; other modes: from the first index holding an entry, every entry
// whose message has only its header (record flag 2), named by the file name
// in its subject. entries has highest + 1 elements.
std::string CbnMissText(int mode, const char* intro, const Md* const* entries, int highest);

class CCbnMiss : public QDialog
{
    Q_OBJECT
public:
    CCbnMiss(int mode, const char* intro, const Md* const* entries, int highest, QWidget* parent = nullptr);

    QPlainTextEdit* ListBox() const { return m_text; }
    QPushButton* CombineButton() const { return m_combine; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    QPlainTextEdit* m_text = nullptr;  // 1017
    QPushButton* m_combine = nullptr;
    QPushButton* m_cancel = nullptr;
};
