#pragma once
// The right pane of the Download Queue window's bottom row: one row per
// configured news server with its connections in use, its recent and average
// speed and its byte count. Every 400 ms the icons of servers with
// connections blink (images 1 and 2 in turn; 0 for a server without any) and
// the rows whose text changed are rewritten. Column widths are kept in
// "QueueServerView", the server shown at the top in "QueueServerTop".
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/msglist/CRowList.h"

class sib;

// The row text of a server: name, connections, "%s Mb" recent and average
// speed, bytes as a size; tab-separated.
std::string QueueServerRowText(const sib& server);
// The stored widths of "QueueServerView" (null: none) with their repairs, or
// the defaults.
std::vector<int> QueueServerColumnWidths(const char* stored);

class CQueueServerView : public QWidget, public RowListOwner
{
    Q_OBJECT

public:
    static constexpr int kTimerMs = 400;
    static constexpr int kControlId = 4002;

    explicit CQueueServerView(QWidget* parent = nullptr);
    ~CQueueServerView() override;

    CRowList* Rows() const { return m_rows; }
    int RowCount() const { return static_cast<int>(m_servers.size()); }
    // The row of a server id, or -1.
    int RowOf(int serverId) const;
    // One timer step: flips the blink phase, sets the icons, rewrites changed texts.
    void OnTimer();

    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SaveSettings();

    struct Row
    {
        sib* server = nullptr;
        int serverId = -1;
        std::string text;
    };
    CRowList* m_rows = nullptr;
    std::vector<Row> m_servers;
    int m_phase = 1;
    int m_scrollTo = -1;  // the row of "QueueServerTop" until the list has a size
    QTimer m_timer;
};
