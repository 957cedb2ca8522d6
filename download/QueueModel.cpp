// The Download Queue window's rows: the dispatcher's operations, the row
// texts, the rebuild order, the finish times and the user's commands.
#include "download/QueueModel.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/Oig.h"
#include "interest/DeleteQueue.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/MsgBase.h"
#include "transfer/DownloadLog.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"

namespace {

// Request lock.
QueueModel* g_liveModel = nullptr;
// Raised by every full rebuild; a multipart request belongs to the row it
// names only while its generation is the current one.
uint32_t g_generation = 0;
// A time update waits in the request lock's callbacks.
std::atomic<bool> g_timeUpdateQueued{false};

constexpr double kSecondsPerDay = 86400.0;
constexpr long kMinutesPerYear = 525600;  // finish-time minutes compare modulo a year
constexpr auto kAnimationStep = std::chrono::milliseconds(65);
constexpr auto kTimeStep = std::chrono::milliseconds(200);
constexpr double kTimeUpdateSeconds = 5.0;
// Past this many order steps between two copies the window gets the whole order.
constexpr size_t kMaxOrderSteps = 2048;
// Rows are made this many at a time and never move; freed ones are reused.
constexpr uint32_t kRowChunk = 4096;

QueueModelWorld g_defaultWorld;

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

mrb* NextInRow(const mrb* request) { return static_cast<mrb*>(request->queueViewLink); }

QueueRow* RowOf(const mrb* request) { return static_cast<QueueRow*>(request->queueRow); }

// The group's short name up to its first "(", trailing blanks cut.
std::string ShortGroupName(const IgBase* group)
{
    if (group == nullptr)
        return std::string();
    char name[IgBase::kNameSize + 1] = {};
    static_cast<const igclass*>(group)->GetShortName(name, sizeof name, false);
    return name;
}

// value printed as "%.<precision>lf" would print it (both round the exact
// binary value), at least width characters, blanks in front.
void AppendFixed(std::string& out, double value, int precision, int width = 0)
{
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    const auto length = static_cast<int>(result.ptr - digits);
    if (length < width)
        out.append(static_cast<size_t>(width - length), ' ');
    out.append(digits, result.ptr);
}

// The remaining bytes: TB and GB with two decimals, MB with none from 10 MB
// and one below, else KB.
void AppendRemaining(std::string& out, double r)
{
    if (r >= 1e12) {
        AppendFixed(out, r / 1e12, 2);
        out += " TB";
    } else if (r >= 1e9) {
        AppendFixed(out, r / 1e9, 2);
        out += " GB";
    } else if (r >= 1e7) {
        AppendFixed(out, r / 1e6, 0);
        out += " MB";
    } else if (r >= 1e6) {
        AppendFixed(out, r / 1e6, 1);
        out += " MB";
    } else {
        AppendFixed(out, r / 1000.0, 0);
        out += " KB";
    }
}

void AppendNumber(std::string& out, int value)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Subjects come from posts: TABs and line ends would split the columns.
void AppendPlain(std::string& out, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out += c < 0x20 ? ' ' : static_cast<char>(c);
    }
}

}  // namespace

// ---- The world ------------------------------------------------------------------------

double QueueModelWorld::Now() { return GetLocalNow(); }
double QueueModelWorld::AverageSpeed() { return GetOnlineStats().AverageSpeed(); }
DispatchWorld& QueueModelWorld::Dispatch() { return GetProgramDispatchWorld(); }
double QueueModelWorld::SizeFactor(const RdcSet* set) { return set != nullptr ? GetSizeCorrection(set) : 1.0; }

bool QueueModelWorld::IsAccessible(const IgBase* group)
{
    return group == nullptr || !group->IsProtected() || !GetCoreHooks().AreProtectedNamesHidden();
}

void QueueModelWorld::QueueCancel(IgBase* group, int32_t record)
{
    QueueDeleteFile(static_cast<igclass*>(group), record, DeleteKind::DownloadsOnly, nullptr);
}

void QueueModelWorld::DeleteDownload(IgBase* group, mrb* request, int32_t record)
{
    ::DeleteDownload("CQueueView::CancelOneDownload", group, request->context, record, false, false, 1, false, true);
}

MbHold QueueModelWorld::HoldBase(IgBase* group)
{
    return MbHold(group != nullptr ? group->messageBase : nullptr, "QcanOne", true, 6);
}

void QueueModelWorld::PostStopAll() { PostFrameCommand(kCmfAbortDownloads, nullptr); }

// The row that a multipart request's earlier parts have in the live model, or
// null. A row never reads its multipart request: the list may free that
// request (a cancel) before the dispatcher takes its parts out of the queue,
// so the row's pointer is only compared, and a row that went or was reused
// for another request does not count.
QueueRow* RowOfMultipart(const MultipartRequest* multipart)
{
    if (multipart == nullptr || multipart->queueGeneration != g_generation)
        return nullptr;
    auto* row = static_cast<QueueRow*>(multipart->queueRow);
    return row != nullptr && row->inUse && row->multipart == multipart ? row : nullptr;
}

// ---- The live model --------------------------------------------------------------------

QueueModel* GetLiveQueueModel() { return g_liveModel; }

void QueueModelAddRow(mrb* request)
{
    if (g_liveModel != nullptr)
        g_liveModel->AddRow(request);
}

void QueueModelRemoveRow(mrb* request)
{
    if (g_liveModel != nullptr)
        g_liveModel->RemoveRow(request);
}

void QueueModelRefreshRow(mrb* request)
{
    if (g_liveModel != nullptr)
        g_liveModel->RefreshRow(request);
}

// ---- Life ---------------------------------------------------------------------------------

QueueModel::QueueModel(QueueModelWorld* world) : m_world(world != nullptr ? world : &g_defaultWorld) {}

QueueModel::~QueueModel() { StopThreads(); }

void QueueModel::AttachLocked()
{
    // A window closed but not yet detached gives way: its rows let go of the
    // requests while they still exist.
    if (g_liveModel != nullptr && g_liveModel != this)
        g_liveModel->DetachLocked();
    m_wholeOrder = true;
    ++g_generation;
    DispatchWorld& world = m_world->Dispatch();
    const DispatchFocus focus = world.GetFocus();
    std::vector<RowKey> fresh;
    fresh.reserve(static_cast<size_t>(GetMasterCount()));
    for (mrb* request = GetMasterHead(); request != nullptr; request = request->masterNext) {
        if (QueueRow* row = RowOfMultipart(request->multipart)) {
            JoinRow(row, request);
            continue;
        }
        QueueRow* row = NewRow(request, focus);
        fresh.push_back(RowKey{request->date, request->serial, request->priority, row->focus, row->currentGroup, row});
    }
    const bool oldest = world.OldestFirst();
    const bool preferShown = world.PreferShownGroup();
    // A heap sort: it stays inside the array even though the row order is not
    // a strict ordering (a focus row goes first only at equal or higher priority).
    // It sorts copies of the keys: a large queue's rows are not read again
    // at every comparison.
    auto less = [&](const RowKey& a, const RowKey& b) { return RowBefore(a, b, oldest, preferShown); };
    std::make_heap(fresh.begin(), fresh.end(), less);
    std::sort_heap(fresh.begin(), fresh.end(), less);
    QueueRow* after = nullptr;
    for (const RowKey& key : fresh) {
        LinkAfter(key.row, after);
        after = key.row;
    }
    UpdateFinishTimes(false);
    for (QueueRow* row = m_head; row != nullptr; row = row->next) {
        Refresh(row);
        MarkChanged(row);
    }
    MarkReordered();
    g_liveModel = this;
    m_live.store(true);
}

void QueueModel::DetachLocked()
{
    if (g_liveModel == this)
        g_liveModel = nullptr;
    // Only a live model's rows still name requests that exist: the dispatcher
    // tells the live model alone when a request goes.
    if (!m_live.exchange(false))
        return;
    for (QueueRow* row = m_head; row != nullptr; row = row->next) {
        mrb* request = row->firstRequest;
        while (request != nullptr) {
            mrb* next = NextInRow(request);
            request->queueRow = nullptr;
            request->queueViewLink = nullptr;
            request = next;
        }
        row->firstRequest = nullptr;
        row->lastRequest = nullptr;
        row->multipart = nullptr;
    }
}

// ---- Rows ------------------------------------------------------------------------------------

double QueueModel::RequestRemaining(const mrb* request)
{
    return request->sizeEstimate * m_world->SizeFactor(request->fileSet) - request->bytesReceived.load();
}

double QueueModel::SumRemaining(const QueueRow* row)
{
    double sum = 0;
    for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r)) {
        const double left = RequestRemaining(r);
        if (left > 0)
            sum += left;
    }
    return sum;
}

// A row from the pool, cleared. The id joins the
// slot to the slot's use count, so that an id is never given twice.
QueueRow* QueueModel::AllocateRow()
{
    QueueRow* row = nullptr;
    if (!m_freeRows.empty()) {
        row = m_freeRows.back();
        m_freeRows.pop_back();
    } else {
        if (m_slotCount % kRowChunk == 0)
            m_chunks.push_back(std::make_unique<QueueRow[]>(kRowChunk));
        row = &m_chunks.back()[m_slotCount % kRowChunk];
        row->slot = m_slotCount++;
    }
    const uint32_t slot = row->slot;
    const uint32_t uses = row->uses + 1;
    *row = QueueRow{};
    row->slot = slot;
    row->uses = uses;
    row->id = static_cast<uint64_t>(uses) << 32 | slot;
    row->inUse = true;
    return row;
}

QueueRow* QueueModel::NewRow(mrb* request, const DispatchFocus& focus)
{
    QueueRow* row = AllocateRow();
    row->firstRequest = request;
    row->lastRequest = request;
    row->requestCount = 1;
    row->remaining = RequestRemaining(request);
    row->waitingBytes = std::max(0.0, row->remaining);
    request->queueRow = row;
    request->queueViewLink = nullptr;
    row->currentGroup = focus.context != nullptr && request->context == focus.context ? 1 : 0;
    row->focus = row->currentGroup != 0 && focus.record != 0 && request->rowRecord == focus.record ? 1 : 0;
    if (request->multipart != nullptr) {
        row->multipart = request->multipart;
        request->multipart->queueRow = row;
        request->multipart->queueGeneration = g_generation;
    }
    return row;
}

void QueueModel::JoinRow(QueueRow* row, mrb* request)
{
    request->queueRow = row;
    if (row->lastRequest != nullptr && row->lastRequest->partIndex <= request->partIndex) {
        row->lastRequest->queueViewLink = request;
        request->queueViewLink = nullptr;
        row->lastRequest = request;
    } else {
        mrb** link = &row->firstRequest;
        while (*link != nullptr && (*link)->partIndex <= request->partIndex)
            link = reinterpret_cast<mrb**>(&(*link)->queueViewLink);
        request->queueViewLink = *link;
        *link = request;
        if (request->queueViewLink == nullptr)
            row->lastRequest = request;
    }
    row->requestCount++;
    const double left = RequestRemaining(request);
    row->remaining += left;
    row->waitingBytes += std::max(0.0, left);
}

void QueueModel::LinkAfter(QueueRow* row, QueueRow* after)
{
    row->previous = after;
    row->next = after != nullptr ? after->next : m_head;
    if (row->next != nullptr)
        row->next->previous = row;
    else
        m_tail = row;
    if (after != nullptr)
        after->next = row;
    else
        m_head = row;
    m_rowCount++;
    m_indexesValid = false;
    NoteStep(QueueOrderStep{row->id, after != nullptr ? after->id : 0, true});
}

void QueueModel::NoteStep(const QueueOrderStep& step)
{
    if (m_wholeOrder)
        return;
    if (m_steps.size() >= kMaxOrderSteps) {
        m_wholeOrder = true;
        m_steps.clear();
        return;
    }
    m_steps.push_back(step);
}

void QueueModel::Unlink(QueueRow* row)
{
    if (row->previous != nullptr)
        row->previous->next = row->next;
    else
        m_head = row->next;
    if (row->next != nullptr)
        row->next->previous = row->previous;
    else
        m_tail = row->previous;
    row->next = nullptr;
    row->previous = nullptr;
    m_rowCount--;
    m_indexesValid = false;
    NoteStep(QueueOrderStep{row->id, 0, false});
}

void QueueModel::FreeRow(QueueRow* row)
{
    {
        std::lock_guard<std::mutex> hold(m_animLock);
        AnimRemove(row);
    }
    m_removedIds.push_back(row->id);
    row->inUse = false;
    row->firstRequest = nullptr;
    row->lastRequest = nullptr;
    row->multipart = nullptr;
    m_freeRows.push_back(row);
}

void QueueModel::AddRow(mrb* request)
{
    m_timesDirty = true;
    if (QueueRow* row = RowOfMultipart(request->multipart)) {
        JoinRow(row, request);
        Refresh(row);
        return;
    }
    QueueRow* row = NewRow(request, m_world->Dispatch().GetFocus());
    // After the row of the request that precedes it in the pending list; at
    // the top when it heads the list, last when it is not waiting at all.
    QueueRow* after = m_tail;
    if (request->inPending != 0) {
        after = nullptr;
        for (mrb* p = request->pendingPrev; p != nullptr; p = p->pendingPrev) {
            if (p->queueRow != nullptr) {
                after = RowOf(p);
                break;
            }
        }
    }
    LinkAfter(row, after);
    MarkReordered();
    Refresh(row);
    MarkChanged(row);
}

void QueueModel::RemoveRow(mrb* request)
{
    QueueRow* row = RowOf(request);
    if (row == nullptr)
        return;
    m_timesDirty = true;
    mrb** link = &row->firstRequest;
    mrb* before = nullptr;
    while (*link != nullptr && *link != request) {
        before = *link;
        link = reinterpret_cast<mrb**>(&(*link)->queueViewLink);
    }
    if (*link == request) {
        *link = NextInRow(request);
        if (row->lastRequest == request)
            row->lastRequest = before;
    }
    request->queueRow = nullptr;
    request->queueViewLink = nullptr;
    row->requestCount--;
    if (row->firstRequest == nullptr || row->requestCount <= 0) {
        Unlink(row);
        MarkReordered();
        FreeRow(row);
        return;
    }
    row->remaining = 0;
    for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r))
        row->remaining += RequestRemaining(r);
    row->waitingBytes = SumRemaining(row);
    Refresh(row);
}

void QueueModel::RefreshRow(mrb* request)
{
    if (QueueRow* row = RowOf(request))
        Refresh(row);
}

int QueueModel::PriorityIcon(const QueueRow* row) const
{
    const int priority = row->firstRequest != nullptr ? row->firstRequest->priority : 2;
    return priority == 3 ? kQueueIconHigh : priority == 1 ? kQueueIconLow : kQueueIconNormal;
}

void QueueModel::Refresh(QueueRow* row)
{
    // The text is built when the window copies the row (TakeChanges), at
    // most twice a second: the dispatcher's passes only mark it.
    row->timeStale = false;
    MarkChanged(row);
    bool inProgress = false;
    for (mrb* r = row->firstRequest; r != nullptr && !inProgress; r = NextInRow(r))
        inProgress = r->inProgress.load() != 0;
    // A row that stopped running, or a small one, counts its bytes again.
    if (!inProgress && (row->animated != 0 || row->requestCount <= 16))
        row->waitingBytes = SumRemaining(row);
    std::lock_guard<std::mutex> hold(m_animLock);
    const int before = row->icon;
    if (inProgress) {
        if (row->animated == 0)
            AnimAdd(row);
    } else {
        if (row->animated != 0)
            AnimRemove(row);
        row->icon = PriorityIcon(row);
    }
    if (row->icon != before)
        MarkChanged(row);
}

void QueueModel::AnimAdd(QueueRow* row)
{
    row->animated = 1;
    row->icon = m_frame.load();
    row->animPrevious = nullptr;
    row->animNext = m_animHead;
    if (m_animHead != nullptr)
        m_animHead->animPrevious = row;
    m_animHead = row;
}

// Called with m_animLock held.
void QueueModel::AnimRemove(QueueRow* row)
{
    if (row->animated == 0)
        return;
    row->animated = 0;
    if (row->animPrevious != nullptr)
        row->animPrevious->animNext = row->animNext;
    else
        m_animHead = row->animNext;
    if (row->animNext != nullptr)
        row->animNext->animPrevious = row->animPrevious;
    row->animNext = nullptr;
    row->animPrevious = nullptr;
}

void QueueModel::Enqueue(QueueRow* row)
{
    if (!row->queued) {
        row->queued = true;
        m_changedIds.push_back(row->id);
    }
    m_changed.store(true);
}

void QueueModel::MarkChanged(QueueRow* row)
{
    row->send = true;
    Enqueue(row);
}

void QueueModel::MarkReordered()
{
    m_reordered = true;
    m_changed.store(true);
}

QueueRow* QueueModel::FindRow(uint64_t id) const
{
    const uint32_t slot = QueueRowSlot(id);
    if (slot >= m_slotCount)
        return nullptr;
    QueueRow* row = &m_chunks[slot / kRowChunk][slot % kRowChunk];
    return row->inUse && row->id == id ? row : nullptr;
}

void QueueModel::Renumber()
{
    if (m_indexesValid)
        return;
    int index = 0;
    for (QueueRow* row = m_head; row != nullptr; row = row->next)
        row->rowIndex = index++;
    m_indexesValid = true;
}

QueueRow* QueueModel::RowAt(int index)
{
    if (index < 0 || index >= m_rowCount)
        return nullptr;
    QueueRow* row = m_head;
    for (int i = 0; i < index && row != nullptr; ++i)
        row = row->next;
    return row;
}

// ---- Texts ---------------------------------------------------------------------------------

// The ages show tenths of days: the clock is read at most once a second.
double QueueModel::CachedNow()
{
    const double steady = SteadySeconds();
    if (m_nowTakenAt == 0 || steady - m_nowTakenAt >= 1.0 || steady < m_nowTakenAt) {
        m_now = m_world->Now();
        m_nowTakenAt = steady;
    }
    return m_now;
}

std::string QueueModel::FormatFinishTime(double finishTime)
{
    if (finishTime <= 0)
        return std::string();
    const double x = finishTime + 1.0;
    const auto seconds = static_cast<int64_t>(std::floor(x));
    const int secondOfDay = static_cast<int>(seconds % 86400);
    const int hour = secondOfDay / 3600;
    const int minute = secondOfDay % 3600 / 60;
    char day[16] = {};
    FormatDate(day, "%a", x);
    char out[48];
    if (hour == 0)
        std::snprintf(out, sizeof out, "12:%02d AM %s", minute, day);
    else if (hour < 12)
        std::snprintf(out, sizeof out, "%2d:%02d AM %s", hour, minute, day);
    else
        std::snprintf(out, sizeof out, "%2d:%02d PM %s", hour == 12 ? 12 : hour - 12, minute, day);
    return out;
}

std::string QueueModel::FormatRemaining(double r)
{
    std::string out;
    AppendRemaining(out, r);
    return out;
}

std::string QueueModel::BuildRowText(QueueRow* row)
{
    std::string text;
    AppendRowText(row, text);
    return text;
}

void QueueModel::AppendRowText(QueueRow* row, std::string& text)
{
    mrb* first = row->firstRequest;
    if (first == nullptr)
        return;
    const bool accessible = m_world->IsAccessible(first->group);
    // 1. Subject.
    if (first->IsHeaderRequest()) {
        if (accessible && first->group != nullptr)
            text += "(Download message list for " + ShortGroupName(first->group) + ")";
        else
            text += kHeaderRequestSubject;
    } else if (accessible) {
        AppendPlain(text, first->subject);
    } else {
        text += "(Protected message)";
    }
    text += '\t';
    // 2. Finish time: rows in a row mostly end in the same minute.
    if (row->finishTime > 0) {
        const double minute = std::floor((row->finishTime + 1.0) / 60);
        if (minute != m_finishMinute) {
            m_finishText = FormatFinishTime(row->finishTime);
            m_finishMinute = minute;
        }
        text += m_finishText;
    }
    text += '\t';
    // 3. Part and 4. Connect.
    int part = 0;
    int connections = 0;
    for (mrb* r = first; r != nullptr; r = NextInRow(r)) {
        if (r->inProgress.load() == 0)
            continue;
        connections++;
        part = std::max(part, r->IsHeaderRequest() ? 1 : r->partIndex);
    }
    int total = 1;
    if (row->multipart != nullptr && first->cancelRequested.load() == 0)
        total = row->multipart->GetLastIndex();
    AppendNumber(text, part);
    text += " / ";
    if (total < 10)
        text += ' ';
    AppendNumber(text, total);
    text += '\t';
    AppendNumber(text, connections);
    text += '\t';
    // 5. Size.
    AppendRemaining(text, row->remaining);
    text += '\t';
    // 6. Age.
    if (!first->IsHeaderRequest()) {
        const double now = CachedNow();
        if (first->date <= 0)
            first->date = now;
        AppendFixed(text, std::max(0.0, (now - first->date) / kSecondsPerDay), 1, 4);
    }
    text += '\t';
    // 7. Group.
    if (!accessible)
        text += "(Protected group)";
    else
        AppendPlain(text, ShortGroupName(first->group).c_str());
    text += '\t';
    // 8. Server.
    const sib* server = nullptr;
    for (mrb* r = first; r != nullptr && server == nullptr; r = NextInRow(r))
        server = r->assignedServer;
    if (server == nullptr && first->context != nullptr)
        server = first->context->server;
    if (server != nullptr)
        AppendPlain(text, SibDisplayName(server));
}

// ---- Order -------------------------------------------------------------------------------------

bool QueueModel::RowBefore(const RowKey& a, const RowKey& b, bool oldest, bool preferShown)
{
    const int pa = a.priority;
    const int pb = b.priority;
    if (a.focus != 0 && b.focus == 0 && pa >= pb)
        return true;
    if (b.focus != 0 && a.focus == 0 && pb >= pa)
        return false;
    const double da = a.date;
    const double db = b.date;
    if (oldest && da > 0 && db > 0 && da != db)
        return da < db;
    if (preferShown && a.currentGroup != 0 && b.currentGroup == 0 && pa >= pb)
        return true;
    if (preferShown && b.currentGroup != 0 && a.currentGroup == 0 && pb >= pa)
        return false;
    if (pa != pb)
        return pa > pb;
    return a.serial < b.serial;
}

// ---- Finish times ------------------------------------------------------------------------------

void QueueModel::UpdateFinishTimes(bool redraw)
{
    const double speed = m_world->AverageSpeed();
    if (speed <= 0 || m_world->Dispatch().IsPaused()) {
        int index = 0;
        for (QueueRow* row = m_head; row != nullptr; row = row->next, ++index) {
            if (row->finishTime != 0) {
                row->finishTime = 0;
                if (redraw)
                    MarkTimeChanged(row, index);
            }
        }
        m_timesDirty = false;
        return;
    }
    double t = m_world->Now();
    int index = 0;
    for (QueueRow* row = m_head; row != nullptr; row = row->next, ++index) {
        // Only rows in progress change without the operations telling.
        const double remaining = 100 + (row->animated != 0 ? SumRemaining(row) : row->waitingBytes);
        row->remaining = remaining;
        t += remaining / speed + 0.15;
        const long before = static_cast<long>(row->finishTime / 60) % kMinutesPerYear;
        const long after = static_cast<long>(t / 60) % kMinutesPerYear;
        const bool wasUnknown = row->finishTime == 0;
        row->finishTime = t;
        if (redraw && (before != after || wasUnknown))
            MarkTimeChanged(row, index);
    }
    m_timesDirty = false;
}

void QueueModel::SetShownRows(int top, int count)
{
    m_shownTop.store(top);
    m_shownCount.store(count);
}

// The rows shown, with a page of margin either side: the window's order may
// be one copy behind the model's.
bool QueueModel::IsShown(int index) const
{
    const int count = m_shownCount.load();
    if (count < 0)
        return true;
    const int top = m_shownTop.load();
    return index >= top - count && index < top + 2 * count;
}

// Every row's finish time moves with each finished download, but the window
// shows a few dozen: a row out of sight is only marked, and TakeChanges sends
// it once the window shows it.
void QueueModel::MarkTimeChanged(QueueRow* row, int index)
{
    if (IsShown(index)) {
        Refresh(row);
        return;
    }
    row->timeStale = true;
    m_changed.store(true);
}

// ---- The window's copy --------------------------------------------------------------------------

void QueueModel::TakeChanges(QueueChanges* out)
{
    out->reordered = m_reordered;
    out->wholeOrder = m_reordered && m_wholeOrder;
    out->order.clear();
    out->steps.clear();
    if (out->wholeOrder) {
        out->order.reserve(m_rowCount);
        for (QueueRow* row = m_head; row != nullptr; row = row->next)
            out->order.push_back(row->id);
    } else {
        out->steps.swap(m_steps);
    }
    m_steps.clear();
    m_wholeOrder = false;
    // Rows whose finish time changed out of sight go once shown.
    const int shownCount = m_shownCount.load();
    if (shownCount >= 0) {
        const int top = m_shownTop.load();
        int index = 0;
        QueueRow* row = m_head;
        for (; row != nullptr && index < top - shownCount; row = row->next)
            ++index;
        for (; row != nullptr && index < top + 2 * shownCount; row = row->next, ++index) {
            if (row->timeStale)
                Refresh(row);
        }
    }
    // Many changed rows get their indexes here; a few the window finds itself.
    if (!m_indexesValid && (out->wholeOrder || m_changedIds.size() > 64))
        Renumber();
    // The texts of the rows marked since the last copy are built now, outside
    // the animation lock; their icons are read under it.
    out->rows.clear();
    out->rows.reserve(m_changedIds.size());
    for (uint64_t id : m_changedIds) {
        QueueRow* row = FindRow(id);
        if (row == nullptr || !row->queued)
            continue;
        row->queued = false;
        if (!row->send)
            continue;
        row->send = false;
        row->timeStale = false;
        m_scratch.clear();
        AppendRowText(row, m_scratch);
        out->rows.push_back(QueueRowView{id, m_indexesValid ? row->rowIndex : -1, m_scratch, 0, false});
    }
    {
        std::lock_guard<std::mutex> hold(m_animLock);
        for (QueueRowView& view : out->rows) {
            const QueueRow* row = FindRow(view.id);
            view.icon = row->icon;
            view.inProgress = row->animated != 0;
        }
    }
    out->removed.swap(m_removedIds);
    m_removedIds.clear();
    m_changedIds.clear();
    out->selectId = m_selectId;
    out->rowCount = m_rowCount;
    m_selectId = 0;
    m_reordered = false;
    m_changed.store(false);
}

// ---- Commands -------------------------------------------------------------------------------------

std::vector<QueueRow*> QueueModel::SelectedRows(const std::vector<uint64_t>& ids) const
{
    std::vector<QueueRow*> rows;
    for (uint64_t id : ids) {
        if (QueueRow* row = FindRow(id))
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const QueueRow* a, const QueueRow* b) { return a->rowIndex < b->rowIndex; });
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

namespace {

enum MoveWhere
{
    kMoveTop,
    kMoveBottom,
    kMoveUp,
    kMoveDown,
};

bool HasPending(const QueueRow* row)
{
    for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r)) {
        if (r->inPending != 0)
            return true;
    }
    return false;
}

mrb* LastPending(const QueueRow* row)
{
    mrb* last = nullptr;
    for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r)) {
        if (r->inPending != 0)
            last = r;
    }
    return last;
}

int RowPriority(const QueueRow* row) { return row->firstRequest != nullptr ? row->firstRequest->priority : 2; }

}  // namespace

void QueueModel::MoveToTop(const std::vector<uint64_t>& ids) { Move("QMoveTop", kMoveTop, ids); }
void QueueModel::MoveToBottom(const std::vector<uint64_t>& ids) { Move("QMoveBottom", kMoveBottom, ids); }
void QueueModel::MoveUp(const std::vector<uint64_t>& ids) { Move("QMoveUp", kMoveUp, ids); }
void QueueModel::MoveDown(const std::vector<uint64_t>& ids) { Move("QMoveDown", kMoveDown, ids); }

void QueueModel::Move(const char* label, int where, const std::vector<uint64_t>& ids)
{
    MrbHold requestHold(label);
    if (!m_live.load())
        return;
    Renumber();
    std::vector<QueueRow*> rows = SelectedRows(ids);
    if (rows.empty())
        return;
    // The row the selection goes before (up) or after (down), found before
    // anything moves; nothing moves when the selection is already there.
    QueueRow* neighbour = nullptr;
    if (where == kMoveUp) {
        neighbour = rows.front()->previous;
    } else if (where == kMoveDown) {
        neighbour = rows.back()->next;
        while (neighbour != nullptr && std::find(rows.begin(), rows.end(), neighbour) != rows.end())
            neighbour = neighbour->next;
    }
    if ((where == kMoveUp || where == kMoveDown) && neighbour == nullptr)
        return;
    // 1. Out of the pending list and out of the display order.
    std::vector<mrb*> pending;
    for (QueueRow* row : rows) {
        for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r)) {
            if (r->inPending != 0) {
                RemovePending(r);
                pending.push_back(r);
            }
        }
        Unlink(row);
    }
    // 2. The destination: where the rows go, the pending anchor (null: the
    // head) and the priority.
    QueueRow* after = nullptr;
    mrb* anchor = nullptr;
    bool append = false;
    int priority = 2;
    switch (where) {
    case kMoveTop: priority = 3; break;
    case kMoveBottom:
        priority = 1;
        after = m_tail;
        append = true;
        break;
    case kMoveUp: {
        after = neighbour->previous;
        priority = RowPriority(neighbour);
        QueueRow* scan = neighbour->previous;
        for (; scan != nullptr; scan = scan->previous) {
            priority = std::max(priority, RowPriority(scan));
            if (HasPending(scan))
                break;
        }
        if (scan != nullptr) {
            anchor = LastPending(scan);
        } else if (mrb* head = GetPendingHead()) {
            priority = std::max(priority, static_cast<int>(head->priority));
        }
        break;
    }
    case kMoveDown: {
        after = neighbour;
        priority = RowPriority(neighbour);
        QueueRow* scan = neighbour;
        for (; scan != nullptr; scan = scan->next) {
            priority = std::min(priority, RowPriority(scan));
            if (HasPending(scan))
                break;
        }
        if (scan != nullptr) {
            anchor = LastPending(scan);
        } else {
            append = true;
            if (const mrb* tail = Dispatch().pendingTail)
                priority = std::min(priority, static_cast<int>(tail->priority));
        }
        break;
    }
    default: break;
    }
    // 3. Back in, one after the other.
    for (QueueRow* row : rows) {
        LinkAfter(row, after);
        after = row;
        for (mrb* r = row->firstRequest; r != nullptr; r = NextInRow(r))
            r->priority = priority;
        if (row->multipart != nullptr)
            row->multipart->priority = priority;
    }
    for (mrb* r : pending) {
        if (append) {
            AppendPending(r);
        } else {
            InsertPendingAfter(r, anchor);
            anchor = r;
        }
    }
    for (QueueRow* row : rows) {
        Refresh(row);
        MarkChanged(row);
    }
    m_selectId = rows.front()->id;
    m_timesDirty = true;
    MarkReordered();
    requestHold.Release();
    WakeDispatcher();
}

void QueueModel::CancelSelected(const std::vector<uint64_t>& ids)
{
    MrbHold requestHold("Qcancel");
    if (!m_live.load())
        return;
    LogDownloadAbort("QueueView CancelSelectedDownloads");
    LogEvent(g_EventLog.load(), kEventNote, "QueueView cancelling downloads");
    Renumber();
    struct Cancel
    {
        IgBase* group;
        int32_t record;
    };
    std::vector<Cancel> cancels;
    for (QueueRow* row : SelectedRows(ids)) {
        if (row->cancelling != 0 || row->firstRequest == nullptr)
            continue;
        row->cancelling = 1;
        const mrb* first = row->firstRequest;
        const int32_t record = first->rowRecord != 0 ? first->rowRecord : first->IsHeaderRequest() ? -1 : first->record;
        cancels.push_back(Cancel{first->group, record});
    }
    requestHold.Release();
    for (const Cancel& c : cancels)
        m_world->QueueCancel(c.group, c.record);
}

void QueueModel::CancelOneDownload(int rowIndex)
{
    MrbHold requestHold("QcanOne");
    QueueRow* row = m_live.load() ? RowAt(rowIndex) : nullptr;
    if (row == nullptr || row->cancelling != 0 || row->firstRequest == nullptr)
        return;
    row->cancelling = 1;
    const uint64_t id = row->id;
    mrb* first = row->firstRequest;
    IgBase* group = first->group;
    const int32_t record = first->rowRecord != 0 ? first->rowRecord : first->IsHeaderRequest() ? -1 : first->record;
    requestHold.Release();
    // The message base lock is never taken while the request lock is held.
    MbHold baseHold = m_world->HoldBase(group);
    requestHold.Retake("QcanOne");
    QueueRow* still = m_live.load() ? RowAt(rowIndex) : nullptr;
    if (still != nullptr && still->id == id && still->firstRequest == first && first->group == group) {
        LogEvent(g_EventLog.load(), kEventNote, "QueueView cancel one download for %s",
                 IgBase::GetDisplayName(group, true));
        m_world->DeleteDownload(group, first, record);
    }
    requestHold.Release();
    // The release leaves the group's hold counter as the take raised it.
    baseHold.Release(false);
}

void QueueModel::StopAll()
{
    LogDownloadAbort("QueueView: StopAllDownloads called");
    m_world->PostStopAll();
}

// ---- Threads ------------------------------------------------------------------------------------

void QueueModel::StartThreads(std::function<void()> onFrame)
{
    m_onFrame = std::move(onFrame);
    m_stopThreads = false;
    m_lastTimeUpdate = SteadySeconds();
    m_animationThread.Start("QueueAnimation", [this] { AnimationLoop(); });
    m_timeThread.Start("QueueTime", [this] { TimeLoop(); });
    m_commandThread.Start("QueueCommand", [this] { CommandLoop(); });
}

void QueueModel::RequestStop()
{
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        m_stopThreads = true;
        m_jobs.clear();
    }
    m_threadWake.notify_all();
}

void QueueModel::StopThreads()
{
    RequestStop();
    // The loops capture the model: they end at the stop request, and no
    // time limit may let the model go while one still runs.
    for (WorkerThread* t : {&m_animationThread, &m_timeThread, &m_commandThread})
        t->Join();
}

void QueueModel::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        if (m_stopThreads || !m_commandThread.IsStarted())
            return;
        m_jobs.push_back(std::move(job));
    }
    m_threadWake.notify_all();
}

void QueueModel::CommandLoop()
{
    std::unique_lock<std::mutex> hold(m_threadLock);
    for (;;) {
        m_threadWake.wait(hold, [this] { return m_stopThreads || !m_jobs.empty(); });
        if (m_stopThreads)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        hold.unlock();
        job();
        hold.lock();
    }
}

void QueueModel::AnimationLoop()
{
    std::unique_lock<std::mutex> hold(m_threadLock);
    while (!m_stopThreads) {
        m_threadWake.wait_for(hold, kAnimationStep, [this] { return m_stopThreads; });
        if (m_stopThreads)
            return;
        hold.unlock();
        bool any = false;
        {
            std::lock_guard<std::mutex> anim(m_animLock);
            int frame = m_frame.load() + 1;
            if (frame > kQueueFrameLast)
                frame = kQueueFrameFirst;
            m_frame.store(frame);
            for (QueueRow* row = m_animHead; row != nullptr; row = row->animNext) {
                if (row->animated != 0) {
                    row->icon = frame;
                    any = true;
                }
            }
        }
        if (any && m_onFrame)
            m_onFrame();
        hold.lock();
    }
}

// Runs on the thread that released the request lock, holding it: it only
// wakes the live model's time thread, which then tries the lock itself (a
// closed model is no longer reachable here).
void QueueModel::TimeUpdateCallback(void* /*user*/)
{
    const MrbHold requestHold = MrbHold::Adopt();
    g_timeUpdateQueued.store(false);
    if (QueueModel* model = g_liveModel) {
        std::lock_guard<std::mutex> hold(model->m_threadLock);
        model->m_timeRetry = true;
        model->m_threadWake.notify_all();
    }
}

void QueueModel::TimeLoop()
{
    std::unique_lock<std::mutex> hold(m_threadLock);
    while (!m_stopThreads) {
        m_threadWake.wait_for(hold, kTimeStep, [this] { return m_stopThreads || m_timeRetry; });
        const bool retry = m_timeRetry;
        m_timeRetry = false;
        if (m_stopThreads || !m_live.load())
            continue;
        // Clean times wait for five seconds since the last update; a busy
        // lock asks back once it is released.
        const bool due =
            retry || m_timesDirty.load() || SteadySeconds() - m_lastTimeUpdate.load() >= kTimeUpdateSeconds;
        if (!due || g_timeUpdateQueued.exchange(true))
            continue;
        hold.unlock();
        if (const MrbHold requestHold = MrbHold::TryTake("TimeUpdate", 0, &QueueModel::TimeUpdateCallback, nullptr)) {
            g_timeUpdateQueued.store(false);
            if (g_liveModel == this) {
                UpdateFinishTimes(true);
                m_lastTimeUpdate.store(SteadySeconds());
            }
        }
        hold.lock();
    }
}
