// The group-file deletion queue and its worker.
#include "interest/DeleteQueue.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/memalloc.h"
#include "decoding/PendingFileSets.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "platform/Threads.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

// One deletion waiting in the queue. group is a hold on the group object for as long as the entry
// waits; text stays empty for DownloadsOnly and WholeMessage.
struct DeleteEntry
{
    IgRef group;
    DeleteKind kind = DeleteKind::WholeMessage;
    int32_t record = 0;
    char text[kPathSize] = {};  // the file's name (OneFile) or the thumbnail path (Picture)
};

// The queue ("fdrlock"): the newest entry at the back, taken first.
struct Queue
{
    std::mutex lock;
    std::condition_variable emptied;
    std::vector<std::unique_ptr<DeleteEntry>> entries;
    // Entries taken out but not finished. With three queued and one of them being performed,
    // entries holds 2 and inFlight is 1, so the pending count is still 3.
    int inFlight = 0;
};

Queue& TheQueue()
{
    static Queue* queue = new Queue;  // lives as long as a worker may
    return *queue;
}

void DiskName(const igclass& group, const char* path, char* out)
{
    if (group.FilesEncrypted())
        EncryptPathName(path, out);
    else
        CopyString(out, path, kPathSize);
}

bool DeletesFilesOnDisk(const igclass& group)
{
    return group.deleteFilesWithMessages != 0 || !group.StoresInSaveFolder();
}

void LowerStoredFileCount(igclass* group)
{
    // The count is not taken below zero. If two threads both read 1, one stores 0; the other's
    // exchange fails, reloads old as 0 and the loop ends.
    int32_t old = group->storedFileCount.load();
    while (old > 0 && !group->storedFileCount.compare_exchange_weak(old, old - 1)) {
    }
}

// Takes the entry's file out of the record's list (under the base lock,
// holder label given) and deletes it from disk when the group deletes files.
// matches tells which listed name is meant.
template <typename Match>
void RemoveListedFile(igclass* group, int32_t record, const char* holder, Match matches)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return;
    MbHold hold(base, holder, false, kMbPriority);
    if (!base->ReadRecord(record))
        return;
    char* list = base->GetFileNames(group);
    std::vector<std::string> names = SplitFileList(list);
    memfree(list);
    // names.size() stands for not found. The search stops at the first match, so of two equal
    // names only the first is taken out.
    size_t found = names.size();
    for (size_t i = 0; i < names.size() && found == names.size(); ++i)
        if (matches(names[i]))
            found = i;
    if (found == names.size())
        return;
    char path[kPathSize] = {};
    const bool havePath = group->GetStoredFilePath(record, names[found].c_str(), path, false);
    char folder[kPathSize] = {};
    const bool hasSub = GetSubfold(group, record, folder, false) == 1;
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(found));
    // SetFileNames and RewriteHeader take no record number and act on the record read last, so it
    // is read again after the group calls above.
    if (base->ReadRecord(record)) {
        base->SetFileNames(JoinFileList(names).c_str());
        base->RewriteHeader();
    }
    // Released here so that the disk work and MessageDelete below do not run under this hold.
    hold.Release();
    LowerStoredFileCount(group);
    if (DeletesFilesOnDisk(*group) && havePath) {
        char disk[kPathSize];
        DiskName(*group, path, disk);
        group->DeleteStoredFile(disk);
    }
    if (hasSub)
        group->RemoveEmptyFolders(folder);
    // A message whose last file went goes too. With two files listed, the first deletion leaves
    // one name and the message stays; the second empties the list and ends here.
    if (names.empty())
        group->MessageDelete(record, true, true, true, true, false);
}

// A picture named by its thumbnail: the thumbnail goes, then the picture.
void DeleteQueuedFile(const DeleteEntry& entry)
{
    igclass* group = entry.group.get();
    char disk[kPathSize];
    DiskName(*group, entry.text, disk);
    IgBase* base = group;
    // The qualified call runs the IgBase version, whatever igclass overrides. Only the thumbnail
    // goes here; RemoveListedFile deletes the picture through the group's own DeleteStoredFile.
    base->IgBase::DeleteStoredFile(disk);
    // The entry carries no picture name, so the thumbnail path of each listed name is built again
    // and compared with the queued one. That is why entry.text must stay the plain path and not
    // the disk name.
    RemoveListedFile(group, entry.record, "IG3", [&](const std::string& name) {
        char thumb[kPathSize];
        return GalleryFilePath(group, false, name.c_str(), thumb) && std::strcmp(thumb, entry.text) == 0;
    });
}

// One file that is not a picture, by its name.
void FinishQueuedDelete(const DeleteEntry& entry)
{
    const char* wanted = FileNameFromPath(entry.text);
    RemoveListedFile(entry.group.get(), entry.record, "IG4",
                     [&](const std::string& name) { return strcasecmp(FileNameFromPath(name.c_str()), wanted) == 0; });
}

void Perform(const DeleteEntry& entry)
{
    igclass* group = entry.group.get();
    // A group removed since the entry was queued keeps nothing to delete.
    if (group == nullptr || igIsRemoved(group))
        return;
    switch (entry.kind) {
    case DeleteKind::Picture: DeleteQueuedFile(entry); break;
    case DeleteKind::OneFile: FinishQueuedDelete(entry); break;
    case DeleteKind::DownloadsOnly: DeleteDownload(group, entry.record, "DelThread"); break;
    case DeleteKind::WholeMessage: group->MessageDelete(entry.record, true, true, true, true, false); break;
    }
}

void FlushGroup(const IgRef& group)
{
    if (group && !igIsRemoved(group.get()) && group->messageBase != nullptr && group->messageBase->IsOpen())
        group->messageBase->Flush();
}

// ---- The worker ----

struct Worker
{
    // Guards the flags below. wake serves both ways: it wakes the worker, and it tells
    // JoinDelThread that ended was set.
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool woken = false;
    WorkerThread thread;
    bool running = false;
    bool ended = false;
};

Worker& TheWorker()
{
    static Worker* worker = new Worker;
    return *worker;
}

// Waits up to ms or until stopped or woken (woken only when wakeable); true when stopped.
bool WaitFor(Worker& worker, unsigned ms, bool wakeable)
{
    std::unique_lock<std::mutex> hold(worker.lock);
    worker.wake.wait_for(hold, std::chrono::milliseconds(ms),
                         [&] { return worker.stop || (wakeable && worker.woken); });
    // Only a wakeable wait uses up the wake. One that arrives during the 50 ms collecting wait or
    // the pass stays set and cuts the next 200 ms wait short, so the queue is looked at again at
    // once.
    if (wakeable)
        worker.woken = false;
    return worker.stop || g_Stopping.load();
}

void DelThread()
{
    Worker& worker = TheWorker();
    for (;;) {
        // Checked on every round, so even without a wake a waiting entry is found after about 200
        // ms. On stop the loop returns without another pass and leaves the queue as it is.
        if (PendingDeleteCount() > 0) {
            // A burst of deletions collects before the pass.
            if (WaitFor(worker, 50, false))
                return;
            DrainDeleteQueue();
        }
        if (WaitFor(worker, 200, true))
            return;
    }
}

}  // namespace

bool QueueDeleteFile(igclass* group, int32_t record, DeleteKind kind, const char* text)
{
    if (group == nullptr)
        return false;
    auto entry = std::make_unique<DeleteEntry>();
    entry->kind = kind;
    entry->record = record;
    // text matters for these two kinds only. A Picture must arrive with its thumbnail path; a
    // OneFile that names a picture is turned into a Picture below, with the path built here.
    if (kind == DeleteKind::OneFile || kind == DeleteKind::Picture) {
        if (text == nullptr || text[0] == '\0') {
            LogEvent(g_EventLog.load(), kEventError, "Refused to queue a file deletion without a file name for %s",
                     group->GetDisplayName(true));
            return false;
        }
        if (kind == DeleteKind::OneFile && IsGalleryPictureName(text)) {
            if (!GalleryFilePath(group, false, text, entry->text, sizeof entry->text))
                return false;
            entry->kind = DeleteKind::Picture;
        } else {
            CopyString(entry->text, text, sizeof entry->text);
        }
    }
    if (kind == DeleteKind::WholeMessage) {
        DeleteCancelNotification(group, record);
        DeleteRdcMessage(group, record);
        PgNotify(group, kPgnMessageChanged, record, 0, nullptr);
    }
    entry->group = IgRef::Hold(group);
    Queue& queue = TheQueue();
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.entries.push_back(std::move(entry));
    }
    Worker& worker = TheWorker();
    {
        // Set under the worker's lock, so the wake cannot fall between the worker's check of the
        // flag and its sleep.
        std::lock_guard<std::mutex> hold(worker.lock);
        worker.woken = true;
    }
    worker.wake.notify_all();
    return true;
}

int DrainDeleteQueue()
{
    Queue& queue = TheQueue();
    IgRef previous;
    int performed = 0;
    for (;;) {
        std::unique_ptr<DeleteEntry> entry;
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            if (queue.entries.empty())
                break;
            entry = std::move(queue.entries.back());
            queue.entries.pop_back();
            // Raised under the same lock as the removal, so the entry is counted without a gap
            // until its work is done.
            ++queue.inFlight;
        }
        // Flushes once per run of entries of one group: for A, A, B it flushes A when B comes up
        // and B after the loop. previous holds its group, so the address compared cannot belong to
        // a new object.
        if (entry->group.get() != previous.get()) {
            FlushGroup(previous);
            previous = IgRef::Hold(entry->group.get());
        }
        Perform(*entry);
        entry.reset();
        ++performed;
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            --queue.inFlight;
        }
        queue.emptied.notify_all();
    }
    FlushGroup(previous);
    return performed;
}

int PendingDeleteCount()
{
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    return static_cast<int>(queue.entries.size()) + queue.inFlight;
}

bool WaitDeleteQueueEmpty(unsigned timeoutMs)
{
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> hold(queue.lock);
    // Only waits; some other thread must drain. Called from inside a deletion it would run into
    // the timeout, since that entry itself keeps inFlight above 0.
    return queue.emptied.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return queue.entries.empty() && queue.inFlight == 0; });
}

void ClearDeleteQueue()
{
    std::vector<std::unique_ptr<DeleteEntry>> dropped;
    Queue& queue = TheQueue();
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        dropped.swap(queue.entries);
    }
    dropped.clear();  // releases the references outside the lock
    // A waiter may now be done, unless an entry in flight is still counted; that one is not
    // stopped.
    queue.emptied.notify_all();
}

bool CheckPendingDelete(igclass* group, int32_t record)
{
    if (group == nullptr)
        return false;
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    // Sees waiting entries only: one already taken by a drain is no longer in the list.
    for (const auto& entry : queue.entries)
        if (entry->group.get() == group && entry->record == record && entry->kind == DeleteKind::WholeMessage)
            return true;
    return false;
}

bool StartDelThread()
{
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> hold(worker.lock);
    if (worker.running)
        return false;
    // JoinDelThread leaves stop set, so without this reset a restarted worker would return from
    // its first wait.
    worker.stop = false;
    worker.woken = false;
    worker.ended = false;
    if (!worker.thread.Start("DelThread", [] {
            SetCurrentThreadPriority(ThreadPriority::BelowNormal);
            DelThread();
            Worker& self = TheWorker();
            std::lock_guard<std::mutex> done(self.lock);
            self.ended = true;
            self.wake.notify_all();
        }))
        return false;
    worker.running = true;
    return true;
}

void WakeDelThread()
{
    Worker& worker = TheWorker();
    {
        std::lock_guard<std::mutex> hold(worker.lock);
        worker.woken = true;
    }
    worker.wake.notify_all();
}

bool JoinDelThread(unsigned timeoutMs)
{
    Worker& worker = TheWorker();
    std::unique_lock<std::mutex> hold(worker.lock);
    if (!worker.running)
        return true;
    worker.stop = true;
    worker.wake.notify_all();
    // The pass in progress ends with its current entry: once stopping, a
    // message deletion is refused at once.
    const bool ended = worker.wake.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return worker.ended; });
    // Moved out and marked as not running under the lock, so a later JoinDelThread returns true at
    // once. After a timeout the detached thread can still use the Worker, which is not freed.
    WorkerThread thread = std::move(worker.thread);
    worker.running = false;
    hold.unlock();
    if (ended)
        thread.Join();
    else
        thread.Detach();
    return ended;
}
