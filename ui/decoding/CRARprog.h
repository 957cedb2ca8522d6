#pragma once
// "RAR Decompression": the modeless progress window of a decompression run
// from the message list. The caller creates, shows and deletes it on the
// window thread; the setters may be called from any thread (the extraction
// worker's callbacks): the values are kept under a lock and the window's
// 100 ms timer shows what changed.
#include <QDialog>
#include <mutex>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

class CRARprog : public QDialog
{
    Q_OBJECT
public:
    explicit CRARprog(QWidget* parent = nullptr);

    // The range 0 to n (0 to 100 at first).
    void SetRange(int n);
    // A negative value means unknown: the bar then moves one step every 40
    // ticks, from 1 to the range and back.
    void SetProgress(int value);
    // The name after the path's last '/' or '\\' (399 characters).
    void SetOutputFile(const char* path);
    void SetInputFile(const char* path);
    // At most 199 characters.
    void SetStatusText(const char* text);

    QProgressBar* Bar() const { return m_bar; }
    QLabel* StatusText() const { return m_status; }
    QLabel* OutputText() const { return m_output; }  // 1017
    QLabel* InputText() const { return m_input; }    // 1024
    // One timer tick: shows what changed since the last one.
    void Tick();

private:
    struct Values
    {
        int range = 100;
        int progress = 0;
        std::string status;
        std::string output;
        std::string input;
        int restarts = 0;  // unknown progress set this many times
    };
    std::mutex m_lock;
    Values m_values;  // under m_lock
    Values m_shown;   // window thread only
    int m_ticks = 0;  // ticks of the unknown-progress animation
    int m_step = 1;   // the animation's bar position
    int m_direction = 1;
    QProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_output = nullptr;
    QLabel* m_input = nullptr;
    QTimer* m_timer = nullptr;  // 35
};
