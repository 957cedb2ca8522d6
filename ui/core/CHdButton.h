#pragma once
// A header button of the fast list: one column title. A click only sets the
// button back to unpressed and unchecked; the list does nothing further with it.
#include <QPushButton>

class CHdButton : public QPushButton
{
    Q_OBJECT
public:
    // commandId: 101 + the column number.
    CHdButton(const QString& title, int commandId, int alignment, QWidget* parent);
    int CommandId() const { return m_commandId; }
    // 0 left, 2 right, 6 centred.
    int Alignment() const { return m_alignment; }

private:
    int m_commandId;
    int m_alignment;
};
