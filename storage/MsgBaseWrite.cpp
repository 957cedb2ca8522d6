// MsgBase: storing messages and bodies, and building records from fields.
//
// A body longer than kMbMaxSegmentBody lives in "Msg/<accession>.tmp". It is
// written whole under a temporary name, synced, and renamed into place before
// any record names it, and a record gets flag 0x200 only once that file is
// complete: a full disk or a crash leaves at worst an unused file, never a
// record whose body is missing.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ConfigAccessors.h"
#include "core/FrameCommands.h"
#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TextConvert.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "storage/MsgBaseInternal.h"
#include "storage/StorageHooks.h"

namespace {

// Body files are written in pieces of this size: a part's body in a few calls.
constexpr int kBodyPiece = 1 << 20;
// Body files placed without a sync before the placing thread syncs them itself.
constexpr size_t kMaxDeferredBodies = 256;
constexpr int kNewRecordSize = 1000;

// write() may accept fewer bytes than it was given, so the loop moves on by what was taken and
// tries the rest again. An interrupted call is repeated; a length of zero succeeds without
// touching the file.
bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Counted as a failure: with no bytes taken and no errno to judge by, the loop could
        // otherwise spin forever.
        if (n == 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A rename or link survives a crash only once the directory holding the new name is synced too;
// syncing the file alone does not cover its name.
bool SyncFolder(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The list borrows bytes, which must live until TioFinish: the caller's own.
void PutFixedInt(TioList& list, int tag, int32_t value, unsigned char (&bytes)[4])
{
    // A fixed integer is a 4-byte value record, so that it can be overwritten in place.
    const auto u = static_cast<uint32_t>(value);
    // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    // The shifts work on the unsigned copy, so a negative value keeps its two's complement bits.
    bytes[0] = static_cast<unsigned char>(u);
    bytes[1] = static_cast<unsigned char>(u >> 8);
    bytes[2] = static_cast<unsigned char>(u >> 16);
    bytes[3] = static_cast<unsigned char>(u >> 24);
    list.TioPutb(tag, bytes, 4, false);
}

}  // namespace

// Returns segment 0 in plain form, with its size in length. The caller owns the buffer and
// releases it with memfree; WriteMessage enciphers it afterwards when the base is protected.
unsigned char* BuildMessageSeg0(Message* message, int* length)
{
    // Every value below is borrowed by the list and lives until TioFinish at
    // the end, so that building a header allocates nothing but the header.
    TioList list;
    // Names are fenced by bars on both sides, so files a and b give "|a|b|" and a search for "|a|"
    // cannot hit part of a longer name. Without attached files the string stays empty, and the tag
    // is written empty.
    std::string fileNames;
    const int files = message->CountAttachedFiles();
    if (files > 0) {
        fileNames.push_back('|');
        for (const MsgAttachedFile* f = message->GetAttachedFiles(); f != nullptr; f = f->next) {
            fileNames += f->path;
            fileNames += '|';
        }
    }
    const int64_t bodyLength = message->IsHeaderOnly() ? 0 : message->GetSize();
    // A byte count of -1 is passed on as -1 instead of being replaced by the total, so readers can
    // still tell this case apart.
    const int64_t totalBytes = message->GetBytes() == -1 ? -1 : message->GetTotalBytes();
    const int64_t totalLines = message->GetTotalLines();
    list.TioPutz(kMbTagSubject, message->Subject(), false);
    list.TioPutz(kMbTagMessageId, message->MessageId(), false);
    list.TioPutz(kMbTagReferences, message->References(), false);
    list.TioPutz(kMbTagFrom, message->From(), false);
    list.TioPutd(kMbTagDate, message->GetDate());
    list.TioPuti(kMbTagGroup, message->GetGroupNumber());
    // The body length is stored twice. The integer holds 32 bits, so a body of 3221225472 bytes
    // does not fit it; the double under kMbTagSize holds that number exactly.
    list.TioPuti(kMbTagBodyLength, static_cast<int32_t>(bodyLength));
    list.TioPutd(kMbTagSize, static_cast<double>(bodyLength));
    const int64_t article = message->GetArticleNumber();
    const unsigned char article64[8] = {
        static_cast<unsigned char>(article),       static_cast<unsigned char>(article >> 8),
        static_cast<unsigned char>(article >> 16), static_cast<unsigned char>(article >> 24),
        static_cast<unsigned char>(article >> 32), static_cast<unsigned char>(article >> 40),
        static_cast<unsigned char>(article >> 48), static_cast<unsigned char>(article >> 56)};
    // The 64-bit article number takes the fewest bytes its highest non-zero byte allows.
    int articleBytes = 1;
    // Article 300 is 0x12C: shifted by 8 it is 1, shifted by 16 it is 0, so two bytes, 2C 01, are
    // stored. Article 0 still takes one byte, and a negative number takes eight because the test
    // is unsigned.
    while (articleBytes < 8 && (static_cast<uint64_t>(article) >> (8 * articleBytes)) != 0)
        ++articleBytes;
    list.TioPutb(kMbTagArticle64, article64, articleBytes, false);
    list.TioPuti(kMbTagArticle32, static_cast<int32_t>(article));
    list.TioPuti(kMbTagBytes, static_cast<int32_t>(totalBytes));
    list.TioPuti(kMbTagLines, static_cast<int32_t>(totalLines));
    unsigned char totalLinesBytes[4];
    unsigned char partFlagsBytes[4];
    // These two are fixed 4-byte values because SetTotalLines and SetPartFlags change them later
    // through SetFixedInt, which overwrites such a value without altering the list's length.
    PutFixedInt(list, kMbTagTotalLines, static_cast<int32_t>(totalLines), totalLinesBytes);
    PutFixedInt(list, kMbTagPartFlags, static_cast<int32_t>(message->GetPartFlags()), partFlagsBytes);
    list.TioPuti(kMbTagTag21, message->GetTag21());
    list.TioPuti(kMbTagTag47, message->GetTag47());
    list.TioPuti(kMbTagSearchInt, static_cast<int32_t>(message->GetSearchDouble()));
    list.TioPutd(kMbTagSearchDouble, message->GetSearchDouble());
    list.TioPuti(kMbTagSearchInteger, message->GetSearchInteger());
    list.TioPutz(kMbTagSearchText1, message->SearchText1(), false);
    list.TioPutz(kMbTagSearchText2, message->SearchText2(), false);
    // From here on, fields that are empty or null are left out of the list altogether, while the
    // ones above are written even when empty.
    if (message->NewsgroupName()[0] != '\0')
        list.TioPutz(kMbTagNewsgroup, message->NewsgroupName(), false);
    if (message->Tag45Text()[0] != '\0')
        list.TioPutz(kMbTagText45, message->Tag45Text(), false);
    if (message->GetMessageIdList2() != nullptr)
        list.TioPutz(kMbTagIdList2, message->GetMessageIdList2(), false);
    if (message->GetMessageIdList() != nullptr)
        list.TioPutz(kMbTagIdList1, message->GetMessageIdList(), false);
    if (message->GetSubFolder() != nullptr && message->GetSubFolder()[0] != '\0')
        list.TioPutz(kMbTagSubFolder, message->GetSubFolder(), false);
    list.TioPutz(kMbTagFileNames, fileNames.c_str(), false);
    return list.TioFinish(length);
}

void MsgBase::ReportWriteError() { PostErrorText("Write error!  Is your disk full?"); }

// Creates the last folder of the path and nothing above it, so the project folder must exist
// already. After the first success m_msgFolderMade spares later calls the mkdir.
bool MsgBase::EnsureMsgFolder()
{
    char folder[kMbPathSize];
    if (!MbBuildPath(folder, sizeof folder, "%s/Projects/%d/Msg", GetDataFolder(), m_groupNumber))
        return false;
    if (m_msgFolderMade)
        return true;
    // A folder that is there already counts as success, which also covers another thread or
    // process creating it first.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST)
        return false;
    m_msgFolderMade = true;
    return true;
}

// The whole body is read again from its start, since WriteBodyTemporary rewinds the message; the
// caller's read position is lost.
bool MsgBase::WriteBodyFile(Message* message, uint32_t accNum)
{
    return WriteBodySource(message, nullptr, message->GetSize(), accNum);
}

// Writes the body of message (or, without one, length bytes of data) as the
// body file of accNum: temporary file, sync, rename, folder sync.
bool MsgBase::WriteBodySource(Message* message, const char* data, int64_t length, uint32_t accNum)
{
    char temporary[kMbPathSize];
    return WriteBodyTemporary(message, data, length, temporary, sizeof temporary) && PlaceBodyFile(temporary, accNum);
}

// Leaves a complete, closed file at temporary, or removes what it wrote and returns false. With a
// name the file is created under exactly that name; without one mkstemp picks a free name in the
// Msg folder. When sync is false the caller must see to the fsync before a record may rely on the
// file.
bool MsgBase::WriteBodyTemporary(Message* message, const char* data, int64_t length, char* temporary, size_t size,
                                 bool sync, const char* name, bool* taken)
{
    char folder[kMbPathSize];
    if (!EnsureMsgFolder() ||
        !MbBuildPath(folder, sizeof folder, "%s/Projects/%d/Msg", GetDataFolder(), m_groupNumber) ||
        !(name != nullptr ? MbBuildPath(temporary, size, "%s", name)
                          : MbBuildPath(temporary, size, "%s/.body-XXXXXX", folder))) {
        ReportWriteError();
        return false;
    }
    // Created exclusively, mode 0600.
    const int fd =
        name != nullptr ? ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : ::mkstemp(temporary);
    if (fd < 0) {
        // O_EXCL fails with EEXIST when the name is in use. A caller that passed taken has another
        // way to go on, so no error is shown to the user for it.
        if (taken != nullptr && errno == EEXIST) {
            *taken = true;
            return false;
        }
        ReportWriteError();
        return false;
    }
    bool ok = true;
    char* piece = static_cast<char*>(memalloc(kBodyPiece, "mbbody"));
    int64_t offset = 0;
    if (message != nullptr)
        message->Rewind();
    while (ok && offset < length) {
        // A body of 2500000 bytes goes out as pieces of 1048576, 1048576 and 402848. If Read
        // returns less than asked, the next round asks again from the new offset.
        const int64_t want = length - offset < kBodyPiece ? length - offset : kBodyPiece;
        int64_t got = want;
        if (message != nullptr)
            got = message->Read(piece, want);
        else
            std::memcpy(piece, data + offset, static_cast<size_t>(want));
        if (got <= 0) {
            ok = false;  // the body ended before its length
            break;
        }
        // The cipher is given the piece's place in the body, so this must run before offset is
        // advanced below. The data is enciphered in the piece buffer, never in the caller's data.
        if (m_protected)
            CryptBuffer(piece, got, offset);
        ok = WriteAll(fd, piece, static_cast<size_t>(got));
        offset += got;
    }
    memfree(piece);
    // The fsync is skipped once a write has failed. sync_file_range merely starts the write-back
    // and promises nothing about a crash, so a deferred file still needs its fsync; its result is
    // ignored for that reason.
    if (sync)
        ok = ok && ::fsync(fd) == 0;
    else if (ok)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // the write-back starts now
    // close() stands on the left so that the descriptor is released even after a failure. It can
    // itself report a late write error, which then fails the body.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temporary);
        ReportWriteError();
    }
    return ok;
}

// Takes over the temporary file: it is renamed or removed, so the caller must not use that path
// again. The file's contents must be synced before this call, as the rename makes them the body at
// once, replacing any file already under that name.
bool MsgBase::PlaceBodyFile(const char* temporary, uint32_t accNum)
{
    char folder[kMbPathSize];
    char target[kMbPathSize];
    bool ok = MbBuildPath(folder, sizeof folder, "%s/Projects/%d/Msg", GetDataFolder(), m_groupNumber) &&
              GetBodyPath(accNum, "tmp", target, sizeof target);
    ok = ok && ::rename(temporary, target) == 0;
    ok = ok && SyncFolder(folder);
    if (!ok) {
        ::unlink(temporary);
        ReportWriteError();
    }
    return ok;
}

// Writes a long body ahead of its record, so that ReplaceMessage has little left to do under the
// hold. On true, staged->path names the file, and staged->placed is the accession number if it
// already has its final name. On false nothing is staged, and ReplaceMessage writes the body
// itself.
bool MsgBase::StageBody(Message* message, int32_t record, StagedBody* staged, bool deferSync)
{
    if (message == nullptr || staged == nullptr || m_fio == nullptr || message->GetSize() <= kMbMaxSegmentBody ||
        IsShuttingDown())
        return false;
    // An earlier staged file is deleted first; overwriting its path would leave it on disk with
    // nobody to remove it.
    DropStagedBody(staged);
    // The record's body file name, when it has no body file to replace.
    uint32_t accNum = 0;
    // The name the store gives it: the accession number the message carries, else its record's.
    const auto accToAssign = static_cast<uint32_t>(message->GetAccessionToAssign());
    if (record != 0) {
        // The hold covers this lookup and ends with the block, so the slow write below does not
        // keep others out. If it is not obtained, or the record already has a body file, accNum
        // stays 0 and the body is staged under a temporary name.
        MbHold hold(this, "StageBody");
        if (hold && (m_fio->ReadFlags(record) & kMbBodyInFile) == 0)
            accNum = accToAssign != 0 ? accToAssign : m_fio->GetAccNum(record);
    }
    char temporary[kMbPathSize];
    const int64_t length = message->GetSize();
    // Deferring needs the final name, because the list of waiting files is kept by path and a
    // temporary name would be gone after the rename.
    const bool defer = deferSync && accNum != 0;
    char folder[kMbPathSize];
    char target[kMbPathSize];
    // A body whose sync waits is written straight under its body file's name
    // when that name is free: no temporary file, no link.
    bool taken = false;
    if (defer && GetBodyPath(accNum, "tmp", target, sizeof target)) {
        if (WriteBodyTemporary(message, nullptr, length, temporary, sizeof temporary, false, target, &taken)) {
            staged->length = length;
            DeferBodySync(target, accNum, staged);
            return true;
        }
        // A failure for any reason but a used name has been reported already. A used name falls
        // through to the temporary file.
        if (!taken)
            return false;
    }
    if (!WriteBodyTemporary(message, nullptr, length, temporary, sizeof temporary, !defer))
        return false;
    // From here the caller owns the file through staged, and must either pass it to ReplaceMessage
    // or give it to DropStagedBody.
    staged->path = temporary;
    staged->length = length;
    // link() never replaces a file that is there already.
    if (accNum != 0 && MbBuildPath(folder, sizeof folder, "%s/Projects/%d/Msg", GetDataFolder(), m_groupNumber) &&
        GetBodyPath(accNum, "tmp", target, sizeof target) && ::link(temporary, target) == 0) {
        ::unlink(temporary);
        // The temporary name is gone by now and the target is the file's one name, so that is the
        // path to queue for syncing.
        if (defer) {
            DeferBodySync(target, accNum, staged);
            return true;
        }
        // The contents were synced when written; this makes the new name durable. If that fails
        // the stage is undone completely, so that no later store takes the body for a finished
        // one.
        if (SyncFolder(folder)) {
            staged->path = target;
            staged->placed = accNum;
        } else {
            ::unlink(target);
            staged->path.clear();
            staged->length = 0;
            ReportWriteError();
            return false;
        }
    } else if (defer) {
        // Not placed: the temporary file is synced as an undeferred one is.
        const int fd = ::open(temporary, O_RDONLY | O_CLOEXEC);
        // fsync works on the file and not on the descriptor, so a fresh read-only one is enough to
        // flush what was written earlier. The stage then keeps its temporary path, and
        // WriteMessage renames it into place.
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            ::unlink(temporary);
            staged->path.clear();
            staged->length = 0;
            ReportWriteError();
            return false;
        }
    }
    return true;
}

// Queues a finished file for a later sync and marks it as placed. The caller must have written it
// whole under path beforehand.
void MsgBase::DeferBodySync(const char* path, uint32_t accNum, StagedBody* staged)
{
    // The count is taken under the lock but acted on after it is released: SyncDeferredBodies
    // locks m_deferredLock itself, and a std::mutex locked twice by one thread would hang. The
    // 256th waiting body sets off the sync.
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> hold(m_deferredLock);
        m_deferredBodies.emplace_back(path);
        waiting = m_deferredBodies.size();
    }
    staged->path = path;
    staged->placed = accNum;
    // A long run without a sync of the records syncs its bodies here.
    if (waiting >= kMaxDeferredBodies)
        SyncDeferredBodies();
}

// Returns true once the bodies queued before the call are on disk, along with their folder. A
// false result means that the records naming them cannot yet rely on them.
bool MsgBase::SyncDeferredBodies()
{
    // One sync runs at a time. A second caller waits here for the first one's batch, so finding
    // the list empty afterwards does not hide files still being synced. This lock is always taken
    // before m_deferredLock.
    std::lock_guard<std::mutex> whole(m_deferredSyncLock);
    std::vector<std::string> batch;
    {
        std::lock_guard<std::mutex> hold(m_deferredLock);
        // Swapping the list out keeps m_deferredLock free during the slow fsync calls, so other
        // threads can go on queueing bodies.
        batch.swap(m_deferredBodies);
    }
    if (batch.empty())
        return true;
    bool ok = true;
    for (const std::string& path : batch) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A body deleted since (its store given up, its record deleted) needs no sync.
            ok = errno == ENOENT && ok;
            continue;
        }
        // The fsync stands to the left of ok, so one failed file does not keep the rest of the
        // batch from being synced. The folder sync below is ordered the same way.
        ok = ::fsync(fd) == 0 && ok;
        ::close(fd);
    }
    char folder[kMbPathSize];
    ok = MbBuildPath(folder, sizeof folder, "%s/Projects/%d/Msg", GetDataFolder(), m_groupNumber) &&
         SyncFolder(folder) && ok;
    // The whole batch goes back into the list, including files that were synced, so the next call
    // tries again; a repeated fsync costs little. Files queued in the meantime keep their places
    // ahead of it.
    if (!ok) {
        std::lock_guard<std::mutex> hold(m_deferredLock);
        m_deferredBodies.insert(m_deferredBodies.end(), batch.begin(), batch.end());
    }
    return ok;
}

// Takes bodies off the waiting list by their accession numbers, without touching the files.
// Matching is by path text, so it depends on GetBodyPath giving the same string here as in
// StageBody.
void MsgBase::ForgetDeferredBodies(const std::vector<uint32_t>& accNums)
{
    std::vector<std::string> paths;
    char path[kMbPathSize];
    for (uint32_t accNum : accNums) {
        if (GetBodyPath(accNum, "tmp", path, sizeof path))
            paths.emplace_back(path);
    }
    // The paths are built before locking, so the lock covers just the search.
    std::lock_guard<std::mutex> hold(m_deferredLock);
    if (m_deferredBodies.empty())
        return;
    std::erase_if(m_deferredBodies, [&paths](const std::string& waiting) {
        return std::find(paths.begin(), paths.end(), waiting) != paths.end();
    });
}

// Deletes the file, temporary or placed, and resets the stage. An empty path means that nothing is
// owned, which is why WriteMessage clears the path once the record has taken the file over.
void MsgBase::DropStagedBody(StagedBody* staged)
{
    if (staged == nullptr || staged->path.empty())
        return;
    if (m_group != nullptr)
        m_group->DeleteStoredFile(staged->path.c_str());
    else
        EraseFile(staged->path.c_str());
    staged->path.clear();
    staged->length = 0;
    staged->placed = 0;
}

// Both extensions are tried. Bodies are written here as tmp, and a msg file of the same accession
// number goes with it.
void MsgBase::RemoveBodyFile(uint32_t accNum)
{
    char path[kMbPathSize];
    for (const char* extension : {"tmp", "msg"}) {
        if (!GetBodyPath(accNum, extension, path, sizeof path))
            continue;
        if (m_group != nullptr)
            m_group->DeleteStoredFile(path);
        else
            EraseFile(path);
    }
}

// The shutdown test sits in AddMessage and ReplaceMessage, not in WriteMessage, so new callers of
// WriteMessage must make it themselves.
bool MsgBase::AddMessage(Message* message, bool inMpData)
{
    if (IsShuttingDown())
        return false;
    return WriteMessage(message, false, inMpData);
}

// The record replaced is the one message->GetRecord() names. staged may be null or empty; the body
// is then written from the message.
bool MsgBase::ReplaceMessage(Message* message, bool inMpData, StagedBody* staged)
{
    if (IsShuttingDown())
        return false;
    return WriteMessage(message, true, inMpData, staged);
}

bool MsgBase::WriteMessage(Message* message, bool rewrite, bool inMpData, StagedBody* staged)
{
    // After a failed startup the call reports success without storing anything, and message keeps
    // its old record number.
    if (g_StartupFailed.load(std::memory_order_acquire))
        return true;
    if (message == nullptr || m_fio == nullptr)
        return false;
    uint32_t flags = message->GetFlags();
    const int partNumber = message->GetPartsPresent();
    const int partTotal = message->GetPartsExpected();
    const auto accToAssign = static_cast<uint32_t>(message->GetAccessionToAssign());
    const int32_t mpLink = message->GetMultipartLink();
    if (message->CountAttachedFiles() > 0) {
        flags |= kMbSavedFiles;
        message->SetFlags(flags);
    }

    // Both segments are built and enciphered before the hold is taken, which keeps the time under
    // it short.
    int len0 = 0;
    unsigned char* seg0 = BuildMessageSeg0(message, &len0);
    if (m_protected)
        CryptBuffer(seg0, len0, 0);

    char* seg1 = nullptr;
    int len1 = 0;
    bool longBody = false;
    if (!message->IsHeaderOnly()) {
        const int64_t size = message->GetSize();
        // A body of exactly kMbMaxSegmentBody bytes still goes into the record; one byte more goes
        // to a file, and segment 1 stays null. An empty body produces neither.
        if (size > kMbMaxSegmentBody) {
            longBody = true;
            flags |= kMbBodyInFile;
            message->SetFlags(flags);
        } else if (size > 0) {
            seg1 = static_cast<char*>(memalloc(static_cast<size_t>(size) + 1, "textbuf"));
            message->Rewind();
            len1 = static_cast<int>(message->Read(seg1, size));
            if (m_protected)
                CryptBuffer(seg1, len1, 0);
        }
    }

    char address[kMbFromSize];
    ExtractEmailAddress(message->From(), address, sizeof address);
    // This bit goes into the stored record alone: message->SetFlags ran earlier, so the message
    // object does not show it.
    if (GetStorageHooks().IsUserAddress(address))
        flags |= kMbSentByUser;

    // The body file goes into place first; for a new record its accession
    // number is the next one, which stays ours while the lock is held.
    MbHold hold(this, "WriteMessage", false, kMbPriority);
    bool ok = true;
    uint32_t accNum = 0;
    uint32_t oldFlags = 0;
    int32_t record = 0;
    // The old flags are read under the hold, since they decide below whether an earlier body file
    // has to be kept, replaced or removed. An accession number of 0 leaves no name for a body
    // file, so the rewrite is given up.
    if (rewrite) {
        record = message->GetRecord();
        oldFlags = m_fio->ReadFlags(record);
        accNum = accToAssign != 0 ? accToAssign : m_fio->GetAccNum(record);
        ok = accNum != 0;
    } else {
        accNum = accToAssign != 0 ? accToAssign : m_fio->GetNextAccNum();
    }
    bool bodyWritten = false;
    // A long body replacing a long body: the old file is kept under a second
    // name until the record is rewritten, so that a failed rewrite leaves the
    // record with its own body.
    char kept[kMbPathSize] = "";
    // kept doubles as the marker for the steps below: while it is empty there is no second name to
    // restore or remove. A hard link costs no copying, and the rename of a new body over target
    // leaves the old contents reachable through kept.
    char target[kMbPathSize] = "";
    if (ok && longBody && rewrite && (oldFlags & kMbBodyInFile) != 0 &&
        GetBodyPath(accNum, "tmp", target, sizeof target) && MbBuildPath(kept, sizeof kept, "%s.old", target) &&
        ::link(target, kept) != 0)
        kept[0] = '\0';
    if (ok && longBody) {
        // A staged body of this length is the message's body, written and
        // synced already: it only moves into place.
        const bool stagedFits = staged != nullptr && !staged->path.empty() && staged->length == message->GetSize();
        if (stagedFits && staged->placed != 0 && staged->placed == accNum && kept[0] == '\0' &&
            (oldFlags & kMbBodyInFile) == 0) {
            // In place already, and synced with its folder.
            staged->path.clear();
            // With the path and number cleared the file belongs to the record, and a later
            // DropStagedBody leaves it alone.
            staged->placed = 0;
        } else if (stagedFits && staged->placed == 0) {
            // A stage without a number is a synced temporary file. PlaceBodyFile uses it up
            // whether it succeeds or not, so the path is cleared in both cases.
            ok = PlaceBodyFile(staged->path.c_str(), accNum);
            staged->path.clear();
        } else {
            // A staged file placed under this name is the record's own now.
            if (staged != nullptr && staged->placed == accNum)
                staged->path.clear();
            // Reached without a stage, with one of another length, or with one placed where it
            // cannot simply be adopted. A stage placed under a different number keeps its path, so
            // DropStagedBody can still delete it.
            ok = WriteBodyFile(message, accNum);
        }
        // Remembers that this call put a body file in place, which has to be taken back if the
        // record is not written.
        bodyWritten = ok;
    }
    if (ok) {
        if (rewrite) {
            ok = m_fio->rewrite(record, flags, partNumber, partTotal, seg0, len0, seg1, len1, accToAssign, mpLink) != 0;
        } else {
            uint32_t assigned = 0;
            record = m_fio->WriteRec(flags, partNumber, partTotal, seg0, len0, seg1, len1, &assigned, inMpData,
                                     accToAssign, mpLink);
            ok = record != 0;
            if (ok) {
                // An address comes back after its message went (deleted, or
                // the base emptied): the search item kept for that message
                // must not serve the new one.
                GetStorageHooks().DeleteSmi(m_group, record);
                message->SetRecord(record);
                if (longBody && assigned != accNum) {
                    // Not expected under the lock; keep the record only with its body.
                    ok = WriteBodyFile(message, assigned);
                    if (!ok)
                        m_fio->DeleteRecord(record, true);
                    RemoveBodyFile(accNum);
                    // The file under the expected number has just been removed, so the clean-up
                    // below must not act on it again.
                    bodyWritten = false;
                }
            }
        }
    }
    // Limited to new records. In a rewrite the number belongs to an existing record, which may
    // still need the file under that name.
    if (!ok && bodyWritten && !rewrite)
        RemoveBodyFile(accNum);
    // If the record failed after the new body was placed, renaming puts the old body back over it.
    // In the other cases target is already right, and just the second name is dropped.
    if (kept[0] != '\0') {
        if (!ok && bodyWritten)
            ::rename(kept, target);
        else
            ::unlink(kept);
    }
    // A replaced long body that became short leaves no file behind, once the
    // new record is on disk (an old-layout file caches its blocks).
    if (ok && rewrite && (oldFlags & kMbBodyInFile) != 0 && !longBody && m_fio->Flush(2))
        RemoveBodyFile(accNum);
    hold.Release();
    memfree(seg0);
    memfree(seg1);
    // The record loaded in this object may be the one just written, so its cached segments and
    // flags are discarded instead of being trusted.
    DropCurrent();
    return ok;
}

// Gives an existing record its body and returns the record's address, which may differ from the
// old one, or 0 on failure. A message without a body leaves the record as it is and returns its
// address.
int32_t MsgBase::StoreBody(Message* message, bool moveDown)
{
    if (message == nullptr || m_fio == nullptr)
        return 0;
    int32_t record = message->GetRecord();
    const int64_t size = message->GetSize();
    if (size <= 0)
        return record;
    uint32_t flags = message->GetFlags();
    if (size <= kMbMaxSegmentBody) {
        char* buffer = static_cast<char*>(memalloc(static_cast<size_t>(size) + 1, "bigbuf"));
        message->Rewind();
        const int length = static_cast<int>(message->Read(buffer, size));
        if (m_protected)
            CryptBuffer(buffer, length, 0);
        const int32_t moved = m_fio->addseg1(record, flags, message->GetPartsPresent(), message->GetPartsExpected(),
                                             buffer, length, moveDown);
        memfree(buffer);
        if (moved == 0)
            return 0;
        if (m_current == record)
            DropCurrent();
        // addseg1 may have moved the record, so the message must follow or its next store would go
        // to the old address.
        message->SetRecord(moved);
        return moved;
    }
    const uint32_t accNum = m_fio->GetAccNum(record);
    if (accNum == 0 || !WriteBodyFile(message, accNum))
        return 0;
    flags |= kMbBodyInFile;
    // The flags are written after the body file is in place, so the record never points to a file
    // that is not there. The message's flags replace the stored ones, except that a kMbHasParts
    // bit set in the store but unknown to the message is carried over. If this fails, the new file
    // is removed.
    if (!m_fio->WriteFlags(record, flags | (m_fio->ReadFlags(record) & ~flags & kMbHasParts))) {
        RemoveBodyFile(accNum);
        return 0;
    }
    message->SetFlags(flags);
    // Here the record keeps its address and segments, so the loaded copy stays usable and needs
    // just the new flags.
    if (m_current == record)
        m_flags = flags;
    return record;
}

int32_t MsgBase::AddBodyText(int32_t address, const char* text, int partNumber, int partTotal, bool moveDown)
{
    if (m_fio == nullptr || text == nullptr)
        return 0;
    // The text goes into segment 1, so the stored flags are reused without the bit that would send
    // readers to a body file.
    const uint32_t flags = m_fio->ReadFlags(address) & ~kMbBodyInFile;
    const size_t length = std::strlen(text);
    // CryptBuffer works in place and text is the caller's constant, hence the copy. The closing
    // zero byte is copied but not counted in the length stored.
    char* copy = static_cast<char*>(memalloc(length + 1, "bigbuf"));
    std::memcpy(copy, text, length + 1);
    if (m_protected)
        CryptBuffer(copy, static_cast<int64_t>(length), 0);
    const int32_t moved =
        m_fio->addseg1(address, flags, partNumber, partTotal, copy, static_cast<int>(length), moveDown);
    memfree(copy);
    if (moved != 0 && m_current == address)
        DropCurrent();
    return moved;
}

// ---- Records built from fields ---------------------------------------------

void MsgBase::NewRecord(uint32_t flags)
{
    DropCurrent();
    m_seg0 = static_cast<unsigned char*>(memalloc(kNewRecordSize, "seg0"));
    // An empty list is the end marker alone, which is why the length starts at 1. The setters need
    // this marker in place, since TioListLength measures the list by it.
    TioPutEnd(m_seg0);
    m_seg0Length = 1;
    m_seg0Capacity = kNewRecordSize;
    // AppendRecord stores m_newFlags and resets m_flags from it, so a SetFlags call made in
    // between does not reach the new record.
    m_newFlags = flags;
    m_flags = flags;
}

// Must run before anything is added to segment 0, as the Tio setters are not told the buffer's
// capacity. It may move m_seg0, so pointers into the old buffer are invalid afterwards. False
// means that no record is loaded or begun.
bool MsgBase::EnsureSeg0Room(int extra)
{
    if (m_seg0 == nullptr)
        return false;
    const int length = TioListLength(m_seg0);
    const int needed = length + extra;
    if (needed <= m_seg0Capacity)
        return true;
    // Grows well past the need so that a run of setters seldom copies: length 980, extra 30 and
    // capacity 1000 need 1010, and the new buffer gets 1010 + 980 + 1000 + 400 = 3390 bytes.
    const int capacity = needed + length + m_seg0Capacity + 400;
    auto* grown = static_cast<unsigned char*>(memalloc(static_cast<size_t>(capacity), "seg0"));
    std::memcpy(grown, m_seg0, static_cast<size_t>(length));
    memfree(m_seg0);
    m_seg0 = grown;
    m_seg0Capacity = capacity;
    return true;
}

// Changes the copy in memory alone; RewriteHeader, RewriteRecord or AppendRecord brings it to the
// store. SetDouble and SetString work the same way with their own room.
bool MsgBase::SetInt(int tag, int32_t value)
{
    if (!EnsureSeg0Room(10))
        return false;
    m_seg0Length = TioSetInt(m_seg0, tag, value);
    return true;
}

bool MsgBase::SetDouble(int tag, double value)
{
    if (!EnsureSeg0Room(14))
        return false;
    m_seg0Length = TioSetDouble(m_seg0, tag, value);
    return true;
}

bool MsgBase::SetString(int tag, const char* text)
{
    const int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    // Room for the whole new record: the old one is removed only after.
    if (!EnsureSeg0Room(length + 8))
        return false;
    m_seg0Length = TioSetString(m_seg0, tag, text);
    return true;
}

bool MsgBase::SetFileNames(const char* list) { return SetString(kMbTagFileNames, list); }

bool MsgBase::SetSubFolder(const char* text) { return SetString(kMbTagSubFolder, text); }

bool MsgBase::SetFixedInt(int tag, int32_t value, bool write)
{
    if (m_seg0 == nullptr)
        return false;
    // A result of 0 means that the tag is not in the list as a 4-byte value, and it is then
    // appended. Otherwise the value was overwritten in place and the length is unchanged.
    if (TioSetInt4(m_seg0, tag, value) == 0) {
        if (!EnsureSeg0Room(16))
            return false;
        // The end is looked up after EnsureSeg0Room because the buffer may have moved. The new
        // value overwrites the old end marker, so a fresh one has to follow it.
        unsigned char* end = TioFindEnd(m_seg0);
        TioPutEnd(TioPutInt4(end, tag, value));
        m_seg0Length = TioListLength(m_seg0);
    }
    return !write || RewriteHeader();
}

bool MsgBase::SetPartFlags(uint32_t value, bool write)
{
    return SetFixedInt(kMbTagPartFlags, static_cast<int32_t>(value), write);
}

bool MsgBase::SetTotalLines(int32_t value, bool write) { return SetFixedInt(kMbTagTotalLines, value, write); }

// Changes the double under kMbTagSize and leaves the integer under kMbTagBodyLength as it was.
bool MsgBase::SetSize(double value, bool write)
{
    if (!SetDouble(kMbTagSize, value))
        return false;
    return !write || RewriteHeader();
}

void MsgBase::SetFlags(uint32_t flags, bool write)
{
    m_flags = flags;
    if (write && m_fio != nullptr && m_current != 0)
        m_fio->WriteFlags(m_current, flags);
}

// A copy of the current segment 0 as stored: enciphered in a protected base.
unsigned char* MsgBase::StoredSeg0Copy(int* length)
{
    *length = TioListLength(m_seg0);
    // Enciphering happens on a copy because m_seg0 must stay readable for later getters and
    // setters. The caller frees the copy with memfree.
    auto* copy = static_cast<unsigned char*>(memalloc(static_cast<size_t>(*length), "writetio"));
    std::memcpy(copy, m_seg0, static_cast<size_t>(*length));
    if (m_protected)
        CryptBuffer(copy, *length, 0);
    return copy;
}

// Stores the record begun by NewRecord, with no body and no part numbers. On success it becomes
// the current record, so setters called with write set then update it on disk.
int32_t MsgBase::AppendRecord(uint32_t* accNumOut, bool inMpData)
{
    if (m_seg0 == nullptr || m_fio == nullptr)
        return 0;
    int length = 0;
    unsigned char* stored = StoredSeg0Copy(&length);
    uint32_t accNum = 0;
    const int32_t record = m_fio->WriteRec(m_newFlags, 0, 0, stored, length, nullptr, 0, &accNum, inMpData, 0, 0);
    memfree(stored);
    // Set on failure too, so the caller should judge by the returned address and not by this
    // number.
    if (accNumOut != nullptr)
        *accNumOut = accNum;
    if (record != 0) {
        GetStorageHooks().DeleteSmi(m_group, record);
        m_current = record;
        m_accNum = accNum;
        m_flags = m_newFlags;
        m_seg0Length = length;
    }
    return record;
}

// Writes the record from the fields held in this object and hands over no segment 1. RewriteHeader
// is the one that passes the stored body along.
int32_t MsgBase::RewriteRecord()
{
    if (m_seg0 == nullptr || m_fio == nullptr || m_current == 0)
        return 0;
    int length = 0;
    unsigned char* stored = StoredSeg0Copy(&length);
    const int32_t record =
        m_fio->rewrite(m_current, m_flags, m_partNumber, m_partTotal, stored, length, nullptr, 0, 0, 0);
    memfree(stored);
    return record;
}

bool MsgBase::RewriteHeader()
{
    if (m_seg0 == nullptr || m_fio == nullptr || m_current == 0)
        return false;
    int length = 0;
    unsigned char* stored = StoredSeg0Copy(&length);
    // The cheap way comes first: segment 0 alone is replaced where it lies.
    bool ok = m_fio->rewriteseg0(m_current, stored, length) != 0;
    if (!ok) {
        // Segment 0 outgrew the room left behind it: the record is written
        // again at the same address with everything else as stored.
        FioRecordOut out;
        // rewrite takes the record as a whole, so segment 1 has to be read back to be handed over
        // again. It comes raw from m_fio and returns the same way, with no CryptBuffer call, or a
        // protected body would be enciphered twice.
        out.wantSeg1 = true;
        if (m_fio->ReadRec(m_current, &out)) {
            ok = m_fio->rewrite(m_current, out.flags, out.partNumber, out.partTotal, stored, length, out.seg1, out.len1,
                                0, 0) != 0;
        }
        out.Clear();
    }
    memfree(stored);
    if (ok)
        m_seg0Length = length;
    return ok;
}

int32_t MsgBase::SetMpHead(int32_t address, int32_t firstPart)
{
    const int32_t previous = m_fio != nullptr ? m_fio->SetMpHead(address, firstPart) : 0;
    // Keeps the loaded copy in step with the store, so the record need not be dropped and read
    // again.
    if (address == m_current) {
        m_mpHead = firstPart;
        m_flags |= kMbHasParts;
    }
    return previous;
}

int MsgBase::UnlinkRec(int32_t address) { return m_fio != nullptr ? m_fio->UnlinkRec(address) : 0; }

int MsgBase::LinkMp(int32_t part, int32_t head)
{
    if (m_fio == nullptr)
        return 0;
    // Linking changes the stored records, so a loaded copy of either one would be out of date.
    if (m_current == part || m_current == head)
        DropCurrent();
    return m_fio->LinkMp(part, head);
}

int32_t MsgBase::LinkMpAll(int lastIndex, FioPartSlot* parts, uint32_t* headAccNum, int32_t chain)
{
    if (m_fio == nullptr)
        return 0;
    // Dropped without comparing addresses, as the call can touch many records and the loaded one
    // may be among them.
    DropCurrent();
    return m_fio->LinkMpAll(lastIndex, parts, headAccNum, chain);
}

int32_t MsgBase::MoveUpHeader(int32_t address)
{
    if (m_fio == nullptr)
        return 0;
    MbHold hold(this, "MoveUpHeader", false, kMbPriority);
    const int32_t moved = m_fio->MoveUpHeader(address, true);
    // A moved record leaves the loaded copy tied to its old address. A result of 0 also differs
    // from address and drops the copy.
    if (moved != address && m_current == address)
        DropCurrent();
    return moved;
}
