// Creating a file under a name that is not taken yet.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/eioclass.h"

namespace {

// Serialises the name searches of this process, so two threads never settle on
// one name; other processes are kept apart by the exclusive create.
NamedLock g_nameLock("EioNameCS");

void SetOutputs(const char* found, char* fullPath, char* fileName, char* storedPath, bool scrambleName)
{
    size_t length = strlen(found);
    if (fullPath)
        memcpy(fullPath, found, length + 1);
    if (fileName) {
        const char* slash = strrchr(found, '/');
        const char* name = slash ? slash + 1 : found;
        memmove(fileName, name, strlen(name) + 1);
    }
    if (storedPath) {
        if (scrambleName)
            EncryptPathName(found, storedPath);
        else
            memcpy(storedPath, found, length + 1);
    }
}

}  // namespace

bool eioclass::CreateNewFile(const char* path, char* fullPath, char* fileName, char* storedPath, bool stored,
                             bool scrambleName, bool overwrite)
{
    if (!path || !*path || strlen(path) >= static_cast<size_t>(kEioPathSize))
        return false;
    const NamedLockHold hold(g_nameLock, "CreateNewFile");
    bool created = false;
    char candidate[kEioPathSize];
    snprintf(candidate, sizeof candidate, "%s", path);
    if (overwrite) {
        created = OpenFile(candidate, "wb", stored, scrambleName, false, false) == 0;
    } else {
        // Every name is created exclusively: an existing file, even one this
        // process cannot read or one that appears meanwhile, is never replaced.
        const char* dot = BestExtensionDot(path, true);
        size_t stem = dot ? static_cast<size_t>(dot - path) : strlen(path);
        const char* extension = path + stem;
        int failures = 0;
        for (int k = 0; k <= kEioMaxUniqueNumber; ++k) {
            if (k > 0) {
                int length =
                    snprintf(candidate, sizeof candidate, "%.*s-%d%s", static_cast<int>(stem), path, k, extension);
                // A cut name would be another file's name.
                if (length < 0 || length >= kEioPathSize)
                    break;
            }
            int error = OpenFile(candidate, "wb", stored, scrambleName, false, true);
            if (error == 0) {
                created = true;
                break;
            }
            if (error != EEXIST && ++failures > kEioMaxCreateFailures)
                break;
        }
    }
    if (created)
        SetOutputs(candidate, fullPath, fileName, storedPath, scrambleName);
    return created;
}

bool eioclass::CreateNewFileBuffered(const char* path, char* fullPath, char* fileName, char* storedPath, bool stored,
                                     bool scrambleName, bool overwrite)
{
    TakeBuffer();
    m_buffered = true;
    return CreateNewFile(path, fullPath, fileName, storedPath, stored, scrambleName, overwrite);
}

bool eioclass::CreateNewFileInCreatedPath(const char* path, char* fullPath, char* fileName, char* storedPath,
                                          bool stored, bool scrambleName, bool overwrite)
{
    if (CreateNewFileBuffered(path, fullPath, fileName, storedPath, stored, scrambleName, overwrite))
        return true;
    if (!path)
        return false;
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path)
        return false;
    const std::string folder(path, static_cast<size_t>(slash - path));
    // A folder that is there failed the create for another reason: nothing to remake.
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    ForgetCreatedPath(folder.c_str());
    if (!CreatePath(folder.c_str(), true))
        return false;
    return CreateNewFileBuffered(path, fullPath, fileName, storedPath, stored, scrambleName, overwrite);
}
