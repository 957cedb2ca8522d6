#pragma once
// The totals of the Download Queue window: messages in the queue, server
// connections, bytes downloaded, the current and the average speed, refreshed
// every 500 ms (a field is written only when its value changed), and "Reset
// statistics", which zeroes the download statistics and every server's
// average-speed counters.
#include <QTimer>
#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;

class CQueueStatusDlg : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTimerMs = 500;
    static constexpr int kFontPixels = 11;

    enum Field : int
    {
        kQueued = 0,       // 2348 "Messages in queue:"
        kConnections = 1,  // 2349 "Server connections:"
        kBytes = 2,        // 2352 "Bytes downloaded:"
        kCurrent = 3,      // 2350 "Current speed:"
        kAverage = 4,      // 2351 "Average speed:"
        kFieldCount = 5,
    };

    explicit CQueueStatusDlg(QWidget* parent = nullptr);
    ~CQueueStatusDlg() override;

    QString FieldText(int field) const;
    QPushButton* ResetButton() const { return m_reset; }
    // One refresh: each field whose value changed is written again.
    void Refresh();

private:
    void OnReset();
    void SetField(int field, double value, const char* text);

    QLabel* m_fields[kFieldCount] = {};
    double m_shown[kFieldCount] = {-1, -1, -1, -1, -1};
    // The last count of queued requests read: kept while the request lock is busy.
    int m_queued = 0;
    QPushButton* m_reset = nullptr;
    QTimer m_timer;
};
