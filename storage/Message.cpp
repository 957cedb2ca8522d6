// A Message's fields and its body: memory chunks first, then the spill file.
#include "storage/Message.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/IoControl.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "storage/MessageDetail.h"

namespace {

// Bounds the failed attempts in CreateTempFile. The first failure is retried at once and the last
// gives up at once, so failures 2 to 49 pause: 48 waits of 200 ms, about 9.6 seconds before the
// caller hears of it.
constexpr int kSpillTries = 50;
constexpr int kSpillRetryMs = 200;
// Names already taken by files of others are skipped without a pause; past
// this many the folder is taken as unusable.
constexpr int kSpillNamesSkipped = 100000;
constexpr uint32_t kFlagSavedFiles = 0x2000;

// The number last used for a spill file name, shared by all messages. Relaxed order is enough
// because callers need distinct numbers and nothing else is published through it.
std::atomic<uint32_t> g_spillCounter{0};

// One lock for all messages. It is built on first use, so it does not depend on the order in which
// static objects are constructed.
NamedLock& SpillLock()
{
    static NamedLock lock("MsgTempCS");
    return lock;
}

// The text must not be null. The copy includes the terminator and belongs to the caller, who
// releases it with memfree.
char* CopyAllocated(const char* text, const char* type)
{
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(memalloc(n + 1, type));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Writes all of n bytes at offset, over short writes and interruptions.
bool WriteAll(int fd, const char* bytes, int64_t n, int64_t offset)
{
    // Each call writes at most 1 GiB at an explicit offset, so the descriptor's own file position
    // plays no part. After a failure some bytes may already be in the file; callers leave
    // m_fileBytes alone then, so the next write covers the same range.
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, bytes, static_cast<size_t>(std::min<int64_t>(n, 1 << 30)), offset);
        if (w < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, since retrying a write that makes no progress could loop
        // forever.
        if (w <= 0)
            return false;
        bytes += w;
        n -= w;
        offset += w;
    }
    return true;
}

// Gives the result of one pread: possibly fewer bytes than asked, 0 at the end of the file,
// negative on an error. Callers loop when they need more.
ssize_t ReadSome(int fd, char* out, int64_t n, int64_t offset)
{
    for (;;) {
        const ssize_t r = ::pread(fd, out, static_cast<size_t>(std::min<int64_t>(n, 1 << 30)), offset);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// The data folder's "Temp" folder, made with owner-only access when missing.
void MakeTempFolder(const char* tempFolder)
{
    if (::mkdir(tempFolder, 0700) == 0 || errno == EEXIST)
        return;
    // mkdir makes just the last folder of a path, so when the data folder itself is missing it has
    // to be made before the second attempt. That attempt's result is not checked here; the
    // caller's next open shows whether it worked.
    CreatePath(GetDataFolder(), false);
    ::mkdir(tempFolder, 0700);
}

}  // namespace

// The value is the last number taken, not the next: after setting 41, the next spill file tried is
// 42.tmp.
void SetSpillFileCounter(uint32_t value) { g_spillCounter.store(value, std::memory_order_relaxed); }

// --- Fields ---

void Message::SetSubject(const char* text) { CopyString(m_subject, text ? text : "", kMsgSubjectSize); }

void Message::GetSubject(char* out, int size) const { CopyString(out, m_subject, std::min(size, kMsgSubjectSize)); }

void Message::SetFrom(const char* text) { CopyString(m_from, text ? text : "", kMsgFromKeep + 1); }

void Message::GetFrom(char* out, int size) const { CopyString(out, m_from, size); }

void Message::SetMessageId(const char* text) { CopyString(m_messageId, text ? text : "", kMsgMessageIdSize); }

void Message::GetMessageId(char* out, int size) const
{
    CopyString(out, m_messageId, std::min(size, kMsgMessageIdSize));
}

void Message::SetReferences(const char* text)
{
    if (!text) {
        m_references[0] = 0;
        return;
    }
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kMsgReferencesKeep)) {
        // Keep the newest references: the tail, starting at a whole "<...>".
        const char* tail = text + n - kMsgReferencesKeep;
        // The cut usually lands inside an ID. With room for 14 characters, "<a@x> <bb@x> <c@x>"
        // (18 long) leaves the tail "> <bb@x> <c@x>", and starting at its first '<' keeps "<bb@x>
        // <c@x>". A tail without any '<' is kept as it was cut.
        const char* open = std::strchr(tail, '<');
        text = open ? open : tail;
    }
    CopyString(m_references, text, kMsgReferencesKeep + 1);
}

void Message::SetNewsgroupName(const char* text) { CopyString(m_newsgroupName, text ? text : "", kMsgNewsgroupSize); }

void Message::SetTag45Text(const char* text) { CopyString(m_tag45Text, text ? text : "", kMsgTag45Size); }

void Message::SetSearchText1(const char* text) { CopyString(m_searchText1, text ? text : "", kMsgSearchTextSize); }

void Message::SetSearchText2(const char* text) { CopyString(m_searchText2, text ? text : "", kMsgSearchTextSize); }

void Message::SetMessageIdList(const char* text)
{
    // The old list is freed before the new text is copied, so text must not point into the current
    // list. Null clears the list, while an empty string is stored as an allocated empty string.
    memfree(m_idList1);
    m_idList1 = text ? CopyAllocated(text, "msgidlist") : nullptr;
}

void Message::SetMessageIdList2(const char* text)
{
    memfree(m_idList2);
    m_idList2 = text ? CopyAllocated(text, "msgidlist") : nullptr;
}

void Message::SetSubFolder(const char* text)
{
    memfree(m_subFolder);
    // An empty name is stored as null, unlike in the ID lists above, so a null pointer is the one
    // form of "no subfolder".
    m_subFolder = text && text[0] ? CopyAllocated(text, "SubFolder") : nullptr;
}

int32_t Message::GetRecord()
{
    // Zero means that no number has been given yet. The first call takes one from g_i4id and later
    // calls return the same one.
    if (m_record == 0)
        m_record = g_i4id.assign(2);
    return m_record;
}

int64_t Message::GetTotalBytes()
{
    int64_t total = m_bytes;
    // Parts are linked only after the message is marked a chain: a single
    // article (every header being stored) needs no hold on the chain.
    if (!m_isChain.load(std::memory_order_acquire))
        return total;
    // The lock keeps the chain still during the walk. Each part adds its own m_bytes and not its
    // own total, so the sum goes one level deep.
    const NamedLockHold hold(m_chainLock, "GetTotalBytes");
    for (Message* part = m_firstPart; part; part = part->m_nextPart)
        total += part->m_bytes;
    return total;
}

int64_t Message::GetTotalLines()
{
    int64_t total = m_lines;
    // As in GetTotalBytes: a single article has no chain to walk.
    if (!m_isChain.load(std::memory_order_acquire))
        return total;
    const NamedLockHold hold(m_chainLock, "GetTotalLines");
    for (Message* part = m_firstPart; part; part = part->m_nextPart)
        total += part->m_lines;
    return total;
}

void Message::AddAttachedFile(const char* path, double size)
{
    auto* node = static_cast<MsgAttachedFile*>(memalloc(sizeof(MsgAttachedFile), "maf"));
    node->next = nullptr;
    CopyString(node->path, path ? path : "", kMsgPathSize);
    // Appending at the tail keeps the order of saving, so index 0 in GetAttachedFile is the oldest
    // file. The same path added twice is listed and counted twice.
    if (m_savedLast)
        m_savedLast->next = node;
    else
        m_savedFirst = node;
    m_savedLast = node;
    m_savedFileSize += size;
    m_flags |= kFlagSavedFiles;
}

int Message::GetAttachedFile(int n, char* out, int size) const
{
    const MsgAttachedFile* node = m_savedFirst;
    for (int i = 0; node && i < n; ++i)
        node = node->next;
    // Returns 1 and leaves out untouched when there is no such entry. The test for a negative n is
    // needed because the loop then does not run and node still points at the first file.
    if (n < 0 || !node)
        return 1;
    CopyString(out, node->path, std::min(size, kMsgPathSize));
    return 0;
}

int Message::CountAttachedFiles() const
{
    int n = 0;
    for (const MsgAttachedFile* node = m_savedFirst; node; node = node->next)
        ++n;
    return n;
}

void Message::FreeAttachedFiles()
{
    MsgAttachedFile* node = m_savedFirst;
    while (node) {
        MsgAttachedFile* next = node->next;
        memfree(node);
        node = next;
    }
    // Both ends must be cleared: a stale m_savedLast would make the next AddAttachedFile write
    // into freed memory. The files on disk and m_savedFileSize are left to the caller.
    m_savedFirst = nullptr;
    m_savedLast = nullptr;
}

// --- Spill file ---

bool Message::CreateTempFile()
{
    g_messageCounters.spillFilesCreated.fetch_add(1, std::memory_order_relaxed);
    // Held through all the tries and their pauses, so one message at a time looks for a name or
    // makes the folder; others that need a spill file wait.
    NamedLockHold hold(SpillLock(), "CreateTempFile");
    const char* data = GetDataFolder();
    const char* separator = data[0] && data[std::strlen(data) - 1] == '/' ? "" : "/";
    char folder[kMsgPathSize];
    int made = std::snprintf(folder, sizeof folder, "%s%sTemp", data, separator);
    // An empty data folder would turn the path into "/Temp" at the root of the file system, so it
    // counts as not fitting and no file is tried.
    bool fits = data[0] && made > 0 && made < kMsgPathSize;
    int tries = 0;
    int skipped = 0;
    while (fits && tries < kSpillTries && m_tempFile < 0) {
        char path[kMsgPathSize];
        const uint32_t number = g_spillCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        made = std::snprintf(path, sizeof path, "%s/%u.tmp", folder, number);
        if (made <= 0 || made >= kMsgPathSize) {
            // A cut name would be another file: give up instead.
            fits = false;
            break;
        }
        int fd;
        {
            IoScope io("Message::CreateTempFile");
            // Never open a file someone else left or planted under this name.
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd >= 0) {
            m_tempFile = fd;
            // The path is kept beside the descriptor because the file stays visible on disk until
            // CloseAndDeleteTempFile erases it by name.
            m_tempPath = CopyAllocated(path, "MsgFlName");
            break;
        }
        // A taken name moves on to the next number without using up a try. From the 100,000th
        // taken name on, each further one counts as a failed try, so the loop still ends.
        if (errno == EEXIST && ++skipped < kSpillNamesSkipped)
            continue;
        ++tries;
        MakeTempFolder(folder);
        // A missing folder is made and tried again at once; other failures wait.
        if (tries > 1 && tries < kSpillTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSpillRetryMs));
    }
    hold.Release();
    if (m_tempFile < 0)
        LogEvent(g_EventLog.load(), kEventError, "Unable to create a temporary file for a message in %s", data);
    return m_tempFile >= 0;
}

// Works on a message that never spilled, since the descriptor and the path are tested separately.
// The chunks and m_bodyLength are not touched: each caller must set the length to match what is
// left.
void Message::CloseAndDeleteTempFile(const char* closeLabel)
{
    if (m_tempFile >= 0) {
        IoScope io(closeLabel);
        ::close(m_tempFile);
        m_tempFile = -1;
    }
    if (m_tempPath) {
        if (m_secureErase)
            SecureEraseFile(m_tempPath);
        else
            EraseFile(m_tempPath);
        memfree(m_tempPath);
        m_tempPath = nullptr;
    }
    // Back to an empty write buffer and a file of length zero, so a later spill starts at offset
    // 0. With m_tempFile at -1, Append tries the chunks first again.
    m_bufferForReading = false;
    m_bufferBytes = 0;
    m_bufferPosition = 0;
    m_fileBytes = 0;
    m_fileReadOffset = 0;
    m_atEnd = false;
}

int Message::FlushFileBuffer()
{
    // Nothing to do counts as success. In reading mode the buffer holds bytes that came from the
    // file and m_bufferPosition is a read index, so writing it out would append old data again.
    if (m_bufferForReading || m_bufferPosition == 0 || m_tempFile < 0)
        return 1;
    bool ok;
    {
        IoScope io("Message::FlushFileBuffer");
        ok = WriteAll(m_tempFile, m_fileBuffer, m_bufferPosition, m_fileBytes);
    }
    if (!ok)
        return 0;
    // m_fileBytes is both the length written so far and the offset of the next write. It moves
    // only after a full success; on failure the buffer stays filled and the caller decides what to
    // do with it.
    m_fileBytes += m_bufferPosition;
    m_bufferPosition = 0;
    return 1;
}

int Message::FillFileBuffer()
{
    ssize_t n;
    {
        IoScope io("Message::FillFileBuffer");
        n = ReadSome(m_tempFile, m_fileBuffer, kMsgFileBufferSize, m_fileReadOffset);
    }
    m_bufferPosition = 0;
    // A read error is treated like the end of the file: m_atEnd stops further attempts until the
    // body is rewound or written again.
    if (n <= 0) {
        m_bufferBytes = 0;
        m_atEnd = true;
        return -1;
    }
    m_bufferBytes = static_cast<int>(n);
    // This offset is where the next pread starts. It runs ahead of the reader by whatever is still
    // unread in the buffer.
    m_fileReadOffset += n;
    return m_bufferBytes;
}

// --- Writing ---

int Message::Append(const void* bytes, int64_t count)
{
    if (!bytes || count <= 0)
        return 0;
    const char* p = static_cast<const char*>(bytes);
    // While no spill file exists the chunks are tried first. If they take 60 of 100 bytes, the
    // other 40 open the file at offset 0. From then on everything goes to the file, which keeps
    // the body in order: chunks, then file. If the file cannot be made, the 60 bytes stay and
    // count.
    if (m_tempFile < 0) {
        const int64_t took = m_chunks.Write(p, count);
        m_bodyLength += took;
        if (took == count)
            return 0;
        p += took;
        count -= took;
        if (!CreateTempFile())
            return 1;
        m_bufferPosition = 0;
    }
    if (m_bufferForReading) {
        // Writing again after a rewind: the buffer becomes the write buffer.
        m_bufferForReading = false;
        m_bufferBytes = 0;
        m_bufferPosition = 0;
        m_atEnd = false;
    }
    while (count > 0) {
        // The buffer must be empty here, or these bytes would land before older ones still waiting
        // in it. For a count of two buffers and 5 bytes, two buffers are written directly and the
        // 5 are buffered on the next pass.
        if (m_bufferPosition == 0 && count >= kMsgFileBufferSize) {
            // Whole buffers go straight to the file.
            const int64_t direct = count - count % kMsgFileBufferSize;
            bool ok;
            {
                IoScope io("Message::FlushFileBuffer");
                ok = WriteAll(m_tempFile, p, direct, m_fileBytes);
            }
            if (!ok)
                return 1;
            m_fileBytes += direct;
            m_bodyLength += direct;
            p += direct;
            count -= direct;
            continue;
        }
        const int64_t take = std::min<int64_t>(count, kMsgFileBufferSize - m_bufferPosition);
        std::memcpy(m_fileBuffer + m_bufferPosition, p, static_cast<size_t>(take));
        m_bufferPosition += static_cast<int>(take);
        m_bodyLength += take;
        p += take;
        count -= take;
        if (m_bufferPosition == kMsgFileBufferSize && !FlushFileBuffer()) {
            // The buffered bytes are lost: the body length counts only what was kept.
            m_bodyLength -= m_bufferPosition;
            m_bufferPosition = 0;
            return 1;
        }
    }
    return 0;
}

int Message::AppendString(const char* text) { return text ? Append(text, static_cast<int64_t>(std::strlen(text))) : 0; }

void Message::EndWrite()
{
    g_messageCounters.finishedBodies.fetch_add(1, std::memory_order_relaxed);
    g_messageCounters.finishedBytes.fetch_add(m_bodyLength, std::memory_order_relaxed);
    RewindBody();
    {
        // Each part is finished in the same way while this message's chain lock is held, so locks
        // are taken from the parent down to the part.
        const NamedLockHold hold(m_chainLock, "EndWrite");
        for (Message* part = m_firstPart; part; part = part->m_nextPart)
            part->EndWrite();
    }
    m_writeFinished = true;
}

// --- Reading ---

void Message::RewindBody()
{
    // A pending skip belongs to the old position; left set, it would swallow the first line after
    // the rewind.
    m_restPending = false;
    m_chunks.Rewind();
    if (m_tempFile >= 0) {
        // Bytes not yet in the file must be written before the buffer is reused for reading. If
        // that fails they are dropped and the body length shrinks by the same amount, so readers
        // do not expect them.
        if (!m_bufferForReading && m_bufferPosition > 0) {
            const int pending = m_bufferPosition;
            if (!FlushFileBuffer()) {
                m_bodyLength -= pending;
                m_bufferPosition = 0;
                LogEvent(g_EventLog.load(), kEventError, "Unable to write the temporary file %s", GetTempPath());
            }
        }
        // The file part can be read only in this mode. After an Append into the file, the body has
        // to be rewound before Read reaches that part.
        m_bufferForReading = true;
        m_bufferBytes = 0;
        m_bufferPosition = 0;
        m_fileReadOffset = 0;
        m_atEnd = false;
    }
    m_readPosition = 0;
}

void Message::Rewind()
{
    RewindBody();
    {
        const NamedLockHold hold(m_chainLock, "Rewind");
        m_currentPart.store(m_firstPart, std::memory_order_release);
        for (Message* part = m_firstPart; part; part = part->m_nextPart)
            part->Rewind();
    }
    m_onFirstPart = true;
    m_inHeader = true;
    m_beginEmitted = false;
    m_inFieldRun = false;
    m_mimeFieldRun = false;
    // The held line was taken from the old reading position and would otherwise turn up again
    // after the restart.
    memfree(m_heldLine);
    m_heldLine = nullptr;
}

int64_t Message::Read(void* buffer, int64_t count)
{
    DropLineRest();
    // Limits the request to what is left of the body; a negative count also ends as "nothing to
    // read". The result can be short at the end, after a read error, or when the file is still in
    // writing mode.
    const int64_t want = std::min(count, m_bodyLength - m_readPosition);
    if (want <= 0 || !buffer)
        return 0;
    char* out = static_cast<char*>(buffer);
    int64_t got = m_chunks.Read(out, want);
    while (got < want && m_tempFile >= 0 && m_bufferForReading) {
        if (m_bufferPosition < m_bufferBytes) {
            const int64_t take = std::min<int64_t>(want - got, m_bufferBytes - m_bufferPosition);
            std::memcpy(out + got, m_fileBuffer + m_bufferPosition, static_cast<size_t>(take));
            m_bufferPosition += static_cast<int>(take);
            got += take;
            continue;
        }
        if (m_atEnd)
            break;
        // Reached only with the buffer used up, so a large request can go straight into the
        // caller's memory without overtaking buffered bytes.
        if (want - got >= kMsgFileBufferSize) {
            ssize_t n;
            {
                IoScope io("Message::FillFileBuffer");
                n = ReadSome(m_tempFile, out + got, want - got, m_fileReadOffset);
            }
            if (n <= 0) {
                m_atEnd = true;
                break;
            }
            m_fileReadOffset += n;
            got += n;
            continue;
        }
        if (FillFileBuffer() < 0)
            break;
    }
    m_readPosition += got;
    return got;
}

int64_t Message::ReadThroughLineEnd(char* out, int64_t n, bool* found)
{
    *found = false;
    n = std::min(n, m_bodyLength - m_readPosition);
    if (n <= 0)
        return 0;
    // One call takes bytes from a single source, the chunks or the current file buffer, so it may
    // stop at a boundary in the middle of a line. Callers repeat until found is set or 0 comes
    // back. The LF is part of what is copied.
    int64_t got = m_chunks.ReadThrough(out, n, '\n', found);
    if (got == 0 && m_tempFile >= 0 && m_bufferForReading) {
        if (m_bufferPosition >= m_bufferBytes && (m_atEnd || FillFileBuffer() < 0))
            return 0;
        got = std::min<int64_t>(n, m_bufferBytes - m_bufferPosition);
        const char* from = m_fileBuffer + m_bufferPosition;
        if (const void* hit = std::memchr(from, '\n', static_cast<size_t>(got))) {
            got = static_cast<const char*>(hit) - from + 1;
            *found = true;
        }
        std::memcpy(out, from, static_cast<size_t>(got));
        m_bufferPosition += static_cast<int>(got);
    }
    m_readPosition += got;
    return got;
}

int Message::NextByte()
{
    char c;
    bool found;
    // The cast keeps byte 0xFF apart from the end: it comes back as 255, not -1.
    return ReadThroughLineEnd(&c, 1, &found) == 1 ? static_cast<unsigned char>(c) : -1;
}

int Message::GetChar()
{
    DropLineRest();
    return NextByte();
}

int Message::ReadPlainPiece(char* buffer, int size)
{
    m_hasBeenRead = true;
    DropLineRest();
    if (!buffer || size <= 0)
        return 0;
    int stored = 0;
    bool found = false;
    while (!found && stored < size - 1) {
        const int64_t got = ReadThroughLineEnd(buffer + stored, size - 1 - stored, &found);
        if (got == 0)
            break;
        stored += static_cast<int>(got);
    }
    // Set when the buffer filled before the LF. With size 5 and the line "abcdefg", "abcd" is
    // returned and the next piece or line read first skips "efg" and the LF. A line of exactly
    // "abcd" also sets it, so that its LF is not read as an empty line.
    m_restPending = !found && stored == size - 1 && m_readPosition < m_bodyLength;
    buffer[stored] = 0;
    return stored;
}

int Message::ReadPlainLine(char* buffer, int size)
{
    const int stored = ReadPlainPiece(buffer, size);
    // The rest of an overlong line is dropped up to its LF.
    DropLineRest();
    return stored;
}

void Message::DropLineRest()
{
    if (!m_restPending)
        return;
    // The skipping goes through ReadThroughLineEnd because Read would call back into this
    // function. It stops at the LF or at the end of the body.
    m_restPending = false;
    char rest[512];
    bool found = false;
    while (!found && ReadThroughLineEnd(rest, sizeof rest, &found) > 0) {
    }
}

bool Message::ReadWholeLine(std::string& line)
{
    m_hasBeenRead = true;
    DropLineRest();
    line.clear();
    // The size of one step, not a limit on the line. The result keeps its LF, so an empty line is
    // "\n" and gives true; false means the end of the body. A last line without LF is still
    // returned.
    char piece[4096];
    bool found = false;
    while (!found) {
        const int64_t got = ReadThroughLineEnd(piece, sizeof piece, &found);
        if (got == 0)
            break;
        line.append(piece, static_cast<size_t>(got));
    }
    return !line.empty();
}

char* Message::GetText(int64_t extra)
{
    if (extra < 0)
        extra = 0;
    // The caller owns the result and frees it with memfree. A body of 10 with 5 extra takes 16
    // bytes: the text, its terminator and 5 unset spare bytes. Sizing before the rewind is sound
    // because RewindBody can shorten the body but not lengthen it.
    char* text = static_cast<char*>(memalloc(static_cast<size_t>(m_bodyLength + extra + 1), "msgbuf"));
    RewindBody();
    const int64_t got = Read(text, m_bodyLength);
    text[got] = 0;
    // The reading position is not restored: a reader that was partway through starts again from
    // the beginning.
    RewindBody();
    return text;
}

// --- Disposing ---

void Message::Deletebody()
{
    // Drops the body from memory and disk and clears the finished mark, so a new body can be
    // written. The list of saved files stays.
    m_chunks.Reset();
    CloseAndDeleteTempFile("Message::Deletebody");
    m_bodyLength = 0;
    m_readPosition = 0;
    m_restPending = false;
    m_writeFinished = false;
}

void Message::MsgCleanup()
{
    m_chunks.Reset();
    CloseAndDeleteTempFile("Message::MsgCleanup");
    // Frees the list alone; the saved files themselves stay on disk, unlike in AbortMessage.
    FreeAttachedFiles();
    m_savedFileSize = 0;
    m_bodyLength = 0;
    m_readPosition = 0;
}

void Message::AbortMessage()
{
    // The files must be erased before the list is freed, since the nodes hold their paths.
    for (MsgAttachedFile* node = m_savedFirst; node; node = node->next) {
        if (m_secureErase)
            SecureEraseFile(node->path);
        else
            EraseFile(node->path);
    }
    FreeAttachedFiles();
    m_savedFileSize = 0;
    CloseAndDeleteTempFile("Message::AbortMessage");
    // The spilled bytes are gone: the body is what the chunks hold.
    m_bodyLength = m_chunks.GetLength();
    RewindBody();
}

void Message::Store()
{
    const char* data = GetDataFolder();
    // The return also protects the next step, which looks at the last character of the name and
    // needs at least one.
    if (!data[0])
        return;
    const char* separator = data[std::strlen(data) - 1] == '/' ? "" : "/";
    char folder[kMsgPathSize];
    char path[kMsgPathSize];
    int made = std::snprintf(folder, sizeof folder, "%s%sMessages/", data, separator);
    if (made <= 0 || made >= kMsgPathSize)
        return;
    // With the data folder "/d" and record 7 the copy is "/d/Messages/7.tmp". An earlier copy
    // under that number is overwritten, and failures are not reported to the caller.
    made = std::snprintf(path, sizeof path, "%s%d.tmp", folder, static_cast<int>(m_record));
    if (made <= 0 || made >= kMsgPathSize || !CreatePath(folder, true))
        return;
    int fd;
    {
        IoScope io("Message::Store");
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;
    // The copy must start at the first byte, so any reading under way loses its place; the rewind
    // at the end leaves the body at its start again.
    RewindBody();
    char block[65536];
    int64_t offset = 0;
    for (;;) {
        const int64_t got = Read(block, sizeof block);
        if (got <= 0)
            break;
        IoScope io("Message:StoreWrite");
        if (!WriteAll(fd, block, got, offset))
            break;
        offset += got;
    }
    {
        IoScope io("Message::StoreClose");
        ::close(fd);
    }
    RewindBody();
}
