// Copying and moving files between plain and protected folders. Every copy is
// written to a temporary file beside its target and moved into place only when
// complete, so a target is never a half-copied file, and an existing file is
// replaced only when the caller asked for that.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/EventLog.h"
#include "core/IoControl.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

// Bytes moved per read and write of a copy.
constexpr size_t kCopyBlock = 131072;

// A system error as the copy functions report it: the three conditions callers act
// on keep their own codes, and no other error may pass for one of them.
int TargetErrorCode(int code)
{
    if (code == ENOENT || code == ENOTDIR)
        return kPathNotFound;
    if (code == EEXIST)
        return kFileExists;
    if (code == kFileNotFound || code == kPathNotFound || code == kFileExists || code == 0)
        return EIO;
    return code;
}

bool Result(int* error, int code)
{
    if (error)
        *error = code;
    return code == 0;
}

// The name of the file on disk: the stored name for protected storage. False when
// the path does not fit.
bool DiskName(const char* path, bool stored, char* out)
{
    if (!path || !path[0] || std::strlen(path) >= static_cast<size_t>(kPathSize))
        return false;
    if (stored)
        EncryptPathName(path, out);
    else
        std::strcpy(out, path);
    return true;
}

std::string FolderOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string();
}

bool WriteAll(int fd, const unsigned char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t written = ::write(fd, bytes, n);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

// A copy written to a temporary file beside its target; the file is removed when
// the object goes without having been placed.
class TempCopy
{
public:
    TempCopy() = default;
    ~TempCopy()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;

    // Copies source into a new temporary file in target's folder, applying the
    // stored-file cipher when exactly one side is stored (the cipher is its own
    // inverse, keyed by position, so one call deciphers or enciphers). Returns 0,
    // kFileNotFound for the source, kPathNotFound for the target's folder, or errno.
    int Write(const char* source, const char* target, bool cipher)
    {
        int in;
        {
            IoScope io("TransferFile");
            in = ::open(source, O_RDONLY | O_CLOEXEC);
        }
        if (in < 0)
            return (errno == ENOENT || errno == ENOTDIR) ? kFileNotFound : TargetErrorCode(errno);
        struct stat st;
        if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(in);
            return EISDIR;
        }
        std::string temp = FolderOf(target) + ".vantle-copy-XXXXXX";
        int out;
        {
            IoScope io("TransferFile");
            out = ::mkostemp(temp.data(), O_CLOEXEC);
        }
        if (out < 0) {
            int code = errno;
            ::close(in);
            return TargetErrorCode(code);
        }
        m_path = temp;

        auto* buffer = static_cast<unsigned char*>(memalloc(kCopyBlock, "copybuf"));
        int code = 0;
        int64_t position = 0;
        for (;;) {
            IoScope io("TransferFile");
            ssize_t n = ::read(in, buffer, kCopyBlock);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    code = errno;
                break;
            }
            if (cipher)
                CryptBuffer(buffer, n, position);
            if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
                code = errno;
                break;
            }
            position += n;
        }
        memfree(buffer);
        ::close(in);
        {
            // The copy keeps the source's permission bits, and is on the disk before
            // its name appears.
            IoScope io("TransferFile");
            ::fchmod(out, st.st_mode & 0777);
            if (code == 0 && ::fsync(out) != 0)
                code = errno;
            if (::close(out) != 0 && code == 0)
                code = errno;
        }
        return code ? TargetErrorCode(code) : 0;
    }

    // Gives the copy the name target: replacing an existing file only with replace.
    // Returns 0, kFileExists or another error code.
    int Place(const char* target, bool replace)
    {
        IoScope io("TransferFile");
        int rc = replace ? ::rename(m_path.c_str(), target)
                         : ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target, RENAME_NOREPLACE);
        if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // A file system without the no-replace rename: a hard link fails just
            // the same on an existing name.
            rc = ::link(m_path.c_str(), target);
            if (rc == 0)
                ::unlink(m_path.c_str());
        }
        if (rc != 0)
            return TargetErrorCode(errno);
        m_path.clear();
        return 0;
    }

private:
    std::string m_path;
};

void ReportCopyFailure(const char* source, const char* target, int code)
{
    char text[3 * kPathSize];
    std::snprintf(text, sizeof text, "Vantle was attempting to copy:\n    %s\nto:\n    %s", source, target);
    FormatSystemError(text, code);
}

// target with "-k" inserted. Neither side stored: before the last two extensions,
// or before the only one. A stored side: before the dot BestExtensionDot picks.
// False when the name does not fit.
bool NumberedName(const char* target, int k, bool bySetSuffix, char* out)
{
    const char* name = FileNameFromPath(target);
    const char* at = nullptr;
    if (bySetSuffix) {
        const char* last = std::strrchr(name, '.');
        at = last;
        if (last) {
            for (const char* p = last - 1; p >= name; --p) {
                if (*p == '.') {
                    at = p;
                    break;
                }
            }
        }
    } else {
        at = BestExtensionDot(target, true);
    }
    size_t stem = at ? static_cast<size_t>(at - target) : std::strlen(target);
    int n = std::snprintf(out, kPathSize, "%.*s-%d%s", static_cast<int>(stem), target, k, target + stem);
    return n > 0 && n < kPathSize;
}

// The existing-file setting as a copy mode: 2 asks, 1 replaces, any other value
// makes a unique name.
int ConfiguredCopyMode()
{
    switch (static_cast<int>(cfg.existingFileAction)) {
    case 2: return kCopyNoReplace;
    case 1: return kCopyReplace;
    default: return kCopyUnique;
    }
}

}  // namespace

bool SameFileOnDisk(const char* a, const char* b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool TransferFile(const char* source, const char* target, int mode, bool reportMissing, bool sourceStored,
                  bool targetStored, int* error)
{
    if (mode == kCopyUnique)
        return CopyFileUnique(source, target, reportMissing, sourceStored, targetStored, nullptr, error);
    char from[kPathSize], to[kPathSize];
    if (!DiskName(source, sourceStored, from) || !DiskName(target, targetStored, to))
        return Result(error, ENAMETOOLONG);
    if (sourceStored == targetStored && SameFileOnDisk(from, to))
        return Result(error, 0);

    std::string plainTarget = target;
    bool replace = mode == kCopyReplace;
    bool askedFolder = false;
    for (;;) {
        TempCopy copy;
        int code = copy.Write(from, to, sourceStored != targetStored);
        if (code == 0)
            code = copy.Place(to, replace);
        if (code == 0)
            return Result(error, 0);

        if (code == kFileExists && !replace) {
            char chosen[kPathSize];
            std::string folder = FolderOf(plainTarget.c_str());
            if (!ChooseSaveFileName("A file with that name already exists, overwrite?", "",
                                    FileNameFromPath(plainTarget.c_str()), folder.c_str(), chosen, sizeof chosen))
                return Result(error, code);
            if (!DiskName(chosen, targetStored, to))
                return Result(error, ENAMETOOLONG);
            plainTarget = chosen;
            replace = true;
            continue;
        }
        if (code == kFileNotFound) {
            if (reportMissing)
                ReportCopyFailure(source, plainTarget.c_str(), code);
            return Result(error, code);
        }
        if (code == kPathNotFound && !askedFolder) {
            askedFolder = true;
            if (!AskCreateFolder(plainTarget.c_str()))
                return Result(error, code);
            continue;
        }
        ReportCopyFailure(source, plainTarget.c_str(), code);
        return Result(error, code);
    }
}

bool CopyFileUnique(const char* source, const char* target, bool reportMissing, bool sourceStored, bool targetStored,
                    char* chosenName, int* error)
{
    char from[kPathSize], to[kPathSize];
    if (!DiskName(source, sourceStored, from) || !DiskName(target, targetStored, to))
        return Result(error, ENAMETOOLONG);
    if (sourceStored == targetStored && SameFileOnDisk(from, to)) {
        if (chosenName)
            std::strcpy(chosenName, source);
        return Result(error, 0);
    }

    bool askedFolder = false;
    for (;;) {
        TempCopy copy;
        int code = copy.Write(from, to, sourceStored != targetStored);
        if (code == kFileNotFound) {
            if (reportMissing)
                ReportCopyFailure(source, target, code);
            return Result(error, code);
        }
        if (code == kPathNotFound && !askedFolder) {
            askedFolder = true;
            if (!AskCreateFolder(target))
                return Result(error, code);
            continue;
        }
        if (code != 0) {
            ReportCopyFailure(source, target, code);
            return Result(error, code);
        }

        // Each name is taken by a rename that fails on an existing file, so two
        // copies running at once (in this process or another) never share a name.
        char plain[kPathSize];
        std::strcpy(plain, target);
        for (int k = 0; k <= kMaxCopyNumber; ++k) {
            if (k > 0 && (!NumberedName(target, k, !sourceStored && !targetStored, plain) ||
                          !DiskName(plain, targetStored, to))) {
                code = ENAMETOOLONG;
                break;
            }
            code = copy.Place(to, false);
            if (code == 0) {
                if (chosenName)
                    std::strcpy(chosenName, plain);
                return Result(error, 0);
            }
            if (code != kFileExists)
                break;
        }
        ReportCopyFailure(source, target, code);
        return Result(error, code);
    }
}

bool MoveFileChecked(const char* source, const char* target, int mode, bool reportMissing, bool sourceStored,
                     bool targetStored, bool secureDelete, int* error)
{
    char from[kPathSize], to[kPathSize];
    if (!DiskName(source, sourceStored, from) || !DiskName(target, targetStored, to))
        return Result(error, ENAMETOOLONG);

    const char* deleteLabel = "VTMoveFileDel";
    bool copied;
    if (sourceStored == targetStored) {
        if (SameFileOnDisk(from, to))
            return Result(error, 0);
        int rc;
        {
            IoScope io("MoveFileChecked");
            rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        }
        if (rc == 0)
            return Result(error, 0);
        // Another file system, an existing target or a file system without the
        // no-replace rename: copy as the existing-file setting says.
        copied = TransferFile(source, target, ConfiguredCopyMode(), reportMissing, sourceStored, targetStored, error);
        deleteLabel = "VTMoveFileDel2";
    } else {
        copied = TransferFile(source, target, mode, reportMissing, sourceStored, targetStored, error);
        // Names equal on both sides mean the file was rewritten in place.
        if (copied && std::strcmp(from, to) == 0)
            return true;
    }
    if (!copied)
        return false;

    bool deleted;
    int code = 0;
    if (secureDelete) {
        deleted = SecureEraseFile(from, &code);
    } else {
        IoScope io(deleteLabel);
        deleted = ::unlink(from) == 0;
        code = errno;
    }
    // The file is at its target; a source left behind is logged, not reported as
    // a failed move (the caller would try again and make a second copy).
    if (!deleted)
        LogEvent(g_EventLog.load(), kEventError, "Unable to delete %s after moving it to %s (error %d)", from, to,
                 code);
    return true;
}
