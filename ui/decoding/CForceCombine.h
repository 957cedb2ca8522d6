#pragma once
// "Force combine of incomplete message": whether to join the parts of a
// multipart post that are present. Run it with RunModalDialog(&dialog, 2):
// 1 (OK) joins, anything else stops.
#include <QDialog>

class QLabel;
class QPushButton;

class CForceCombine : public QDialog
{
    Q_OBJECT
public:
    // subject: the post's subject; countText: the caller's sentence on the
    // parts ("This is a multipart message with %d parts, but ...").
    CForceCombine(const char* subject, const char* countText, QWidget* parent = nullptr);

    QLabel* SubjectText() const { return m_subject; }
    QLabel* CountText() const { return m_count; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    QLabel* m_subject = nullptr;  // 2377
    QLabel* m_count = nullptr;    // 2375
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
