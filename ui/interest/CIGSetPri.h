#pragma once
// "Gleanor Interest Group Priority": the scan priority of one interest group,
// typed or stepped with the arrows (0 to 99). Only OK takes the number: Cancel
// or the close box leaves the group's priority as it was.
#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;
class igclass;

class CIGSetPri : public QDialog
{
    Q_OBJECT
public:
    // Shows the group's display name and its effective priority.
    explicit CIGSetPri(const igclass* group, QWidget* parent = nullptr);

    void accept() override;

    // The number OK took: the typed text read as a 64-bit number (0 when it
    // is not one) clamped to 0..99; -1 until OK.
    int Priority() const { return m_priority; }

    // The arrows step the number by delta within 0..99.
    void Step(int delta);

    QLineEdit* NameLine() const { return m_name; }
    QLineEdit* PriorityEdit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }

    // The edit's text as a priority.
    static int ParsePriority(const QString& text);

private:
    QLineEdit* m_name;
    QLineEdit* m_edit;
    QToolButton* m_up;
    QToolButton* m_down;
    QPushButton* m_ok;
    int m_priority = -1;
};
