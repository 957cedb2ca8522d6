// The session side of a header download: which article numbers to ask for,
// XOVER range by range, and every overview line handed to the header thread.
//
// The session never moves the group's last article number nor saves the
// marks itself: it hands the range's end and the marks to the header thread
// with its end marker, and the header thread commits them once every line
// before the marker is stored and flushed.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/DownloadResult.h"
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "storage/mmoclass.h"
#include "transfer/MhdLine.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"

namespace {

// Used for a request's size: articles 1 to 1000 count as 295,000 bytes.
constexpr int kBytesPerHeader = 295;  // size estimate of one overview line
constexpr int kArticleFieldSize = 121;

// What the running batch of this connection thread learnt so far.
struct BatchProgress
{
    int64_t rangeEnd = 0;    // the end of the last range read to its end
    int64_t lastQueued = 0;  // the highest article number queued
};
// Points at a local of GetHeaders while its batch runs, so it must be null again before that
// function returns. GetHdrsInRange tests it and can thus run without a batch.
thread_local BatchProgress* t_batch = nullptr;

NntpSession* SessionOf(OisSession* session) { return session->task != nullptr ? session->task->GetSession() : nullptr; }

// A stop of this session and the program's shutdown count alike. The flag is only polled, so
// relaxed order is enough.
bool Stopped(OisSession* session) { return session->stop.load(std::memory_order_relaxed) != 0 || IsShuttingDown(); }

// Together with server and newsgroup this selects the marks file: subscribed groups use 0, others
// their own number.
int ProjectOf(const igclass* group) { return group->kind == kIgSubscribed ? 0 : group->number; }

int ServerIdOf(const OisSession* session)
{
    // The session's own server goes before the context's; -1 means that neither is set.
    if (session->server != nullptr)
        return session->server->id;
    return session->context->server != nullptr ? session->context->server->id : -1;
}

void ShowNoSpace(Oig* context)
{
    if (context->status != nullptr)
        context->status->SetErrorText("Insufficient free disk space. See Configure/General.");
}

void ShowGetting(Oig* context, int64_t count)
{
    if (context->status == nullptr || context->group == nullptr)
        return;
    char number[21];
    // The formatter takes 32 bits, so the count is clamped first: a negative one becomes 0 and
    // 5,000,000,000 becomes 4,294,967,295 instead of wrapping.
    FormatNumberCommas(static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX)), number, 1, sizeof number);
    char text[kTaskTextSize];
    char alternate[kTaskTextSize];
    std::snprintf(text, sizeof text, "Getting up to %s headers for %s", number, context->group->GetDisplayName(true));
    // The alternate text leaves out the group's name and is handed over together with the group's
    // protected state.
    std::snprintf(alternate, sizeof alternate, "Getting up to %s headers for newsgroup", number);
    context->status->SetText(text, alternate, context->group->IsProtected());
    context->status->SetActive(kTaskLevelDownload, context->group);
}

void NothingToFetch(Oig* context)
{
    context->ClearHeaderOptions();
    if (context->group != nullptr)
        context->group->SetLimitHeaders(0);
}

int64_t GroupLast(const igclass* group)
{
    // The header thread moves this number while session threads read it, so it is read atomically;
    // atomic_ref needs a non-const object, hence the cast.
    return std::atomic_ref<int64_t>(const_cast<igclass*>(group)->lastArticle).load();
}

}  // namespace

void Oig::ShowHeaderTarget(mmoclass* marks, int batch)
{
    limited.store(0, std::memory_order_relaxed);
    int64_t missing = marks != nullptr ? marks->CountUnmarked(marks->GetWorkingStart(), marks->GetWorkingEnd()) : 0;
    // With 5000 unmarked articles and a batch of 1000 the total shown is 1000 and limited is set,
    // which keeps GetHeaders from raising the done figure by ranges.
    if (batch < missing) {
        missing = batch;
        limited.store(1, std::memory_order_relaxed);
    }
    if (status != nullptr)
        status->SetTotal(static_cast<int32_t>(std::min<int64_t>(missing, INT32_MAX)));
    ShowGetting(this, missing);
}

// kRangeDone means the range was read to its end or is empty. kRangeReconnected means the
// connection was renewed and the caller must work out the range again, since part of it may be
// queued already. kRangeStopped ends the batch.
int GetHdrsInRange(OisSession* session, int64_t from, int64_t to, bool bodies, int* count, mmoclass* marks)
{
    Oig* context = session->context;
    igclass* group = context->group;
    if (count != nullptr)
        *count = 0;
    // Up to four articles ask for a flat 1000 bytes: 100 to 103 gives 768 and is raised, 100 to
    // 104 gives 1024 and stays.
    int64_t need = 256 * (to - from);
    if (need <= 768)
        need = 1000;
    if (group != nullptr && !group->CheckFreeSpace(need)) {
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        ShowNoSpace(context);
        return kRangeStopped;
    }
    NntpSession* nntp = SessionOf(session);
    if (nntp == nullptr) {
        session->SetError(kIoFailed, "GetHdrsInRange1");
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        return kRangeStopped;
    }
    char range[64];
    std::snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, from, to);
    int rc = nntp->XoverBegin(range);
    if (rc != kIoOk) {
        // No article in the range is an empty range, not a failure.
        const int code = nntp->GetStatusCode();
        // The status code counts only while the connection is up. An empty range still raises
        // rangeEnd, so the batch moves past numbers that hold no article.
        if (nntp->IsConnected() && (code == 420 || code == 423)) {
            if (t_batch != nullptr)
                t_batch->rangeEnd = std::max(t_batch->rangeEnd, to);
            return kRangeDone;
        }
        if (rc == kIoFailed && session->Reconnect(rc, &session->reconnectCount) != 0)
            return kRangeReconnected;
        session->SetError(rc, "GetHdrsInRange1");
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        return kRangeStopped;
    }
    const uint32_t id = context->GetId();
    sib* server = nntp->GetServer();
    for (;;) {
        // Tested before each line, so a stop or a batch that failed on the header thread ends the
        // reading between two lines.
        if (Stopped(session) || HeaderBatchFailed(id)) {
            // The reply is left unread: the connection cannot serve anyone else.
            nntp->Disconnect(1);
            return kRangeStopped;
        }
        MhdLine* line = nullptr;
        rc = nntp->XoverGetHead(server, &line);
        if (rc != kIoOk) {
            if (line != nullptr)
                MhdRelease(line);
            if (rc == kIoFailed && !Stopped(session) && session->Reconnect(rc, &session->reconnectCount) != 0)
                return kRangeReconnected;
            session->SetError(rc, "GetHdrsInRange2");
            return kRangeStopped;
        }
        // A good result without a line is the end of the reply. Only here and for an empty range
        // is rangeEnd raised; a range broken off halfway leaves it alone, so unread articles are
        // not taken as handled.
        if (line == nullptr) {
            if (t_batch != nullptr)
                t_batch->rangeEnd = std::max(t_batch->rangeEnd, to);
            return kRangeDone;
        }
        char field[kArticleFieldSize];
        ParseOverviewField(line->text != nullptr ? line->text : "", field, sizeof field, 0);
        const int64_t article = std::strtoll(field, nullptr, 10);
        // An article is marked before it is queued. If the connection breaks after article 150 of
        // 100 to 199, the next search finds the earlier lines marked, and a line sent twice is
        // dropped here.
        if (marks != nullptr) {
            if (marks->IsMarked(article)) {
                MhdRelease(line);
                continue;
            }
            marks->Mark(article);
        }
        line->flag = bodies ? kMhdBodies : 0;
        line->word1 = id;
        // The line is handed over here and not touched again by this function; lines that are not
        // queued are released instead.
        QueueProcessHeader(line);
        if (count != nullptr)
            ++*count;
        if (t_batch != nullptr)
            t_batch->lastQueued = std::max(t_batch->lastQueued, article);
    }
}

// Runs one batch: checks space, waits for the previous batch, enters the newsgroup, reads the
// ranges and closes with the end marker. Every way out clears headerRequestPending, because the
// dispatcher frees a new header request while one is pending for the context.
void GetHeaders(OisSession* session, mrb* request, int batch, bool bodies, bool reset, bool newest, int callerTag)
{
    Oig* context = session->context;
    igclass* group = context->group;
    if (session->task != nullptr)
        session->task->ClearErrorText();
    session->errorText[0] = '\0';
    session->reconnectCount = 0;
    if (group == nullptr) {
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        return;
    }
    if (!group->CheckFreeSpace(0)) {
        ShowNoSpace(context);
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        if (session->task != nullptr)
            session->ReturnNntp(true);
        return;
    }
    // The last batch of this group ends before this one begins.
    if (!WaitHeadersIdle(context->GetId(), &session->stop)) {
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        if (session->task != nullptr)
            session->ReturnNntp(true);
        return;
    }
    // Without a known article range, or on a reset, a kept connection is dropped so that
    // ConnectWithRetries has to open a new one.
    if (session->task != nullptr &&
        (GroupLast(group) == 0 || context->low.load() == 0 || context->count.load() == 0 || reset))
        session->DropNntp();
    int rc = session->ConnectWithRetries(true);
    // A connection reused in the newsgroup sent no GROUP: the article range
    // would be the old one and new articles never seen. Ask again.
    if (rc == 0 && session->task != nullptr)
        rc = EnterNewsgroup(session, true);
    if (rc != 0 || session->task == nullptr) {
        session->SetError(rc != 0 ? rc : kDlConnectFailed, "GetHeaders");
        context->headerRequestPending.store(0, std::memory_order_relaxed);
        if (session->task != nullptr)
            session->ReturnNntp(true);
        return;
    }
    // Zeroed only after WaitHeadersIdle, when the previous batch is over, and before this batch
    // queues its first line.
    context->headersStored.store(0);
    context->headersExcluded.store(0);
    context->headersSeen.store(0);
    context->limited.store(0);
    context->callerTag.store(callerTag);
    const int serverId = ServerIdOf(session);
    const int newsgroup = group->newsgroupIndex;
    const int project = ProjectOf(group);
    // A reset must remove the marks file as well as the last article number; otherwise the old
    // marks would be read below and the articles they cover skipped.
    if (reset) {
        std::atomic_ref<int64_t>(group->lastArticle).store(0);
        group->changed = true;
        char path[512];
        if (mmoclass::BuildPath(path, sizeof path, serverId, newsgroup, project))
            unlink(path);
    }
    context->lastSeen.store(GroupLast(group));
    GetOnlineStats().HeadersActive(true);
    sib* server = session->server != nullptr ? session->server : context->server;
    // Raised here and lowered after the ranges through the same pointer. A return added in between
    // would leave the server's counts too high.
    if (server != nullptr) {
        server->AdjustActiveDownloads(1);
        server->AdjustActiveReaders(1);
    }

    BatchProgress progress;
    t_batch = &progress;
    auto end = std::make_unique<HeaderBatchEnd>();
    const int wanted = context->headerWanted.load();
    int64_t from = 0;
    int64_t to = 0;
    int64_t expected = 0;
    // With this setting the marks decide which articles are missing, gaps included; without it one
    // range is computed from the group's last article number.
    if (cfg.rescanMissingMessages != 0) {
        auto marks = std::make_unique<mmoclass>(serverId, newsgroup, project);
        bool go = true;
        if (marks->mmoRead(serverId, newsgroup, project) != 0) {
            marks->SetRange(context->low.load(), context->high.load());
            // The window starts at the high mark, the highest article handled:
            // it is not wanted again.
            if (marks->GetHigh() > 0 && marks->GetHigh() == marks->GetWorkingStart())
                marks->Mark(marks->GetHigh());
        } else if (context->ComputeRange(wanted, batch, &from, &to, &expected, newest, GroupLast(group)) != 0) {
            marks->SetRange(from, to);
        } else {
            go = false;
            NothingToFetch(context);
        }
        if (go) {
            context->ShowHeaderTarget(marks.get(), batch);
            int remaining = batch;
            int64_t start = 0;
            int done = 0;
            int64_t shown = 0;
            while (remaining > 0) {
                if (marks->NextUnmarked(start, &from, &to, remaining, serverId) == 0) {
                    NothingToFetch(context);
                    break;
                }
                int lines = 0;
                int answer = GetHdrsInRange(session, from, to, bodies, &lines, marks.get());
                done += lines;
                // The search starts again from the same start, since the lines already queued are
                // marked and passed over. The total is set anew, so shown goes back to 0.
                while (answer == kRangeReconnected) {
                    shown = 0;
                    context->ShowHeaderTarget(marks.get(), remaining);
                    if (marks->NextUnmarked(start, &from, &to, remaining, serverId) == 0) {
                        answer = kRangeDone;
                        break;
                    }
                    answer = GetHdrsInRange(session, from, to, bodies, &lines, marks.get());
                    done += lines;
                }
                // Counts article numbers, not lines: 101 to 200 adds 100 even if the server lists
                // only 60 of them.
                shown += to - from + 1;
                if (context->limited.load() == 0 && context->status != nullptr)
                    context->status->RaiseDone(static_cast<int32_t>(std::min<int64_t>(shown, INT32_MAX)));
                if (answer == kRangeStopped)
                    break;
                // A batch of 1000 that has queued 400 lines looks for up to 600 more. The search
                // goes on from the end of this range, so numbers the server did not list are not
                // asked for again.
                remaining = batch - done;
                start = to;
            }
            // The header thread gets the marks with the marker; marks must not be used here
            // afterwards. When nothing was to be fetched the marker carries none.
            end->marks = std::move(marks);
            end->serverId = serverId;
            end->newsgroup = newsgroup;
            end->project = project;
        }
    } else if (context->ComputeRange(wanted, batch, &from, &to, &expected, newest, GroupLast(group)) == 0) {
        NothingToFetch(context);
    } else {
        for (;;) {
            if (context->status != nullptr)
                context->status->SetTotal(static_cast<int32_t>(std::min<int64_t>(expected, INT32_MAX)));
            if (request != nullptr) {
                request->sizeEstimate = static_cast<double>(to - from + 1) * kBytesPerHeader;
                MrbChange(request, true);
            }
            ShowGetting(context, expected);
            const int answer = GetHdrsInRange(session, from, to, bodies, nullptr, nullptr);
            if (answer != kRangeReconnected)
                break;
            // Again from the first article not yet queued.
            const int64_t after = std::max(GroupLast(group), progress.lastQueued);
            // The header thread may lag behind the queue: with the last article at 5000 but lines
            // queued up to 5300, the new range is computed from 5300, so nothing is queued twice.
            if (context->ComputeRange(wanted, batch, &from, &to, &expected, newest, after) == 0) {
                NothingToFetch(context);
                break;
            }
        }
    }
    t_batch = nullptr;
    end->rangeEnd = progress.rangeEnd;

    GetOnlineStats().HeadersActive(false);
    if (server != nullptr) {
        server->AdjustActiveDownloads(-1);
        server->AdjustActiveReaders(-1);
    }
    const bool stopped = session->stop.load() != 0;
    if (stopped)
        AbortHeaders(context);
    // Queued after a stop too, so each batch that got as far as reading ends with one marker
    // behind all its lines.
    QueueEndMarker(context->GetId(), std::move(end));
    // Cleared only once the marker is queued, so the next request for this context cannot slip its
    // lines in before it.
    context->headerRequestPending.store(0, std::memory_order_relaxed);
    // After a stop the connection is dropped instead of returned for further use, as a reply may
    // have been cut short.
    if (stopped)
        session->DropNntp();
    else
        session->ReturnNntp(true);
}
