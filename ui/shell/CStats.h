#pragma once
// The statistics dialog "Vantle Statistics": one read-only box per program
// statistics counter, refreshed every 500 ms, and "Reset statistics".
#include <QDialog>
#include <QTimer>
#include <vector>

class QLineEdit;
class QPushButton;

class CStats : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTimerMs = 500;
    static constexpr int kBoxCount = 25;

    explicit CStats(QWidget* parent = nullptr);
    ~CStats() override;

    // The text of box i (in the order of the labels), for tests.
    QString BoxText(int i) const;
    // The box of a label ("Files stored:"), or -1.
    static int BoxIndex(const char* label);
    static const char* BoxLabel(int i);
    QPushButton* ResetButton() const { return m_reset; }

    // One refresh: each box whose counter changed shows its new value.
    void Refresh();

private:
    void OnReset();

    struct Box
    {
        QLineEdit* edit = nullptr;
        long long remembered = -1;
    };
    std::vector<Box> m_boxes;
    QPushButton* m_reset = nullptr;
    QTimer m_timer;
};
