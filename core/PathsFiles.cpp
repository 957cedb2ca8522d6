// Files: size and existence checks, reading a whole file, deleting files with
// or without overwriting them first, and deleting folder trees.
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/IoControl.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/WindowServices.h"
#include "core/WorkFile.h"
#include "core/memalloc.h"

namespace {

std::atomic<bool> g_secureDeletion{false};

// The overwrite pattern of secure erasing: one block of random bytes taken once per
// run and written over every block of a file, and the counter of rename names.
constexpr size_t kRandomBlockSize = 4096;
std::mutex g_randomLock;
unsigned char* g_randomBlock = nullptr;
std::atomic<int> g_renameCounter{1};

const unsigned char* RandomBlock()
{
    std::lock_guard<std::mutex> guard(g_randomLock);
    if (!g_randomBlock) {
        g_randomBlock = static_cast<unsigned char*>(memalloc(kRandomBlockSize, "RandomBuf"));
        size_t filled = 0;
        while (filled < kRandomBlockSize) {
            ssize_t n = ::getrandom(g_randomBlock + filled, kRandomBlockSize - filled, 0);
            if (n > 0)
                filled += static_cast<size_t>(n);
            else if (errno != EINTR)
                break;
        }
        // Without the kernel's random source the block still must not hold the
        // file's own bytes; a fixed pattern erases as well.
        for (size_t i = filled; i < kRandomBlockSize; ++i)
            g_randomBlock[i] = static_cast<unsigned char>(0xA5 ^ i);
    }
    return g_randomBlock;
}

// The error a delete reports: a missing file or folder keeps its own code, and no
// other failure may pass for "already gone".
int DeleteErrorCode(int code)
{
    switch (code) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    default:
        if (code == kFileNotFound || code == kPathNotFound || code == kFileExists || code == 0)
            return EIO;
        return code;
    }
}

bool Fail(int* error, int code)
{
    if (error)
        *error = DeleteErrorCode(code);
    return false;
}

bool Succeed(int* error)
{
    if (error)
        *error = 0;
    return true;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t n, off_t position)
{
    while (n > 0) {
        ssize_t written = ::pwrite(fd, bytes, n, position);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        n -= static_cast<size_t>(written);
        position += written;
    }
    return true;
}

// Deletes name in folder dirfd after overwriting its whole length: the bytes are
// replaced in place (so every hard link sees them gone), forced to the disk, then
// the entry is renamed so the old name does not linger in the folder, and removed.
// A symbolic link, a device or a pipe is only unlinked: what it points to is not
// this file's data.
bool SecureEraseAt(int dirfd, const char* name, int* error)
{
    int fd;
    {
        IoScope io("EraseFile2");
        fd = ::openat(dirfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    char renamed[NAME_MAX + 1];
    const char* current = name;
    if (fd < 0) {
        // ELOOP: a symbolic link; ENXIO: a pipe or socket with no reader.
        if (errno != ELOOP && errno != ENXIO)
            return Fail(error, errno);
    } else {
        struct stat st;
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        bool written = true;
        int code = 0;
        if (regular) {
            IoScope io("EraseFile4");
            const unsigned char* block = RandomBlock();
            for (off_t at = 0; at < st.st_size && written; at += static_cast<off_t>(kRandomBlockSize)) {
                size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - at, kRandomBlockSize));
                written = WriteAll(fd, block, n, at);
            }
            if (written && ::fdatasync(fd) != 0)
                written = false;
            if (!written)
                code = errno;
        }
        {
            IoScope io("Erasefile5");
            if (::close(fd) != 0 && written) {
                written = false;
                code = errno;
            }
        }
        // A file whose bytes could not be replaced stays, so the caller learns that
        // the erase did not happen.
        if (!written)
            return Fail(error, code);

        // The new name is as long as the old one, so the folder entry is rewritten
        // in place; a name that exists already is never replaced.
        size_t length = std::strlen(name);
        int n = std::snprintf(renamed, sizeof renamed, "WorkFile%d", g_renameCounter.fetch_add(1));
        while (static_cast<size_t>(n) < length && n < NAME_MAX)
            renamed[n++] = '_';
        renamed[n] = 0;
        IoScope io("EraseFile-rename");
        if (::renameat2(dirfd, name, dirfd, renamed, RENAME_NOREPLACE) == 0)
            current = renamed;
    }
    IoScope io("EraseFileDel2");
    if (::unlinkat(dirfd, current, 0) == 0)
        return Succeed(error);
    return Fail(error, errno);
}

// Opens the folder of path for the *at calls; *name receives the file-name part.
// AT_FDCWD for a path without a folder; -1 (errno set) when the folder cannot be opened.
int OpenParent(const char* path, std::string* name)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        *name = path;
        return AT_FDCWD;
    }
    *name = slash + 1;
    std::string folder(path, static_cast<size_t>(slash - path));
    if (folder.empty())
        folder = "/";
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// --- Folder trees ---

// Trees deeper than this are left standing below that level rather than held open
// one descriptor per level. The walk also never takes more than half of the
// process's descriptor limit, so the rest of the program keeps descriptors to work
// with while a tree is deleted.
constexpr int kMaxTreeDepth = 500;

int TreeDepthLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxTreeDepth;
    return static_cast<int>(std::min<rlim_t>(kMaxTreeDepth, limit.rlim_cur / 2));
}

struct TreeDelete
{
    bool secure;
    int maxDepth;
    int deleted = 0;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "/", the home folder and every folder that holds the home folder.
bool IsGuardedFolder(const struct stat& folder)
{
    struct stat st;
    if (::stat("/", &st) == 0 && SameFile(st, folder))
        return true;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        const struct passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !home[0])
        return false;
    char real[PATH_MAX];
    if (!::realpath(home, real))
        return ::stat(home, &st) == 0 && SameFile(st, folder);
    std::string path = real;
    while (!path.empty()) {
        if (::stat(path.c_str(), &st) == 0 && SameFile(st, folder))
            return true;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        path.resize(slash);
    }
    return false;
}

bool DeleteEntry(int dirfd, const char* name, bool regular, bool secure)
{
    if (secure && regular)
        return SecureEraseAt(dirfd, name, nullptr);
    IoScope io("DeleteDirectoryTree");
    return ::unlinkat(dirfd, name, 0) == 0;
}

// Deletes what folder dirfd holds (and closes dirfd). Every entry is reached
// through its parent's descriptor without following links, so a link or a folder
// swapped for a link while this runs can never lead outside the tree.
void DeleteEntries(int dirfd, int depth, TreeDelete& tree)
{
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        ::close(dirfd);
        return;
    }
    // Names are read first: erasing renames entries, which must not show up again
    // in the same listing.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= tree.maxDepth)
                continue;
            int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            DeleteEntries(sub, depth + 1, tree);
            IoScope io("DeleteDirectoryTree");
            ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
            continue;
        }
        bool regular = S_ISREG(st.st_mode);
        // A file with another link outside the tree keeps its bytes: overwriting
        // them would destroy the copy the user kept elsewhere.
        bool overwrite = tree.secure && st.st_nlink == 1;
        bool deleted = DeleteEntry(dirfd, name.c_str(), regular, overwrite);
        if (!deleted) {
            // The counterpart of clearing a read-only attribute: the file must be
            // writable to be overwritten and the folder writable to lose an entry.
            if (regular)
                ::fchmodat(dirfd, name.c_str(), S_IRUSR | S_IWUSR, 0);
            struct stat self;
            if (::fstat(dirfd, &self) == 0)
                ::fchmod(dirfd, (self.st_mode & 07777) | S_IRWXU);
            deleted = DeleteEntry(dirfd, name.c_str(), regular, overwrite);
        }
        if (deleted)
            ++tree.deleted;
        PumpWaitingMessages();
    }
    ::closedir(dir);
}

}  // namespace

void SetSecureDeletion(bool on) { g_secureDeletion.store(on, std::memory_order_relaxed); }
bool IsSecureDeletionOn() { return g_secureDeletion.load(std::memory_order_relaxed); }

int64_t CheckFile(const char* path)
{
    if (!path || !path[0])
        return -1;
    int fd;
    {
        IoScope io("CheckFile");
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    {
        IoScope io("CheckFile2");
        ::close(fd);
    }
    return ok ? static_cast<int64_t>(st.st_size) : -1;
}

bool FileExists(const char* path) { return CheckFile(path) >= 0; }

double GetBigFileSize(const char* path)
{
    if (!path || !path[0])
        return 0;
    int fd;
    {
        IoScope io("GetBigFileSize1");
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return 0;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    {
        IoScope io("GetBigFileSize");
        ::close(fd);
    }
    return ok ? static_cast<double>(st.st_size) : 0;
}

char* ReadFileString(const char* path, bool stored)
{
    if (!path || !path[0] || std::strlen(path) >= static_cast<size_t>(kPathSize))
        return nullptr;
    char actual[kPathSize];
    if (stored)
        EncryptPathName(path, actual);
    else
        std::strcpy(actual, path);

    char* text = nullptr;
    int64_t length = 0;
    int fd;
    {
        IoScope io("ReadFileStringopen");
        fd = ::open(actual, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            text = static_cast<char*>(memalloc(static_cast<size_t>(st.st_size) + 1, "filebuf"));
            // A file that shrinks meanwhile ends where its bytes end.
            while (length < st.st_size) {
                ssize_t n = ::read(fd, text + length, static_cast<size_t>(st.st_size - length));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    memfree(text);
                    text = nullptr;
                    break;
                }
                if (n == 0)
                    break;
                length += n;
            }
        }
    }
    {
        IoScope io("ReadFileStringclose");
        ::close(fd);
    }
    if (!text)
        return nullptr;
    text[length] = 0;
    if (stored)
        CryptBuffer(text, length, 0);
    return text;
}

bool EraseFile(const char* path, int* error)
{
    if (IsSecureDeletionOn())
        return SecureEraseFile(path, error);
    if (!path || !path[0])
        return Fail(error, ENOENT);
    IoScope io("EraseFile1");
    if (::unlink(path) == 0)
        return Succeed(error);
    return Fail(error, errno);
}

bool SecureEraseFile(const char* path, int* error)
{
    if (!path || !path[0])
        return Fail(error, ENOENT);
    std::string name;
    int dirfd = OpenParent(path, &name);
    if (dirfd == -1)
        return Fail(error, errno);
    bool ok = SecureEraseAt(dirfd, name.c_str(), error);
    if (dirfd != AT_FDCWD)
        ::close(dirfd);
    return ok;
}

bool DelTempFile(const char* path)
{
    CheckWorkFileTimeout();
    return EraseFile(path);
}

bool DeleteMdbFile(const char* path)
{
    if (!path || !path[0])
        return false;
    std::string mdb = path;
    size_t name = static_cast<size_t>(FileNameFromPath(path) - path);
    size_t dot = mdb.rfind('.');
    if (dot == std::string::npos || dot < name)
        mdb += '.';
    else
        mdb.resize(dot + 1);
    mdb += "mdb";
    return EraseFile(mdb.c_str());
}

int DeleteDirectoryTree(const char* folder, bool removeFolder, bool secure)
{
    if (!folder || !folder[0] || std::strlen(folder) >= static_cast<size_t>(kPathSize))
        return -1;
    // Without trailing separators, so that a link to a folder is seen as the link.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode) || IsGuardedFolder(st))
        return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !SameFile(opened, st)) {
        ::close(fd);
        return -1;
    }
    TreeDelete tree{secure, TreeDepthLimit()};
    DeleteEntries(fd, 0, tree);
    if (removeFolder) {
        IoScope io("DeleteDirectoryTree");
        ::rmdir(path.c_str());
    }
    return tree.deleted;
}

int CleanTempFolder()
{
    CheckWorkFileTimeout();
    const char* data = GetDataFolder();
    if (!data || !data[0])
        return 0;
    std::string temp = data;
    if (temp.back() != '/')
        temp += '/';
    temp += "Temp";
    // Decrypted copies of stored files pass through this folder, so they are
    // overwritten when the user asked for secure deletion.
    int deleted = DeleteDirectoryTree(temp.c_str(), false, IsSecureDeletionOn());
    return deleted < 0 ? 0 : deleted;
}

void FreeSecureEraseBuffer()
{
    std::lock_guard<std::mutex> guard(g_randomLock);
    memfree(g_randomBlock);
    g_randomBlock = nullptr;
}
