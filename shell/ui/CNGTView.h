#pragma once
// The navigation tree pane. Not built yet: a plain widget with one grey line
// and the calls the main frame makes, each doing nothing and answering the
// neutral value. Commands posted to it (3100-3105) are counted and dropped.
#include <QWidget>
#include <cstdint>

class QLabel;

class CNGTView : public QWidget
{
    Q_OBJECT
public:
    explicit CNGTView(QWidget* parent = nullptr);
    ~CNGTView() override;

    // Rebuilds the tree after servers, groups or folders changed: nothing yet.
    static void Refresh();
    // The server selected in the tree: -1, none.
    int GetSelectedServer() const { return -1; }
    // The tagged-message download of every group (command 32864).
    void DownloadTagged() {}
    // The subscription command (32897), get-new-headers-for-all (32899) and
    // the newsgroup search (33035).
    void SubscribeCommand() {}
    void GetNewHeadersForAll() {}
    void SearchCommand() {}
    // Saves its expansion and selection ("ngtexp", "ngtsel", "ngtrowsel").
    void SaveTreeState() {}
    // Refreshes the items that protection hides.
    void RefreshProtectedItems() {}

    int PaneCommandCount() const { return m_paneCommands; }
    int LastPaneCommand() const { return m_lastPaneCommand; }
    intptr_t LastPaneParam() const { return m_lastPaneParam; }

protected:
    bool event(QEvent* event) override;

private:
    QLabel* m_line = nullptr;
    int m_paneCommands = 0;
    int m_lastPaneCommand = 0;
    intptr_t m_lastPaneParam = 0;
};
