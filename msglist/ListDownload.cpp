// ListCore: downloading from the list. One row, a multipart post, the
// selected rows, a thread, the whole group, the tagged messages and a click
// on a row's download icon become download requests; a stored message is
// shown or opened instead.
//
// A stored message fetched again keeps its body and files: its request
// carries a replace mark, and the download engine replaces them only once the
// new article is stored.
//
// The tagged messages of a large group are queued in one walk: the base is
// held throughout and the dispatcher waits, the stored flags of the queued
// messages are written together at the end, and the window is pumped at most
// every 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "download/Multipart.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/ListDownload.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/StoredFlagBatch.h"
#include "postproc/ListQueueJob.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// Passed as the priority argument of the single-message requests made by QueueMessage, DownloadMsg
// and GetMsgBody. Multipart requests go through QueueMultipart, which is not given it here.
constexpr int kListPriority = 2;
// A long walk over the tagged rows lets the window answer at once and then
// at this interval.
constexpr auto kQueuePumpInterval = std::chrono::milliseconds(100);
constexpr const char* kUnavailableText = "This message is no longer available on the server, but countless more are.";

// The flags are read only after IsValid has accepted the pointer, so the results of GetRowMd and
// FindByRecord can be passed in unchecked. A message marked as going away counts as gone even
// though its header still exists.
bool IsLive(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0; }

// Reads the header without a test of its own, so callers run IsLive first.
bool IsMultipart(const Md* md) { return md->recordParts > 0; }

// The dispatcher waits while many rows are queued, so that it starts on the
// complete set.
class DispatchPause
{
public:
    // Held as a local object so that every way out of the block, an early one included, lifts the
    // pause again.
    DispatchPause() { GetRequestDispatch().SetDispatchPause(true); }
    ~DispatchPause()
    {
        // The pause is lifted before the wake, so that the woken dispatcher does not find it still
        // set. Objects declared after the pause in the same block, such as a ListQueueJob, are
        // destroyed before this runs.
        GetRequestDispatch().SetDispatchPause(false);
        GetRequestDispatch().WakeDispatcher();
    }
    // A copy would lift the pause when it is destroyed, while the first object still needs it.
    DispatchPause(const DispatchPause&) = delete;
    DispatchPause& operator=(const DispatchPause&) = delete;
};

// The shown rows whose message is tagged, in list order. The rows are held
// a block at a time, and the headers a few rows ahead are fetched while the
// current one is looked at: the walk covers every shown row of a large group.
std::vector<int> TaggedRows(const ListCore& core, RowStore& store)
{
    constexpr int kBlock = 4096;
    constexpr int kAhead = 16;
    std::vector<int> tagged;
    // The count is taken once, before the first block is locked. With 10000 rows the blocks are 0
    // to 4095, 4096 to 8191 and 8192 to 9999, and the row lock is let go between them so that
    // others can get at the rows.
    const int rows = core.GetRowCount();
    for (int from = 0; from < rows; from += kBlock) {
        RowStore::ItemLock hold(store, "TaggedRows");
        const int to = std::min(rows, from + kBlock);
        for (int row = from; row < to; ++row) {
            // The test keeps the look-ahead inside the list for the last 16 rows. The prefetch is
            // only a hint to the processor and does not fault on a bad address, so the header
            // needs no validity test here.
            if (row + kAhead < rows)
                __builtin_prefetch(reinterpret_cast<const void*>(store.GetItemData(row + kAhead)));
            const Md* md = core.GetRowMd(row);
            if (IsLive(md) && (RowStatus(md, nullptr) & kStatusTagged) != 0)
                tagged.push_back(row);
        }
    }
    return tagged;
}

}  // namespace

// ---- Helpers --------------------------------------------------------------------------------

bool ListCore::AskForceIncomplete(int total, int present, uint32_t* ask)
{
    // True means go ahead. With the warning switched off an incomplete post is forced without a
    // question.
    if (cfg.warnIncompleteDownload == 0)
        return true;
    // A walk over many rows passes one variable that starts at 1. The first incomplete post finds
    // 1, sets it to 0 and asks; later posts in that walk find 0 and go ahead without a question. A
    // null pointer asks for every incomplete post.
    if (ask != nullptr && *ask != 1)
        return true;
    if (ask != nullptr)
        *ask = 0;
    if (m_downloadWindow == nullptr)
        return true;
    // The number of parts present is raised to at least 1 before it is handed to the question.
    return m_downloadWindow->AskForceIncomplete(total, std::max(present, 1));
}

bool ListCore::DownloadSetHead(int row, int mode)
{
    // False means that the row did not go as a file set, and callers then carry on with the row
    // itself.
    if (m_downloadWindow == nullptr || m_rows == nullptr)
        return false;
    // A row with a nonzero expand state is refused as a set head, except in mode 2, which
    // OnGetAllParts uses for the focused row whatever its state.
    if (mode != 2 && m_rows->GetItemExpandState(row) != 0)
        return false;
    return m_downloadWindow->DownloadFileSet(row, mode);
}

void ListCore::ThreadRows(int row, int* first, int* end) const
{
    *first = row;
    *end = row + 1;
    // The result is a half-open range, first included and end not. It starts as the row alone, and
    // that stays the answer when the row belongs to no thread.
    const int32_t thread = GetRowThread(row);
    if (thread == 0)
        return;
    // Outside subject grouping the range comes from the row tree: from the thread's root to the
    // end of its subtree. The end is kept at root + 1 or more, so the range is never empty.
    // Without a root the row stays alone.
    if (!UsesSubjectGroups() && m_rows != nullptr) {
        const int root = m_rows->GetThreadRoot(row);
        if (root >= 0) {
            *first = root;
            *end = std::max(m_rows->GetSubtreeEnd(root), root + 1);
        }
        return;
    }
    // With subject groups the thread is the run of neighbouring rows that share its number. If
    // rows 10 to 14 have threads 7, 9, 9, 9, 4 and the row is 12, first moves down to 11 and end
    // moves up to 14. Rows of the same thread that are not adjacent are not found.
    while (*first > 0 && GetRowThread(*first - 1) == thread)
        --*first;
    const int count = GetRowCount();
    while (*end < count && GetRowThread(*end) == thread)
        ++*end;
}

// ---- Requests -------------------------------------------------------------------------------

int ListCore::QueueMessage(Md* md, RdcSet* set, const char* subFolder, bool* queued)
{
    // Cleared before the first return, because the return value does not tell whether a request
    // was made: 0 is a refusal, while 1 also covers a message that was passed over as already
    // queued, unavailable or stored.
    if (queued != nullptr)
        *queued = false;
    igclass* group = GetCurrentGroup();
    if (!IsLive(md) || group == nullptr || m_base == nullptr)
        return 0;
    // The base is held from the reading of the record to the writing of its flags. A failed hold
    // returns 0, which makes QueueTaggedMessages end its walk.
    const BaseHold hold(*this, "ROWLSTVW24");
    if (!hold)
        return 0;
    // ReadRecord comes last since it also makes this record the current one, on which GetFlags and
    // SetFlags below work. The cheaper tests on the header in memory spare that read for messages
    // that will not be queued.
    if ((md->flags & kStatusHeaderOnly) != 0 && (md->flags & (kStatusQueued | kStatusUnavailable)) == 0 &&
        m_base->ReadRecord(md->record)) {
        const uint32_t stored = m_base->GetFlags() & ~kStatusTagged;
        // With a batch open, only the bits to set and to clear are noted for this record, and the
        // base is written at the end of the walk. Without one the flags are written now.
        if (m_queueFlagBatch != nullptr)
            m_queueFlagBatch->entries.push_back({md->record, kStatusQueued, kStatusTagged});
        else
            m_base->SetFlags(stored | kStatusQueued, true);
        // The header in memory is marked at once in both cases, so that a second look at the
        // message finds it queued even while the stored flags still wait in the batch.
        md->flags = stored | kStatusQueued;
        group->changed = true;
        char subject[kMdSubjectSize];
        md->GetSubject(subject, true);
        // A member of a set that waits for it (an .nzb's set tagged for
        // later) goes with that set, so that its end reaches the set.
        if (set == nullptr)
            set = PendingSetToken(group, md->record);
        // Must follow the change of md->flags, since the request is given the flags with the
        // queued bit set and the tag cleared.
        QueueMessageMrb(m_online, group, group->serverId, set, md->record, subject, md->flags, md->date, md->lines,
                        subFolder, kListPriority, 0, 0, 0);
        if (queued != nullptr)
            *queued = true;
    }
    return 1;
}

bool ListCore::AllPartsPresent(const MultipartRequest& request) const
{
    if (m_list == nullptr)
        return false;
    // The last index is itself a valid part, so the loop includes it.
    for (int i = 0; i <= request.GetLastIndex(); ++i) {
        const int32_t record = request.Part(i).record;
        // A part without a record is skipped, not counted as absent. Records 0, 501, 0, 503 give
        // true when 501 and 503 are both stored, and false when 503 has only its header. True
        // therefore means that nothing known is left to fetch, not that the post is complete.
        if (record == 0)
            continue;
        // A part that is not in the loaded list counts as not present, which leaves the decision
        // to the later look at the part statuses.
        const Md* part = m_list->FindByRecord(record);
        if (!IsLive(part) || (part->flags & kStatusHeaderOnly) != 0)
            return false;
    }
    return true;
}

bool ListCore::QueueMultipartRequest(MultipartRequest* request)
{
    // This method takes the request over: it is either passed to QueueMultipart or freed on the
    // way out. Callers must not touch or free it afterwards, whatever is returned.
    igclass* group = GetCurrentGroup();
    if (request == nullptr)
        return false;
    // The cap keeps the product below the largest 32-bit signed number: 22222222 * 90 is
    // 1,999,999,980. A post of 1000 lines asks for 90,000.
    const int64_t lines = std::min<int64_t>(request->totalLines, 22222222);
    if (group == nullptr || !group->CheckFreeSpace(lines * 90)) {
        m_window->SetStatusText(kNoSpaceText, kTaskError);
        MultipartRequest::Free(request);
        return false;
    }
    // A post a waiting set lists goes with that set, as a single message does.
    if (request->fileSet == nullptr)
        request->fileSet = PendingSetToken(group, request->headRecord);
    // A request not built from the list goes straight to the queue. The steps below update the
    // list's headers and the stored flags of its head message, and are left out for it.
    if (!request->builtFromList) {
        QueueMultipart(m_online, request);
        return true;
    }
    // The head message may be in the group without being shown. It is then looked up in the
    // message list, row stays -1 and no row is redrawn at the end.
    const int row = FindRow(request->headRecord);
    Md* md = row >= 0 ? GetRowMd(row) : (m_list != nullptr ? m_list->FindByRecord(request->headRecord) : nullptr);
    // An empty hold stands for a missing message or base, so the one test below covers those cases
    // and a failed lock alike.
    BaseHold hold = IsLive(md) && m_base != nullptr ? BaseHold(*this, "ROWLSTVW25") : BaseHold();
    if (!hold) {
        // Nothing else holds a request that was not queued.
        MultipartRequest::Free(request);
        return false;
    }
    // The base is taken before this lock. The lock covers the search for the head's part list and
    // the walk over it, and is released before the head's own flags are written.
    MdLockHold mdHold("mdlqfm");
    Mph* head = Mph::Find(group, request->headRecord, request->GetLastIndex());
    bool needed = false;
    if (head != nullptr) {
        for (int i = 0; i <= request->GetLastIndex(); ++i) {
            const int32_t part = head->GetPartRecord(i);
            if (part == 0)
                continue;
            uint32_t status = head->GetPartStatus(i);
            // Parts already queued or marked unavailable do not count as needed. If the others are
            // stored, the request goes on with nothing to fetch.
            if ((status & (kStatusQueued | kStatusUnavailable)) != 0)
                continue;
            if ((status & kStatusNotice) != 0) {
                // A stored failure notice is no article: the part is fetched again.
                status = (status - kStatusNotice) | kStatusHeaderOnly;
                // The notice is deleted and the part is put back to header-only in the base, while
                // status gets the same change in memory so that the test below sees the part as
                // one to fetch.
                m_base->DeleteBody(part);
                if (m_base->ReadRecord(part))
                    m_base->SetFlags((m_base->GetFlags() & ~kStatusNotice) | kStatusHeaderOnly, true);
            }
            if ((status & kStatusHeaderOnly) != 0)
                needed = true;
        }
        Mph::Free(head);
    }
    mdHold.Release();
    if (head == nullptr) {
        hold.Release();
        MultipartRequest::Free(request);
        return false;
    }
    if (m_base->ReadRecord(request->headRecord)) {
        const uint32_t stored = m_base->GetFlags();
        // With a part to fetch, the head gets both queued marks. With none it loses them, so that
        // it is not left looking queued for a download that will not take place. The tag goes in
        // both cases.
        const uint32_t changed = needed ? (stored & ~kStatusTagged) | kStatusMultipartQueued | kStatusQueued
                                        : stored & ~(kStatusMultipartQueued | kStatusQueued | kStatusTagged);
        if (changed != stored)
            m_base->SetFlags(changed, true);
    }
    if (needed) {
        md->flags = (md->flags & ~kStatusTagged) | kStatusQueued;
    } else {
        // The request is still queued below, but marked as having nothing to fetch.
        request->nothingToFetch = true;
        md->flags &= ~(kStatusMultipartQueued | kStatusQueued | kStatusTagged);
    }
    group->changed = true;
    // The base is let go before the row is redrawn and the request is handed over, so neither
    // happens under its lock.
    hold.Release();
    if (row >= 0)
        RefreshRowLook(row);
    UpdateCommands();
    QueueMultipart(m_online, request);
    return true;
}

int ListCore::ResetForDownload(int32_t record, bool act)
{
    igclass* group = GetCurrentGroup();
    const int row = FindRow(record);
    Md* md = row >= 0 ? GetRowMd(row) : (m_list != nullptr ? m_list->FindByRecord(record) : nullptr);
    // The return value is 1 when the message may be downloaded again and 0 when it may not. With
    // act false that answer is given without changing anything.
    if (!IsLive(md) || group == nullptr)
        return 0;
    const uint32_t status = RowStatus(md, nullptr);
    if ((status & (kStatusQueued | kStatusDownloading)) != 0)
        return 0;
    // A stored message that still carries the multipart queued mark is left alone, as is one that
    // is queued or downloading.
    if ((status & kStatusHeaderOnly) == 0 && (md->flags & kStatusMultipartQueued) != 0)
        return 0;
    if (!act)
        return 1;
    {
        const BaseHold hold(*this, "ROWLSTVW40");
        if (!hold)
            return 0;
        // The mark has to go before a new attempt, because DownloadMsg refuses an unavailable
        // message unless it is told to replace.
        if ((status & kStatusUnavailable) != 0)
            ClearStatusBits(group, m_base, md, kStatusUnavailable);
        // A stored message keeps its body and files here: they are replaced only
        // when the new article has been stored (DownloadMsg with replace).
    }
    if (row >= 0)
        RefreshRowLook(row);
    return 1;
}

// ---- One row --------------------------------------------------------------------------------

bool ListCore::DownloadMsg(int row, RdcSet* set, uint32_t* ask, bool replace)
{
    igclass* group = GetCurrentGroup();
    Md* md = GetRowMd(row);
    if (!IsLive(md) || group == nullptr)
        return false;
    // A multipart post is judged by RequestMultipart with its own tests. The replace mark does not
    // go with it.
    if (IsMultipart(md))
        return RequestMultipart(row, set, ask);
    const uint32_t status = RowStatus(md, nullptr);
    // Without replace, a message goes only if it is header-only and has no failure mark. With
    // replace, stored messages and failure notices pass this test and the next.
    if ((status & (kStatusUnavailable | kStatusNotice)) != 0 && !replace)
        return false;
    if ((status & kStatusHeaderOnly) == 0 && !replace)
        return false;
    // This holds for a replace too, so that a message already on its way is not requested twice.
    if ((status & (kStatusQueued | kStatusDownloading)) != 0)
        return false;
    if (row == GetFocusRow()) {
        ShowGettingMessage(md);
        m_window->FocusList();
    }
    // The queued mark is set in memory whether or not the base can be taken. The header-only bit
    // is left as it is, so a stored message being replaced still counts as stored while it waits.
    md->flags = (md->flags & ~kStatusTagged) | kStatusQueued;
    // A try, not a wait: if the base is busy, the stored flags are left unwritten and the request
    // is made all the same.
    if (const BaseHold hold = BaseHold::TryTake(*this, "DownloadMsg1", kMbPriority))
        WriteStoredFlags(md->record, kStatusQueued, kStatusTagged);
    group->changed = true;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    QueueMessageMrb(m_online, group, group->serverId, set, md->record, subject, md->flags, md->date, md->lines, nullptr,
                    kListPriority, 0, 0, 0, replace);
    RefreshRowLook(row);
    return true;
}

bool ListCore::DownloadMsgInJob(int row, ListQueueJob& job, uint32_t* ask, bool replace)
{
    Md* md = GetRowMd(row);
    if (!IsLive(md))
        return false;
    // Record and subject are copied first, so that the header is not read again after DownloadMsg
    // has run, which may have put a question to the user.
    const int32_t record = md->record;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    // The row joins the job before the download is tried, because the request has to carry the
    // job's token. A row that was not queued is taken out again, so that the job does not keep a
    // member with no request.
    const bool queued = DownloadMsg(row, job.Join(record, subject), ask, replace);
    if (!queued)
        job.Leave(record);
    return queued;
}

bool ListCore::RequestMultipart(int row, RdcSet* set, uint32_t* ask)
{
    igclass* group = GetCurrentGroup();
    Md* md = GetRowMd(row);
    DownloadRecords* records = GetRecords();
    if (!IsLive(md) || group == nullptr || records == nullptr)
        return false;
    // Loading fills md->mph, which the part count below reads, so both the result and the pointer
    // are tested.
    if (records->LoadMph(md, true) == 0 || md->mph == nullptr)
        return false;
    // An unavailable post gets another try: the mark is cleared when the base can be held. Without
    // the hold the request goes on with the mark still set.
    if ((RowStatus(md, nullptr) & kStatusUnavailable) != 0) {
        if (const BaseHold hold{*this, "RequestMultipart"})
            ClearStatusBits(group, m_base, md, kStatusUnavailable);
    }
    if ((md->flags & kStatusQueued) != 0 || md->mph->partsPresent == 0)
        return false;
    m_window->SetBusyCursor(true);
    MultipartRequest* request = records->MakeMultipartRequest(md->record, true, true);
    m_window->SetBusyCursor(false);
    if (request == nullptr) {
        GetMsgBody(row, nullptr, false, false);
        return false;
    }
    request->fileSet = set;
    const int total = request->GetLastIndex();
    // The total is the highest part index. With a last index of 20 and 18 parts present the post
    // is incomplete: a yes marks the request as forced, a no frees it here, since it has not yet
    // been handed on.
    if (request->partsPresent < total) {
        if (!AskForceIncomplete(total, request->partsPresent, ask)) {
            MultipartRequest::Free(request);
            return false;
        }
        request->forced = true;
    }
    request->listRecord = md->record;
    request->date = md->date;
    // When the parts with a record are already stored, the request needs no article from the
    // server.
    if (AllPartsPresent(*request))
        request->nothingToFetch = true;
    return QueueMultipartRequest(request);
}

void ListCore::GetMsgBody(int row, const char* subFolder, bool openReader, bool launch)
{
    igclass* group = GetCurrentGroup();
    Md* md = GetRowMd(row);
    if (!IsLive(md) || group == nullptr)
        return;
    if (IsMultipart(md) && (md->flags & kStatusHeaderOnly) != 0) {
        RequestMultipart(row, nullptr, nullptr);
        return;
    }
    // What is not stored yet becomes a request below and this method returns. The part after this
    // block deals with stored messages, which are shown at once.
    if ((md->flags & kStatusHeaderOnly) != 0) {
        if ((md->flags & kStatusUnavailable) != 0) {
            m_window->ShowPaneText(kUnavailableText, -1, true);
            // The pane now holds a text and no message, so no record may be noted as shown.
            m_shownRecord = -1;
            return;
        }
        // The same ceiling as for multipart posts, reached with another factor: 44444444 * 45 is
        // 1,999,999,980.
        const int64_t lines = std::min<int64_t>(md->lines, 44444444);
        if (!group->CheckFreeSpace(lines * 45)) {
            m_window->SetStatusText(kNoSpaceText, kTaskError);
            m_window->ShowPaneText(kNoSpaceText, -1, true);
            m_shownRecord = -1;
            return;
        }
        // A message already on its way is not requested again. The pane is left as it is.
        if ((md->flags & (kStatusQueued | kStatusDownloading)) != 0)
            return;
        if (row == GetFocusRow())
            ShowGettingMessage(md);
        md->flags = (md->flags & ~kStatusTagged) | kStatusQueued;
        if (const BaseHold hold = BaseHold::TryTake(*this, "GetMsgBody1", kMbPriority))
            WriteStoredFlags(md->record, kStatusQueued, kStatusTagged);
        group->changed = true;
        char subject[kMdSubjectSize];
        md->GetSubject(subject, true);
        // The wishes to open the reader or the main file travel in the request, because the body
        // is not here yet. For a stored message they are carried out directly at the end of this
        // method.
        QueueMessageMrb(m_online, group, group->serverId, nullptr, md->record, subject, md->flags, md->date, md->lines,
                        subFolder, kListPriority, openReader ? 1 : 0, 0, launch ? 1 : 0);
        RefreshRowLook(row);
        return;
    }
    m_window->ShowStoredMessage(md->record, "");
    m_shownRecord = md->record;
    if (m_rows != nullptr && row != GetFocusRow())
        m_rows->SelectItem(row, true, true);
    m_window->UpdateButtons();
    // Showing a message marks it as read, in memory and in the base. The group's new count drops
    // by one only if the message still counted as new, so opening it again does not lower the
    // count twice.
    if ((md->flags & kStatusUnread) != 0) {
        md->flags &= ~kStatusUnread;
        WriteStoredFlags(md->record, 0, kStatusUnread);
        RefreshRowLook(row);
        if ((md->flags & kStatusNotNew) == 0)
            group->AddNewCount(-1);
    }
    if (openReader)
        m_window->OpenReadingWindow(row);
    if (launch)
        m_window->OpenMainFile(md->record);
}

void ListCore::OpenRow(int row)
{
    if (Stopped() || m_rows == nullptr || GetCurrentGroup() == nullptr)
        return;
    Md* md = GetRowMd(row);
    if (!IsLive(md))
        return;
    // No path below returns early, so the busy state and the long operation begun here are always
    // ended.
    BeginBusy();
    BeginLongOperation();
    ResetIdleTime();
    NoteUserInput();
    m_pendingShow = PendingShow{};
    const bool threadHead = (m_rows->GetItemDisplayFlags(row) & 1) != 0;
    // An expand state of 0 makes the row stand for its whole thread: it goes as a file set if it
    // can, otherwise row by row. Other rows are treated singly.
    if (m_rows->GetItemExpandState(row) == 0) {
        if (!DownloadSetHead(row, 3)) {
            HoldInput();
            {
                // The inner block ends the job and then the pause before input is released and the
                // base is flushed.
                DispatchPause pause;
                ListQueueJob job(GetCurrentGroup());
                uint32_t ask = 1;
                int first = row;
                int end = row + 1;
                ThreadRows(row, &first, &end);
                for (int r = first; r < end; ++r)
                    DownloadMsgInJob(r, job, &ask);
            }
            ReleaseInput();
            MsgBase::RequestFlush(m_base);
        }
    } else if (!threadHead && (md->listFlags & kMdSetHead) != 0 && m_downloadWindow != nullptr &&
               m_downloadWindow->DownloadFileSet(row, 1)) {
        // The lone RAR set head went to its set download.
    } else {
        GetMsgBody(row, nullptr, false, false);
    }
    EndLongOperation();
    EndBusy(true);
    UpdateCommands();
}

void ListCore::ViewCurrentSeparate()
{
    m_pendingShow = PendingShow{};
    GetMsgBody(GetFocusRow(), nullptr, true, false);
}

void ListCore::GetAndLaunch(int row)
{
    Md* md = GetRowMd(row);
    DownloadRecords* records = GetRecords();
    if (!IsLive(md) || records == nullptr)
        return;
    if ((RowStatus(md, nullptr) & (kStatusUnavailable | kStatusQueued)) != 0)
        return;
    if (m_rows != nullptr)
        m_rows->SelectItem(row, true, true);
    MultipartRequest* request = nullptr;
    // A post not yet combined (its parts fetched or not) is combined first;
    // one that has its decoded files opens them.
    if (IsMultipart(md) && (md->flags & kStatusHasFiles) == 0) {
        m_window->SetBusyCursor(true);
        request = records->MakeMultipartRequest(md->record, false, true);
        m_window->SetBusyCursor(false);
    }
    // No request was needed or none could be built. GetMsgBody then opens the main file of a
    // stored message, or fetches the message with the launch wish attached.
    if (request == nullptr) {
        GetMsgBody(row, nullptr, false, true);
        return;
    }
    request->showWhenDone = true;
    request->listRecord = md->record;
    request->date = md->date;
    // If the parts are stored already, the request serves to combine them and fetches nothing.
    if (AllPartsPresent(*request))
        request->nothingToFetch = true;
    QueueMultipartRequest(request);
}

// ---- The icon click -------------------------------------------------------------------------

void ListCore::DownloadClick(int row)
{
    igclass* group = GetCurrentGroup();
    Md* md = GetRowMd(row);
    DownloadRecords* records = GetRecords();
    if (!IsLive(md) || group == nullptr || records == nullptr || m_rows == nullptr)
        return;
    bool available = true;
    uint32_t status = RowStatus(md, &available);
    // The flags alone do not show every running download of a header-only row, so the download
    // records are asked as well. A hit sends the click to the cancel branch.
    if ((status & kStatusHeaderOnly) != 0 && (status & kStatusQueued) == 0 && records->IsDownloading(md, true))
        status |= kStatusDownloading;
    if ((status & (kStatusQueued | kStatusDownloading)) != 0) {
        int first = row;
        int end = row + 1;
        ThreadRows(row, &first, &end);
        // A row alone is cancelled directly. A longer thread is cancelled as a whole, whichever of
        // its rows was clicked, with input held and a notice shown.
        if (end - first <= 1) {
            if ((status & kStatusDownloading) != 0)
                LogEvent(g_EventLog.load(), kEventNote, "Message list deleting downloads for %s",
                         group->GetDisplayName(true));
            DeleteDownload("CRowListView::DownloadClick2", group, m_online, md->record, true, false, 1, true, true);
            if (SetTag(md, false))
                RefreshRowLook(row);
        } else {
            m_window->ShowCancelNotice(true);
            HoldInput();
            if (BaseHold hold{*this, "DownloadClick1"}) {
                // Held over the whole loop, so that the queue is not worked on between two
                // deletions of the same thread. It is released before the second loop, where
                // pumping the window runs other handlers.
                MrbHold requestHold("DownloadClick1a");
                std::vector<int> cancelled;
                for (int r = first; r < end; ++r) {
                    Md* target = GetRowMd(r);
                    if (!IsLive(target))
                        continue;
                    const uint32_t s = RowStatus(target, nullptr);
                    // A row without a queued or downloading mark is still cancelled if the records
                    // know of a download for it.
                    if ((s & (kStatusQueued | kStatusDownloading)) == 0 && !records->IsDownloading(target, false))
                        continue;
                    DeleteDownload("CRowListView::DownloadClick1", group, m_online, target->record, false, true, 1,
                                   false, true);
                    cancelled.push_back(r);
                }
                requestHold.Release();
                // Tags are removed in a second pass over the rows noted above, after the deletions
                // are done.
                for (int r : cancelled) {
                    if (SetTag(GetRowMd(r), false))
                        RefreshRowLook(r);
                    m_window->PumpWaitingMessages();
                }
            }
            ReleaseInput();
            m_window->ShowCancelNotice(false);
        }
        if (row == GetFocusRow())
            LeftClick(row, false, 0, 1);
        UpdateCommands();
        return;
    }
    if ((status & kStatusHeaderOnly) != 0) {
        // A row with only its header is tagged, not downloaded at once. An unavailable one is
        // tagged only if RowStatus reported it as available after all.
        if ((status & kStatusUnavailable) == 0 || available)
            TagRow(row);
        return;
    }
    // A stored message with decoded files opens them. One without files does nothing on a click.
    if ((status & kStatusHasFiles) != 0)
        GetAndLaunch(row);
}

// ---- Many rows ------------------------------------------------------------------------------

void ListCore::OnDownloadSelected()
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr)
        return;
    BeginBusy();
    BeginLongOperation();
    {
        DispatchPause pause;
        HoldInput();
        ListQueueJob job(group);
        uint32_t ask = 1;
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
            Md* md = GetRowMd(row);
            if (!IsLive(md))
                continue;
            const uint32_t status = RowStatus(md, nullptr);
            if ((status & (kStatusQueued | kStatusDownloading)) != 0)
                continue;
            const bool stored = (status & kStatusHeaderOnly) == 0;
            // A stored post still marked as multipart queued is already in hand and is passed
            // over.
            if (stored && (md->flags & kStatusMultipartQueued) != 0)
                continue;
            {
                // The hold has a block of its own, so that the base is free again before the row
                // is queued. A row whose hold fails is skipped and the walk goes on.
                const BaseHold hold(*this, "ROWLSTVW40");
                if (!hold)
                    continue;
                // Cleared before queueing, since DownloadMsg would otherwise refuse a header-only
                // message with this mark.
                if ((status & kStatusUnavailable) != 0)
                    ClearStatusBits(group, m_base, md, kStatusUnavailable);
            }
            // A stored single message is fetched again with a replace mark:
            // nothing of it is deleted before the new article is stored.
            const bool replace = stored && !IsMultipart(md);
            // A row that goes as a file set does not join the job.
            if (DownloadSetHead(row, 0))
                continue;
            DownloadMsgInJob(row, job, &ask, replace);
        }
        ReleaseInput();
    }
    EndLongOperation();
    EndBusy(true);
    MsgBase::RequestFlush(m_base);
    UpdateCommands();
}

void ListCore::OnDownloadThread()
{
    if (m_rows == nullptr || GetCurrentGroup() == nullptr)
        return;
    HoldInput();
    m_window->SetBusyCursor(true);
    {
        DispatchPause pause;
        ListQueueJob job(GetCurrentGroup());
        uint32_t ask = 1;
        int doneEnd = -1;
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
            // Two selected rows may lie in one thread. If rows 20 to 24 are a thread and 21 and 23
            // are selected, row 21 queues all five and sets doneEnd to 25, so row 23 is skipped.
            if (row < doneEnd)
                continue;
            int first = row;
            int end = row + 1;
            ThreadRows(row, &first, &end);
            for (int r = first; r < end; ++r)
                DownloadMsgInJob(r, job, &ask);
            doneEnd = end;
        }
    }
    m_window->SetBusyCursor(false);
    MsgBase::RequestFlush(m_base);
    ReleaseInput();
    UpdateCommands();
}

void ListCore::OnDownloadAll()
{
    if (m_rows == nullptr || GetCurrentGroup() == nullptr)
        return;
    m_window->SetBusyCursor(true);
    HoldInput();
    {
        DispatchPause pause;
        ListQueueJob job(GetCurrentGroup());
        uint32_t ask = 1;
        const int count = GetRowCount();
        // No selection by status is made here: DownloadMsg refuses single messages that are
        // stored, queued or failed, and RequestMultipart does the same for queued posts. Those
        // rows leave the job again.
        for (int row = 0; row < count; ++row)
            DownloadMsgInJob(row, job, &ask);
    }
    MsgBase::RequestFlush(m_base);
    ReleaseInput();
    m_window->SetBusyCursor(false);
    UpdateCommands();
}

void ListCore::OnGetAllParts()
{
    if (m_rows == nullptr || GetCurrentGroup() == nullptr)
        return;
    const int focus = GetFocusRow();
    const Md* focusMd = GetRowMd(focus);
    if (IsLive(focusMd)) {
        char subject[kMdSubjectSize];
        focusMd->GetSubject(subject, false);
        char name[kMdSubjectSize];
        int part = 0;
        int total = 0;
        if (SubjectFileName(subject, name, &part, &total)) {
            // The last dot counts, so a name ending in .part01.rar gives the extension rar.
            const char* dot = std::strrchr(name, '.');
            const char* ext = dot != nullptr ? dot + 1 : "";
            // Comparing three letters without case accepts par, PAR and par2 alike. If the set is
            // taken, the method returns before input is held, so nothing has to be undone.
            if ((IsRarExtension(ext) || IsRarPartName(ext) || strncasecmp(ext, "par", 3) == 0) &&
                DownloadSetHead(focus, 2))
                return;
        }
    }
    HoldInput();
    m_window->SetBusyCursor(true);
    {
        DispatchPause pause;
        ListQueueJob job(GetCurrentGroup());
        // A null ask puts the question for each incomplete post, where the other walks ask once.
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row))
            DownloadMsgInJob(row, job, nullptr);
    }
    m_window->SetBusyCursor(false);
    ReleaseInput();
    UpdateCommands();
}

// 2 when the row went as its file set (asked only when set is null), 1 when
// it was queued or passed over, 0 when refused.
int ListCore::QueueTaggedRow(int row, RdcSet* set, const char* subFolder, bool* queued)
{
    if (queued != nullptr)
        *queued = false;
    // QueueTaggedInJob has tried the file set before it joins the job, so the test on set avoids a
    // second try.
    if (set == nullptr && DownloadSetHead(row, 0))
        return 2;
    Md* md = GetRowMd(row);
    DownloadRecords* records = GetRecords();
    if (!IsLive(md) || records == nullptr)
        return 1;
    const uint32_t status = RowStatus(md, nullptr);
    // An unavailable single message is passed over with 1, not refused with 0, because 0 would end
    // the walk for the rows after it.
    if ((status & kStatusUnavailable) != 0 && (md->flags & kStatusHeaderOnly) != 0 && !IsMultipart(md))
        return 1;
    if (!IsMultipart(md) && (md->flags & kStatusHeaderOnly) == 0)
        return 1;
    if (IsMultipart(md)) {
        if (records->LoadMph(md, true) == 0 || md->mph == nullptr)
            return 1;
        const bool complete = md->mph->partsPresent >= md->mph->partsExpected;
        MultipartRequest* request = records->MakeMultipartRequest(md->record, !complete, true);
        if (request == nullptr)
            return 1;
        request->fileSet = set;
        // A tagged post is forced without a question, so a long walk does not stop for an answer.
        // With 40 of 42 expected parts present it is queued as forced.
        if (!complete) {
            request->forced = true;
            request->listRecord = md->record;
            if (subFolder != nullptr && subFolder[0] != '\0')
                request->SetSubFolder(subFolder);
            request->date = md->date;
        }
        if (AllPartsPresent(*request))
            request->nothingToFetch = true;
        // A failure here still returns 1 and the walk goes on. Only queued tells the caller that
        // no request was made, and the row then leaves the job.
        const bool sent = QueueMultipartRequest(request);
        if (queued != nullptr)
            *queued = sent;
        return 1;
    }
    // This is the one place where 0 is returned: the message was gone, or the group or the base
    // could not be used.
    if (QueueMessage(md, set, subFolder, queued) == 0)
        return 0;
    RefreshRowLook(row);
    return 1;
}

int ListCore::QueueTaggedInJob(int row, ListQueueJob& job)
{
    // Asked before joining, so that a row downloaded with its own file set is not also a member of
    // this job.
    if (DownloadSetHead(row, 0))
        return 2;
    Md* md = GetRowMd(row);
    if (!IsLive(md))
        return 1;
    const int32_t record = md->record;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    bool queued = false;
    const int result = QueueTaggedRow(row, job.Join(record, subject), "", &queued);
    if (!queued)
        job.Leave(record);
    return result;
}

int ListCore::QueueTaggedMessages()
{
    igclass* group = GetCurrentGroup();
    // With nothing to work on the answer is 1. A 0 means that the base could not be taken or that
    // a row was refused, so tagged rows may be left.
    if (m_online == nullptr || group == nullptr || m_rows == nullptr)
        return 1;
    m_window->SetBusyCursor(true);
    BeginBusy();
    BeginLongOperation();
    BaseHold hold = BaseHold::TryTake(*this, "ROWLSTVW19", kMbPriority);
    if (!hold) {
        LogEvent(g_EventLog.load(), kEventNote, "Tag check: Unable to lock message database for %s",
                 group->GetDisplayName(true));
        EndLongOperation();
        EndBusy(true);
        m_window->SetBusyCursor(false);
        return 0;
    }
    int result = 1;
    {
        DispatchPause pause;
        // The rows are collected before the first is queued, because queueing clears the tags that
        // the search looks for.
        std::vector<int> tagged = TaggedRows(*this, *m_rows);
        const char* name = group->GetDisplayName(true);
        LogEvent(g_EventLog.load(), kEventNote, "Selected group, %s, has %d messages tagged for download.", name,
                 static_cast<int>(tagged.size()));
        char text[160];
        std::snprintf(text, sizeof text, "Queueing messages for download (%.0lf%%)", 0.0);
        m_window->SetStatusText(text, kTaskActive);
        int count = 0;
        int sets = 0;
        int shownPercent = 0;
        // The stored flags of the queued messages are written together, in
        // file order, before the base is released and the dispatcher wakes.
        StoredFlagBatch batch;
        batch.entries.reserve(tagged.size());
        // From here QueueMessage adds to this local batch. The pointer has to be null again before
        // the block ends, or it would point at a destroyed object.
        m_queueFlagBatch = &batch;
        // Set one interval back, so that the first row already pumps the window.
        auto lastPump = std::chrono::steady_clock::now() - kQueuePumpInterval;
        // The rows that go as no file set of their own are one job.
        ListQueueJob job(group);
        for (int row : tagged) {
            const int queued = QueueTaggedInJob(row, job);
            // A refused row ends the walk, but the rows before it stay queued and their flags are
            // still written below.
            if (queued == 0) {
                result = 0;
                break;
            }
            if (queued == 2)
                ++sets;
            ++count;
            // The product is 64-bit, since an int would overflow above 21,474,836 rows. Row 3 of 7
            // gives 300 / 7, which is 42. The division cannot be by zero, as the loop runs only
            // when there are tagged rows.
            const int percent = std::min(100, static_cast<int>(static_cast<int64_t>(count) * 100 / tagged.size()));
            // The text is set only when the whole percent changes, so at most 100 times however
            // many rows there are.
            if (percent != shownPercent) {
                shownPercent = percent;
                std::snprintf(text, sizeof text, "Queueing messages for download (%.0lf%%)",
                              static_cast<double>(percent));
                m_window->SetStatusText(text, kTaskActive);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPump >= kQueuePumpInterval) {
                lastPump = now;
                m_window->PumpWaitingMessages();
            }
        }
        // The batch is detached first, so that a message queued after this writes its own flags
        // and does not add to a batch that is being written.
        m_queueFlagBatch = nullptr;
        WriteFlagBatch(batch);
        LogEvent(g_EventLog.load(), kEventNote, "Queued %d tagged messages (%d RAR) for download from %s", count, sets,
                 name);
        std::snprintf(text, sizeof text, "Queued %d messages for download", count);
        m_window->SetStatusText(text, kTaskCompleted);
        // The group's tagged mark follows the rows still tagged: a row refused
        // above keeps its tag and the mark.
        int stillTagged = 0;
        // The flags in memory are looked at, which queueing has already changed. A row that went
        // on its way has the queued mark, so rows passed over, refused or not reached keep the
        // group marked.
        for (int row : tagged) {
            const Md* md = GetRowMd(row);
            if (IsLive(md) && (md->flags & kStatusTagged) != 0 && (md->flags & kStatusQueued) == 0)
                ++stillTagged;
        }
        group->SetTaggedCount(stillTagged > 0 ? 1 : 0);
        // The base is released while the pause still lasts, and the flush is asked for after that.
        // The dispatcher wakes at the end of the block and so does not meet this walk's hold.
        hold.Release();
        MsgBase::RequestFlush(m_base);
    }
    EndLongOperation();
    EndBusy(true);
    m_window->SetBusyCursor(false);
    UpdateCommands();
    return result;
}
