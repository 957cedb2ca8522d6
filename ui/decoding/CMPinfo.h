#pragma once
// "Parts list for a file Vantle is trying to reconstruct": the stored parts
// of a pending file. Run it with RunModalDialog(&dialog, 1).
#include <QDialog>

class QPlainTextEdit;
class QTreeWidget;

class CMPinfo : public QDialog
{
    Q_OBJECT
public:
    // partFiles[i] is the part-file number of part i + 1, 0 or less when that
    // part is missing; text is the caller's sentence on the file.
    CMPinfo(int partCount, const int* partFiles, const char* text, QWidget* parent = nullptr);

    QPlainTextEdit* TextBox() const { return m_text; }
    QTreeWidget* PartList() const { return m_list; }

private:
    QPlainTextEdit* m_text = nullptr;  // 1017
    QTreeWidget* m_list = nullptr;     // 1624
};
