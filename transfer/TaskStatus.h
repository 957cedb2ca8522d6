#pragma once
// TaskStatus: the one-line progress report of a task (a download, a header
// download, a database rebuild). Workers write their record; the frame reads
// it. This is the part the storage layer uses; the global list, the status-bar
// choice and the ageing arrive with the task-status work.
//
// Safe from any thread: the text is copied under the record's own guard, the
// numbers are single atomic stores by the record's task.
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int kTaskTextSize = 600;

// States of a line.
constexpr int kTaskIdle = 0;
constexpr int kTaskActive = 1;
constexpr int kTaskError = 2;
constexpr int kTaskCompleted = 3;
constexpr int kTaskStopped = 4;

class TaskStatus
{
public:
    TaskStatus() = default;
    TaskStatus(const TaskStatus&) = delete;
    TaskStatus& operator=(const TaskStatus&) = delete;

    // The text, cut to 599 characters, characters below 32 made blanks and
    // trailing blanks removed. The state is not changed.
    void SetText(const char* text);
    // At most size - 1 characters and a terminator.
    void GetText(char* buffer, int size) const;
    // State active at level (1 to 7, 7 highest).
    void SetActive(int level);
    // Ends the line with a text and a state; a completed line shows done = total.
    void SetFinal(const char* text, int state);
    // Idle, empty text.
    void Clear();

    void SetTotal(int32_t n)
    {
        m_total.store(n, std::memory_order_relaxed);
        m_done.store(0, std::memory_order_relaxed);
    }
    void SetDone(int32_t n) { m_done.store(n, std::memory_order_relaxed); }
    void SetLevel(int32_t n) { m_level.store(n, std::memory_order_relaxed); }
    int32_t GetTotal() const { return m_total.load(std::memory_order_relaxed); }
    int32_t GetDone() const { return m_done.load(std::memory_order_relaxed); }
    int32_t GetLevel() const { return m_level.load(std::memory_order_relaxed); }
    int GetState() const { return m_state.load(std::memory_order_relaxed); }
    // For an active line with a positive total, done × 100 / total capped at 100; else 0.
    int GetPercent() const;

private:
    mutable std::mutex m_guard;
    char m_text[kTaskTextSize] = {};  // guarded by m_guard
    std::atomic<int32_t> m_total{0};
    std::atomic<int32_t> m_done{0};
    std::atomic<int32_t> m_level{0};
    std::atomic<int> m_state{kTaskIdle};
};

// The program's maintenance line: database rebuilds report on it.
TaskStatus& GetMaintenanceStatus();
