/*
 * Keeps task status records, each with texts, a state, progress numbers and a lifetime in ticks,
 * and picks the one the status bar shows. A record links itself into one global list when built
 * and unlinks itself when destroyed; a single mutex guards the list and the plain fields of the
 * records. Setters make a record active, final or idle, AgeTaskStatusList counts final ones down
 * to idle, and PickStatusBarView copies out the winning line. The mutex is not recursive, so code
 * that holds it must not call a method that locks, and outside hooks run before it is taken.
 */
#include "core/TaskStatus.h"

#include <cstring>
#include <mutex>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/ResultCodeText.h"

namespace {

// The task-status lock and the list it guards. Function-local statics so that
// records built during static initialisation of other files find them made.
std::mutex& ListLock()
{
    static std::mutex lock;
    return lock;
}

TaskStatus*& ListHead()
{
    static TaskStatus* head = nullptr;
    return head;
}

// Compared with the owners of records and never dereferenced here, so relaxed order is enough.
std::atomic<const IgBase*> g_preferredOwner{nullptr};
std::atomic<ResultTextSource> g_resultText{nullptr};

constexpr size_t kMaxText = kTaskTextSize - 1;
// An over-long error text is cut at a full stop only when that keeps more
// than this much of it; else it is cut at the size.
constexpr size_t kMinSentenceCut = 40;

// Cut to 599 characters, control characters made blanks, trailing blanks and
// controls dropped.
void CleanText(const char* text, char* out)
{
    size_t n = 0;
    if (text != nullptr) {
        for (; text[n] != '\0' && n < kMaxText; ++n) {
            // Without the cast, UTF-8 bytes would be negative where char is signed and would turn
            // into blanks.
            const auto c = static_cast<unsigned char>(text[n]);
            out[n] = c < 32 ? ' ' : static_cast<char>(c);
        }
    }
    // "Done." followed by CR and LF has become "Done." and two blanks by now, and ends as "Done."
    // again. A text of blanks alone becomes empty.
    while (n > 0 && static_cast<unsigned char>(out[n - 1]) <= 32)
        --n;
    out[n] = '\0';
}

// Cuts to the same length as CleanText but leaves control characters as they are; null gives an
// empty text.
void CopyCut(char* out, const char* text)
{
    const size_t n = text != nullptr ? strnlen(text, kMaxText) : 0;
    // memcpy must not be given a null pointer, even for 0 bytes.
    if (n > 0)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// New records go to the front of the list. The call to ListLock completes the mutex before a
// static record is complete, so at exit the mutex outlives that record.
TaskStatus::TaskStatus()
{
    std::lock_guard<std::mutex> hold(ListLock());
    m_next = ListHead();
    ListHead() = this;
}

TaskStatus::~TaskStatus()
{
    std::lock_guard<std::mutex> hold(ListLock());
    // link points at the pointer that leads to the current record, so removing the first record
    // rewrites the head itself and needs no special case.
    for (TaskStatus** link = &ListHead(); *link != nullptr; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
}

void TaskStatus::SetText(const char* text, const char* alternate, bool alternateFlag)
{
    std::lock_guard<std::mutex> hold(ListLock());
    CleanText(text, m_text);
    m_alternateFlag = alternateFlag;
    // Without an alternate the cleaned main text is stored in its place, so a set flag does not
    // make GetText return an old alternate.
    if (alternate != nullptr)
        CopyCut(m_alternate, alternate);
    else
        std::memcpy(m_alternate, m_text, std::strlen(m_text) + 1);
}

void TaskStatus::GetText(char* buffer, int size) const
{
    if (buffer == nullptr || size < 1)
        return;
    // Asked before taking the leaf lock: the hook may take locks of its own.
    const bool hidden = AreProtectedNamesHidden();
    std::lock_guard<std::mutex> hold(ListLock());
    const char* text = m_alternateFlag && hidden ? m_alternate : m_text;
    const size_t n = strnlen(text, static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Expiry 0 exempts the record from ageing: an active line stays until a setter or a copy changes
// it. The time stored here decides between records of the same level in LatestOfLevel.
void TaskStatus::SetActive(int level)
{
    const double now = GetUtcNow();
    std::lock_guard<std::mutex> hold(ListLock());
    m_expiry.store(0, std::memory_order_relaxed);
    m_state.store(kTaskActive, std::memory_order_relaxed);
    m_level.store(level, std::memory_order_relaxed);
    m_time = now;
}

void TaskStatus::SetActive(int level, const IgBase* owner)
{
    SetActive(level);
    m_owner.store(owner, std::memory_order_relaxed);
}

// Ends a task with a last text and the number of ticks it may stay visible. Idle gets no ticks,
// errors get their own count, and other states share the finished count. Completed raises done to
// the total; other states reset it to 0.
void TaskStatus::SetFinal(const char* text, int state)
{
    std::lock_guard<std::mutex> hold(ListLock());
    m_state.store(state, std::memory_order_relaxed);
    // The alternate text and its flag stay: a final text about a protected
    // group still shows the alternate while names are hidden.
    CleanText(text, m_text);
    int32_t expiry = kTaskFinishedTicks;
    int32_t done = 0;
    if (state == kTaskIdle)
        expiry = 0;
    else if (state == kTaskError)
        expiry = kTaskErrorTicks;
    else if (state == kTaskCompleted)
        done = m_total.load(std::memory_order_relaxed);
    m_expiry.store(expiry, std::memory_order_relaxed);
    m_done.store(done, std::memory_order_relaxed);
}

void TaskStatus::Clear()
{
    std::lock_guard<std::mutex> hold(ListLock());
    m_state.store(kTaskIdle, std::memory_order_relaxed);
    m_text[0] = '\0';
    m_alternate[0] = '\0';
    m_alternateFlag = false;
    m_expiry.store(0, std::memory_order_relaxed);
    m_done.store(m_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void TaskStatus::SetErrorText(const char* text)
{
    if (text == nullptr)
        text = "";
    // Looks at no more than kTaskTextSize characters, so a result above kMaxText means that the
    // whole range holds text and the search below stays inside it.
    const size_t length = strnlen(text, kTaskTextSize);
    if (length <= kMaxText) {
        SetFinal(text, kTaskError);
        return;
    }
    // Prefer ending on a whole sentence, unless that leaves almost nothing.
    size_t cut = kMaxText;
    // Searches backwards for the last full stop and settles on it either way, as an earlier one
    // would keep even less. A last stop at index 120 cuts to 121 characters; one at index 30 is
    // ignored and the text is cut at 599.
    for (size_t i = kTaskTextSize; i-- > 0;) {
        if (text[i] == '.') {
            if (i > kMinSentenceCut)
                cut = i + 1 <= kMaxText ? i + 1 : kMaxText;
            break;
        }
    }
    char shortened[kTaskTextSize];
    std::memcpy(shortened, text, cut);
    shortened[cut] = '\0';
    SetFinal(shortened, kTaskError);
}

void TaskStatus::SetErrorCode(int code)
{
    // Zeroed so that a source that writes nothing leaves an empty text. The source runs before the
    // list lock is taken.
    char text[kTaskTextSize] = {};
    const ResultTextSource source = g_resultText.load(std::memory_order_acquire);
    if (source != nullptr)
        source(code, text, sizeof text);
    else
        ResultCodeText(code, text, sizeof text);
    // A stop by the user's side is no error: it gets its own state and the shorter handling below,
    // without the sentence cut.
    if (code != kResultStopped) {
        SetErrorText(text);
        return;
    }
    std::lock_guard<std::mutex> hold(ListLock());
    m_state.store(kTaskStopped, std::memory_order_relaxed);
    CleanText(text, m_text);
    m_expiry.store(kTaskFinishedTicks, std::memory_order_relaxed);
    m_done.store(0, std::memory_order_relaxed);
}

// Raises done to n and never lowers it, without the lock. A failed exchange reloads done, so when
// threads bring 7 and 9 to a value of 5, the result is 9 in either order.
void TaskStatus::RaiseDone(int32_t n)
{
    int32_t done = m_done.load(std::memory_order_relaxed);
    while (n > done && !m_done.compare_exchange_weak(done, n, std::memory_order_relaxed)) {
    }
}

double TaskStatus::GetTime() const
{
    std::lock_guard<std::mutex> hold(ListLock());
    return m_time;
}

int TaskStatus::GetPercent() const
{
    std::lock_guard<std::mutex> hold(ListLock());
    const int32_t total = m_total.load(std::memory_order_relaxed);
    if (m_state.load(std::memory_order_relaxed) != kTaskActive || total <= 0)
        return 0;
    // The product needs 64 bits: 30,000,000 done times 100 no longer fits in 32. The result is
    // then held within 0 to 100.
    const int64_t percent = static_cast<int64_t>(m_done.load(std::memory_order_relaxed)) * 100 / total;
    return percent > 100 ? 100 : static_cast<int>(percent < 0 ? 0 : percent);
}

// Copies texts, state, progress, level, time and expiry, but neither the owner nor the list link.
// One lock covers both records, so two opposite copies cannot deadlock.
void TaskStatus::CopyTo(TaskStatus* target, bool force) const
{
    if (target == nullptr || target == this)
        return;
    std::lock_guard<std::mutex> hold(ListLock());
    const int state = m_state.load(std::memory_order_relaxed);
    const int targetState = target->m_state.load(std::memory_order_relaxed);
    if (!force) {
        // Unforced, a record without text or without a running expiry is not passed on; this
        // leaves out active records, whose expiry is 0.
        if (m_text[0] == '\0' || m_expiry.load(std::memory_order_relaxed) == 0)
            return;
        if (m_level.load(std::memory_order_relaxed) < target->m_level.load(std::memory_order_relaxed))
            return;
        // An error in the target gives way only to another error, unless the copy is forced.
        if (targetState == kTaskError && state != kTaskError)
            return;
        if (state == kTaskIdle && targetState != kTaskIdle)
            return;
    }
    std::memcpy(target->m_text, m_text, sizeof m_text);
    std::memcpy(target->m_alternate, m_alternate, sizeof m_alternate);
    target->m_alternateFlag = m_alternateFlag;
    target->m_state.store(state, std::memory_order_relaxed);
    target->m_total.store(m_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->m_done.store(m_done.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->m_level.store(m_level.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->m_time = m_time;
    target->m_expiry.store(m_expiry.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Completed and stopped records are not live, yet they can still be shown until they age out.
static bool IsLiveState(int state) { return state == kTaskActive || state == kTaskError; }

// The list walks of the status bar and the ageing, inside the class's friend.
struct TaskStatusList
{
    // The fields of line for the status bar; the caller holds the lock.
    static void Snapshot(const TaskStatus& line, bool hidden, TaskStatusView* view)
    {
        const char* text = line.m_alternateFlag && hidden ? line.m_alternate : line.m_text;
        const size_t n = strnlen(text, sizeof view->text - 1);
        std::memcpy(view->text, text, n);
        view->text[n] = '\0';
        view->state = line.m_state.load(std::memory_order_relaxed);
        view->level = line.m_level.load(std::memory_order_relaxed);
        view->total = line.m_total.load(std::memory_order_relaxed);
        view->done = line.m_done.load(std::memory_order_relaxed);
        // Worked out here because GetPercent would take the lock that the caller already holds.
        view->percent = 0;
        if (view->state == kTaskActive && view->total > 0) {
            const int64_t percent = static_cast<int64_t>(view->done) * 100 / view->total;
            view->percent = percent > 100 ? 100 : static_cast<int>(percent < 0 ? 0 : percent);
        }
    }

    // The latest activated record of a level passing the test; null when none
    // (a record never activated has time 0 and is never chosen). Called with
    // the list lock held.
    template <typename Test>
    static TaskStatus* LatestOfLevel(int level, Test test)
    {
        TaskStatus* best = nullptr;
        double bestTime = 0;
        for (TaskStatus* t = ListHead(); t != nullptr; t = t->m_next) {
            if (t->GetLevel() != level || !test(t))
                continue;
            // On equal times the record met first stays, which is the one built later, as new
            // records go to the front.
            if (t->m_time > bestTime) {
                best = t;
                bestTime = t->m_time;
            }
        }
        return best;
    }

    // The winner of the highest level from high down to 1 that has one.
    template <typename Test>
    static TaskStatus* FirstLevelWinner(int high, Test test)
    {
        for (int level = high; level >= 1; level--) {
            if (TaskStatus* t = LatestOfLevel(level, test))
                return t;
        }
        return nullptr;
    }

    static void Age()
    {
        std::lock_guard<std::mutex> hold(ListLock());
        for (TaskStatus* t = ListHead(); t != nullptr; t = t->m_next) {
            const int32_t expiry = t->m_expiry.load(std::memory_order_relaxed);
            if (expiry <= 0)
                continue;
            t->m_expiry.store(expiry - 1, std::memory_order_relaxed);
            // A record with expiry 3 is cleared by the third call. Level 0 then keeps it out of
            // the picks, which look at levels from 1 up.
            if (expiry - 1 == 0) {
                t->m_state.store(kTaskIdle, std::memory_order_relaxed);
                t->m_level.store(0, std::memory_order_relaxed);
                t->m_text[0] = '\0';
                t->m_alternate[0] = '\0';
                t->m_alternateFlag = false;
            }
        }
    }
};

// Returns the winner with the list lock still held, and the caller must then call
// UnlockTaskStatusList on the same thread; null means the lock is already released. The held lock
// keeps the record alive, since its destructor needs the same lock.
TaskStatus* PickStatusBarTask()
{
    ListLock().lock();
    const IgBase* owner = g_preferredOwner.load(std::memory_order_relaxed);
    auto live = [](TaskStatus* t) { return IsLiveState(t->GetState()); };
    auto shown = [](TaskStatus* t) { return t->GetState() != kTaskIdle; };
    // Live maintenance comes first, then the preferred owner's live records, then the owner's
    // finished ones, then live records of any owner, and last whatever is not idle. So a completed
    // line of the preferred owner beats an active line of another group.
    TaskStatus* winner = TaskStatusList::LatestOfLevel(kTaskLevelMaintenance, live);
    if (winner == nullptr && owner != nullptr) {
        winner = TaskStatusList::FirstLevelWinner(kTaskLevelMaintenance - 1,
                                                  [&](TaskStatus* t) { return t->GetOwner() == owner && live(t); });
        if (winner == nullptr)
            winner = TaskStatusList::FirstLevelWinner(
                kTaskLevelMaintenance - 1, [&](TaskStatus* t) { return t->GetOwner() == owner && shown(t); });
    }
    if (winner == nullptr)
        winner = TaskStatusList::FirstLevelWinner(kTaskLevelMaintenance - 1, live);
    if (winner == nullptr)
        winner = TaskStatusList::FirstLevelWinner(kTaskLevelMaintenance, shown);
    if (winner == nullptr)
        ListLock().unlock();
    return winner;
}

void UnlockTaskStatusList() { ListLock().unlock(); }

bool PickStatusBarView(TaskStatusView* view)
{
    if (view == nullptr)
        return false;
    // Asked before the leaf lock: the hook may take locks of its own.
    const bool hidden = AreProtectedNamesHidden();
    TaskStatus* line = PickStatusBarTask();
    if (line == nullptr)
        return false;
    // The fields are copied while the lock is held; after the unlock the record may vanish, so
    // line must not be used again.
    TaskStatusList::Snapshot(*line, hidden, view);
    UnlockTaskStatusList();
    return true;
}

void AgeTaskStatusList() { TaskStatusList::Age(); }

void SetStatusBarOwner(const IgBase* group) { g_preferredOwner.store(group, std::memory_order_relaxed); }

// Release pairs with the acquire in SetErrorCode, so what was set up before this call is visible
// when the source runs.
void SetResultTextSource(ResultTextSource source) { g_resultText.store(source, std::memory_order_release); }

TaskStatus& GetMaintenanceStatus()
{
    static TaskStatus status;
    return status;
}

TaskStatus& GetProgramStatus()
{
    static TaskStatus status;
    return status;
}

void ShowProgramStatusText(const char* text)
{
    TaskStatus& line = GetProgramStatus();
    if (text != nullptr && text[0] != '\0') {
        // The text goes in first, so that the line does not become active with its previous text.
        line.SetText(text);
        line.SetActive(kTaskLevelProgram);
        return;
    }
    // A line that has already ended is left alone; ending it again would restart its countdown.
    if (line.GetState() != kTaskActive)
        return;
    // SetFinal replaces the text, so the present one is read out and handed back to stay visible
    // while the line ages.
    char shown[kTaskTextSize];
    line.GetText(shown, sizeof shown);
    line.SetFinal(shown, kTaskCompleted);
}
