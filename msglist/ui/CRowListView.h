#pragma once
// The message list pane. Not built yet: a plain widget with one grey line and
// the calls the main frame makes, each doing nothing and answering the neutral
// value. Commands posted to it (0x3F4, 0x3F5, 0x3FC) are counted and dropped.
#include <QWidget>

class QLabel;

class CRowListView : public QWidget
{
    Q_OBJECT
public:
    explicit CRowListView(QWidget* parent = nullptr);
    ~CRowListView() override;

    // The list's share of the frame timer's tick: group events and queued list
    // work (nothing yet).
    void OnTimer() {}
    // Shows the current row again after start-up.
    void UpdateForCurrentRow() {}
    // No list operation runs.
    bool IsIdle() const { return true; }
    void GetNewHeaders() {}
    void ViewInWindow() {}
    void GetAllParts() {}
    void LaunchAttachment() {}
    // kind: 1 sender, 2 newsgroup, 3 all.
    void Reply(int kind) { (void)kind; }
    void NextMessage() {}
    void NextThread() {}
    void Find() {}
    void FindNext() {}
    void SendToPlayer() {}

    int PaneCommandCount() const { return m_paneCommands; }
    int LastPaneCommand() const { return m_lastPaneCommand; }

protected:
    bool event(QEvent* event) override;

private:
    QLabel* m_line = nullptr;
    int m_paneCommands = 0;
    int m_lastPaneCommand = 0;
};
