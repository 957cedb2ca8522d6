#pragma once
// The small window shown while a large .nzb file is queued on the window
// thread: no caption and no buttons, one line of text.
#include <QDialog>

class QLabel;

class CNzbQueueing : public QDialog
{
    Q_OBJECT

public:
    // Longest text shown, in characters of the 8-bit text.
    static constexpr int kTextMax = 99;

    explicit CNzbQueueing(QWidget* parent = nullptr);
    // Replaces "Queueing files for download" with text (at most 99 characters).
    void SetText(const char* text);
    QString Text() const;

private:
    QLabel* m_text = nullptr;  // 2363
};
