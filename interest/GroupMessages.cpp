// Storing a message in a group, deleting one with its files, moving one to
// another group and emptying a group, keeping counts, observers and files in
// step.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/StatusInfo.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/PendingFileSets.h"
#include "interest/GroupFolder.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"

namespace {

constexpr uint32_t kFlagNew = 0x1;
constexpr uint32_t kFlagHeaderOnly = 0x2;
constexpr uint32_t kFlagNotCountedNew = 0x1000;
// Flags a message loses with its files: new, saved files and the file marks.
constexpr uint32_t kFileFlagsCleared = 0x1 | 0x2000 | 0x4000 | 0x8000;
// Stored messages of one run after which the list is refreshed as a batch.
constexpr int32_t kLargeBatch = 150000;

// A message counts as new only with 0x1 set and neither 0x2 nor 0x1000: flags 0x1 count, 0x3 and
// 0x1001 don't. Storing, deleting and moving all use this one test, so that the group's new count
// goes up and down for the same messages.
bool IsCountedNew(uint32_t flags)
{
    return (flags & kFlagNew) != 0 && (flags & (kFlagHeaderOnly | kFlagNotCountedNew)) == 0;
}

// Records and file lists carry the plain path; this gives the form used on disk and is applied
// just before a file is touched. out must hold kPathSize characters.
void DiskName(const igclass& group, const char* path, char* out)
{
    if (group.FilesEncrypted())
        EncryptPathName(path, out);
    else
        CopyString(out, path, kPathSize);
}

void LowerStoredFileCount(igclass* group)
{
    // Lowers the count by one but never below zero, even when other threads change it at the same
    // time. A failed exchange loads the present value into old, so the loop tests it against zero
    // again before the next try.
    int32_t old = group->storedFileCount.load();
    while (old > 0 && !group->storedFileCount.compare_exchange_weak(old, old - 1)) {
    }
}

}  // namespace

std::vector<std::string> SplitFileList(const char* list)
{
    // Reads both list forms: "|a.jpg|b.jpg|" and "a.jpg,b.jpg" each give a.jpg and b.jpg. Null or
    // empty text gives no names, and empty entries are dropped, so doubled or trailing separators
    // do no harm.
    std::vector<std::string> names;
    if (list == nullptr || list[0] == '\0')
        return names;
    // The first character alone decides the form. In a list that starts with a bar, commas are
    // ordinary characters and a name such as "a,b.jpg" stays whole.
    const char separator = list[0] == '|' ? '|' : ',';
    const char* p = list;
    while (*p != '\0') {
        const char* end = std::strchr(p, separator);
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0)
            names.emplace_back(p, n);
        p += n;
        if (*p == separator)
            ++p;
    }
    return names;
}

std::string JoinFileList(const std::vector<std::string>& names)
{
    // The leading bar is what makes SplitFileList choose the bar as separator, so it must stay
    // even for a single name: a.jpg becomes "|a.jpg|". No names give an empty string, not a lone
    // bar.
    if (names.empty())
        return {};
    std::string list = "|";
    for (const std::string& name : names)
        list += name + "|";
    return list;
}

namespace {
// Null until InstallDeleteDownload has been called; until then DeleteDownload does nothing.
std::atomic<DeleteDownloadFn> g_deleteDownload{nullptr};
}  // namespace

void InstallDeleteDownload(DeleteDownloadFn remover) { g_deleteDownload.store(remover); }

void DeleteDownload(igclass* group, int32_t record, const char* holder)
{
    // The pointer is loaded once and that copy is both tested and called, so an install on another
    // thread can't change it between the two.
    if (DeleteDownloadFn remover = g_deleteDownload.load())
        remover(group, record, holder);
}

// ---- Storing ------------------------------------------------------------------------------

void igclass::NoteMessageAdded()
{
    // fetch_add returns the count before the addition, so added is this message's own place in the
    // run. The 150000th message still returns early and the 150001st starts the batch refresh;
    // once the state is 2, later messages leave at the same test.
    const int32_t added = messagesAdded.fetch_add(1) + 1;
    if (added <= kLargeBatch || largeBatchState.load() >= 2)
        return;
    // No message list shows a group yet: a large batch is refreshed by the
    // background multipart worker.
    refreshPending = true;
    refreshTime = 0;
    largeBatchState = 2;
    backgroundWork = 1;
}

int32_t igclass::AddMessage(Message* message, bool tell)
{
    // Returns the record number of the stored message, or 0 when nothing was stored. The message
    // still belongs to the caller, who must release it. With tell false the message and new
    // counts, the statistics and the notices are left to the caller, as MoveMessage does.
    if (message == nullptr)
        return 0;
    MsgBase* base = OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return 0;
    MbHold hold(base, "IG1", false, kMbPriority);
    const bool stored = base->AddMessage(message, false);
    // A message may be marked header-only by its own property or by flag 0x2; either one is enough
    // to count it.
    const bool headerOnly = message->IsHeaderOnly() || (message->GetFlags() & kFlagHeaderOnly) != 0;
    if (stored && headerOnly)
        headerOnlyCount.fetch_add(1);
    // The base's lock is given up before the counters, the log and the observers are reached, so
    // none of them runs while it is held.
    hold.Release();
    if (!stored)
        return 0;
    if (tell) {
        g_StatusInfo.AddMessageKept();
        AddMessageCount(1, true);
        NoteMessageAdded();
        if (IsCountedNew(message->GetFlags()))
            AddNewCount(1);
    }
    const int files = message->CountAttachedFiles();
    // Done whether or not tell is set: a caller that passes false must still not add the files
    // itself.
    storedFileCount.fetch_add(files);
    if (tell) {
        g_StatusInfo.AddFilesKept(static_cast<uint32_t>(files));
        LogEvent(g_EventLog.load(), kEventMessage, "Store message with %d attachments for %s", files, name);
        if (headerOnly)
            MsgNotify(this, message, 16, nullptr);
        refreshPending = true;
    }
    return message->GetRecord();
}

// ---- Deleting -----------------------------------------------------------------------------

void igclass::ForgetMessage(int32_t record)
{
    // A failed exchange overwrites its first argument, so a copy is passed and record stays intact
    // for the calls below. Record 0 is kept out because a group with no current message holds 0:
    // the exchange would succeed and mark the group changed for nothing.
    int32_t expected = record;
    if (record != 0 && currentMessage.compare_exchange_strong(expected, 0))
        changed = true;
    DeleteCancelNotification(this, record);
    DeleteRdcMessage(this, record);
    PgNotify(this, kPgnMessageChanged, record, 0, nullptr);
}

void igclass::DeleteMessageFiles(int32_t record, const char* fileList, bool withFiles, bool lock)
{
    // Files in the user's save folder stay unless the group deletes files
    // with their messages or a saver asked for them.
    const bool deleteFiles = deleteFilesWithMessages != 0 || !StoresInSaveFolder() || withFiles;
    // The record must still exist here, because both the file paths and the folder below are
    // worked out from the sub-folder it stores. lock is false when the caller already holds the
    // base.
    for (const std::string& name : SplitFileList(fileList)) {
        if (deleteFiles) {
            char path[kPathSize];
            if (GetStoredFilePath(record, name.c_str(), path, lock)) {
                char disk[kPathSize];
                DiskName(*this, path, disk);
                DeleteStoredFile(disk);
            }
        }
        // Lowered for each listed name even when the file itself stays on disk, since the count
        // follows what the records list.
        LowerStoredFileCount(this);
        if (cfg.generateThumbnails)
            DeleteGalleryThumbnail(record, name.c_str());
    }
    char folder[kPathSize];
    // GetSubfold gives 1 only when the record names a sub-folder of its own. For other records the
    // path would be the shared files folder, which is not this message's to remove.
    if (GetSubfold(this, record, folder, lock) == 1)
        RemoveEmptyFolders(folder);
}

int igclass::MessageDelete(int32_t record, bool lock, bool sendCode3, bool countNew, bool reexamine, bool withFiles)
{
    // Returns 1 when the base deleted the record, and 0 for record 0, during shutdown, or when the
    // base or the record can't be read. Pass lock as false only when the base is already held by
    // the caller.
    if (IsShuttingDown() || record == 0)
        return 0;
    MsgBase* base = OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return 0;
    // The base's lock before the request lock, as everywhere.
    MbHold baseHold(lock ? base : nullptr, "IG2", false, kMbPriority);
    MrbHold requestHold = lock ? MrbHold("IG2MRB") : MrbHold();
    if (!base->ReadRecord(record))
        return 0;
    // The flags and names are taken now, because the steps below read the record again through
    // GetSubfold and then delete it. The names are a separate buffer that this method frees with
    // memfree.
    const uint32_t flags = base->GetFlags();
    char* names = base->GetFileNames(this);
    ForgetMessage(record);
    AddMessageCount(-1, true);
    if (countNew && IsCountedNew(flags))
        AddNewCount(-1);
    // Has to come before base->DeleteMessage: once the record is gone its sub-folder can't be
    // looked up. The last argument is false because the base's lock has been dealt with above.
    if (names != nullptr)
        DeleteMessageFiles(record, names, withFiles, false);
    memfree(names);
    LogEvent(g_EventLog.load(), kEventNote, "Deleting message download for %s", GetDisplayName(true));
    DeleteDownload(this, record, "igclass::MessageDelete");
    ForgetMessage(record);
    const bool deleted = base->DeleteMessage(record, 0);
    // Released in the reverse of the order taken, and before the queue and the observers are
    // called, so that an observer may use the base itself.
    requestHold.Release();
    baseHold.Release();
    DeleteRdcMessage(this, record);
    if (reexamine)
        QueueRdm(this, record);
    EventNotify(this, kIgnMessageFilesDeleted, record, 0, nullptr, 0, 0, 0);
    if (sendCode3)
        EventNotify(this, kIgnMessageDeleted, record, 0, nullptr, 0, 0, 0);
    return deleted ? 1 : 0;
}

bool igclass::DeleteMessageAttachments(int32_t record, bool lock, bool withFiles)
{
    // Keeps the message and removes only its files. The result is true only when the header was
    // rewritten; a record that can't be read, the first or the second time, gives false.
    if (IsShuttingDown())
        return false;
    MsgBase* base = OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return false;
    MbHold hold(lock ? base : nullptr, "IG6", false, kMbPriority);
    bool done = false;
    if (base->ReadRecord(record)) {
        char* names = base->GetFileNames(this);
        if (names != nullptr)
            DeleteMessageFiles(record, names, withFiles, false);
        memfree(names);
        // GetSubfold read the record again: it is current once more.
        if (base->ReadRecord(record)) {
            // Clears bits 0x1, 0x2000, 0x4000 and 0x8000 and keeps the rest: 0xA005 becomes
            // 0x0004. The value is worked out before the header is rewritten and set after it.
            const uint32_t flags = base->GetFlags() & ~kFileFlagsCleared;
            // The names and the sub-folder go together, so that later path lookups for this record
            // fall back to the plain files folder.
            base->SetFileNames("");
            base->SetSubFolder("");
            done = base->RewriteHeader();
            base->SetFlags(flags, true);
        }
    }
    return done;
}

// ---- Moving -------------------------------------------------------------------------------

namespace {

// A Message holding loaded's header fields and body, without its files.
Message* CopyWithoutFiles(Message* loaded)
{
    // The copy belongs to the caller, who must hand it to MessageRelease. It starts with no
    // attached files; MoveMessage adds each one under the name it gets in the target group.
    Message* copy = MessageGet(loaded->GetGroupNumber());
    copy->SetSubject(loaded->Subject());
    copy->SetFrom(loaded->From());
    copy->SetMessageId(loaded->MessageId());
    copy->SetReferences(loaded->References());
    copy->SetNewsgroupName(loaded->NewsgroupName());
    copy->SetDate(loaded->GetDate());
    copy->SetLines(loaded->GetLines());
    copy->SetBytes(loaded->GetBytes());
    copy->SetTag21(loaded->GetTag21());
    copy->SetTag47(loaded->GetTag47());
    copy->SetSubFolder(loaded->GetSubFolder());
    copy->SetArticleNumber(loaded->GetArticleNumber());
    const uint32_t flags = loaded->GetFlags();
    copy->SetFlags(flags & ~0x2000u);
    // Set from the flag as well, because AddMessage looks at both when it keeps the header-only
    // count.
    copy->SetHeaderOnly((flags & kFlagHeaderOnly) != 0);
    // The body is read from its start, whatever position loaded was left at, in pieces of up to
    // 65536 bytes. With full reads, a body of 150000 bytes takes pieces of 65536, 65536 and 18928.
    loaded->Rewind();
    std::vector<char> chunk(65536);
    for (;;) {
        const int64_t n = loaded->Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (n <= 0)
            break;
        copy->Append(chunk.data(), n);
    }
    copy->EndWrite();
    return copy;
}

}  // namespace

int32_t MoveMessage(igclass* source, igclass* target, int32_t record)
{
    // Returns the message's record number in target, or 0 when it was not moved. The order is
    // load, copy the files, store in target, delete from source; the source group is left as it
    // was until the target has its record.
    if (source == nullptr || target == nullptr || source == target || record == 0)
        return 0;
    MsgBase* sourceBase = source->OpenMessageBase(kMbPriority);
    if (sourceBase == nullptr)
        return 0;
    Message* loaded = nullptr;
    {
        // The block ends the hold as soon as the message is in memory. The file copies below can
        // take long, and GetStoredFilePath takes the lock for itself.
        MbHold hold(sourceBase, "IG5", false, kMbPriority);
        loaded = sourceBase->LoadMessage(record, true);
    }
    if (loaded == nullptr)
        return 0;
    // The names, and the sub-folder further down, are copied into strings because loaded is
    // released before the files are copied.
    std::vector<std::string> names;
    for (const MsgAttachedFile* f = loaded->GetAttachedFiles(); f != nullptr; f = f->next)
        names.emplace_back(f->path);
    // -1 tells the folder methods that there is no newsgroup, so no newsgroup folder is added to
    // the target's save folder.
    const int newsgroup = loaded->GetGroupNumber() > 0 ? loaded->GetGroupNumber() : -1;
    Message* moved = CopyWithoutFiles(loaded);
    const std::string sub = loaded->GetSubFolder() != nullptr ? loaded->GetSubFolder() : "";
    MessageRelease(loaded);

    // Every file is copied before anything else changes; the copies (plain
    // names, and thumbnails) are remembered so a failure can take them back.
    std::vector<std::string> copies;
    bool complete = true;
    for (const std::string& name : names) {
        char from[kPathSize];
        char folder[kPathSize];
        char to[kPathSize];
        char chosen[kPathSize] = {};
        // The conditions run in order and each needs the one before: find the source file, create
        // the target folder, join the file's name to it, copy. folder ends in a slash, which is
        // cut off before the join. CopyFileUnique may settle on another name than to, so
        // everything after this uses chosen.
        if (!source->GetStoredFilePath(record, name.c_str(), from, true) ||
            !target->MakeFilesSubfolder(sub.c_str(), folder, newsgroup) ||
            !JoinSafePath(std::string(folder).substr(0, std::strlen(folder) - 1).c_str(), FileNameFromPath(from), to) ||
            !CopyFileUnique(from, to, false, source->FilesEncrypted(), target->FilesEncrypted(), chosen)) {
            complete = false;
            break;
        }
        copies.emplace_back(chosen);
        char disk[kPathSize];
        if (target->FilesEncrypted())
            EncryptPathName(chosen, disk);
        else
            CopyString(disk, chosen, kPathSize);
        // The message lists the plain name, while the file is looked up under its disk name.
        moved->AddAttachedFile(chosen, static_cast<double>(CheckFile(disk)));
        if (cfg.generateThumbnails && IsGalleryPictureName(name.c_str())) {
            char fromThumb[kPathSize];
            char toThumb[kPathSize];
            char chosenThumb[kPathSize] = {};
            // A thumbnail that is missing or can't be copied doesn't stop the move; it is just not
            // added to copies.
            if (GalleryFilePath(source, false, name.c_str(), fromThumb) &&
                GalleryFilePath(target, true, chosen, toThumb) && FileExists(fromThumb) &&
                CopyFileUnique(fromThumb, toThumb, false, source->FilesEncrypted(), target->FilesEncrypted(),
                               chosenThumb))
                copies.emplace_back(chosenThumb);
        }
    }

    int32_t newRecord = 0;
    // With tell false, AddMessage counts the stored files and header-only messages but not the
    // message itself; the message and new counts are raised below, once the record number is known
    // to be good.
    if (complete && target->OpenMessageBase(kMbPriority) != nullptr)
        newRecord = target->AddMessage(moved, false);
    if (newRecord == 0) {
        // copies holds plain names, so each is turned into its disk name first. The target's
        // DeleteStoredFile also removes folders that become empty, including those made for this
        // move.
        for (const std::string& copy : copies) {
            char disk[kPathSize];
            if (target->FilesEncrypted())
                EncryptPathName(copy.c_str(), disk);
            else
                CopyString(disk, copy.c_str(), kPathSize);
            target->DeleteStoredFile(disk);
        }
        target->storedFileCount.fetch_sub(complete ? moved->CountAttachedFiles() : 0);
        MessageRelease(moved);
        return 0;
    }
    if (IsCountedNew(moved->GetFlags()))
        target->AddNewCount(1);
    target->AddMessageCount(1, true);
    target->NoteMessageAdded();
    MessageRelease(moved);
    // Last, because the source's files are the originals of the copies. withFiles is false, so
    // originals in a user's save folder go only if the source group deletes files with its
    // messages. If this delete fails the message is in both groups, and the new record number is
    // still returned.
    source->MessageDelete(record, true, true, true, true, false);
    return newRecord;
}

// ---- Emptying -----------------------------------------------------------------------------

bool igclass::DeleteAllMessages()
{
    // The steps depend on their order: list the files while the records can be read, close the
    // base, erase its files and folders, then open it again and reset the counts.
    const bool secure = NeedsSecureErase();
    char home[kPathSize];
    // Fails here before anything has been touched.
    if (!GetFolder(home, sizeof home))
        return false;
    // The files the records list are gathered while the base is open; a
    // save folder of the user's is never emptied as a whole.
    std::vector<std::string> listed;
    // The same rule as in DeleteMessageFiles, without a saver's request.
    const bool deleteFiles = deleteFilesWithMessages != 0 || !StoresInSaveFolder();
    char bodyFolder[kPathSize] = {};
    // If the base can't be opened no files are listed, but the folders below are still emptied.
    if (MsgBase* base = OpenMessageBase(kMbPriority)) {
        MbHold hold(base, "IG7", false, kMbPriority);
        // Names are collected in a first pass and turned into paths in a second. GetStoredFilePath
        // reads a record itself, which would change the current record in the middle of the
        // ReadNext walk.
        std::vector<std::pair<int32_t, std::string>> entries;
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address)) {
            // The outbox's messages take their pending deliveries with them.
            if (kind == kIgOutbox)
                GetStorageHooks().RemovePendingDelivery(address);
            char* names = base->GetFileNames(this);
            for (const std::string& name : SplitFileList(names))
                entries.emplace_back(address, name);
            memfree(names);
        }
        if (deleteFiles)
            for (const auto& [record, name] : entries) {
                char path[kPathSize];
                // lock is false because this method holds the base already.
                if (GetStoredFilePath(record, name.c_str(), path, false))
                    listed.emplace_back(path);
            }
        char body[kPathSize];
        // The body folder is found from the path of a sample body file by cutting at the last
        // slash: "/x/y/1.tmp" gives "/x/y". If no path can be had, bodyFolder stays empty and that
        // step is skipped.
        if (base->GetBodyPath(1, "tmp", body, sizeof body))
            if (char* slash = std::strrchr(body, '/')) {
                *slash = '\0';
                CopyString(bodyFolder, body, sizeof bodyFolder);
            }
        // The hold refers to the base, so it must end before CloseMessageBase.
        hold.Release();
    }
    // The files erased next belong to the open base, so it has to be closed first.
    CloseMessageBase();
    // The record file and its side files live in the numbered project folder.
    char project[kPathSize];
    const bool haveProject = GetProjectFolder(number, project, sizeof project);
    for (const char* file : {"New.vtl", "MainIndex.vtl", "MpData.vtl", "MpIndex.vtl"}) {
        char path[kPathSize];
        if (haveProject && JoinSafePath(project, file, path))
            secure ? SecureEraseFile(path) : EraseFile(path);
    }
    for (const char* folder : {"msg", "Gallery"}) {
        char path[kPathSize];
        if (JoinSafePath(home, folder, path))
            DeleteDirectoryTree(path, false, secure);
    }
    if (bodyFolder[0] != '\0')
        DeleteDirectoryTree(bodyFolder, false, secure);
    // These are the files the records listed, deleted one at a time, so other files in a user's
    // save folder stay.
    for (const std::string& path : listed) {
        char disk[kPathSize];
        DiskName(*this, path.c_str(), disk);
        DeleteStoredFile(disk);
    }
    // Only the group's own "Files" folder is emptied as a whole, which also takes files that no
    // record lists.
    if (!StoresInSaveFolder()) {
        char files[kPathSize];
        if (JoinSafePath(home, "Files", files))
            DeleteDirectoryTree(files, false, secure);
    }
    storedFileCount = 0;
    // The return value tells only whether the base could be opened again, not whether every file
    // was erased. The counts are reset either way.
    const bool reopened = OpenMessageBase(kMbPriority) != nullptr;
    SetMessageCount(0);
    SetNewCount(0);
    listStale = 0;
    refreshPending = false;
    backgroundWork = 0;
    backgroundBookkeeping = 0;
    refreshTime = GetLocalNow();
    changed = true;
    return reopened;
}
