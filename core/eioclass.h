#pragma once
// eioclass: the program's layer for whole files (decoded attachments, NZB and
// HTML outputs, work copies, reports). Over a plain file descriptor it adds
// retries when opening, 256 KiB pooled write buffers handed to one asynchronous
// writer thread, the stored-file cipher keyed by file position, an optional
// MD5/SHA-1 digest of everything written, disk admission control of every
// operation and a sticky error flag that Close reports.
//
// One object is used by one thread at a time. Sizes and positions are 64-bit.
#include <atomic>
#include <cstdint>

class CRCclass;
struct EioBuffer;

// Size of the path buffers this layer takes and fills: paths of at most 399 characters.
constexpr int kEioPathSize = 400;
// Bytes of one pooled write buffer.
constexpr int kEioBufferSize = 262144;
// Buffers of one file that may wait for the writer thread at once.
constexpr int kEioMaxQueuedPerFile = 128;
// Highest "-N" that CreateNewFile tries, and the creation failures it tolerates.
constexpr int kEioMaxUniqueNumber = 4999;
constexpr int kEioMaxCreateFailures = 200;
// Longest text Printf writes; longer output is cut.
constexpr int kEioPrintfMax = 5095;

class eioclass
{
public:
    // Closed, no buffer, no digest, all flags and counts 0.
    eioclass();
    // Closes when open, returns the write buffer to the pool, deletes the digest.
    ~eioclass();
    eioclass(const eioclass&) = delete;
    eioclass& operator=(const eioclass&) = delete;

    // Opens path as given (no cleaning; an empty path or one of 400 characters or
    // more fails). mode "rb"/"rt" reads an existing file, "r+b" reads and writes
    // one in place (nothing emptied, its inode and permissions kept), "wb"/"wt"
    // creates or empties one; always binary. With scrambleName the stored name of a protected
    // file is opened; with stored the cipher is on while the stored-file key is
    // set. retry: up to 4 attempts 200 ms apart. Position 0 on success.
    bool Open(const char* path, const char* mode, bool stored = false, bool scrambleName = false, bool retry = true);
    // Opens path (a plain file, no cipher) for writing at its end, creating it
    // when missing; nothing it holds is emptied. The position is its end.
    bool OpenAppend(const char* path);
    // Takes a pooled write buffer, marks the file buffered, then Open with retry.
    bool OpenBuffered(const char* path, const char* mode, bool stored = false, bool scrambleName = false);

    // One read of up to n bytes, deciphered by position when the cipher is on.
    // 0 when not open, at the end or on an error.
    int64_t Read(void* buffer, int64_t n);
    // origin 0 from the start, 1 from the position, 2 from the end; the position
    // becomes the new file position (unchanged when the seek fails).
    void Seek(int64_t offset, int origin);
    // The file's length; the position is kept.
    int64_t GetLength();
    int64_t GetPosition() const { return m_position; }

    // Writes n bytes (digest first, then cipher, buffer or direct write). False when
    // not open or after any earlier failure; true for null bytes or n <= 0. Errors of
    // buffers queued to the writer thread show at Close.
    bool Write(const void* bytes, int64_t n);
    // Appends up to n bytes of in, from its position, inside the kernel: for
    // two open plain files (no cipher, write buffer or digest on either).
    // The bytes copied; a failed copy sets this file's error flag (as a
    // failed Write does). -1 when the files do not allow it: the caller then
    // copies through Read and Write.
    int64_t AppendFrom(eioclass& in, int64_t n);
    // Formats at most kEioPrintfMax characters and writes them; false as Write.
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Cuts or extends (with zeros) the file to length bytes; the position is
    // kept. False, with the error flag set, when the system refuses.
    bool SetLength(int64_t length);
    // Writes everything held for this file and asks the system to put it on
    // the disk (fsync). False, with the error flag set, when that fails.
    bool Sync();

    // Waits for this file's queued buffers, writes the rest of the buffer, closes,
    // finishes the digest. True when no write (nor the close) of this file failed.
    // Closing a closed file only finishes the digest and returns the flag.
    bool Close();

    // Creates a file that did not exist: path itself, else path with "-1", "-2", ...
    // up to "-4999" before the extension, each created exclusively so that no file
    // is ever replaced. With overwrite, path is created or emptied as it is.
    // Outputs (each kEioPathSize bytes, or null): the full path, its file-name part,
    // and its stored name (the scrambled one with scrambleName, else the full path).
    // The file is open for writing on success; on failure the outputs are untouched.
    bool CreateNewFile(const char* path, char* fullPath, char* fileName, char* storedPath, bool stored = false,
                       bool scrambleName = false, bool overwrite = false);
    // As CreateNewFile, with a pooled write buffer taken first.
    bool CreateNewFileBuffered(const char* path, char* fullPath, char* fileName, char* storedPath, bool stored = false,
                               bool scrambleName = false, bool overwrite = false);
    // As CreateNewFileBuffered, for a path inside a folder that CreatePath made
    // with its cache: the cache may still vouch for a folder deleted since. When
    // the create fails and the folder is gone, its cache entry is dropped, the
    // folder made again and the create tried once more.
    bool CreateNewFileInCreatedPath(const char* path, char* fullPath, char* fileName, char* storedPath,
                                    bool stored = false, bool scrambleName = false, bool overwrite = false);

    // Digest of everything written from now on: 8 MD5, 2 SHA-1, 10 both.
    void SetDigest(int kinds);
    // Copies the digest (16 bytes MD5, 20 SHA-1) and returns its length; zero-fills
    // out and returns 0 when the file has no digest of that kind. out holds >= 20 bytes.
    int GetDigest(int kind, unsigned char* out, int size) const;
    CRCclass* GetCRCclass() const { return m_digest; }

    bool IsOpen() const { return m_fd >= 0; }
    bool HasError() const { return m_error.load(std::memory_order_acquire); }
    // The system's error number of the first failed write, 0 when none failed.
    int ErrorNumber() const { return m_errorNumber.load(std::memory_order_acquire); }
    bool IsCipherOn() const { return m_cipher; }

private:
    friend struct EioWriter;

    // 0 on success, else the system's error number of the last attempt.
    int OpenFile(const char* path, const char* mode, bool stored, bool scrambleName, bool retry, bool exclusive);
    void TakeBuffer();
    void QueueAsync(EioBuffer* buffer);
    void FlushPending();
    bool WriteDirect(const void* bytes, int64_t n, const char* label);
    bool WriteCiphered(const unsigned char* bytes, int64_t n);
    void SetError(int error);

    int m_fd = -1;
    int64_t m_position = 0;
    EioBuffer* m_buffer = nullptr;  // write buffer of a buffered file, or the cipher's scratch
    bool m_cipher = false;
    CRCclass* m_digest = nullptr;
    bool m_buffered = false;
    int m_bytesInBuffer = 0;
    bool m_writeMode = false;
    int m_queuedWrites = 0;         // guarded by the writer's lock "AsyncCS"
    int64_t m_writebackStart = -1;  // writer thread only: first byte not yet handed to writeback
    std::atomic<bool> m_error{false};
    std::atomic<int> m_errorNumber{0};
};

// A pooled write buffer (memory type "eiobuf"): a link in the queue or the pool,
// the file it is queued for, its byte count, then the data.
struct EioBuffer
{
    EioBuffer* next;
    eioclass* owner;
    int count;
    bool pooled;
    unsigned char data[kEioBufferSize];
};

// The buffer pool and the asynchronous writer behind eioclass; not for other callers.
struct EioWriter
{
    // A buffer from the pool (lock "EioBufCS"), or a new one.
    static EioBuffer* GetBuffer();
    // Pooled buffers go back to the pool; blocks of other origin are freed.
    static void FreeBuffer(EioBuffer* buffer);
    // Hands a full buffer to the writer thread, waiting while file has 128 queued.
    static void Queue(eioclass* file, EioBuffer* buffer);
    // Waits until file has at most limit buffers queued.
    static void WaitForQueued(eioclass* file, int limit);
    // Writes all n bytes, looping on short counts and EINTR; 0 or the error number.
    static int WriteAll(int fd, const void* bytes, int64_t n);
    // The writer thread's body.
    static void Run();
    // Writes one buffer of its owner under disk admission and records a failure.
    static void WriteBuffer(EioBuffer* buffer);
};

// Frees every pooled write buffer after the writer thread drained its queue and
// ended; called once at shutdown.
void FreeAllEioBuffer();

// Seam for tests of the cipher's positions: replaces the stored-file cipher and
// its key test (null functions restore CryptBuffer and HasStoredFileKey).
using EioCipherFn = int (*)(void* buffer, int64_t length, int64_t position);
using EioKeyFn = bool (*)();
void SetEioCipher(EioCipherFn cipher, EioKeyFn hasKey);

// For the task statistics ("EIO = %d/%d"): the queued count last set and the
// highest queued count any file reached.
struct EioStatistics
{
    int lastQueued;
    int highestQueued;
};
EioStatistics GetEioStatistics();
