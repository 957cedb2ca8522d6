#pragma once
// The "Statistics && Limits" page of a server's property sheet: the byte
// counters with their resets, the reset policy and the download byte limit.
// The counters refresh twice a second while the page is open; the policy,
// day, hour and limit are written when the page is left.
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class sib;

class CServStat : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 188;

    explicit CServStat(sib* server, QWidget* parent = nullptr);

    bool OnKillActive();
    // "Statistics for %s" with the address.
    QString Caption() const;
    // Shows the two counters as they are now.
    void RefreshCounters();

    QLineEdit* TotalField() const { return m_total; }
    QLineEdit* IntervalField() const { return m_interval; }
    QPushButton* ResetTotalButton() const { return m_resetTotal; }
    QPushButton* ResetIntervalButton() const { return m_resetInterval; }
    QLabel* ResetDateText() const { return m_resetDate; }
    QCheckBox* HeaderBox() const { return m_headers; }
    QRadioButton* PolicyButton(int policy) const { return m_policy[policy]; }
    QLineEdit* DayEdit() const { return m_day; }
    QLineEdit* HourEdit() const { return m_hour; }
    QGroupBox* LimitGroup() const { return m_limitGroup; }
    QCheckBox* LimitBox() const { return m_limitOn; }
    QLineEdit* MegabytesEdit() const { return m_megabytes; }
    QTimer* RefreshTimer() const { return m_timer; }

private:
    int CheckedPolicy() const;
    void UpdateStates();
    void OnResetTotal();
    void OnResetInterval();
    void ShowResetDate();

    sib* m_server;
    QLineEdit* m_total = nullptr;
    QLineEdit* m_interval = nullptr;
    QPushButton* m_resetTotal = nullptr;
    QPushButton* m_resetInterval = nullptr;
    QLabel* m_resetDate = nullptr;
    QCheckBox* m_headers = nullptr;
    QRadioButton* m_policy[4] = {};
    QLineEdit* m_day = nullptr;
    QLineEdit* m_hour = nullptr;
    QGroupBox* m_limitGroup = nullptr;
    QCheckBox* m_limitOn = nullptr;
    QLineEdit* m_megabytes = nullptr;
    QTimer* m_timer = nullptr;
};
