#pragma once
// TaskStatus: the one-line progress report of a task (a download session, a
// group's header download, a database rebuild, an SMTP send, a combine).
// Workers write their own record without knowing about windows; every record
// is in one global list, newest first, from which the frame picks the single
// line its status bar shows (PickStatusBarTask) and which its timer ages so
// that finished lines disappear after a few seconds (AgeTaskStatusList).
//
// A record is embedded in its task's object and lives as long as it.
//
// Locking: every multi-field change and every read of the texts happens under
// the one task-status lock, a leaf: nothing else is taken while it is held.
// Total, done and level are single atomic stores by the record's own task.
#include <atomic>
#include <cstdint>

class IgBase;

// Longest text of a line, terminator included.
constexpr int kTaskTextSize = 600;

// States of a line.
constexpr int kTaskIdle = 0;       // nothing to show
constexpr int kTaskActive = 1;     // working
constexpr int kTaskError = 2;      // failed; shown 6 s
constexpr int kTaskCompleted = 3;  // finished; shown 2 s
constexpr int kTaskStopped = 4;    // stopped by the user; shown 2 s

// Levels: the status bar shows the highest level first.
constexpr int kTaskLevelScanner = 1;  // the scanner's downloads, the SMTP connection line ("Gleanor: " prefix)
constexpr int kTaskLevelProgram = 2;  // the program's own status texts (start-up)
constexpr int kTaskLevelHeaders = 3;  // header completion
constexpr int kTaskLevelDownload = 4;
constexpr int kTaskLevelList = 6;         // the message list's own lines
constexpr int kTaskLevelMaintenance = 7;  // database rebuilds

// Ageing ticks (500 ms each) a finished line stays visible.
constexpr int kTaskErrorTicks = 12;
constexpr int kTaskFinishedTicks = 4;

class TaskStatus
{
public:
    // Idle and empty, no owner; inserted at the head of the global list.
    TaskStatus();
    // Taken out of the global list.
    ~TaskStatus();
    TaskStatus(const TaskStatus&) = delete;
    TaskStatus& operator=(const TaskStatus&) = delete;

    // The cleaned text (cut to 599 characters, characters below 32 made blanks,
    // trailing characters of code 32 or less removed) and the flag that it
    // names something protected; alternate (cut to 599) is shown instead while
    // the flag is set and protected names are hidden; null copies the text.
    // The state is not changed.
    void SetText(const char* text, const char* alternate = nullptr, bool alternateFlag = false);
    // The text to show: the alternate one when the flag is set and protected
    // names are hidden. At most size - 1 characters and a terminator.
    void GetText(char* buffer, int size) const;
    // Active at level (1 to 7), activated now; the owner group is kept.
    void SetActive(int level);
    // As SetActive, working for owner (null for none).
    void SetActive(int level, const IgBase* owner);
    // Ends the line with a text and a state: idle (0) clears the line at once,
    // an error stays 12 ageing ticks, any other state 4; a completed line shows
    // done = total.
    void SetFinal(const char* text, int state);
    // Idle, empty text, done = total.
    void Clear();
    // An error text; one longer than 599 characters is cut after its last full
    // stop within the first 600 when that lies more than 40 characters in.
    void SetErrorText(const char* text);
    // The text of an operation result code; code 2 (stopped at the user's
    // request) ends the line as stopped, any other as an error.
    void SetErrorCode(int code);

    void SetTotal(int32_t n)
    {
        m_total.store(n, std::memory_order_relaxed);
        m_done.store(0, std::memory_order_relaxed);
    }
    void SetDone(int32_t n) { m_done.store(n, std::memory_order_relaxed); }
    // done := n when n is larger.
    void RaiseDone(int32_t n);
    void SetLevel(int32_t n) { m_level.store(n, std::memory_order_relaxed); }
    int32_t GetTotal() const { return m_total.load(std::memory_order_relaxed); }
    int32_t GetDone() const { return m_done.load(std::memory_order_relaxed); }
    int32_t GetLevel() const { return m_level.load(std::memory_order_relaxed); }
    int GetState() const { return m_state.load(std::memory_order_relaxed); }
    int32_t GetExpiry() const { return m_expiry.load(std::memory_order_relaxed); }
    const IgBase* GetOwner() const { return m_owner.load(std::memory_order_relaxed); }
    // Time (UTC) the line last became active; 0 when never.
    double GetTime() const;
    // For an active line with a positive total, done × 100 / total capped at
    // 100; else 0.
    int GetPercent() const;

    // Copies every field but the list link and the owner into target. Without
    // force nothing is copied when this line's text is empty or its expiry is
    // 0, its level is below the target's, the target shows an error while this
    // line does not, or this line is idle while the target is not: a finished
    // result never hides a more important line or an error.
    void CopyTo(TaskStatus* target, bool force) const;

private:
    friend struct TaskStatusList;

    TaskStatus* m_next = nullptr;  // global list, under the task-status lock
    char m_text[kTaskTextSize] = {};
    char m_alternate[kTaskTextSize] = {};
    bool m_alternateFlag = false;
    std::atomic<int> m_state{kTaskIdle};
    std::atomic<int32_t> m_total{0};
    std::atomic<int32_t> m_done{0};
    std::atomic<int32_t> m_level{0};
    double m_time = 0;  // under the task-status lock
    std::atomic<int32_t> m_expiry{0};
    std::atomic<const IgBase*> m_owner{nullptr};
};

// The line for the status bar, returned with the task-status lock held: the
// caller reads it and then calls UnlockTaskStatusList. Null, with the lock
// released, when no line is worth showing. Preference: an active or failed
// level-7 line; the preferred owner's active or failed lines, then its
// finished ones, by level; anyone's active or failed lines by level; any
// non-idle line by level. Within a level the latest activated wins.
TaskStatus* PickStatusBarTask();
void UnlockTaskStatusList();

// What the status bar shows of the chosen line, copied under the lock in one
// step (the line's own getters take that lock, so they cannot be called while
// PickStatusBarTask holds it).
struct TaskStatusView
{
    char text[kTaskTextSize] = {};  // the shown text (the alternate one while protected names are hidden)
    int state = kTaskIdle;
    int32_t level = 0;
    int32_t total = 0;
    int32_t done = 0;
    int percent = 0;  // 0 to 100 while active with a total, else 0
};
// Fills view from PickStatusBarTask's choice; false (view untouched) when no
// line is worth showing.
bool PickStatusBarView(TaskStatusView* view);
// One ageing tick (every 500 ms): finished lines count down and, at 0, become
// idle with level 0 and an empty text.
void AgeTaskStatusList();
// The group whose lines the status bar prefers; null for none.
void SetStatusBarOwner(const IgBase* group);

// The program's maintenance line: database rebuilds report on it.
TaskStatus& GetMaintenanceStatus();

// The program's main line: the status texts of StatusInfo (start-up steps).
TaskStatus& GetProgramStatus();
// Shows text on the main line, active at kTaskLevelProgram. An empty text
// ends the line as completed with the text it showed, so the last step stays
// readable for the few seconds a finished line is kept.
void ShowProgramStatusText(const char* text);

// Where SetErrorCode takes the text of a result code; null restores the
// program's table (ResultCodeText, core/ResultCodeText.h).
using ResultTextSource = void (*)(int code, char* out, int size);
void SetResultTextSource(ResultTextSource source);
