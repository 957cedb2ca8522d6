// The header queue and the header thread: overview lines of every session go
// through one queue to one thread, which screens them against the group's
// rules and stores accepted ones as records of the group's message base.
//
// Lines carry their context's id, never its address: the thread reaches a
// context only through OigRef, so lines of a context destroyed meanwhile are
// let go without touching it.
//
// Safety of the group's marks: the group's last article number and the ".bv"
// marks move only in FinishHeaders (and, for long batches, every few seconds),
// after the base is flushed, and never past a line that was dropped or failed
// to store. A kill may fetch headers again; none is marked handled unstored.
//
// Speed: the thread takes lines in chunks, stores many records per MbLock (a
// few milliseconds' worth each hold) and publishes its per-line counters at
// most every 100 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Dates.h"
#include "core/FileNames.h"
#include "core/HeaderWords.h"
#include "core/ParseOverviewField.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "interest/BlockDb.h"
#include "interest/IgEvents.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "requests/MultipartRequest.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "storage/mmoclass.h"
#include "transfer/MhdLine.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"

HeaderBatchEnd::HeaderBatchEnd() = default;
HeaderBatchEnd::~HeaderBatchEnd() = default;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTakeAtOnce = 512;                          // lines the thread takes per visit to the queue
constexpr auto kHoldTime = std::chrono::milliseconds(4);  // work per MbLock hold
constexpr auto kPublishEvery = std::chrono::milliseconds(100);
constexpr auto kCommitEvery = std::chrono::seconds(5);  // safe point of a long batch
constexpr int kTreeEvery = 10;                          // stored headers per navigation-tree refresh
constexpr int kArticleFieldSize = 121;
constexpr int kDateFieldSize = 501;
constexpr int kSubjectSize = 600;
constexpr int kFromSize = 500;
constexpr int kAddressSize = 150;
constexpr int kLineFieldSize = 32;
constexpr int64_t kNoDrop = INT64_MAX;

// ---- The queue ("mhecs") -----------------------------------------------------------

struct ContextQueue
{
    int queued = 0;                 // buffers queued or in the thread's hands
    int64_t droppedFrom = kNoDrop;  // the lowest article number removed unprocessed
};

struct HeaderQueue
{
    std::mutex lock;
    std::condition_variable wake;  // the header event
    std::condition_variable idle;  // a context's last buffer was handled
    MhdLine* head = nullptr;
    MhdLine* tail = nullptr;
    int count = 0;
    std::unordered_map<uint32_t, ContextQueue> contexts;
    bool stop = false;
};

HeaderQueue& Queue()
{
    static HeaderQueue* queue = new HeaderQueue;  // outlives every thread
    return *queue;
}

// Contexts whose current batch failed to store a line.
std::mutex g_failedLock;
std::unordered_map<uint32_t, int64_t> g_failed;  // id -> the article that failed
std::atomic<int> g_failedCount{0};

int64_t ArticleOf(const char* line)
{
    char field[kArticleFieldSize];
    ParseOverviewField(line, field, sizeof field, 0);
    return std::strtoll(field, nullptr, 10);
}

uint32_t IdOf(const MhdLine* line) { return static_cast<uint32_t>(line->word1); }
bool IsMarker(const MhdLine* line) { return (line->flag & kMhdEndMarker) != 0; }

// What the session learnt, on its end marker; null when none came with it.
HeaderBatchEnd* BatchEndOf(const MhdLine* line) { return dynamic_cast<HeaderBatchEnd*>(line->attachment.get()); }

// Gives the record back; a marker's batch end goes with it.
void ReleaseBuffer(MhdLine* line)
{
    line->flag = 0;
    line->word1 = 0;
    MhdRelease(line);
}

void Append(MhdLine* line)
{
    HeaderQueue& q = Queue();
    line->next = nullptr;
    {
        std::lock_guard<std::mutex> hold(q.lock);  // "QueueProcessHeader"
        if (q.tail != nullptr)
            q.tail->next = line;
        else
            q.head = line;
        q.tail = line;
        ++q.count;
        ++q.contexts[IdOf(line)].queued;
    }
    q.wake.notify_one();
}

// The thread is done with n buffers of a context.
void Handled(uint32_t id, int n)
{
    HeaderQueue& q = Queue();
    bool idle = false;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        auto it = q.contexts.find(id);
        if (it == q.contexts.end())
            return;
        it->second.queued -= n;
        idle = it->second.queued <= 0;
        if (idle && it->second.droppedFrom == kNoDrop)
            q.contexts.erase(it);
    }
    if (idle)
        q.idle.notify_all();
}

// Removes the queued lines of id (not markers) and notes the first removed.
void DropLines(uint32_t id)
{
    HeaderQueue& q = Queue();
    std::vector<MhdLine*> dropped;
    {
        std::lock_guard<std::mutex> hold(q.lock);  // "AbortHeaders"
        MhdLine* prev = nullptr;
        for (MhdLine* line = q.head; line != nullptr;) {
            MhdLine* next = line->next;
            if (IdOf(line) == id && !IsMarker(line)) {
                if (prev != nullptr)
                    prev->next = next;
                else
                    q.head = next;
                if (q.tail == line)
                    q.tail = prev;
                --q.count;
                dropped.push_back(line);
            } else {
                prev = line;
            }
            line = next;
        }
        if (!dropped.empty()) {
            ContextQueue& state = q.contexts[id];
            state.queued -= static_cast<int>(dropped.size());
            for (MhdLine* line : dropped)
                state.droppedFrom = std::min(state.droppedFrom, ArticleOf(line->text != nullptr ? line->text : ""));
        }
    }
    for (MhdLine* line : dropped)
        ReleaseBuffer(line);
    q.idle.notify_all();
}

// The first article removed from id's batch (kNoDrop none); clears the note.
int64_t TakeDroppedFrom(uint32_t id)
{
    HeaderQueue& q = Queue();
    std::lock_guard<std::mutex> hold(q.lock);
    auto it = q.contexts.find(id);
    if (it == q.contexts.end())
        return kNoDrop;
    const int64_t from = it->second.droppedFrom;
    it->second.droppedFrom = kNoDrop;
    if (it->second.queued <= 0)
        q.contexts.erase(it);
    return from;
}

void NoteFailed(uint32_t id, int64_t article)
{
    std::lock_guard<std::mutex> hold(g_failedLock);
    if (g_failed.emplace(id, article).second)
        g_failedCount.fetch_add(1, std::memory_order_release);
}

// The article whose store failed in id's batch (kNoDrop none); clears the note.
int64_t TakeFailed(uint32_t id)
{
    if (g_failedCount.load(std::memory_order_acquire) == 0)
        return kNoDrop;
    std::lock_guard<std::mutex> hold(g_failedLock);
    auto it = g_failed.find(id);
    if (it == g_failed.end())
        return kNoDrop;
    const int64_t article = it->second;
    g_failed.erase(it);
    g_failedCount.fetch_sub(1, std::memory_order_release);
    return article;
}

// ---- Counting ------------------------------------------------------------------------

// What the thread counted for a context and not yet published.
struct Tally
{
    int seen = 0;
    int stored = 0;
    int excluded = 0;
    int64_t lastSeen = 0;
    bool hasLast = false;
    int64_t lastProcessed = 0;  // highest line handled (stored or excluded) since the last safe point
    Clock::time_point published{};
    Clock::time_point committed = Clock::now();
};

void Publish(Oig* context, Tally& tally)
{
    tally.published = Clock::now();
    if (tally.hasLast)
        context->lastSeen.store(tally.lastSeen, std::memory_order_relaxed);
    tally.hasLast = false;
    if (tally.seen == 0 && tally.stored == 0 && tally.excluded == 0)
        return;
    const int storedBefore = context->headersStored.fetch_add(tally.stored, std::memory_order_relaxed);
    context->headersSeen.fetch_add(tally.seen, std::memory_order_relaxed);
    context->headersExcluded.fetch_add(tally.excluded, std::memory_order_relaxed);
    GetOnlineStats().CountHeaders(tally.seen);
    if (tally.stored > 0 && context->group != nullptr) {
        // The tree hears of new messages once per kTreeEvery stored headers.
        const bool tell = (storedBefore + tally.stored) / kTreeEvery != storedBefore / kTreeEvery;
        context->group->AddMessageCount(tally.stored, tell);
    }
    if (context->status != nullptr) {
        const int32_t done = context->limited.load(std::memory_order_relaxed) != 0
                                 ? context->headersSeen.load(std::memory_order_relaxed)
                                 : context->headersStored.load(std::memory_order_relaxed) +
                                       context->headersExcluded.load(std::memory_order_relaxed);
        context->status->RaiseDone(done);
    }
    tally.seen = tally.stored = tally.excluded = 0;
}

struct BodyRequest
{
    int32_t record;
    double date;
    int32_t lines;
    char subject[kSubjectSize];
};

int ServerIdOf(const Oig* context) { return context->server != nullptr ? context->server->id : -1; }

// A pooled Message; waits for one rather than dropping the line. Null only
// once the program stops.
Message* TakeMessage(int32_t group)
{
    for (;;) {
        Message* message = MessageGet(group);
        if (message != nullptr || IsShuttingDown())
            return message;
        std::unique_lock<std::mutex> hold(Queue().lock);
        Queue().wake.wait_for(hold, std::chrono::milliseconds(100), [] { return Queue().stop; });
        if (Queue().stop)
            return nullptr;
    }
}

// Screens and stores one line; the caller holds the base's lock when it could
// take it. False when storing failed (the batch ends).
bool ProcessOne(Oig* context, const char* line, bool bodies, Tally& tally, std::vector<BodyRequest>& requests)
{
    ++tally.seen;
    const int64_t article = ArticleOf(line);
    tally.lastSeen = article;
    tally.hasLast = true;
    const int serverId = ServerIdOf(context);
    if (!context->ScreenHeader(line, serverId, article)) {
        ++tally.excluded;
        tally.lastProcessed = std::max(tally.lastProcessed, article);
        return true;
    }
    igclass* group = context->group;
    Message* message = TakeMessage(group != nullptr ? group->number : 0);
    if (message == nullptr)
        return false;
    message->SetFlags(3);
    message->SetArticleNumber(article);
    message->SetTag21(serverId);
    message->SetFromOverview(line);
    message->EndWrite();
    const bool ok = context->base != nullptr && context->base->AddMessage(message, false);
    BodyRequest request{};
    if (ok && bodies) {
        request.record = message->GetRecord();
        request.date = message->GetDate();
        request.lines = message->GetLines();
        CopyString(request.subject, message->Subject(), sizeof request.subject);
    }
    MessageRelease(message);
    if (!ok)
        return false;
    ++tally.stored;
    tally.lastProcessed = std::max(tally.lastProcessed, article);
    if (bodies && request.record > 0)
        requests.push_back(request);
    return true;
}

void QueueBodies(Oig* context, std::vector<BodyRequest>& requests)
{
    for (const BodyRequest& r : requests)
        QueueMessageMrb(context, context->group, ServerIdOf(context), nullptr, r.record, r.subject, 0, r.date, r.lines,
                        "", 2, 0, 0, 0);
    requests.clear();
}

std::unordered_map<uint32_t, Tally>& Tallies()
{
    static std::unordered_map<uint32_t, Tally> tallies;  // the header thread's own
    return tallies;
}

// Commits the group's last article number once the base is on disk: the
// highest line handled, never beyond what was stored.
void CommitLast(Oig* context, int64_t last)
{
    igclass* group = context->group;
    if (group == nullptr)
        return;
    std::atomic_ref<int64_t> groupLast(group->lastArticle);
    if (last == groupLast.load())
        return;
    groupLast.store(last);
    group->changed = true;
    igCommit(group);
}

// A long batch reaches a safe point every few
// seconds: flushed base, then the last article handled.
void MaybeSafePoint(Oig* context, Tally& tally)
{
    if (tally.lastProcessed == 0 || Clock::now() - tally.committed < kCommitEvery)
        return;
    tally.committed = Clock::now();
    if (context->group == nullptr || context->base == nullptr)
        return;
    if (!context->base->Flush())
        return;
    std::atomic_ref<int64_t> groupLast(context->group->lastArticle);
    if (tally.lastProcessed > groupLast.load())
        CommitLast(context, tally.lastProcessed);
}

// A run of lines of one context, in order. Returns after the last or when
// storing failed.
void ProcessRun(Oig* context, MhdLine** lines, int n, Tally& tally)
{
    std::vector<BodyRequest> requests;
    const uint32_t id = context->GetId();
    int i = 0;
    while (i < n) {
        MsgBase* base = context->base;
        MbHold hold(base, "ProcessHeader", true, kMbPriority);
        const Clock::time_point start = Clock::now();
        bool failed = false;
        while (i < n) {
            MhdLine* line = lines[i++];
            const char* text = line->text != nullptr ? line->text : "";
            if (!ProcessOne(context, text, (line->flag & kMhdBodies) != 0, tally, requests)) {
                NoteFailed(id, ArticleOf(text));
                failed = true;
                break;
            }
            if ((i & 15) == 0 && Clock::now() - start >= kHoldTime)
                break;
        }
        hold.Release();
        QueueBodies(context, requests);
        if (Clock::now() - tally.published >= kPublishEvery)
            Publish(context, tally);
        if (failed) {
            // Nothing after a failed line is stored in this batch.
            DropLines(id);
            return;
        }
        MaybeSafePoint(context, tally);
    }
}

void FinishBatch(Oig* context, HeaderBatchEnd* end);

// Handles one chunk taken from the queue: runs of lines of one context, and
// end markers, in queue order.
void HandleChunk(MhdLine** items, int n)
{
    int i = 0;
    while (i < n) {
        const uint32_t id = IdOf(items[i]);
        if (IsMarker(items[i])) {
            {
                OigRef ref(id);
                if (ref)
                    FinishBatch(ref.get(), BatchEndOf(items[i]));
                else {
                    Tallies().erase(id);
                    TakeFailed(id);
                    TakeDroppedFrom(id);
                }
            }
            ReleaseBuffer(items[i]);
            ++i;
            Handled(id, 1);
            continue;
        }
        int j = i;
        while (j < n && IdOf(items[j]) == id && !IsMarker(items[j]))
            ++j;
        {
            OigRef ref(id);
            if (ref && !HeaderBatchFailed(id))
                ProcessRun(ref.get(), items + i, j - i, Tallies()[id]);
        }
        for (int k = i; k < j; ++k)
            ReleaseBuffer(items[k]);
        Handled(id, j - i);
        i = j;
    }
}

}  // namespace

// ---- Ending a batch ------------------------------------------------------------------

namespace {

// The end texts, as the status line shows them.
void EndText(Oig* context, bool failed)
{
    TaskStatus* status = context->status;
    igclass* group = context->group;
    if (status == nullptr)
        return;
    const int stored = context->headersStored.load(std::memory_order_relaxed);
    const int excluded = context->headersExcluded.load(std::memory_order_relaxed);
    const bool hidden = group != nullptr && group->IsProtected();
    const char* name = group != nullptr ? group->GetDisplayName(true) : "";
    char text[kTaskTextSize];
    char alternate[kTaskTextSize];
    if (failed) {
        if (group != nullptr && !group->CheckFreeSpace(0))
            status->SetErrorText("Insufficient free disk space. See Configure/General.");
        else {
            std::snprintf(text, sizeof text, "Unable to store message headers for %s", name);
            status->SetErrorText(text);
        }
        return;
    }
    if (stored > 0) {
        if (excluded > 0) {
            std::snprintf(text, sizeof text, "Got %d headers.  %d headers were excluded.", stored, excluded);
            status->SetText(text);
        } else {
            std::snprintf(text, sizeof text, "Finished getting %d message headers for %s", stored, name);
            std::snprintf(alternate, sizeof alternate, "Finished getting %d message headers for newsgroup", stored);
            status->SetText(text, alternate, hidden);
        }
        status->SetActive(kTaskLevelHeaders, group);
        status->SetFinal(text, kTaskCompleted);
        return;
    }
    const char* none = "No new articles have been posted since last scan";
    status->SetText(none);
    status->SetActive(kTaskLevelHeaders, group);
    status->SetFinal(none, kTaskCompleted);
}

// FinishHeaders with what the batch's marker and the queue know: the range
// end, the marks, lines removed unprocessed and a failed store.
void FinishWith(Oig* context, HeaderBatchEnd* end, int64_t firstLost, bool failed)
{
    int wanted =
        context->headerWanted.load(std::memory_order_relaxed) - context->headersSeen.load(std::memory_order_relaxed);
    context->headerRequestPending.store(0, std::memory_order_relaxed);
    if (wanted <= 0) {
        context->ClearHeaderOptions();
    } else {
        context->headerWanted.store(wanted, std::memory_order_relaxed);
    }
    igclass* group = context->group;
    const int stored = context->headersStored.load(std::memory_order_relaxed);
    const int excluded = context->headersExcluded.load(std::memory_order_relaxed);
    if (stored > 0 && group != nullptr) {
        group->AddMessageCount(0, true);
        EventNotify(group, 1, stored, excluded, nullptr, context->callerTag.load(std::memory_order_relaxed), 0, 0);
        group->SetListStale(1);
    }
    // The number the group continues after: the range's end, but never past a
    // line that is not stored.
    int64_t last = context->lastSeen.load(std::memory_order_relaxed);
    if (end != nullptr && end->rangeEnd > last)
        last = end->rangeEnd;
    const bool lost = firstLost != kNoDrop;
    if (lost && last >= firstLost)
        last = firstLost - 1;
    context->lastSeen.store(last, std::memory_order_relaxed);
    const bool flushed = context->base == nullptr || context->base->Flush() || stored == 0;
    if (flushed && group != nullptr) {
        std::atomic_ref<int64_t> groupLast(group->lastArticle);
        // A lost line keeps the group where it was when that is further on.
        if (!(lost && last < groupLast.load()))
            CommitLast(context, last);
        if (end != nullptr && end->marks && !lost) {
            if (end->marks->mmoWrite(end->serverId, end->newsgroup, end->project) == 0)
                std::fprintf(stderr, "FinishHeaders: the marks of %s were not saved\n", group->GetDisplayName(true));
        }
    }
    EndText(context, failed || !flushed);
    MsgBase::RequestFlush(context->base);
}

void FinishBatch(Oig* context, HeaderBatchEnd* end)
{
    const uint32_t id = context->GetId();
    auto it = Tallies().find(id);
    if (it != Tallies().end()) {
        Publish(context, it->second);
        Tallies().erase(it);
    }
    const int64_t failedAt = TakeFailed(id);
    const int64_t droppedFrom = TakeDroppedFrom(id);
    FinishWith(context, end, std::min(failedAt, droppedFrom), failedAt != kNoDrop);
}

}  // namespace

void Oig::FinishHeaders()
{
    const int64_t failedAt = TakeFailed(m_id);
    const int64_t droppedFrom = TakeDroppedFrom(m_id);
    FinishWith(this, nullptr, std::min(failedAt, droppedFrom), failedAt != kNoDrop);
}

void Oig::ProcessHeader(const char* line, bool bodies)
{
    if (line == nullptr || group == nullptr)
        return;
    Tally tally;
    std::vector<BodyRequest> requests;
    MbHold hold(base, "ProcessHeader", true, kMbPriority);
    const bool ok = ProcessOne(this, line, bodies, tally, requests);
    hold.Release();
    if (!ok)
        NoteFailed(m_id, ArticleOf(line));
    QueueBodies(this, requests);
    Publish(this, tally);
}

// ---- Screening -----------------------------------------------------------------------

namespace {

// A section of a split file, a ".ts" file, a RAR volume or a PAR file: such
// posts may be small.
bool IsSetMember(const char* fileName)
{
    if (fileName[0] == '\0')
        return false;
    if (IsSplitFileName(fileName) || IsTsFileName(fileName))
        return true;
    char extension[kFileNameSize];
    FileSetExtension(fileName, extension, sizeof extension, false);
    return IsRarExtension(extension) || IsParFileName(extension, false);
}

}  // namespace

bool Oig::ScreenHeader(const char* line, int serverId, int64_t article)
{
    (void)serverId;
    (void)article;
    if (line == nullptr || group == nullptr)
        return false;
    igclass* g = group;
    // Age.
    if (g->expiryOn != 0 && g->expiryDays > 0) {
        char date[kDateFieldSize];
        ParseOverviewField(line, date, sizeof date, 3);
        if (ParseRfc822Date(date, 0) < GetLocalNow() - g->expiryDays * 86400.0)
            return false;
    }
    char subject[kSubjectSize];
    char from[kFromSize];
    ParseOverviewField(line, subject, sizeof subject, 1);
    DecodeHeaderWords(subject, sizeof subject);
    ParseOverviewField(line, from, sizeof from, 2);
    DecodeHeaderWords(from, sizeof from);
    UnescapeQuotes(from);

    // Filters see the subject (scopes 0, 1, 3) and the sender (0, 2, 3).
    const int scope = g->scope;
    std::string text;
    if (scope == 0 || scope == 1 || scope == 3)
        text = subject;
    if (scope == 0 || scope == 2 || scope == 3) {
        if (!text.empty())
            text += ' ';
        text += from;
    }
    if (cfg.ExclusionMatches(text.c_str()))
        return false;
    const std::shared_ptr<const IgFilters> filters = g->GetFilters();
    if (scope >= 1 && scope <= 3 && filters->include && !filters->include->MatchesText(text.c_str()))
        return false;
    if (filters->exclude && filters->exclude->MatchesText(text.c_str()))
        return false;

    // Attachments and file types.
    char fileName[kFileNameSize] = {};
    int part = 0;
    int total = 0;
    SubjectFileName(subject, fileName, &part, &total);
    bool binary = MentionsYenc(subject);
    if (fileName[0] == '\0') {
        if (g->attachmentChoice == 2 && g->fileNameRequired != 0)
            return false;
    } else {
        if ((g->attachmentChoice & 2) == 0)
            return false;
        if (!g->IsFileTypeWanted(fileName))
            return false;
    }

    // Sender.
    char address[kAddressSize];
    if (ExtractEmailAddress(from, address, sizeof address) == nullptr)
        CopyString(address, from, sizeof address);
    if (BlockDb::IsBlocked(address))
        return false;
    binary = binary || MentionsYenc(address);

    // Size.
    if (g->minimumSize > 0 || g->maximumSize > 0) {
        char field[kLineFieldSize];
        ParseOverviewField(line, field, sizeof field, 7);
        int64_t lines = std::max<int64_t>(std::strtoll(field, nullptr, 10), 0);
        const int64_t estimate =
            binary ? std::min<int64_t>(lines, 15384615) * 130 : std::min<int64_t>(lines, 44444444) * 45;
        if (g->minimumSize > 0 && total <= 1 && estimate < g->minimumSize && !IsSetMember(fileName))
            return false;
        if (g->maximumSize > 0 && estimate > g->maximumSize)
            return false;
    }
    return true;
}

// ---- Range arithmetic ------------------------------------------------------------------

int Oig::ComputeRange(int wanted, int batch, int64_t* from, int64_t* to, int64_t* expected, bool newest,
                      int64_t groupLast) const
{
    const int64_t l = low.load(std::memory_order_relaxed);
    const int64_t h = high.load(std::memory_order_relaxed);
    const int64_t e = count.load(std::memory_order_relaxed);
    int64_t b = batch;
    *expected = e;
    if (e != 0 && e < b)
        b = 2147483647;
    int64_t f;
    if (newest) {
        f = h > wanted ? h - wanted : 0;
        f = std::max({f, groupLast + 1, l});
    } else {
        f = std::max(groupLast + 1, l);
        if (f > h) {
            *from = f;
            *to = h;
            *expected = 0;
            return 0;
        }
    }
    const int64_t t = std::min(f + b, h);
    *from = f;
    *to = t;
    if (f > t) {
        *expected = 0;
        return 0;
    }
    *expected = std::min(t - f, e);
    return 1;
}

// ---- The queue and the thread ------------------------------------------------------------

void QueueProcessHeader(MhdLine* line, uint32_t contextId)
{
    if (line == nullptr) {
        line = MhdGet();
        line->flag = kMhdEndMarker;
        line->word1 = contextId;
        line->attachment.reset();
    } else if (contextId != 0) {
        line->word1 = contextId;
    }
    Append(line);
}

void QueueEndMarker(uint32_t contextId, std::unique_ptr<HeaderBatchEnd> end)
{
    MhdLine* line = MhdGet();
    line->flag = kMhdEndMarker;
    line->word1 = contextId;
    line->attachment = std::move(end);
    Append(line);
}

void DropQueuedHeaders(uint32_t contextId) { DropLines(contextId); }

bool HeaderBatchFailed(uint32_t contextId)
{
    if (g_failedCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> hold(g_failedLock);
    return g_failed.count(contextId) != 0;
}

bool WaitHeadersIdle(uint32_t contextId, const std::atomic<int32_t>* stop)
{
    HeaderQueue& q = Queue();
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        auto it = q.contexts.find(contextId);
        if (it == q.contexts.end() || it->second.queued <= 0)
            return true;
        if (IsShuttingDown() || (stop != nullptr && stop->load(std::memory_order_relaxed) != 0))
            return false;
        // Stop flags are raised without this lock: look again now and then.
        q.idle.wait_for(hold, std::chrono::milliseconds(200));
    }
}

int CountQueuedHeaders()
{
    std::lock_guard<std::mutex> hold(Queue().lock);
    return Queue().count;
}

int CountQueuedHeaders(uint32_t contextId)
{
    std::lock_guard<std::mutex> hold(Queue().lock);
    auto it = Queue().contexts.find(contextId);
    return it == Queue().contexts.end() ? 0 : std::max(it->second.queued, 0);
}

namespace {

std::mutex g_threadLock;
WorkerThread* g_thread = nullptr;
std::atomic<bool> g_running{false};

void HeaderThreadBody(WorkerThread& /*self*/, void* /*parameter*/)
{
    HeaderQueue& q = Queue();
    MhdLine* items[kTakeAtOnce];
    for (;;) {
        int n = 0;
        {
            std::unique_lock<std::mutex> hold(q.lock);  // "HeaderThread"
            q.wake.wait(hold, [&q] { return q.stop || q.head != nullptr; });
            if (q.stop)
                break;
            while (n < kTakeAtOnce && q.head != nullptr) {
                MhdLine* line = q.head;
                q.head = line->next;
                line->next = nullptr;
                items[n++] = line;
            }
            if (q.head == nullptr)
                q.tail = nullptr;
            q.count -= n;
        }
        HandleChunk(items, n);
    }
    // Counters of contexts still alive are published before the thread goes.
    for (auto& [id, tally] : Tallies()) {
        OigRef ref(id);
        if (ref)
            Publish(ref.get(), tally);
    }
    Tallies().clear();
}

void WakeForStop(void* /*parameter*/)
{
    HeaderQueue& q = Queue();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.stop = true;
    }
    q.wake.notify_all();
    q.idle.notify_all();
}

}  // namespace

void StartHeaderThread()
{
    std::lock_guard<std::mutex> hold(g_threadLock);
    if (g_thread != nullptr)
        return;
    {
        std::lock_guard<std::mutex> queueHold(Queue().lock);
        Queue().stop = false;
    }
    g_thread = new WorkerThread;
    g_running = g_thread->Start("HeaderThread", HeaderThreadBody, WakeForStop, nullptr);
}

bool StopHeaderThread(unsigned deadlineMs)
{
    std::lock_guard<std::mutex> hold(g_threadLock);
    if (g_thread == nullptr)
        return true;
    const bool ended = g_thread->Stop(deadlineMs);
    g_running = false;
    if (!ended)
        return false;  // left running: its state stays
    delete g_thread;
    g_thread = nullptr;
    // What was still queued is let go.
    HeaderQueue& q = Queue();
    std::vector<MhdLine*> left;
    {
        std::lock_guard<std::mutex> queueHold(q.lock);
        for (MhdLine* line = q.head; line != nullptr; line = line->next)
            left.push_back(line);
        q.head = q.tail = nullptr;
        q.count = 0;
        q.contexts.clear();
    }
    for (MhdLine* line : left)
        ReleaseBuffer(line);
    q.idle.notify_all();
    return true;
}

bool IsHeaderThreadRunning() { return g_running.load(); }
