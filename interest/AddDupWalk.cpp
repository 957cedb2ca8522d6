#include "interest/AddDupWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CRCclass.h"
#include "interest/DupDb.h"

namespace {

// The name the databases keep: the part of the path after its last '/'.
const char* NamePart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::string JoinPath(const std::string& folder, const char* name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void CloseFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Opens a regular file for reading (following a link to it); -1 for anything
// else. O_NONBLOCK keeps a pipe put in the file's place from blocking the open.
int OpenRegularAt(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AddDupWalk::AddDupWalk(int databases) : m_databases(databases) {}

std::string AddDupWalk::GetCurrentPath() const
{
    std::lock_guard<std::mutex> hold(m_pathLock);
    return m_path;
}

void AddDupWalk::SetCurrentPath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_pathLock);
    m_path = path;
}

bool AddDupWalk::AddFile(const std::string& path)
{
    if (IsStopped())
        return false;
    struct stat info;
    // Only a regular file is opened; anything else counts as a file that cannot be.
    const int fd =
        ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? OpenRegularAt(AT_FDCWD, path.c_str()) : -1;
    return AddOpenFile(path, fd);
}

bool AddDupWalk::AddOpenFile(const std::string& path, int fd)
{
    m_count.fetch_add(1, std::memory_order_acq_rel);
    SetCurrentPath(path);
    const char* name = NamePart(path);
    int64_t size = 0;
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0)
        size = info.st_size;
    if ((m_databases & kAddDupNames) != 0)
        undup::Add(name, size, 1);
    if ((m_databases & kAddDupSignatures) == 0 || fd < 0) {
        CloseFile(fd);
        AfterFile(path);
        return !IsStopped();
    }

    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    CRCclass digest;
    digest.SetKinds(CRCclass::KindSha1);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kDigestBlock]);
    bool complete = false;
    while (!IsStopped()) {
        const ssize_t n = ::read(fd, block.get(), kDigestBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read error is no digest; the name stays added.
            complete = n == 0;
            break;
        }
        digest.Add(block.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (complete) {
        digest.Finish();
        unsigned char sha1[Sha1DigestSize];
        if (digest.GetDigest(CRCclass::KindSha1, sha1, sizeof sha1) == Sha1DigestSize)
            undupcrc::Add(sha1, name, size, 1);
    }
    AfterFile(path);
    return !IsStopped();
}

bool AddDupWalk::AddFolder(const std::string& folder, bool subfolders)
{
    if (IsStopped())
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return true;
    return WalkFolder(folder, fd, subfolders);
}

// Depth first in listing order: a subfolder is walked where it is met, then
// its parent's listing goes on. The open folders are a stack of our own, so a
// deep tree costs file handles (a folder that cannot be opened is skipped),
// never the thread's stack.
bool AddDupWalk::WalkFolder(const std::string& path, int fd, bool subfolders)
{
    struct Level
    {
        DIR* folder;
        std::string path;
    };
    std::vector<Level> levels;
    auto enter = [&](int folderFd, const std::string& folderPath) {
        struct stat info;
        if (::fstat(folderFd, &info) != 0 ||
            !m_visited.emplace(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)).second) {
            ::close(folderFd);
            return;
        }
        DIR* folder = ::fdopendir(folderFd);
        if (folder == nullptr) {
            ::close(folderFd);
            return;
        }
        levels.push_back({folder, folderPath});
    };
    enter(fd, path);

    bool stopped = false;
    while (!levels.empty() && !stopped) {
        Level& level = levels.back();
        errno = 0;
        const dirent* entry = ::readdir(level.folder);
        if (entry == nullptr) {
            ::closedir(level.folder);
            levels.pop_back();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (IsStopped()) {
            stopped = true;
            break;
        }
        const int folderFd = ::dirfd(level.folder);
        struct stat info;
        // The entry itself decides whether it is a folder: a link to a folder is never entered.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string entryPath = JoinPath(level.path, entry->d_name);
        if (S_ISDIR(info.st_mode)) {
            if (!subfolders)
                continue;
            const int childFd = ::openat(folderFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
            if (childFd >= 0)
                enter(childFd, entryPath);
            continue;
        }
        if (S_ISLNK(info.st_mode) && ::fstatat(folderFd, entry->d_name, &info, 0) != 0)
            continue;  // a link to nothing
        if (!S_ISREG(info.st_mode))
            continue;  // a linked folder, a device, a pipe or a socket
        if (!AddOpenFile(entryPath, OpenRegularAt(folderFd, entry->d_name)))
            stopped = true;
    }
    for (Level& level : levels)
        ::closedir(level.folder);
    return !stopped && !IsStopped();
}
