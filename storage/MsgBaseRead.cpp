// MsgBase: messages and bodies read back, saved-file lists, deletion and
// maintenance.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/memalloc.h"
#include "storage/AfdList.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "storage/MsgBaseInternal.h"
#include "storage/StorageHooks.h"

namespace {

// Goes into *out when a body file can't be opened, sized or fully read. LoadMessage appends the
// text GetBodyText leaves there, so this also becomes the body of a message loaded in that state.
constexpr const char* kMissingBodyText = "<< Error: Unable to open file with message text >>";

// The n + 1 bytes take the terminator along. The result comes from memalloc, so it goes back
// through memfree like every other text handed out here.
char* CopyToNew(const char* text, const char* type)
{
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(memalloc(n + 1, type));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// True only when all length bytes arrived. A short read goes on from where it stopped, an
// interrupted one is repeated, and an end of file before length counts as failure. A length of 0
// succeeds without reading.
bool ReadAll(int fd, char* buffer, int64_t length)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(length - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Calls visit(entry, length) for each saved file of a tag-17 list: "|a|b|", or
// the older "a,b" form. Stops when visit returns false.
template <typename Visit>
void ForEachSavedFile(const char* list, Visit visit)
{
    // GetFileNames returns null for a record without files, and its callers pass that straight on.
    if (list == nullptr)
        return;
    // The first character decides the form for the whole list. "|a|b|" starts at "a|b|", yields a,
    // then b, and ends on the terminator after the last bar; "a,b" yields a, then b by running out
    // of separators. In the bar form a comma is part of a name.
    const char separator = list[0] == '|' ? '|' : ',';
    const char* p = list + (list[0] == '|' ? 1 : 0);
    while (*p != '\0') {
        const char* end = std::strchr(p, separator);
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Empty entries, as between two adjacent separators, are passed over and don't reach
        // visit. The entry is not terminated at length, so a visitor must copy it by length.
        if (length > 0 && !visit(p, length))
            return;
        if (end == nullptr)
            return;
        p = end + 1;
    }
}

}  // namespace

// Works on the current record, so the caller keeps the lock from ReadRecord through this call. The
// flag kMbBodyInFile chooses the source: the body file named by the accession number, or segment 1
// read again from the record file. After a false return *out may be null (no current record, or
// the record read failed) or hold the error text, which the caller must still free.
bool MsgBase::GetBodyText(char** out, int limit)
{
    *out = nullptr;
    if (m_fio == nullptr || m_current == 0)
        return false;
    if ((m_flags & kMbBodyInFile) != 0) {
        char path[kMbPathSize];
        int fd = -1;
        // The "msg" name is tried only when the "tmp" one gives no open file.
        for (const char* extension : {"tmp", "msg"}) {
            if (GetBodyPath(m_accNum, extension, path, sizeof path)) {
                fd = ::open(path, O_RDONLY | O_CLOEXEC);
                if (fd >= 0)
                    break;
            }
        }
        struct stat info
        {};
        // The descriptor may be open here with only fstat having failed, so it is closed before
        // leaving.
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            *out = CopyToNew(kMissingBodyText, "textbuf");
            return false;
        }
        const int64_t size = info.st_size;
        // A limit of 0 or less means the whole body, and a limit equal to the size cuts nothing.
        // With a cut, limit + 1 is at most the file size, so the extra byte read below exists.
        const bool cut = limit > 0 && limit < size;
        const int64_t length = cut ? limit : size;
        // The 200 spare bytes hold the extra byte read and then the notice, whose snprintf is
        // bounded by the same 200 and starts at or before length. Without a cut one byte is enough
        // for the terminator.
        char* text = static_cast<char*>(memalloc(static_cast<size_t>(length) + (cut ? 200 : 1), "textbuf"));
        // A cut body reads one byte more: it tells whether the cut splits a
        // UTF-8 sequence.
        const int64_t readLength = cut ? length + 1 : length;
        const bool ok = ReadAll(fd, text, readLength);
        ::close(fd);
        if (!ok) {
            memfree(text);
            *out = CopyToNew(kMissingBodyText, "textbuf");
            return false;
        }
        // Must come before the UTF-8 test, which needs the plain bytes. Starting at offset 0 works
        // for a cut body too, because the part read is the beginning of the file.
        if (m_protected)
            CryptBuffer(text, readLength, 0);
        int64_t shown = length;
        if (cut) {
            // The cut falls at the start of a UTF-8 sequence, never inside one.
            int64_t back = shown;
            // Steps back over continuation bytes, three at most, as a UTF-8 sequence has no more
            // than four bytes. With limit 10 and a three-byte character at offsets 8 to 10,
            // text[10] and text[9] are continuations and text[8] is the lead byte, so 8 bytes are
            // shown. If no lead byte turns up within that distance, the text is not UTF-8 and the
            // cut stays at limit.
            while (back > 0 && shown - back < 3 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
                --back;
            if ((static_cast<unsigned char>(text[back]) & 0xC0) != 0x80)
                shown = back;
        }
        text[shown] = '\0';
        if (cut) {
            std::snprintf(text + shown, 200,
                          "\r\n\r\n[This display was truncated to %d characters.  The full message has %lld "
                          "characters.]\r\n",
                          limit, static_cast<long long>(size));
        }
        *out = text;
        return true;
    }
    // Only segment 1 is asked for. The text is copied into a buffer of its own before the record
    // is cleared, as the caller keeps it after that. An empty segment gives an empty text and
    // true.
    FioRecordOut record;
    record.wantSeg1 = true;
    if (!m_fio->ReadRec(m_current, &record)) {
        record.Clear();
        return false;
    }
    char* text = static_cast<char*>(memalloc(static_cast<size_t>(record.len1) + 1, "textbuf"));
    if (record.len1 > 0)
        std::memcpy(text, record.seg1, static_cast<size_t>(record.len1));
    text[record.len1] = '\0';
    if (m_protected)
        CryptBuffer(text, record.len1, 0);
    record.Clear();
    *out = text;
    return true;
}

// Makes the record current and then copies it field by field through the getters, so the caller
// must hold the lock for the whole call. Null when the record can't be read. Fields of bounded
// size share one scratch buffer; the lists are sized from their stored length instead.
Message* MsgBase::LoadMessage(int32_t address, bool withBody)
{
    if (!ReadRecord(address) || m_seg0 == nullptr)
        return nullptr;
    Message* message = MessageGet(GetGroupNumber());
    message->SetRecord(address);
    message->SetAccessionToAssign(static_cast<int32_t>(m_accNum));
    message->SetMultipartLink(m_mpHead);
    // Larger than any of the fixed getter sizes used with it, the longest being the 800 bytes of
    // the references.
    std::string text(4096, '\0');
    GetSubject(text.data(), kMbSubjectSize);
    message->SetSubject(text.c_str());
    GetFrom(text.data(), kMbFromSize);
    message->SetFrom(text.c_str());
    // Message-ID, References and the search fields are not shown by a loaded
    // message, but a replace writes back what the message holds: loading them
    // keeps a load-and-replace from erasing them.
    GetMessageId(text.data(), kMbMessageIdSize);
    message->SetMessageId(text.c_str());
    GetReferences(text.data(), kMbReferencesSize);
    message->SetReferences(text.c_str());
    GetTag23(text.data(), kMbSearchTextSize);
    message->SetSearchText1(text.c_str());
    GetString(kMbTagSearchText2, text.data(), kMbSearchTextSize);
    message->SetSearchText2(text.c_str());
    GetNewsgroupName(text.data(), kMbNewsgroupSize);
    message->SetNewsgroupName(text.c_str());
    GetText45(text.data(), kMbText45Size);
    message->SetTag45Text(text.c_str());
    message->SetDate(GetDate());
    message->SetFlags(GetFlags());
    message->SetPartsPresent(m_partNumber);
    message->SetPartsExpected(m_partTotal);
    int32_t partFlags = 0;
    GetInt(kMbTagPartFlags, &partFlags);
    message->SetPartFlags(static_cast<uint32_t>(partFlags));
    message->SetSearchDouble(GetTag49());
    message->SetSearchInteger(GetTag25());
    if (withBody) {
        // The body text is read before anything else changes the current record.
        const int32_t current = m_current;
        char* body = nullptr;
        GetBodyText(&body, 0);
        if (body != nullptr)
            message->AppendString(body);
        memfree(body);
        message->EndWrite();
        // The getters below answer from the current record, so it has to be this one again before
        // they run.
        if (m_current != current)
            ReadRecord(current);
    }
    // These lists have no fixed maximum, so each buffer is the stored length plus a terminator.
    // The test also skips an absent field, whose length is -1, and a list of two bytes or less.
    for (int tag : {static_cast<int>(kMbTagIdList2), static_cast<int>(kMbTagIdList1)}) {
        const int length = GetFieldLength(tag);
        if (length > 2) {
            std::string list(static_cast<size_t>(length) + 1, '\0');
            GetString(tag, list.data(), length + 1);
            if (tag == kMbTagIdList2)
                message->SetMessageIdList2(list.c_str());
            else
                message->SetMessageIdList(list.c_str());
        }
    }
    const int namesLength = GetFieldLength(kMbTagFileNames);
    if (namesLength > 1) {
        std::string names(static_cast<size_t>(namesLength) + 1, '\0');
        GetString(kMbTagFileNames, names.data(), namesLength + 1);
        ForEachSavedFile(names.c_str(), [&](const char* entry, size_t length) {
            // The entry runs on into the rest of the list, so it is cut out into a terminated
            // string first.
            const std::string path(entry, length);
            message->AddAttachedFile(path.c_str(), 0);
            return true;
        });
    }
    GetSubFolder(text.data(), 4096);
    if (text[0] != '\0')
        message->SetSubFolder(text.c_str());
    message->SetArticleNumber(GetArticleNumber());
    message->SetBytes(GetBytes());
    message->SetLines(GetLines());
    message->SetTag21(GetTag21());
    if (m_kind != kMbKindOutbox)
        message->SetTag47(GetTag47());
    // AddAttachedFile sets flag 0x2000; the record's own flags stay as stored.
    message->SetFlags(GetFlags());
    message->EndWrite();
    return message;
}

// Reads the current record, so the caller must hold the lock and have read the record. A length of
// 1 or less covers an absent field (-1), an empty one and a lone separator, and all of them give
// null. The caller frees the text.
char* MsgBase::GetFileNames(IgBase* group)
{
    const int length = GetFieldLength(kMbTagFileNames);
    if (length <= 1)
        return nullptr;
    char* names = static_cast<char*>(memalloc(static_cast<size_t>(length) + 1, "filenames"));
    GetString(kMbTagFileNames, names, length + 1);
    FixDriveLetters(names, group);
    return names;
}

// The empty text is allocated as well, so the caller can memfree the result without telling the
// two cases apart.
char* MsgBase::GetFileNamesOrEmpty(IgBase* group)
{
    char* names = GetFileNames(group);
    return names != nullptr ? names : CopyToNew("", "filenames");
}

// Pushing at the head reverses the stored order: "|a|b|" gives b, then a. MakeFileList keeps the
// stored order instead. The caller owns the list, which is empty rather than null when the record
// has no files.
AfdList* MsgBase::GetFileNameList()
{
    auto* list = new AfdList;
    char* names = GetFileNames(m_group);
    ForEachSavedFile(names, [&](const char* entry, size_t length) {
        auto* node = new AfdEntry;
        // A longer name is cut to kAfdNameSize - 1 bytes to leave room for the terminator.
        const size_t n = length < kAfdNameSize - 1 ? length : kAfdNameSize - 1;
        std::memcpy(node->name, entry, n);
        node->name[n] = '\0';
        list->Push(node);
        return true;
    });
    memfree(names);
    return list;
}

// Reading replaces the shared current record. A caller that passes lock as false must therefore
// hold the lock already, and must not count on its earlier record still being current.
bool MsgBase::GetFirstFileName(int32_t address, char* out, int size, bool lock)
{
    if (out == nullptr || size < 1)
        return false;
    out[0] = '\0';
    MbHold hold(lock ? this : nullptr, "MakeFileList", false, kMbPriority);
    bool found = false;
    if (ReadRecord(address)) {
        char* names = GetFileNames(m_group);
        ForEachSavedFile(names, [&](const char* entry, size_t length) {
            // A name longer than size - 1 bytes is cut, and the result is still true. Returning
            // false from the visitor ends the walk after the first non-empty name.
            const size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
            std::memcpy(out, entry, n);
            out[n] = '\0';
            found = true;
            return false;
        });
        memfree(names);
    }
    return found;
}

void MsgBase::FixDriveLetters(char* list, IgBase* group)
{
    (void)list;
    (void)group;
}

// The nodes stay in the stored order because each new one is hung on the last. The hold lasts from
// the read to the copying of the names, since both use the current record. The names follow the
// same two list forms as in ForEachSavedFile.
MbFileNode* MakeFileList(IgBase* group, int32_t address)
{
    if (group == nullptr || group->messageBase == nullptr)
        return nullptr;
    MsgBase* base = group->messageBase;
    MbHold hold(base, "MakeFileList", false, kMbPriority);
    MbFileNode* first = nullptr;
    MbFileNode* last = nullptr;
    if (base->ReadRecord(address)) {
        char* names = base->GetFileNames(group);
        const char* p = names;
        const char separator = p != nullptr && p[0] == '|' ? '|' : ',';
        if (p != nullptr && p[0] == '|')
            ++p;
        while (p != nullptr && *p != '\0') {
            const char* end = std::strchr(p, separator);
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            if (length > 0) {
                // The node must come zeroed: the copy below writes no terminator after the path,
                // and next is not set until another node follows.
                auto* node = static_cast<MbFileNode*>(memcalloc(sizeof(MbFileNode), "afd"));
                const size_t n = length < kMbPathSize - 1 ? length : kMbPathSize - 1;
                std::memcpy(node->path, p, n);
                node->encrypted = group->FilesEncrypted();
                (last != nullptr ? last->next : first) = node;
                last = node;
            }
            p = end != nullptr ? end + 1 : nullptr;
        }
        memfree(names);
    }
    return first;
}

void FreeFileList(MbFileNode* list)
{
    // The link is read before its node is freed.
    while (list != nullptr) {
        MbFileNode* next = list->next;
        memfree(list);
        list = next;
    }
}

// ---- Deleting --------------------------------------------------------------

bool MsgBase::DeleteMessage(int32_t address, int32_t head)
{
    // Address 0 means no record.
    if (IsShuttingDown() || m_fio == nullptr || address == 0)
        return false;
    // Flags and accession number are read now because they can't be had once the record is
    // deleted, and they decide whether a body file has to go too.
    const uint32_t flags = m_fio->ReadFlags(address);
    const uint32_t accNum = m_fio->GetAccNum(address);
    // Body files whose records are gone; they go once the deletions are on
    // disk (an old-layout file holds them in its block cache until a flush):
    // a record never outlives its body. One flush serves a head and its parts.
    std::vector<uint32_t> bodies;
    if (head == 0 && (flags & kMbHasParts) != 0) {
        // Each part's link is read before the part goes.
        int32_t part = m_fio->GetMpHead(address);
        // The guard ends the walk if damaged links form a ring.
        for (int guard = 0; part != 0 && guard < 1000000; ++guard) {
            const int32_t next = m_fio->GetMpLink(part);
            const uint32_t partFlags = m_fio->ReadFlags(part);
            const uint32_t partAccNum = m_fio->GetAccNum(part);
            // A body is listed only when its record was really deleted. A part that could not be
            // deleted still names its file, so the file stays.
            if (DeleteRecordOnly(part, address) && (partFlags & kMbBodyInFile) != 0 && partAccNum != 0)
                bodies.push_back(partAccNum);
            part = next;
        }
    }
    // The return value speaks for this record alone; a part that failed above does not change it.
    const bool ok = DeleteRecordOnly(address, head);
    if (ok && (flags & kMbBodyInFile) != 0 && accNum != 0)
        bodies.push_back(accNum);
    // When the lock is not held here, the files are removed only after a successful flush; if it
    // fails they stay on disk.
    if (!bodies.empty()) {
        // A body no flushed record will name needs no sync of its own.
        ForgetDeferredBodies(bodies);
        // Under the caller's lock the deletions are flushed and the files
        // removed when it is released, so that others waiting for the lock do
        // not wait for the disk too; no record can name them again (accession
        // numbers are not reused).
        if (IsLockOwner())
            m_bodiesToRemove.insert(m_bodiesToRemove.end(), bodies.begin(), bodies.end());
        else if (m_fio->Flush(2))
            for (uint32_t body : bodies)
                RemoveBodyFile(body);
    }
    return ok;
}

// The hooks run first, while the address still belongs to this record. A part is deleted through
// its head, any other record directly.
bool MsgBase::DeleteRecordOnly(int32_t address, int32_t head)
{
    if (m_kind == kMbKindOutbox)
        GetStorageHooks().RemovePendingDelivery(address);
    GetStorageHooks().DeleteCancelNotification(m_group, address);
    GetStorageHooks().DeleteSmi(m_group, address);
    const bool ok = head != 0 ? m_fio->DelPartRec(address, head) != 0 : m_fio->DeleteRecord(address, true) != 0;
    // The getters must not go on answering from a record that is gone.
    if (m_current == address)
        DropCurrent();
    return ok;
}

// Segment 0 is written back exactly as stored, still ciphered in a protected base, so no cipher
// pass is needed. If the flush before the file's removal fails, the body file stays but the result
// is still true, as the record is already marked.
bool MsgBase::DeleteBody(int32_t address)
{
    if (IsShuttingDown() || m_kind == kMbKindOutbox || m_fio == nullptr || address == 0)
        return false;
    FioRecordOut out;
    out.wantSeg0 = true;
    if (!m_fio->ReadRec(address, &out)) {
        out.Clear();
        return false;
    }
    const uint32_t flags = out.flags;
    const uint32_t accNum = out.accNum;
    // For example 0x100210 loses 0x200 and 0x10 and gains 0x2, giving 0x100002. Other flags are
    // kept.
    const uint32_t cleared = (flags & ~(kMbBodyInFile | kMbBodyDeletedToo)) | kMbBodyDeleted;
    // The new flags and the loss of segment 1 reach the disk in one write of
    // the first block, so a crash leaves the record either as it was or
    // without its body and flagged so, never "deleted" with its body still
    // there or bare with the old flags.
    bool ok = true;
    // A body in segment 1 needs the rewrite that leaves the segment out. A record without one,
    // such as one with its body in a file, needs only its flags changed, and nothing is written
    // when they already are as wanted.
    if (m_fio->GetSegSize(address, 1) > 0)
        ok = m_fio->rewrite(address, cleared, out.partNumber, out.partTotal, out.seg0, out.len0, nullptr, 0, 0, 0) != 0;
    else if (flags != cleared)
        ok = m_fio->WriteFlags(address, cleared) != 0;
    // Not earlier: the rewrite above still uses out.seg0.
    out.Clear();
    if (!ok)
        return false;
    // The body file goes only once no record on disk names it.
    if ((flags & kMbBodyInFile) != 0 && accNum != 0 && m_fio->Flush(2))
        RemoveBodyFile(accNum);
    // Keeps GetFlags and GetBodyText in step with the record on disk, without another read.
    if (m_current == address)
        m_flags = cleared;
    return true;
}

// This and the forwarding calls below answer 0 or false when there is no record file.
int MsgBase::TruncMain() { return m_fio != nullptr ? m_fio->TruncMain() : 0; }

int MsgBase::TruncMp() { return m_fio != nullptr ? m_fio->TruncMp() : 0; }

bool MsgBase::SetSafe(bool lock, bool force) { return m_fio != nullptr && m_fio->SetSafe(lock, force); }

bool MsgBase::Flush() { return m_fio != nullptr && m_fio->Flush(2); }

// Static, so that it can be called for a group that has no message base.
void MsgBase::RequestFlush(MsgBase* base)
{
    if (base != nullptr && base->m_fio != nullptr)
        base->m_fio->RequestFlush(1.0);
}

void MsgBase::Rebuild()
{
    // The cached address and fields describe the file as it was before the rebuild, so a caller
    // has to read its record again afterwards.
    DropCurrent();
    if (m_fio != nullptr)
        m_fio->Rebuild();
}

// One CryptBuffer pass serves both directions, turning plain bytes into ciphered ones and back.
// Nothing here checks which form the record is in, so it must run exactly once per record for each
// switch; a second run would undo the first.
bool MsgBase::Reencrypt(int32_t address)
{
    if (m_fio == nullptr)
        return false;
    FioRecordOut out;
    out.wantSeg0 = true;
    out.wantSeg1 = true;
    if (!m_fio->ReadRec(address, &out)) {
        out.Clear();
        return false;
    }
    // ReadRec delivers the segments as stored, so this pass changes their form. The rewrite keeps
    // flags, part counts and address.
    CryptBuffer(out.seg0, out.len0, 0);
    CryptBuffer(out.seg1, out.len1, 0);
    bool ok = m_fio->rewrite(address, out.flags, out.partNumber, out.partTotal, out.seg0, out.len0, out.seg1, out.len1,
                             0, 0) != 0;
    if (ok && (out.flags & kMbBodyInFile) != 0) {
        // The body file is passed through the cipher as a whole and put back
        // through the same temporary-file path as any body.
        char path[kMbPathSize];
        int fd = GetBodyPath(out.accNum, "tmp", path, sizeof path) ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
        struct stat info
        {};
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            const int64_t size = info.st_size;
            char* body = static_cast<char*>(memalloc(static_cast<size_t>(size) + 1, "textbuf"));
            // The file is replaced only after it was read completely; a failed read leaves it as
            // it was.
            ok = ReadAll(fd, body, size);
            ::close(fd);
            // Stops the check after this block from closing the descriptor a second time.
            fd = -1;
            if (ok) {
                CryptBuffer(body, size, 0);
                const bool wasProtected = m_protected;
                // With the flag on, WriteBodySource would cipher the bytes again and store them in
                // their old form. It is put back whether or not the write succeeds.
                m_protected = false;  // the bytes are already in their new form
                ok = WriteBodySource(nullptr, body, size, out.accNum);
                m_protected = wasProtected;
            }
            memfree(body);
        }
        // Still open only when fstat failed.
        if (fd >= 0)
            ::close(fd);
    }
    // The cached fields came from the record before the rewrite.
    if (m_current == address)
        DropCurrent();
    out.Clear();
    return ok;
}

// Kinds 1 and 5 need a group and are false without one; the side databases are handled by the
// storage hooks and ignore it. An unknown kind counts as success.
bool RebuildDatabase(int kind, IgBase* group)
{
    switch (kind) {
    case 1:
    case 5: return group != nullptr && group->RebuildMessageBase();
    case kSideDbDupFiles:
    case kSideDbDupMsg:
    case kSideDbParts:
    case kSideDbBlocked:
    case kSideDbDupCrc: return GetStorageHooks().RebuildSideDatabase(kind);
    default: return true;
    }
}

// The result is true in every case, including an unknown kind or a missing group, so it does not
// tell whether anything was deleted.
bool DeleteDatabase(int kind, IgBase* group)
{
    switch (kind) {
    case 1:
    case 5:
        if (group != nullptr)
            group->DeleteAllMessages();
        break;
    case kSideDbDupFiles:
    case kSideDbDupMsg:
    case kSideDbParts:
    case kSideDbBlocked:
    case kSideDbDupCrc: GetStorageHooks().ResetSideDatabase(kind); break;
    default: break;
    }
    return true;
}
