#pragma once
// The filter box above a fast list: it reports typing only after a pause of
// a number of the owner's timer ticks, so the owner refilters once per burst
// of keys, and it passes the scrolling keys and the mouse wheel to the list.
#include <QLineEdit>

class CFastList;

class CTimeEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CTimeEdit(QWidget* parent = nullptr);

    // Ticks of the owner's timer that must pass after the last typed character.
    void SetDelay(int ticks) { m_delay = ticks; }
    // The wheel scrolls this list (none: the wheel is swallowed).
    void SetWheelTarget(CFastList* list) { m_wheelTarget = list; }
    // Page Up, Page Down, Up and Down go to this list (none: the edit takes them).
    void SetKeyTarget(CFastList* list) { m_keyTarget = list; }
    // Called on each tick of the owner's timer: true exactly on the tick the
    // countdown reaches 0.
    bool Tick();
    // Ticks left before Tick answers true (0: none pending).
    int Countdown() const { return m_countdown; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_delay = 12;
    int m_countdown = 0;
    CFastList* m_wheelTarget = nullptr;
    CFastList* m_keyTarget = nullptr;
};
