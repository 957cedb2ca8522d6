#pragma once
// The "Event Log" page of the event-log sheet: the switch of event logging
// and the live event list.
#include <QWidget>

class QCheckBox;
class CEvlView;
class evlclass;

class CEvlDisp : public QWidget
{
    Q_OBJECT
public:
    // log is shown by the live list; it may be null.
    explicit CEvlDisp(evlclass* log, QWidget* parent = nullptr);

    QCheckBox* EnableBox() const { return m_enable; }
    CEvlView* View() const { return m_view; }
    // True once the page changed a setting.
    bool Changed() const { return m_changed; }

private:
    QCheckBox* m_enable = nullptr;  // 1087
    CEvlView* m_view = nullptr;     // over the group box 2379
    bool m_changed = false;
};
