#pragma once
// "Vantle Automated Message Scanning Status and Control": the modeless window
// from which the user watches and steers Gleanor while browsing on. It lists
// the servers being scanned, the activity, newsgroup and progress of the one
// selected, the run's statistics, and the buttons Run, Suspend, Schedule,
// "Skip group", "Skip server" and "Main screen".
//
// At most one exists (Instance); the main frame opens it and gives it its
// Gleanor commands and command states (DashHooks). Every 200 ms it copies the
// figures and writes the controls whose values changed (interest/Dashboard.h);
// the timer stops while the window is minimised and a tick runs at once when
// it shows again. Column widths are kept as "DashCols".
#include <QDialog>
#include <QTimer>
#include <functional>
#include <map>

#include "interest/Dashboard.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

// What the dashboard asks of the main frame. Every member may be empty.
struct DashHooks
{
    std::function<void()> run;
    std::function<void()> suspend;
    std::function<void()> schedule;
    // The frame's Run, Suspend, Schedule and skip command states.
    std::function<DashFrameStates()> frameStates;
};

class CDash2 : public QDialog, private DashboardView
{
    Q_OBJECT

public:
    static constexpr int kTimerMs = 200;

    // Opens the window owned by frame, or returns the one that is open.
    static CDash2* Open(QWidget* frame, DashHooks hooks);
    // The open window, or null.
    static CDash2* Instance();

    ~CDash2() override;

    // One timer step: copy the figures, then write what changed.
    void OnTimer();
    // The 200 ms timer (tests and the benchmark watch its ticks).
    QTimer* Timer() { return &m_timer; }
    // Controls written since the window opened (the list's cells count one each).
    int Writes() const { return m_writes; }
    const Dashboard& Model() const { return m_dash; }

    QTreeWidget* List() const { return m_list; }
    QGroupBox* StatusGroup() const { return m_group; }
    QLabel* Field(int control) const;
    QProgressBar* Bar(int control) const;
    QPushButton* Button(int control) const;

public slots:
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CDash2(QWidget* frame, DashHooks hooks);
    void CreateControls();
    QWidget* Control(int control) const;
    void SetColumnWidths();
    void SaveColumnWidths();
    // Copies the figures as they are now, with the frame's states, into
    // m_copy; false (the last copy kept) while the server list changes.
    bool CopyFigures();
    void OnListClicked();
    void OnSkip(bool server);
    // One repaint of the list for the cells written since the last.
    void RepaintCells();

    // DashboardView
    void RemoveRow(int row) override;
    void AppendRow(const char* name) override;
    void SetCell(int row, int column, const char* text) override;
    void SelectRow(int row) override;
    void SetStatusTitle(const char* text) override;
    void EnableStatusGroup(bool enable) override;
    void SetText(int control, const char* text) override;
    void SetBar(int control, int percent) override;
    void EnableButton(int control, bool enable) override;

    DashHooks m_hooks;
    Dashboard m_dash;
    DashCopy m_copy;
    QTimer m_timer;
    QTreeWidget* m_list = nullptr;
    QGroupBox* m_group = nullptr;
    std::map<int, QWidget*> m_controls;  // by id
    int m_writes = 0;
    bool m_cellsChanged = false;
    bool m_selecting = false;  // the list's selection is being set by the dashboard
    bool m_saved = false;
};
