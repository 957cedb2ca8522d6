/*
 * Carries whole-file input and output over one descriptor, keeping a logical position that also
 * feeds the cipher. Write passes plain bytes to the digest, then sends them through the cipher,
 * into a pooled buffer for the writer thread, or straight to the descriptor. Read, Seek,
 * GetLength, SetLength, Sync and Close first call FlushPending, so they see the file with
 * everything accepted so far. Failures from the calling thread and the writer thread meet in one
 * sticky flag, which stops later writes and decides what Close returns.
 */
#include "core/eioclass.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/CRCclass.h"
#include "core/EventLog.h"
#include "core/IoControl.h"
#include "core/Protection.h"

namespace {

// Attempts of an Open with retry, and the pause after a failed one: a file
// briefly held by another program usually comes free within a second.
constexpr int kOpenAttempts = 4;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(200);

std::atomic<EioCipherFn> g_cipher{nullptr};
std::atomic<EioKeyFn> g_hasKey{nullptr};

int RunCipher(void* buffer, int64_t length, int64_t position)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // SetEioCipher runs in between.
    EioCipherFn cipher = g_cipher.load(std::memory_order_acquire);
    return cipher ? cipher(buffer, length, position) : CryptBuffer(buffer, length, position);
}

bool KeyIsSet()
{
    EioKeyFn hasKey = g_hasKey.load(std::memory_order_acquire);
    return hasKey ? hasKey() : HasStoredFileKey();
}

}  // namespace

void SetEioCipher(EioCipherFn cipher, EioKeyFn hasKey)
{
    g_cipher.store(cipher, std::memory_order_release);
    g_hasKey.store(hasKey, std::memory_order_release);
}

eioclass::eioclass() = default;

eioclass::~eioclass()
{
    // Closing comes before the buffer is given back, because FlushPending still writes the last
    // bytes out of m_buffer.
    if (IsOpen())
        Close();
    EioWriter::FreeBuffer(m_buffer);
    m_buffer = nullptr;
    delete m_digest;
}

bool eioclass::OpenAppend(const char* path)
{
    if (IsOpen())
        Close();
    if (!path || !*path || strlen(path) >= static_cast<size_t>(kEioPathSize))
        return false;
    int fd;
    do {
        IoScope io("eioclass::OpenAppend");
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_writebackStart = -1;
    m_writeMode = true;
    m_bytesInBuffer = 0;
    m_cipher = false;
    // Opening with O_APPEND leaves the descriptor's offset at 0, so the end is looked up to give
    // GetPosition a true value. Appending to a 1000-byte file starts at position 1000.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    m_position = end > 0 ? end : 0;
    return true;
}

int eioclass::OpenFile(const char* path, const char* mode, bool stored, bool scrambleName, bool retry, bool exclusive)
{
    if (IsOpen())
        Close();
    if (!path || !*path || !mode || (mode[0] != 'r' && mode[0] != 'w'))
        return EINVAL;
    size_t length = strlen(path);
    if (length >= static_cast<size_t>(kEioPathSize))
        return ENAMETOOLONG;
    char name[kEioPathSize];
    if (scrambleName)
        EncryptPathName(path, name);
    else
        memcpy(name, path, length + 1);

    // Only the first letter and a plus sign matter. "r+b" gives O_RDWR without O_CREAT, so a
    // missing file is an error; "wb" creates, and either empties an existing file or, when
    // exclusive, refuses it.
    bool update = mode[0] == 'r' && std::strchr(mode, '+') != nullptr;
    bool write = mode[0] == 'w' || update;
    int flags = O_CLOEXEC;
    if (update)
        flags |= O_RDWR;
    else if (!write)
        flags |= O_RDONLY;
    else
        flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    // Protected data is for this user's eyes only.
    mode_t permissions = stored ? 0600 : 0666;

    // With retry there are at most four attempts and three pauses, about 600 ms of sleeping, since
    // no pause follows the last failure.
    int attempts = retry ? kOpenAttempts : 1;
    int error = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        int fd;
        do {
            IoScope io("eioclass::Open");
            fd = ::open(name, flags, permissions);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            m_fd = fd;
            m_writebackStart = -1;
            m_position = 0;
            m_writeMode = write;
            m_bytesInBuffer = 0;
            // Settled once per open: setting or clearing the key later does not change how this
            // open file is treated.
            m_cipher = stored && KeyIsSet();
            return 0;
        }
        error = errno;
        // An existing name never comes free by waiting: the caller moves on.
        if (exclusive && error == EEXIST)
            break;
        if (attempt < attempts)
            std::this_thread::sleep_for(kOpenRetryPause);
    }
    // Zero means success to the callers, so a failure never returns it.
    return error ? error : EIO;
}

bool eioclass::Open(const char* path, const char* mode, bool stored, bool scrambleName, bool retry)
{
    return OpenFile(path, mode, stored, scrambleName, retry, false) == 0;
}

void eioclass::TakeBuffer()
{
    if (!m_buffer)
        m_buffer = EioWriter::GetBuffer();
    m_bytesInBuffer = 0;
}

bool eioclass::OpenBuffered(const char* path, const char* mode, bool stored, bool scrambleName)
{
    TakeBuffer();
    m_buffered = true;
    return Open(path, mode, stored, scrambleName, true);
}

void eioclass::SetError(int error)
{
    // The exchange lets just one caller through, whichever thread it is on, so the first failure
    // supplies the error number and the single log entry.
    if (!m_error.exchange(true, std::memory_order_acq_rel)) {
        m_errorNumber.store(error, std::memory_order_release);
        LogEvent(g_EventLog.load(std::memory_order_acquire), kEventError, "File write failed: %s", strerror(error));
    }
}

int64_t eioclass::Read(void* buffer, int64_t n)
{
    if (!IsOpen() || !buffer || n <= 0)
        return 0;
    // In a file opened for update, earlier writes may still be held or queued; they must reach the
    // file before it is read.
    FlushPending();
    ssize_t got;
    {
        IoScope io("eioclass::Read");
        do
            got = ::read(m_fd, buffer, static_cast<size_t>(n));
        while (got < 0 && errno == EINTR);
    }
    if (got <= 0)
        return 0;
    // Uses the position from before the read, because the cipher depends on where the first byte
    // of this block lies in the file.
    if (m_cipher)
        RunCipher(buffer, got, m_position);
    m_position += got;
    return got;
}

void eioclass::Seek(int64_t offset, int origin)
{
    if (!IsOpen())
        return;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    // Bytes still held for this file belong before the new position.
    FlushPending();
    off_t now;
    {
        IoScope io("eioclass::Seek");
        now = ::lseek(m_fd, offset, whence);
    }
    // Taken from the system's answer, not computed from offset, so cipher and file agree for every
    // origin.
    if (now >= 0)
        m_position = now;
}

int64_t eioclass::GetLength()
{
    if (!IsOpen())
        return 0;
    FlushPending();
    struct stat info;
    int result;
    {
        IoScope io("eioclass::GetLength");
        result = ::fstat(m_fd, &info);
    }
    return result == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

bool eioclass::WriteDirect(const void* bytes, int64_t n, const char* label)
{
    int error;
    {
        IoScope io(label);
        error = EioWriter::WriteAll(m_fd, bytes, n);
    }
    if (error)
        SetError(error);
    return !error;
}

bool eioclass::WriteCiphered(const unsigned char* bytes, int64_t n)
{
    // The caller's bytes stay plain: each chunk is enciphered in a scratch buffer.
    if (!m_buffer)
        m_buffer = EioWriter::GetBuffer();
    // A 600000-byte write goes out as chunks of 262144, 262144 and 75712 bytes, each enciphered at
    // its own position. Sharing m_buffer is possible because Write sends ciphered data here before
    // it reaches the buffering branch, so no held bytes are overwritten.
    while (n > 0) {
        int chunk = n < kEioBufferSize ? static_cast<int>(n) : kEioBufferSize;
        memcpy(m_buffer->data, bytes, static_cast<size_t>(chunk));
        RunCipher(m_buffer->data, chunk, m_position);
        if (!WriteDirect(m_buffer->data, chunk, "eioclass::Write2"))
            return false;
        m_position += chunk;
        bytes += chunk;
        n -= chunk;
    }
    return true;
}

bool eioclass::Write(const void* bytes, int64_t n)
{
    if (!IsOpen() || HasError())
        return false;
    if (!bytes || n <= 0)
        return true;
    // Fed before any enciphering, so the digest describes the caller's plain bytes.
    if (m_digest)
        m_digest->Add(bytes, static_cast<size_t>(n));
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (m_cipher)
        return WriteCiphered(p, n);
    if (m_buffered && m_buffer) {
        int64_t left = n;
        while (left > 0) {
            // With 262000 bytes held, a write of 1000 puts 144 in this buffer, queues it, and
            // starts a fresh one with the other 856.
            int room = kEioBufferSize - m_bytesInBuffer;
            int take = left < room ? static_cast<int>(left) : room;
            memcpy(m_buffer->data + m_bytesInBuffer, p, static_cast<size_t>(take));
            m_bytesInBuffer += take;
            p += take;
            left -= take;
            if (m_bytesInBuffer == kEioBufferSize) {
                m_buffer->count = m_bytesInBuffer;
                QueueAsync(m_buffer);
                m_buffer = EioWriter::GetBuffer();
                m_bytesInBuffer = 0;
            }
        }
        // Counts accepted bytes, so the position may run ahead of what the file already holds.
        m_position += n;
        return true;
    }
    bool written = WriteDirect(p, n, "eioclass::Write");
    m_position += n;
    return written;
}

bool eioclass::Printf(const char* format, ...)
{
    char text[kEioPrintfMax + 1];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        return Write(nullptr, 0);
    // vsnprintf reports the length the full text would have had. For 6000 characters only 5095 are
    // in the array, and the cut keeps Write from reading past it.
    if (length > kEioPrintfMax)
        length = kEioPrintfMax;
    return Write(text, length);
}

void eioclass::QueueAsync(EioBuffer* buffer) { EioWriter::Queue(this, buffer); }

int64_t eioclass::AppendFrom(eioclass& in, int64_t n)
{
    // The kernel copies bytes unseen by this class, so a cipher or digest would be bypassed and
    // buffered bytes would land out of order.
    if (!IsOpen() || !in.IsOpen() || !m_writeMode || m_cipher || in.m_cipher || m_buffered || in.m_buffered ||
        m_digest != nullptr || HasError())
        return -1;
    int64_t copied = 0;
    while (copied < n) {
        // Null offsets make the call use and advance both descriptors' own offsets; the two
        // m_position values are moved along by the same amount below.
        ssize_t got;
        {
            IoScope io("eioclass::AppendFrom");
            do
                got = ::copy_file_range(in.m_fd, nullptr, m_fd, nullptr, static_cast<size_t>(n - copied), 0);
            while (got < 0 && errno == EINTR);
        }
        if (got < 0) {
            // Filesystems without the call leave the copy to the caller.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
                return -1;
            SetError(errno);
            break;
        }
        // The source ended before n bytes, which is no error: the caller gets the smaller count.
        if (got == 0)
            break;
        copied += got;
        in.m_position += got;
        m_position += got;
    }
    return copied;
}

void eioclass::FlushPending()
{
    if (!IsOpen() || !m_writeMode)
        return;
    // Queued buffers hold earlier bytes than the partly filled one, so they must be written first
    // to keep the file in order.
    EioWriter::WaitForQueued(this, 0);
    if (m_buffered && m_buffer && m_bytesInBuffer > 0) {
        int count = m_bytesInBuffer;
        // Cleared before writing, so the same bytes are never written twice; after an earlier
        // error they are dropped. The position stays, as Write has already counted them.
        m_bytesInBuffer = 0;
        if (!HasError())
            WriteDirect(m_buffer->data, count, "eioclass::CloseWriteBuf");
    }
}

bool eioclass::SetLength(int64_t length)
{
    if (!IsOpen() || length < 0)
        return false;
    // Bytes still held would otherwise be written after the cut and lengthen the file again.
    FlushPending();
    int result;
    {
        IoScope io("eioclass::SetLength");
        do
            result = ::ftruncate(m_fd, static_cast<off_t>(length));
        while (result != 0 && errno == EINTR);
    }
    if (result != 0)
        SetError(errno);
    return result == 0;
}

bool eioclass::Sync()
{
    if (!IsOpen())
        return false;
    FlushPending();
    int result;
    {
        IoScope io("eioclass::Sync");
        result = ::fsync(m_fd);
    }
    if (result != 0)
        SetError(errno);
    // A successful fsync is not enough: an earlier failed write, perhaps on the writer thread,
    // also makes this false.
    return result == 0 && !HasError();
}

bool eioclass::Close()
{
    if (IsOpen()) {
        FlushPending();
        int result;
        {
            IoScope io("eioclass::Close");
            // A failed close can be the first news of a lost write (network and
            // quota-limited file systems): it counts as a failed write. The
            // descriptor is gone either way, so it is never closed twice.
            result = ::close(m_fd);
        }
        if (result != 0)
            SetError(errno);
        m_fd = -1;
    }
    // Runs after the flush and also for a file already closed; the digest was fed in Write, so it
    // needs no open descriptor.
    if (m_digest)
        m_digest->Finish();
    return !HasError();
}

void eioclass::SetDigest(int kinds)
{
    if (!m_digest)
        m_digest = new CRCclass;
    m_digest->SetKinds(kinds);
}

int eioclass::GetDigest(int kind, unsigned char* out, int size) const
{
    if (!m_digest) {
        if (out && size > 0)
            memset(out, 0, static_cast<size_t>(size));
        return 0;
    }
    return m_digest->GetDigest(kind, out, size);
}
