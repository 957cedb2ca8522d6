#pragma once
// Seeds the duplicate databases with files that are already on disk, so that
// Gleanor does not fetch them again: each file's name and size go into
// "DupFiles.db", its SHA-1 digest with name and size into "DupCRC.db", both
// forced (whatever the duplicate checks are set to).
//
// The walk runs on a worker; the progress window reads the file being indexed
// and the count from any thread, and Stop ends the walk before the next file
// or within one MiB of the digest being computed.
//
// A folder is walked in the order the file system lists its entries. Regular
// files are added, also through a symbolic link; a subfolder is walked when
// asked, never through a symbolic link, and a folder already walked (same
// device and inode, as a bind mount can make) is not walked again, so no
// folder tree can make the walk go round. Devices, pipes and sockets are
// skipped: reading them would not end.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// Databases a walk adds to (the bits of the add-files dialog's choice).
constexpr int kAddDupNames = 1;       // file names and sizes, "DupFiles.db"
constexpr int kAddDupSignatures = 2;  // SHA-1 digests, "DupCRC.db"

class AddDupWalk
{
public:
    explicit AddDupWalk(int databases);
    virtual ~AddDupWalk() = default;
    AddDupWalk(const AddDupWalk&) = delete;
    AddDupWalk& operator=(const AddDupWalk&) = delete;

    // Adds one file. A file that cannot be opened (or is no regular file) is
    // added by name with size 0 and gets no signature. False when a stop was
    // asked, before the file or while its digest was computed (then it has no
    // signature).
    bool AddFile(const std::string& path);
    // Adds the files of folder and, with subfolders, of the folders below it.
    // False when a stop was asked; every folder opened is closed again.
    bool AddFolder(const std::string& folder, bool subfolders);

    // Any thread: asks the walk to stop.
    void Stop() { m_stop.store(true, std::memory_order_release); }
    bool IsStopped() const { return m_stop.load(std::memory_order_acquire); }
    // Any thread: the number of files begun, and the path of the last one.
    int64_t GetCount() const { return m_count.load(std::memory_order_acquire); }
    std::string GetCurrentPath() const;

    // Bytes read between two looks at the stop flag while digesting.
    static constexpr size_t kDigestBlock = size_t{1} << 20;

protected:
    // Called on the worker after each file was added (tests stop a walk there).
    virtual void AfterFile(const std::string& path) { (void)path; }

private:
    // Adds the file open at fd (or -1 when it could not be opened) named path.
    bool AddOpenFile(const std::string& path, int fd);
    // Walks the folder open at fd (taken over and closed) named path.
    bool WalkFolder(const std::string& path, int fd, bool subfolders);
    void SetCurrentPath(const std::string& path);

    const int m_databases;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_count{0};
    mutable std::mutex m_pathLock;
    std::string m_path;                                 // under m_pathLock
    std::set<std::pair<uint64_t, uint64_t>> m_visited;  // (device, inode) of the folders walked (worker only)
};
