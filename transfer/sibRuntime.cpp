// The run-time side of the news server records: byte limits, connection
// limits and slots, back-off, scan texts and speed statistics.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Checked before a transfer so that it does not run far past the limit.
constexpr double kByteLimitMargin = 100000.0;
// A temporary reduction of the connection limit is given back one step after this long.
constexpr double kReductionSeconds = 180.0;
// The per-server average speed is capped here (bytes per second).
constexpr double kMaxAverageSpeed = 1000000000.0;
constexpr int kSpacingStepMs = 100;
constexpr int kSlotRecountMs = 200;

void RealSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
std::atomic<SibSleep> g_sleep{&RealSleep};

void Sleep(int milliseconds) { g_sleep.load()(milliseconds); }

// Ticks UpdateSibSpeedHistory skipped while the list was being changed.
std::atomic<int> g_missedTicks{0};

// The load and the store are two separate steps, so callers hold the counter lock to keep changes
// from being lost. The result stops at zero: a count of 1 with a delta of -3 becomes 0.
void Adjust(std::atomic<int32_t>& count, int delta)
{
    const int32_t n = count.load(std::memory_order_relaxed) + delta;
    count.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

// Cut to 199 characters; CR and LF become blanks so the text stays one line.
void SetLine(char* out, const char* text)
{
    // The buffer must hold kSibStatusSize characters. A null text gives an empty line.
    CopyString(out, text != nullptr ? text : "", kSibStatusSize);
    for (char* c = out; *c != '\0'; c++)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
}

}  // namespace

// Null puts the real sleep back, so g_sleep can be called without a check.
void SetSibSleep(SibSleep sleep) { g_sleep.store(sleep != nullptr ? sleep : &RealSleep); }

// ---- Byte counters and the byte limit ---------------------------------------------------

void sib::AddBytes(double n, bool header)
{
    if (header && countHeaderBytes == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        intervalBytes += n;
        totalBytes += n;
    }
    cfg.saveNeeded = 1;
}

// The limit counts as reached a margin early. With a limit of 1,000,000, 850,000 bytes used and an
// extra of 50,000, the sum with the margin is exactly 1,000,000 and the answer is true. While the
// limit is on, a byteLimitReached that is already set gives true whatever the counters say.
bool sib::ByteLimitReached(double extra)
{
    if (IsShuttingDown())
        return false;
    std::lock_guard<std::mutex> hold(GetCounterLock());
    if (byteLimitOn != 0 && byteLimit > 0 &&
        (byteLimitReached != 0 || byteLimit <= intervalBytes + extra + kByteLimitMargin))
        return true;
    // A set flag gets this far only when the limit is off or not positive, so turning the limit
    // off also clears the flag.
    byteLimitReached = 0;
    return false;
}

const char* sib::GetByteLimitText() const
{
    return resetPolicy == kSibResetDaily ? "Reached server daily download byte limit"
                                         : "Reached server monthly download byte limit";
}

// ---- Connection limits ---------------------------------------------------------------------

int sib::EffectiveConnectionLimit() const
{
    // The result is at least 1, so a server can still be used however large the reduction or small
    // the setting.
    const int limit = maxTotal - limitReduction.load(std::memory_order_relaxed);
    return limit < 1 ? 1 : limit;
}

int sib::ConnectionsInUse() const
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    // Scans and online work count only up to their own maximums. With maxGleanor 4, six claimed
    // scan slots and one post make 5, not 7, before the cap by the connection limit.
    const int used =
        sendCount.load() + std::min(maxGleanor, gleanorCount.load()) + std::min(maxOnline, onlineCount.load());
    return std::min(used, EffectiveConnectionLimit());
}

bool sib::CanOpenConnection() const
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    const int limit = EffectiveConnectionLimit();
    // Claimed slots and open connections are tested separately, because a slot is counted apart
    // from its connection. The claims are not capped here, unlike in ConnectionsInUse.
    return sendCount.load() + gleanorCount.load() + onlineCount.load() < limit && connectedCount.load() < limit;
}

void sib::AdjustConnectedCount(int delta)
{
    if (IsShuttingDown() || GetSibList() == nullptr)
        return;
    const double now = GetUtcNow();
    std::lock_guard<std::mutex> hold(GetCounterLock());
    Adjust(connectedCount, delta);
    // A closed connection also restarts the wait in WaitConnectSpacing, not just an opened one.
    if (delta < 0)
        lastConnectTime = now;
}

int sib::GetConnectedCount() const { return connectedCount.load(std::memory_order_relaxed); }

void sib::AdjustOnlineCount(int delta)
{
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        Adjust(onlineCount, delta);
    }
    // Only a freed slot can let waiting work start. The wake comes after the counter lock is
    // released, so the dispatcher does not have to wait for it.
    if (delta < 0)
        WakeDispatcher();
}

int sib::GetOnlineCount() const { return onlineCount.load(std::memory_order_relaxed); }

void sib::AdjustGleanorCount(int delta)
{
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        Adjust(gleanorCount, delta);
    }
    if (delta < 0)
        WakeDispatcher();
}

int sib::GetGleanorCount() const { return gleanorCount.load(std::memory_order_relaxed); }

void sib::AdjustSendCount(int delta)
{
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        Adjust(sendCount, delta);
    }
    if (delta < 0)
        WakeDispatcher();
}

int sib::GetSendCount() const { return sendCount.load(std::memory_order_relaxed); }

void sib::ReduceConnectionLimit()
{
    // The reduction is timed on the UTC clock: it is never stored, and a
    // daylight-saving change must not hold it an hour longer.
    const double now = GetUtcNow();
    int limit = 0;
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        // Repeated calls stop at a limit of 2: a maxTotal of 4 goes to 3, then 2, and then stays.
        // A maxTotal of 1 or 2 is never reduced.
        if (maxTotal - limitReduction.load() <= 2)
            return;
        limitReduction.fetch_add(1);
        // Each further reduction restarts the time, so the first step back is counted from the
        // latest one.
        reductionTime = now;
        limit = EffectiveConnectionLimit();
    }
    LogEvent(g_EventLog.load(), kEventSession, "Temporarily reduced connection limit for %s to %d\n", address, limit);
}

void sib::WaitConnectSpacing()
{
    // Spacing applies only from half the maximum upwards, rounded down: with a maxTotal of 5 it
    // starts at two connections. With a maxTotal of 1 the half is 0, so every connect is spaced.
    if (connectSpacing <= 0 || connectedCount.load() < maxTotal / 2)
        return;
    while (!IsShuttingDown()) {
        double last;
        {
            // The time is read again on each pass, since another connect or close may have moved
            // it during the sleep. The lock is not held while messages are pumped.
            std::lock_guard<std::mutex> hold(GetCounterLock());
            last = lastConnectTime;
        }
        // A clock set back must not hold the connect for as long as it went back.
        const double elapsed = GetUtcNow() - last;
        if (elapsed >= connectSpacing || elapsed < 0)
            return;
        PumpWaitingMessages();
        Sleep(kSpacingStepMs);
    }
}

void sib::MarkConnectTime()
{
    const double now = GetUtcNow();
    std::lock_guard<std::mutex> hold(GetCounterLock());
    lastConnectTime = now;
}

// Free scan slots are worked out twice, from the claimed counts and from the sessions that the
// hooks report, and the lower result holds. With a limit of 8, maxGleanor 4, two scan slots
// claimed, one post and one online claimed and active, and three scan sessions, the sessions leave
// 1 and the counts leave 2, so the answer is 1.
int sib::FreeGleanorSlots()
{
    const int limit = EffectiveConnectionLimit();
    const int scanning = gleanorCount.load();
    const int posting = sendCount.load();
    const int online = onlineCount.load();
    if (scanning >= maxGleanor || posting + online + scanning >= limit)
        return 0;
    TransferHooks& hooks = GetTransferHooks();
    const int scanSessions = hooks.CountGleanorSessions(this);
    const OnlineSendCounts census = hooks.OnlineSendCensus(this);
    int r = std::min(limit - census.onlineActive - census.sendActive - scanSessions, maxGleanor - scanSessions);
    // Waiting online work and posts come before scans.
    if (census.onlineWaiting > 0 && census.onlineActive < maxOnline && census.onlineActive < limit)
        r = 0;
    // A waiting post stops new scans in any case, while waiting online work does so only when it
    // still has room to start.
    if (census.sendWaiting > 0)
        r = 0;
    r = std::min({r, maxGleanor - scanning, limit - posting - online - scanning});
    return r < 0 ? 0 : r;
}

// Claims all n slots or none: 0 means success and 1 means refused. Waiting online work or posts
// refuse the claim even when n is zero. The dispatch lock covers both the count and the claim, so
// two callers under it cannot take the same slot; the counter lock is taken inside it, never the
// other way round.
int sib::ClaimGleanorSlots(int n)
{
    std::lock_guard<std::recursive_mutex> dispatch(GetDispatchLock());
    const OnlineSendCounts census = GetTransferHooks().OnlineSendCensus(this);
    const int limit = EffectiveConnectionLimit();
    if ((census.onlineWaiting > 0 && census.onlineActive < maxOnline && census.onlineActive < limit) ||
        census.sendWaiting > 0)
        return 1;
    if (n <= 0)
        return 0;
    if (FreeGleanorSlots() < n)
        return 1;
    std::lock_guard<std::mutex> hold(GetCounterLock());
    Adjust(gleanorCount, n);
    return 0;
}

// Returns the free slots found before the claim, and zero means that nothing was claimed. It
// sleeps between its two counts, so the caller should not hold the dispatch lock, which is
// recursive and would stay held through the wait.
int sib::ClaimAvailableGleanorSlots(int n)
{
    int free = 0;
    {
        std::lock_guard<std::recursive_mutex> dispatch(GetDispatchLock());
        free = FreeGleanorSlots();
    }
    if (free <= 0)
        return free;
    // A connection being handed over shows as free for a moment; only slots
    // free at both counts are offered. The wait holds no lock, so dispatch
    // goes on meanwhile; the second count and the claim are one step.
    Sleep(kSlotRecountMs);
    std::lock_guard<std::recursive_mutex> dispatch(GetDispatchLock());
    // The lower count wins: 3 free before the wait and 2 after it give 2, and a slot that became
    // free only during the wait is not offered.
    free = std::min(free, FreeGleanorSlots());
    if (free > 0 && n > 0) {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        Adjust(gleanorCount, n);
    }
    return free;
}

// ---- Back-off and scan state ---------------------------------------------------------------

void sib::SetBackoff(int minutes) { backoffEnd.store(GetUtcNow() + minutes * 60.0); }

int SibBackoffMinutes(sib* server)
{
    if (server == nullptr || GetSibList() == nullptr)
        return 0;
    const double end = server->backoffEnd.load();
    if (end <= 0)
        return 0;
    const double left = end - GetUtcNow();
    // An expired back-off is cleared here, so later calls stop at the zero test above.
    if (left <= 0) {
        server->backoffEnd.store(0);
        return 0;
    }
    // Whole minutes, rounded down but never to zero: 150 seconds left give 2, and 20 seconds give
    // 1. SkipRequested tests for more than zero and would otherwise end the back-off up to a
    // minute early.
    const int minutes = static_cast<int>(left / 60.0);
    return minutes < 1 ? 1 : minutes;
}

void ClearSibBackoffs()
{
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        s->backoffEnd.store(0);
}

bool sib::SkipRequested()
{
    // An empty list also asks the scan to stop, since there is no server left to work for.
    if (GetSibList() == nullptr || connectFailed.load())
        return true;
    return SibBackoffMinutes(this) > 0;
}

void sib::SetConnectFailed(bool failed) { connectFailed.store(failed); }

// Sets the opening text and resets the state of the last scan. A back-off takes precedence over
// the byte limit in the text, but neither stops the scan here; the caller has to check them
// itself.
void sib::BeginScan()
{
    char text[kSibStatusSize];
    // The text is made before the text lock is taken, because ByteLimitReached takes the counter
    // lock and the two are thus not nested.
    const int minutes = SibBackoffMinutes(this);
    if (minutes > 0)
        std::snprintf(text, sizeof text, "Connection or logon failure. Skipping this server for %d minutes", minutes);
    else if (ByteLimitReached(kSibTransferReserve))
        CopyString(text, GetByteLimitText(), sizeof text);
    else
        CopyString(text, "Beginning scanning", sizeof text);
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        SetLine(m_statusText, text);
        SetLine(m_scanText, text);
        m_groupName[0] = '\0';
        m_groupId = -1;
        m_groupProtected = false;
        m_progress = SibScanProgress();
    }
    scanState.store(0);
    connectFailed.store(false);
    // Set last, so that a thread that sees the scan as active no longer finds the texts of the
    // previous one.
    scanActive.store(true);
}

// The progress numbers stay as they are until the next BeginScan, and a running back-off is kept.
void sib::ClearScanState()
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        m_statusText[0] = '\0';
        m_scanText[0] = '\0';
        m_groupName[0] = '\0';
        m_groupId = -1;
        m_groupProtected = false;
    }
    scanActive.store(false);
    scanState.store(0);
    connectFailed.store(false);
}

void sib::SetStatusText(const char* text)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    SetLine(m_statusText, text);
}

void sib::GetStatusText(char* out, int size) const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    CopyString(out, m_statusText, size);
}

void sib::SetScanText(const char* text)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    SetLine(m_scanText, text);
}

void sib::GetScanText(char* out, int size) const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    CopyString(out, m_scanText, size);
}

void sib::SetCurrentGroup(const char* name, int newsgroupId, bool isProtected)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    CopyString(m_groupName, name != nullptr ? name : "", sizeof m_groupName);
    m_groupId = newsgroupId;
    m_groupProtected = isProtected;
}

void sib::GetCurrentGroup(char* out, int size, int* newsgroupId) const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    // A protected newsgroup's name stays hidden while protected names are.
    CopyString(out, m_groupProtected && AreProtectedNamesHidden() ? "" : m_groupName, size);
    // The id is given even when the name is hidden. Callers that do not need it pass null.
    if (newsgroupId != nullptr)
        *newsgroupId = m_groupId;
}

void sib::SetScanGroupTotal(int n)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_progress.groupsToScan = n;
}

void sib::SetScanGroupsDone(int n)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_progress.groupsDone = n;
}

void sib::SetArticleProgress(int toFetch, int fetched)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_progress.articlesToFetch = toFetch;
    m_progress.articlesFetched = fetched;
}

void sib::SetGroupRange(int64_t first, int64_t last)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_progress.firstArticle = first;
    m_progress.lastArticle = last;
    m_progress.currentArticle = first;
}

void sib::SetGroupPosition(int64_t position)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    // Zero resets the position and kSibLastPosition jumps to the end of the range. Any other value
    // only moves it forward: at 500, a report of 450 is ignored and 520 is taken.
    if (position == 0)
        m_progress.currentArticle = 0;
    else if (position == kSibLastPosition)
        m_progress.currentArticle = m_progress.lastArticle;
    else if (position > m_progress.currentArticle)
        m_progress.currentArticle = position;
}

SibScanProgress sib::GetScanProgress() const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    return m_progress;
}

// ---- Speed statistics -----------------------------------------------------------------------

void sib::AddSampleBytes(int64_t n) { sampleBytes.fetch_add(n, std::memory_order_relaxed); }

// The same bytes feed two statistics: tickBytes is emptied by each speed history update, while
// lifetimeBytes grows until it is reset.
void sib::AddReaderBytes(int64_t n)
{
    tickBytes.fetch_add(n, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(GetCounterLock());
    lifetimeBytes += static_cast<double>(n);
}

void sib::AdjustActiveDownloads(int delta)
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    Adjust(activeDownloads, delta);
}

void sib::AdjustActiveReaders(int delta)
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    Adjust(activeReaders, delta);
}

void sib::CountBusyTick()
{
    // Ticks without an active download are left out, so idle time does not lower the average
    // speed.
    if (activeDownloads.load(std::memory_order_relaxed) > 0)
        busyTicks.fetch_add(1, std::memory_order_relaxed);
}

double sib::GetAverageSpeed() const
{
    const int32_t ticks = busyTicks.load(std::memory_order_relaxed);
    if (ticks <= 0)
        return 0;
    // The factor 10 turns bytes per tick into bytes per second at ten ticks a second: 5,000,000
    // bytes in 50 busy ticks give 1,000,000.
    const double speed = static_cast<double>(sampleBytes.load(std::memory_order_relaxed)) * 10.0 / ticks;
    return std::min(speed, kMaxAverageSpeed);
}

double sib::GetRecentSpeed() const
{
    double sum = 0;
    for (float v : speedHistory)
        sum += v;
    // Divides by the full length of the history, so idle entries pull the mean down.
    return sum / kSibSpeedHistory;
}

double sib::GetLifetimeSpeed() const
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    return lifetimeTicks > 0 ? lifetimeBytes * 10.0 / lifetimeTicks : 0;
}

// The speed history and the bytes of the current tick are kept, so GetRecentSpeed does not drop to
// zero.
void sib::ResetSpeedStats()
{
    sampleBytes.store(0);
    busyTicks.store(0);
    std::lock_guard<std::mutex> hold(GetCounterLock());
    lifetimeBytes = 0;
    lifetimeTicks = 0;
}

void ClearSibLifetimeSpeed()
{
    std::lock_guard<std::mutex> hold(GetCounterLock());
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        s->lifetimeBytes = 0;
        s->lifetimeTicks = 0;
    }
}

void UpdateSibSpeedHistory()
{
    // The window thread is changing the list: count the tick and come back.
    if (g_SibGuard.load() > 0) {
        g_missedTicks.fetch_add(1);
        return;
    }
    // Bytes go on collecting while ticks are skipped, so they are spread over all of those ticks.
    // After three missed ticks, 8,000 bytes count as 4 ticks and give 20,000 per second rather
    // than 80,000.
    const int ticks = 1 + g_missedTicks.exchange(0);
    const double now = GetUtcNow();
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        // Read and zeroed in one step, so bytes that arrive meanwhile count for the next tick
        // instead of being lost.
        const auto bytes = static_cast<double>(s->tickBytes.exchange(0, std::memory_order_relaxed));
        // The newest speed is at index 0 and the oldest drops off the end. The ranges overlap, so
        // the copy has to run from the back.
        std::copy_backward(s->speedHistory, s->speedHistory + kSibSpeedHistory - 1, s->speedHistory + kSibSpeedHistory);
        s->speedHistory[0] = static_cast<float>(bytes * 10.0 / ticks);
        int raised = 0;
        {
            std::lock_guard<std::mutex> hold(GetCounterLock());
            if (s->activeReaders.load(std::memory_order_relaxed) > 0)
                s->lifetimeTicks += ticks;
            const int reduction = s->limitReduction.load();
            // One step is given back at a time and the clock starts again for the next. A
            // reduction of 2 becomes 1 after a little over 180 seconds, and 0 after about 360.
            if (reduction > 0 && now - s->reductionTime > kReductionSeconds) {
                s->limitReduction.store(reduction - 1);
                s->reductionTime = reduction - 1 > 0 ? now : 0;
                raised = s->EffectiveConnectionLimit();
            }
        }
        // The effective limit is at least 1, so zero can stand for no change. Logging and waking
        // wait until the counter lock is released.
        if (raised > 0) {
            LogEvent(g_EventLog.load(), kEventSession, "Increased connection limit for %s to %d\n", s->address, raised);
            WakeDispatcher();
        }
    }
}
