/*
 * Reads and replaces whole files through POSIX descriptors. Both transfer loops carry on after a
 * partial read or write and repeat a call that a signal interrupted.
 */
#include "interest/GroupFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int64_t GroupFileSize(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool ReadGroupFile(const std::string& path, int64_t size, int padding, std::vector<unsigned char>* bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The size must not be negative, because it is cast to an unsigned type. The padding stays
    // zero since the loop stops at size.
    bytes->assign(static_cast<size_t>(size) + static_cast<size_t>(padding), 0);
    size_t done = 0;
    bool ok = true;
    while (done < static_cast<size_t>(size)) {
        const ssize_t n = read(fd, bytes->data() + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read, which counts as failure.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

bool ReplaceGroupFile(const std::string& path, const unsigned char* bytes, size_t length)
{
    // The temporary file lies in the same folder, so the rename stays on one file system and swaps
    // the file in one step.
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Synced before the rename, so that the final name does not point to data still unwritten
    // after a crash.
    ok = ok && fsync(fd) == 0;
    // Kept because close and unlink may overwrite errno before the caller reads it.
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
    }
    return ok;
}
