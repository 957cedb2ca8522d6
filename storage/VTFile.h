#pragma once
// VTFile: one physical file of a record database, a POSIX descriptor read and
// written at 64-bit offsets. In block mode positions are 512-byte block
// numbers; in byte mode they are bytes. Every call is bracketed by disk
// admission (IOstart/IOend) and serialised by "VTFile:IOcs".
//
// Appends at the end of a file are gathered in memory and reach the kernel in
// one write. The space they need is reserved on disk before a write is
// accepted, so a gathered write cannot later fail for a full disk, and writes
// reach the kernel in the order they were made: any other write, to any file,
// first puts the gathered bytes out. A read of gathered bytes, Flush,
// SetLength and Close put them out too, so a flush point still has every
// completed write on disk.
#include <cstdint>
#include <mutex>

#include "core/NamedLock.h"

class CFio;

class VTFile
{
public:
    VTFile() = default;
    ~VTFile();
    VTFile(const VTFile&) = delete;
    VTFile& operator=(const VTFile&) = delete;

    // Opens path for reading and writing; with create the file is created or
    // emptied (mode 0600). True on success.
    bool Open(const char* path, bool create, bool blockMode, CFio* owner = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsBlockMode() const { return m_blockMode; }
    const char* GetPath() const { return m_path; }

    // Reads up to bytes at position; the count read (0 on failure or at the end).
    int Read(int64_t position, void* buffer, int bytes);
    // Writes every byte at position; false otherwise.
    bool Write(int64_t position, const void* buffer, int bytes);
    // Reads for a walk in file order: whole from a window of up to window bytes
    // fetched by one read; the window is dropped by any write over it.
    int ReadAhead(int64_t position, void* buffer, int bytes, int window);
    // The operating system's buffers to disk (fsync).
    bool Flush();
    // Cuts or extends the file to length positions.
    bool SetLength(int64_t length);
    // The size in positions (blocks rounded up in block mode); -1 on failure.
    int64_t GetSize();

    // Statistics since program start.
    static int64_t GetReadCount();
    static int64_t GetWriteCount();

private:
    friend struct PendingWrites;

    int64_t ToBytes(int64_t position) const { return m_blockMode ? position * 512 : position; }
    bool WriteLocked(int64_t offset, const void* buffer, int bytes);
    // Adds the bytes to this file's gathered run when they extend it; false otherwise.
    bool AppendToRun(int64_t offset, const void* buffer, int bytes);
    // A read-ahead window stays while a write lands elsewhere (caller holds m_lock).
    void DropWindowOver(int64_t offset, int bytes)
    {
        if (offset < m_windowStart + m_windowBytes && offset + bytes > m_windowStart)
            DropWindow();
    }
    bool WriteDirect(int64_t offset, const void* buffer, int bytes);
    // Puts out gathered bytes of this file that [offset, offset + bytes) reads.
    void PutOutOverlap(int64_t offset, int bytes);
    void DropWindow()
    {
        std::lock_guard<std::mutex> hold(m_windowGuard);
        m_windowBytes = 0;
    }

    char m_path[400] = {};
    int m_fd = -1;
    bool m_blockMode = true;
    // Bytes in the file, counting appends still gathered in memory.
    int64_t m_size = 0;
    // Where the last write ended: the next one there makes a run.
    int64_t m_lastWriteEnd = -1;
    CFio* m_owner = nullptr;
    NamedLock m_lock{"VTFile:IOcs"};
    // Read-ahead window: m_windowBytes bytes read from offset m_windowStart.
    // Changed under m_lock and m_windowGuard; a read from the window takes
    // only the guard.
    std::mutex m_windowGuard;
    unsigned char* m_window = nullptr;
    int64_t m_windowStart = 0;
    int m_windowBytes = 0;
    int m_windowCapacity = 0;
};
