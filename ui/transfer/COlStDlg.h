#pragma once
// "Online, subscribed newsgroup statistics": the download counters of
// OnlineStats (characters received and per second, message headers, messages
// and files downloaded), rewritten every 500 ms when a counter changed, and
// "Reset statistics", which zeroes them.
#include <QDialog>
#include <QTimer>
#include <cstdint>

class QLineEdit;
class QPushButton;

class COlStDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTimerMs = 500;

    // The fields by their control ids.
    enum Field : int
    {
        kCharacters = 0,  // 1017 "Characters received:"
        kPerSecond = 1,   // 1030 "Characters/Second:"
        kHeaders = 2,     // 1035 "Message headers downloaded:"
        kMessages = 3,    // 1037 "Messages downloaded:"
        kFiles = 4,       // 1039 "Files downloaded:"
        kFieldCount = 5,
    };

    explicit COlStDlg(QWidget* parent = nullptr);
    ~COlStDlg() override;

    QString FieldText(int field) const;
    QPushButton* ResetButton() const { return m_reset; }

    // The timer's step: with a counter changed, each field whose value differs
    // from the one shown is written again.
    void OnTimer();

private:
    // Writes every field whose value differs from the one last shown (all of
    // them when force).
    void Fill(bool force);
    void OnReset();

    QLineEdit* m_fields[kFieldCount] = {};
    uint64_t m_shown[kFieldCount] = {};
    QPushButton* m_reset = nullptr;
    QTimer m_timer;
};
