#pragma once
// "Concatenating files...": the modeless progress window of a join. The
// caller creates and shows it on the window thread and deletes it there;
// SetFileCount and SetPosition may be called from any thread: the values are
// kept under a lock and shown by the window's timer (100 ms).
#include <QDialog>
#include <mutex>

class QLabel;
class QProgressBar;
class QTimer;

class CCatProg : public QDialog
{
    Q_OBJECT
public:
    explicit CCatProg(QWidget* parent = nullptr);

    // The range 0 to n and "Concatenating %s files..." with n.
    void SetFileCount(int n);
    // Moves the bar.
    void SetPosition(int i);

    QProgressBar* Bar() const { return m_bar; }
    QLabel* Text() const { return m_text; }
    // Shows the values set since the last tick now (the timer's work).
    void ShowValues();

private:
    std::mutex m_lock;
    int m_count = -1;  // -1: no count given
    int m_position = 0;
    bool m_changed = false;
    int m_shownCount = -1;          // window thread only
    QProgressBar* m_bar = nullptr;  // 1872
    QLabel* m_text = nullptr;
    QTimer* m_timer = nullptr;
};
