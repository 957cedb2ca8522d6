#pragma once
// Input for the list view's window tests: keys typed as the keyboard
// delivers them, and a thread that holds a lock (the shown base, the request
// lock) while the window thread goes on.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace view_input {

// A thread that holds something until released: the holder runs take() on
// its own thread, signals, and runs give() when Release is called.
class Holder
{
public:
    Holder(std::function<void()> take, std::function<void()> give)
        : m_thread([this, take = std::move(take), give = std::move(give)] {
              take();
              {
                  std::lock_guard lock(m_mutex);
                  m_held = true;
              }
              m_changed.notify_all();
              std::unique_lock lock(m_mutex);
              m_changed.wait(lock, [this] { return m_release; });
              give();
          })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_release = false;
    std::thread m_thread;
};

// A key press and release as the keyboard delivers them.
inline void TypeKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}

}  // namespace view_input
