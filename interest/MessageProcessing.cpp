// The message-processing worker and the steps it runs for each group.
#include "interest/MessageProcessing.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/HeaderWords.h"
#include "core/PlayingFileLog.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "decoding/PartsDb.h"
#include "interest/IgEvents.h"
#include "interest/PictureServices.h"
#include "interest/Screening.h"
#include "platform/Threads.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/MsgList.h"

namespace {

// Size of every sender buffer here. SenderAddress writes up to this many bytes to its output, so
// its callers must pass an array of this size.
constexpr int kSenderSize = 150;

evlclass* Log() { return g_EventLog.load(std::memory_order_acquire); }

// Relaxed order is enough because the counters are plain totals and no other data is published
// through them.
void Count(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

std::atomic<ShownGroupQuery> g_shownGroup{nullptr};
std::atomic<bool> g_keepProcessed{false};

IgRef ShownGroup()
{
    // The pointer is loaded once, so the null test and the call see the same query even if another
    // is installed meanwhile.
    ShownGroupQuery query = g_shownGroup.load(std::memory_order_acquire);
    return query != nullptr ? query() : IgRef();
}

// Deletes the files decode wrote for the decoded message and releases it.
void Discard(Message* decoded)
{
    decoded->AbortMessage();
    MessageRelease(decoded);
}

// The sender's address from the "From:" line (the message's own field when
// the line is missing), the whole text when it holds no address.
void SenderAddress(Message* message, char* address)
{
    char from[kSenderSize];
    if (GetHeaderField(message, "From:", from, sizeof from) == 0)
        CopyString(from, message->From(), sizeof from);
    // The words are decoded before the address is looked for, so the search runs on readable text
    // and not on its encoded form.
    DecodeHeaderWords(from, sizeof from);
    if (ExtractEmailAddress(from, address, kSenderSize) == nullptr)
        CopyString(address, from, kSenderSize);
}

bool IsJpegPictureName(const char* path)
{
    // The folder part is cut off first, so that a dot in a folder name is not taken for the file's
    // extension: "/a.jpg/readme" has none.
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return false;
    return strcasecmp(dot + 1, "jpg") == 0 || strcasecmp(dot + 1, "jpeg") == 0 || strcasecmp(dot + 1, "jpe") == 0;
}

// Whether the decoder may hand source to the pending-parts database: an
// article with a body whose subject counts part n of m (2 <= m <= 9000)
// decoded for a body group, not a combined message. Only then does a decode
// without result mean the article has gone; otherwise its header never ended
// and it is still the worker's.
bool MayBeHandedOn(Message* source, const igclass* group, bool combined)
{
    // Each of these cases rules out a hand-over before the subject is read. A headers-only group
    // ends here as well, which is why ProcessMessageForGroup can never return 1 for one.
    if (combined || source->IsHeaderOnly() || group->kind != kIgInterest || group->headersOnly != 0)
        return false;
    char subject[kMsgSubjectSize];
    if (GetHeaderField(source, "Subject:", subject, sizeof subject) == 0)
        CopyString(subject, source->Subject(), sizeof subject);
    DecodeHeaderWords(subject, sizeof subject);
    char name[kFileNameSize];
    // Starting at part 1 of 1 makes the final test fail unless SubjectFileName sets other numbers.
    // Part 3 of 12 passes it, part 13 of 12 does not.
    int part = 1;
    int total = 1;
    SubjectFileName(subject, name, &part, &total);
    return total >= 2 && total <= 9000 && part <= total;
}

// Whether the group takes articles from this server: all of them, or those whose bit is set in the
// mask. Server 3 needs bit value 8; an id outside 0 to 31 has no bit and is refused.
bool ScansOnServer(const igclass* group, int serverId)
{
    if (group->allServers != 0)
        return true;
    return serverId >= 0 && serverId < 32 && (group->serverMask & (1u << serverId)) != 0;
}

// The worker thread and its end.
struct Worker
{
    std::mutex lock;
    std::condition_variable ended;
    WorkerThread thread;
    bool running = false;
    bool done = false;
};

Worker& TheWorker()
{
    // Allocated and never deleted, so a worker left running after a missed deadline can still lock
    // it and report its end during exit.
    static Worker* worker = new Worker;
    return *worker;
}

// The end-of-pass marker: the combines run, and the group the message list
// shows reloads; a header-only group's list is built again.
void EndOfPass()
{
    WakeGroupCombines();
    IgRef shown = ShownGroup();
    if (!shown)
        return;
    // The handle in shown keeps the group held while it is notified and marked.
    EventNotify(shown.get(), kIgnBatchEnd, 0, 0, nullptr, 0, 0, 0);
    if (shown->headersOnly != 0)
        shown->SetListStale(1);
}

}  // namespace

MsgList& GetMsgList()
{
    // Initialisation of a local static is thread-safe, so the first callers may come from several
    // threads and still share one list.
    static MsgList* list = new MsgList(kMsgListFullArticleLimit, kMsgListTotalLimit);
    return *list;
}

void InstallShownGroupQuery(ShownGroupQuery query) { g_shownGroup.store(query, std::memory_order_release); }

IgRef QueryShownGroup() { return ShownGroup(); }

void SetKeepProcessedMessages(bool keep) { g_keepProcessed.store(keep, std::memory_order_relaxed); }

// ---- The filters of one group ------------------------------------------------------------

int ApplyGroupFilters(igclass* group, Message* decoded)
{
    if (group == nullptr || decoded == nullptr)
        return 0;
    evlclass* log = Log();
    if (group->crosspostLimitOn != 0 && group->crosspostLimit > 0) {
        // A count of 0 or less means the message carries none, so it is worked out here. With a
        // limit of 5, five newsgroups pass and six are refused.
        int newsgroups = decoded->GetCrosspostCount();
        if (newsgroups <= 0)
            newsgroups = CountCrosspostGroups(decoded);
        if (newsgroups > group->crosspostLimit) {
            LogEvent(log, kEventMessage, "Message excluded because of excessive crossposting");
            Count(g_Statistics.excessiveCrossposting);
            return 0;
        }
    }
    // This may be decoded itself or a separate message. The refusals below therefore only clear
    // passes instead of returning, so that the release after them is reached on every path.
    Message* text = group->MakeFilterText(decoded);
    int passes = 1;
    // The shared pointer keeps this set of filters alive until the function ends, even if the
    // group gets new ones during the matching.
    const std::shared_ptr<const IgFilters> filters = group->GetFilters();
    if (!group->PassesGlobalExclude(decoded)) {
        passes = 0;  // logged and counted
    } else if (filters->include && !filters->include->MatchesMessage(text)) {
        LogEvent(log, kEventMessage, "Message does not match Include filter");
        Count(g_Statistics.includeFilter);
        passes = 0;
    } else if (filters->exclude && filters->exclude->MatchesMessage(text)) {
        LogEvent(log, kEventMessage, "Message excluded because of exclude filter");
        Count(g_Statistics.excludeFilter);
        passes = 0;
    }
    if (text != decoded)
        MessageRelease(text);
    if (passes == 0)
        return 0;
    char address[kSenderSize];
    SenderAddress(decoded, address);
    if (BlockDb::IsBlocked(address)) {
        LogEvent(log, kEventBlockedSender, "Discarding message from %s", address);
        g_StatusInfo.AddMessagesScanned(1);
        Count(g_Statistics.blockedSender);
        return 0;
    }
    return 1;
}

// Looks for one reason to keep the message: a file that is not a JPEG by name, or a picture with
// colour. Only when the whole list gives none is the answer 1. A message without files gives 0.
int IsGrayscaleJpeg(igclass* group, Message* decoded)
{
    if (group == nullptr || decoded == nullptr || group->noGrayscale == 0 || IsShuttingDown() ||
        decoded->GetAttachedFiles() == nullptr)
        return 0;
    PictureServices& pictures = GetPictureServices();
    for (const MsgAttachedFile* file = decoded->GetAttachedFiles(); file != nullptr; file = file->next) {
        if (!IsJpegPictureName(file->path))
            return 0;
        // The probe also gives 0 for a picture it cannot read, so such a picture counts as
        // grayscale. The default services report colour for everything, so nothing is refused
        // before a real probe is installed.
        if (pictures.JpegToRgb(file->path, group) != 0)
            return 0;
    }
    return 1;
}

// ---- One group ------------------------------------------------------------------------------

int ProcessMessageForGroup(igclass* group, Message* message, int* stored, char* messageId, bool combined)
{
    if (group == nullptr || message == nullptr || stored == nullptr || messageId == nullptr)
        return 0;
    // Checked again for each group, since a stop or a removal can come while the worker is between
    // groups.
    if (IsShuttingDown() || group->enabled == 0 || igIsRemoved(group) ||
        !group->TestNewsgroup(message->GetGroupNumber()))
        return 0;
    const bool headersOnlyGroup = group->headersOnly != 0;
    if (message->IsHeaderOnly() && !headersOnlyGroup)
        return 0;

    // A header-only group sees only the header lines of an article with a body.
    Message* headers = nullptr;
    // source is what gets decoded: the article itself, or the clone of its header lines. Only the
    // clone is released here.
    Message* source = message;
    if (headersOnlyGroup && !message->IsHeaderOnly()) {
        headers = message->CloneHeaders();
        source = headers;
    }
    // Must be worked out before decoding, because after a hand-over the article may no longer be
    // read.
    const bool mayBeHandedOn = MayBeHandedOn(source, group, combined);
    // The third argument asks for the duplicate-file tests. It is 0 once a body is stored, as this
    // article's own files would otherwise look like duplicates to the next group.
    Message* decoded = DecodeMessage(source, group, (*stored & kStoredBody) != 0 ? 0u : 1u, combined ? 1 : 0);
    g_StatusInfo.AddMessagesScanned(1);
    if (decoded == nullptr) {
        // Without a result the article went to the pending parts, or its
        // header never ended; then it is still ours and no group can take it.
        MessageRelease(headers);
        return mayBeHandedOn ? 1 : 0;
    }
    // Noted before the clone is released; the steps below need to know that the body was left out,
    // not that it was missing.
    const bool fromHeaders = headers != nullptr;
    MessageRelease(headers);
    const bool headerOnly = decoded->IsHeaderOnly() || fromHeaders;
    if (fromHeaders)
        decoded->SetHeaderOnly(true);
    // A decode from header lines has no body to count, so the line count of the whole article is
    // used, also when the decoder reports 0.
    if (headerOnly || decoded->GetLines() == 0)
        decoded->SetLines(static_cast<int32_t>(message->GetTotalLines()));

    evlclass* log = Log();
    if ((decoded->GetDuplicateFlags() & 1) != 0) {
        g_StatusInfo.AddDuplicates(1);
        Count(g_Statistics.duplicateFileSignature);
        Discard(decoded);
        return 0;
    }
    if ((decoded->GetDuplicateFlags() & 2) != 0) {
        g_StatusInfo.AddDuplicates(1);
        Count(g_Statistics.duplicateFileName);
        Discard(decoded);
        return 0;
    }

    // The server test comes first, so a group that does not use this server refuses without
    // running filters or adding to their counters.
    if (!ScansOnServer(group, message->GetTag21()) || ApplyGroupFilters(group, decoded) == 0) {
        // Refused here: unless another group keeps them, the files may be
        // fetched again.
        if ((*stored & kStoredBody) == 0)
            undup::RemoveMessageFiles(decoded);
        Discard(decoded);
        return 0;
    }

    // Tested only while no group has stored the article. ProcessQueuedMessage adds the id after
    // the last group, so an id found here comes from an earlier article and not from this one.
    if (*stored == 0) {
        if (messageId[0] == '\0')
            message->GetMessageId(messageId, kMsgMessageIdSize);
        if (messageId[0] != '\0' && undupmsg::Check(messageId, message->GetTag21(), false)) {
            LogEvent(log, kEventMessage, "Discarding duplicate message");
            g_StatusInfo.AddDuplicates(1);
            Count(g_Statistics.duplicateMessageId);
            Discard(decoded);
            return 0;
        }
    }

    char address[kSenderSize];
    SenderAddress(decoded, address);
    if (BlockDb::IsBlocked(address)) {
        LogEvent(log, kEventBlockedSender, "Discarding message from %s", address);
        g_StatusInfo.AddMessagesScanned(1);
        Count(g_Statistics.blockedSender);
        Discard(decoded);
        return 0;
    }

    if (IsGrayscaleJpeg(group, decoded) != 0) {
        LogEvent(log, kEventMessage, "Discarding message with black and white JPG picture");
        Count(g_Statistics.blackAndWhiteJpg);
        Discard(decoded);
        return 0;
    }

    // Counted before storing, because the thumbnail step below uses the same number.
    const int files = decoded->CountAttachedFiles();
    // Header lines list no files, so the attachment choice cannot be judged for them and is
    // skipped.
    if (!headerOnly) {
        const bool fileStored = decoded->IsFileStored();
        bool refuseA = false;
        bool refuseB = false;
        // Choice 1 refuses any attachment. Choice 2 refuses whenever no file is listed;
        // IsFileStored only decides which reason is logged and counted. Any other value refuses
        // just the case where IsFileStored is true but no file is listed.
        switch (group->attachmentChoice) {
        case 1: refuseA = files > 0 || fileStored; break;
        case 2:
            refuseA = files == 0 && fileStored;
            refuseB = files == 0 && !fileStored;
            break;
        default: refuseA = files == 0 && fileStored; break;
        }
        if (refuseA) {
            LogEvent(log, kEventMessage, "Message excluded because it has an attached file");
            Count(g_Statistics.hasFileAttachment);
            Discard(decoded);
            return 0;
        }
        if (refuseB) {
            LogEvent(log, kEventMessage, "Message excluded because it has no attached files");
            Count(g_Statistics.noFileAttachment);
            Discard(decoded);
            return 0;
        }
    }

    const int32_t record = group->AddMessage(decoded, true);
    if (record == 0) {
        // The base refused it: nothing of it stays.
        LogEvent(log, kEventError, "Unable to store message for %s", group->name);
        if ((*stored & kStoredBody) == 0)
            undup::RemoveMessageFiles(decoded);
        Discard(decoded);
        return 0;
    }
    *stored |= headerOnly ? kStoredAny : kStoredAny | kStoredBody;
    if (headerOnly)
        group->refreshPending = true;
    // The new-message sound hangs on the outer condition. Once a thumbnail is made that sound is
    // not played, even when the picture sound is switched off.
    if (cfg.generateThumbnails != 0 && files > 0 && MakeThumbnails(group, decoded, record)) {
        Count(g_Statistics.thumbnailPictures);
        if (cfg.soundNewPicture != 0)
            LogPlayingFile("newpic.wav");
    } else if (cfg.soundNewMessage != 0 && !headerOnly) {
        LogPlayingFile("newmsg.wav");
    }
    MessageRelease(decoded);
    return 0;
}

// ---- The worker ---------------------------------------------------------------------------

void ProcessQueuedMessage(Message* message, bool combined)
{
    if (message == nullptr)
        return;
    evlclass* log = Log();
    // A marker carries no article, so it is released before the end-of-pass work and never reaches
    // the groups.
    if (message->IsEndOfPass()) {
        MessageRelease(message);
        EndOfPass();
        return;
    }
    // The decoder numbers the article for its record anyway; 0 only while the
    // id counters are closed.
    const int32_t number = message->GetRecord();
    // Combined messages were announced by MessageProcessingThread already. One that arrives
    // through the queue is recognised by its own flag instead.
    if (!combined) {
        if (number != 0)
            LogEvent(log, kEventMessage, "Begin processing message %d", number);
        else
            LogEvent(log, kEventMessage, "Beginning to process message");
        combined = message->IsCombined();
    }
    // Stored before any group sees it, since a decode may give the message away.
    if (g_keepProcessed.load(std::memory_order_relaxed))
        message->Store();

    char messageId[kMsgMessageIdSize] = {};
    // The id, the server and the number are copied now, because they are still needed after the
    // loops, when the message may have been handed on.
    message->GetMessageId(messageId, sizeof messageId);
    const int serverId = message->GetTag21();
    int stored = 0;
    bool held = true;

    // The result can be ignored: for headers-only groups it is always 0. A group that stores here
    // sets kStoredAny, which spares the body groups the Message-ID test but not the duplicate-file
    // tests.
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgInterest && group->headersOnly != 0)
            ProcessMessageForGroup(group, message, &stored, messageId, combined);
    }
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || group->headersOnly != 0)
            continue;
        if (ProcessMessageForGroup(group, message, &stored, messageId, combined) == 1) {
            LogEvent(log, kEventMessage, "Message was held for multi-part processing");
            // The walk holds the group it is visiting, and igNext is not called after the break,
            // so that hold has to be given up here.
            igUnlock(group);
            held = false;
            break;
        }
    }

    // Added only when some group stored the article, so one that every group refused can still be
    // accepted if it comes again.
    if (stored != 0 && messageId[0] != '\0')
        undupmsg::Add(messageId, serverId);
    FinishedActiveDownload(messageId);
    if (held) {
        if (number != 0)
            LogEvent(log, kEventMessage, "Completed processing message %d", number);
        else
            LogEvent(log, kEventMessage, "Completed message processing");
        MessageRelease(message);
    }
}

void MessageProcessingThread()
{
    MsgList& list = GetMsgList();
    while (!IsShuttingDown()) {
        // The hand-over slot is looked at before each read of the queue, and the continue looks
        // again, so finished multiparts are used up before the worker can wait for new articles.
        if (Message* completed = TakeCompletedMultipart()) {
            LogEvent(Log(), kEventMessage, "Processing message from multi-part reconstruction");
            ProcessQueuedMessage(completed, true);
            continue;
        }
        Message* message = list.GetMessage();
        // No message means the program is stopping.
        if (message == nullptr)
            break;
        ProcessQueuedMessage(message, false);
    }
}

bool StartMessageProcessingThread()
{
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> hold(worker.lock);
    if (worker.running)
        return false;
    GetMsgList();  // the queue exists before any producer starts
    // Cleared before the thread starts; a value left by an earlier run would make the next join
    // return at once.
    worker.done = false;
    if (!worker.thread.Start("MsgProcessing", [] {
            SetCurrentThreadPriority(ThreadPriority::Normal);
            MessageProcessingThread();
            Worker& self = TheWorker();
            // The flag is set under the lock, so a join cannot test it and start waiting in
            // between and so miss the notification.
            std::lock_guard<std::mutex> done(self.lock);
            self.done = true;
            self.ended.notify_all();
        }))
        return false;
    worker.running = true;
    return true;
}

void WakeMessageProcessingThread() { GetMsgList().Wake(); }

bool JoinMessageProcessingThread(unsigned timeoutMs)
{
    Worker& worker = TheWorker();
    std::unique_lock<std::mutex> hold(worker.lock);
    if (!worker.running)
        return true;
    // The predicate covers a worker that ended before the wait began, and wake-ups without a
    // cause.
    const bool ended = worker.ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return worker.done; });
    // The thread object is moved out and running cleared, so the shared state no longer refers to
    // this thread and a second join returns true at once.
    WorkerThread thread = std::move(worker.thread);
    worker.running = false;
    // Released before joining, so other callers are not blocked; a detached worker also needs this
    // lock to report its end.
    hold.unlock();
    if (ended)
        thread.Join();
    else
        thread.Detach();
    return ended;
}
