#pragma once
// "Event logging": shown before an event file is started. The path can be
// edited or copied to the clipboard; OK keeps the edited path, "Cancel event
// log" starts no file.
#include <QDialog>

class QLineEdit;

class CStartEventLog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kPathSize = 400;

    // path holds kPathSize characters; OK copies the edited text into it.
    explicit CStartEventLog(char* path, QWidget* parent = nullptr);

    QLineEdit* PathEdit() const { return m_path; }
    // "Copy file specification to clipboard".
    void CopyToClipboard();

    void accept() override;

private:
    char* m_target = nullptr;
    QLineEdit* m_path = nullptr;  // 1017
};
