/*
 * Stores lists of records as length-prefixed frames, with a format row deciding which checks and
 * steps apply. On the way in, a frame's length is checked before its bytes are read, deciphered
 * and validated, and the first end or damage is remembered and given again. On the way out, frames
 * gather in memory and replace the whole file in one step, so a refused record fails the save and
 * leaves the old file standing. Record passwords pass through the secret store in both directions.
 */
#include "compose/RecordFile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/Crypt.h"
#include "core/EventLog.h"
#include "core/SecretStore.h"
#include "core/TextUtil.h"
#include "core/Tio.h"

// The account and identity caps are those of their first readers. The other
// caps bound frames whose length the files do not limit: far above any record
// the program writes, far below anything that could hurt to allocate.
const RecordFileFormat kEmailFileFormat = {"Email.dat", 10000, true, false, true, 90};
const RecordFileFormat kIdentityFileFormat = {"Identity.dat", 10000, true, false, true, 90};
const RecordFileFormat kSignatureFileFormat = {"Signatures.dat", 16 << 20, true, false, false, 20};
// Address-book entries are written enciphered; the reader learns from the
// header whether a file's entries are (an older file has plain ones).
const RecordFileFormat kAddressFileFormat = {"Address.dat", 16 << 20, true, true, true, 50};
// A zero length is an empty record here, not the end, and the highest tag of 0 turns TioValidate
// off.
const RecordFileFormat kRemailerFileFormat = {"Remailer.dat", 64 * 1024, false, false, false, 0};

namespace {

constexpr int kStoredPasswordSize = 400;  // a protected password is far longer than its plain text

// Reads up to count bytes; the number read (short only at the end), or -1 on an error.
int64_t ReadFully(int fd, unsigned char* bytes, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool WriteFully(int fd, const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// A rename is sure to outlast a crash only once the folder itself is synced. A failure here is
// ignored, since the new file is already in place.
void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// ---- Reader -------------------------------------------------------------------

RecordFileReader::~RecordFileReader() { Close(); }

bool RecordFileReader::Open(const char* path)
{
    Close();
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    m_offset = 0;
    m_first = true;
    m_ended = false;
    m_damage.clear();
    return m_fd >= 0;
}

void RecordFileReader::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

RecordRead RecordFileReader::Damaged(const char* reason, int64_t offset)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s at offset %" PRId64, m_format.fileName, reason, offset);
    m_damage = text;
    m_ended = true;
    m_last = RecordRead::kDamaged;
    return m_last;
}

RecordRead RecordFileReader::Next(std::vector<unsigned char>* record)
{
    record->clear();
    if (m_ended || m_fd < 0) {
        m_ended = true;
        return m_last;
    }
    const int64_t frameOffset = m_offset;
    unsigned char head[4];
    const int64_t got = ReadFully(m_fd, head, 4);
    // A failing read is no end: the rest of the file may hold records.
    if (got < 0)
        return Damaged("read error", frameOffset);
    if (got != 4) {
        // A length the end cuts short ends the file as the end itself does.
        m_ended = true;
        m_last = RecordRead::kEnd;
        return m_last;
    }
    m_offset += 4;
    // The bytes are made unsigned first, so that shifting the top one by 24 cannot overflow a
    // signed int. FE FF FF FF gives -2, a header of 2 bytes.
    const auto length =
        static_cast<int32_t>(static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                             static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24);
    const bool first = m_first;
    m_first = false;
    if (length == 0 && m_format.zeroEnds) {
        m_ended = true;
        m_last = RecordRead::kEnd;
        return m_last;
    }
    bool header = false;
    int64_t count = length;
    if (length < 0) {
        if (!m_format.headerFrame || !first)
            return Damaged("negative length", frameOffset);
        header = true;
        // Widened before negating, because the lowest 32-bit value has no positive counterpart; it
        // becomes 2147483648 and fails the limit below.
        count = -static_cast<int64_t>(length);
    }
    // Checked before anything is allocated.
    if (count > m_format.maxLength)
        return Damaged("length above the limit", frameOffset);
    record->resize(static_cast<size_t>(count));
    if (ReadFully(m_fd, record->data(), count) != count) {
        record->clear();
        return Damaged("record cut short", frameOffset);
    }
    m_offset += count;
    // Returned before deciphering and validation: the caller gets the header's bytes as stored and
    // can call SetEnciphered before the first record is read.
    if (header)
        return RecordRead::kHeader;
    if (m_enciphered)
        Decrypt(record->data(), static_cast<int>(count));
    if (m_format.highestTag > 0 && TioValidate(record->data(), m_format.highestTag, static_cast<int>(count),
                                               static_cast<int>(count)) != kTioValid) {
        record->clear();
        return Damaged("invalid record", frameOffset);
    }
    return RecordRead::kRecord;
}

// ---- Writer -------------------------------------------------------------------

RecordRead RecordFileReader::ReadRecords(const std::function<void(const std::vector<unsigned char>& record)>& each)
{
    std::vector<unsigned char> record;
    RecordRead result;
    // A header frame also stops this loop, and its bytes are not handed on, so a file that starts
    // with one has to be read through Next.
    while ((result = Next(&record)) == RecordRead::kRecord)
        each(record);
    Close();
    return result;
}

void RecordFileWriter::AppendFrame(int32_t length, const unsigned char* bytes, int count)
{
    const auto value = static_cast<uint32_t>(length);
    // Low byte first, as Next puts it together: 300 is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        m_bytes.push_back(static_cast<unsigned char>(value >> shift));
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

bool RecordFileWriter::Add(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0 || length > m_format.maxLength) {
        // The refusal sticks and makes Commit fail; otherwise a file lacking this record could
        // replace one that still holds it.
        m_refused = true;
        return false;
    }
    // An index rather than a pointer, since appending may move the buffer. The 4 skips the length,
    // which stays unenciphered.
    const size_t start = m_bytes.size() + 4;
    AppendFrame(length, bytes, length);
    if (m_format.enciphered)
        Encrypt(m_bytes.data() + start, length);
    return true;
}

bool RecordFileWriter::AddHeader(const unsigned char* bytes, int length)
{
    // The buffer must still be empty, because the reader takes a negative length only on the first
    // frame.
    if (!m_format.headerFrame || !m_bytes.empty() || bytes == nullptr || length <= 0 || length > m_format.maxLength) {
        m_refused = true;
        return false;
    }
    AppendFrame(-length, bytes, length);
    return true;
}

bool RecordFileWriter::Commit(const char* path)
{
    if (m_refused) {
        errno = EINVAL;
        return false;
    }
    const std::string target = path;
    if (!ReplaceFileContents(target, m_bytes.data(), m_bytes.size()))
        return false;
    SyncFolderOf(target);
    return true;
}

bool ReplaceFileContents(const std::string& path, const void* bytes, size_t count)
{
    // The temporary file lies beside the target, hence normally on the same file system, where
    // rename can swap it in as one step.
    const std::string temp = path + ".tmp";
    // A temporary file left by a crash is replaced, never written through.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The sync must come before the rename, or a crash could leave the target's name on incomplete
    // data.
    bool ok = WriteFully(fd, static_cast<const unsigned char*>(bytes), count) && ::fsync(fd) == 0;
    // Kept because close and unlink below may change errno; the first failure is the one reported.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

bool SaveRecordFile(const RecordFileFormat& format, const std::string& path,
                    const std::function<void(RecordFileWriter& writer)>& addRecords)
{
    RecordFileWriter writer(format);
    // The callback may ignore what Add returns, since a refused record makes the Commit below
    // fail.
    addRecords(writer);
    if (!writer.Commit(path.c_str())) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to create file: %s", path.c_str());
        return false;
    }
    return true;
}

unsigned char* PutRecordPassword(unsigned char* position, int tag, const char* plain)
{
    std::string stored;
    // When protecting fails the field is written from an empty string, never from the plain
    // password.
    if (!ProtectSecret(plain, &stored))
        stored.clear();
    return TioPutString(position, tag, stored.c_str());
}

void GetRecordPassword(const unsigned char* record, int tag, char* out, int size, bool* older)
{
    char stored[kStoredPasswordSize];
    TioGetStringN(record, tag, stored, sizeof stored);
    std::string plain;
    if (IsProtectedSecret(stored)) {
        // A protected password that cannot be recovered reads as empty and does not set *older.
        if (!UnprotectSecret(stored, &plain))
            plain.clear();
    } else {
        plain = stored;
        // The flag is only ever raised, so one variable can gather the answer over many records;
        // the caller must start it at false.
        if (!plain.empty() && older != nullptr)
            *older = true;
    }
    CopyString(out, plain.c_str(), size);
    // explicit_bzero is used because an ordinary memset on buffers about to go away may be
    // optimized out.
    explicit_bzero(stored, sizeof stored);
    explicit_bzero(plain.data(), plain.size());
}

bool OpenRecordFile(RecordFileReader& reader, const std::string& path)
{
    if (reader.Open(path.c_str()))
        return true;
    // Saved at once, since logging and renaming may change errno before the caller reads it.
    const int error = errno;
    if (error != ENOENT)
        KeepDamagedRecordFile(path, "Unable to open " + path + ": " + std::strerror(error));
    errno = error;
    return false;
}

void KeepDamagedRecordFile(const std::string& path, const std::string& why)
{
    if (!why.empty())
        LogEvent(g_EventLog.load(), kEventError, "%s", why.c_str());
    const std::string bad = path + ".bad";
    // The rename replaces an earlier ".bad" file of the same name, so just the latest one is kept.
    if (std::rename(path.c_str(), bad.c_str()) != 0)
        LogEvent(g_EventLog.load(), kEventError, "Unable to rename %s to %s", path.c_str(), bad.c_str());
    else
        LogEvent(g_EventLog.load(), kEventError, "The damaged file is kept as %s", bad.c_str());
}
