#pragma once
// The "Event Log" sheet: the live event list with the logging switch, and the
// category page. Open it with EvlProp::Open, which refuses it outside the
// privileged mode and saves the configuration when a page changed it.
#include <QDialog>

class QTabWidget;
class CEvlCtrl;
class CEvlDisp;
class evlclass;

class EvlProp : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 112;

    // log is the event log the pages show and control; it may be null.
    explicit EvlProp(evlclass* log, QWidget* parent = nullptr);

    // The frame's "&Event-log" command: without the privileged mode a box
    // says so; else the sheet runs modally on the program's event log, and a
    // changed configuration is saved afterwards.
    static void Open(QWidget* parent);
    // True when the program may show the event log: protection off, or the
    // privileged mode entered.
    static bool Allowed();

    CEvlDisp* DisplayPage() const { return m_display; }
    CEvlCtrl* ControlPage() const { return m_control; }
    QTabWidget* Tabs() const { return m_tabs; }
    // True when a page marked the configuration changed.
    bool ConfigChanged() const;

    void accept() override;

private:
    QTabWidget* m_tabs = nullptr;
    CEvlDisp* m_display = nullptr;
    CEvlCtrl* m_control = nullptr;
    int m_current = 0;  // the page shown, to know which one is left
};
