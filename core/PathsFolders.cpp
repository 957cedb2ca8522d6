// Folder chains: creating every missing folder of a path, with a cache of folders
// known to exist so that hot paths (a message base per group, a folder per
// download) do not ask the disk each time.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/ConfigAccessors.h"
#include "core/FileNames.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"

namespace {

// A folder is trusted this long after it was last seen on the disk.
constexpr uint32_t kCacheSeconds = 600;
// The highest number CreateUniqueFolder adds to a taken name, as RenameUnique
// numbers files.
constexpr int kMaxUniqueFolderNumber = 999;

struct CachedFolder
{
    bool checked;
    uint32_t ticks;  // GetSecondsTicks of the last check
};

// The cache lives for the whole run: a program has a bounded set of folders it
// creates. An entry goes only when a caller finds its folder gone (ForgetCreatedPath). Paths compare exactly: the file
// system tells letter cases apart.
NamedLock& CacheLock()
{
    static NamedLock lock("DirectoryCacheList");
    return lock;
}

std::unordered_map<std::string, CachedFolder>& Cache()
{
    static std::unordered_map<std::string, CachedFolder> cache;
    return cache;
}

bool IsFolder(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folders of path from the top down. The lock is not held here: two
// threads creating the same chain both see "already exists" at worst.
bool MakeFolders(std::string& path)
{
    if (IsFolder(path.c_str()))
        return true;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (path[i - 1] == '/')
            continue;  // a doubled separator names no new level
        char saved = path[i];
        path[i] = 0;
        bool made = ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
        path[i] = saved;
        if (!made)
            return false;
    }
    // "Already exists" at the last level may be a file of that name.
    return IsFolder(path.c_str());
}

}  // namespace

bool CreatePath(const char* path, bool useCache)
{
    if (!path)
        return false;
    size_t length = std::strlen(path);
    // A longer path is not cut: the folder made would be another one.
    if (length >= static_cast<size_t>(kPathSize))
        return false;
    std::string folder(path, length);
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (folder.size() < 2)
        return false;

    NamedLock& lock = CacheLock();
    if (useCache) {
        bool fresh = false;
        {
            const NamedLockHold hold(lock, "EnterCriticalSection");
            auto found = Cache().find(folder);
            fresh = found != Cache().end() && found->second.checked &&
                    GetSecondsTicks() - found->second.ticks < kCacheSeconds;
        }
        if (fresh)
            return true;
    }

    if (!MakeFolders(folder))
        return false;

    const NamedLockHold hold(lock, "EnterCriticalSection");
    Cache()[folder] = CachedFolder{true, GetSecondsTicks()};
    return true;
}

bool CreateUniqueFolder(const char* parent, const char* name, char* chosen, int size)
{
    if (!chosen || size <= 0)
        return false;
    chosen[0] = 0;
    if (!parent || !parent[0] || !IsFolder(parent))
        return false;
    char stem[kPathSize];
    if (!MakeSafeFileName(name, stem, sizeof stem))
        return false;
    std::string base = parent;
    if (base.back() != '/')
        base += '/';
    // The longest name: the caller's buffer, one file name, and what the path
    // leaves with the '/' its users append.
    const size_t limit = std::min({static_cast<size_t>(size - 1), static_cast<size_t>(kMaxSafeNameBytes),
                                   base.size() + 2 < static_cast<size_t>(kPathSize) ? kPathSize - 2 - base.size() : 0});
    for (int number = 0; number <= kMaxUniqueFolderNumber; ++number) {
        char suffix[16] = "";
        if (number > 0)
            std::snprintf(suffix, sizeof suffix, "-%d", number);
        const size_t suffixLength = std::strlen(suffix);
        if (limit <= suffixLength)
            return false;
        size_t keep = std::min(std::strlen(stem), limit - suffixLength);
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        while (keep > 0 && static_cast<unsigned char>(stem[keep - 1]) <= ' ')
            --keep;
        if (keep == 0)
            return false;
        const std::string candidate = std::string(stem, keep) + suffix;
        if (::mkdir((base + candidate).c_str(), 0777) == 0) {
            std::memcpy(chosen, candidate.c_str(), candidate.size() + 1);
            return true;
        }
        // Only a taken name moves on; any other refusal is the same for every number.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void ClearDirectoryCache()
{
    const NamedLockHold hold(CacheLock(), "EnterCriticalSection");
    for (auto& entry : Cache())
        entry.second.checked = false;
}

void ForgetCreatedPath(const char* path)
{
    if (!path)
        return;
    std::string folder(path);
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const NamedLockHold hold(CacheLock(), "EnterCriticalSection");
    Cache().erase(folder);
}

bool CreateTempFolder(bool useCache)
{
    const char* data = GetDataFolder();
    if (!data || !data[0])
        return false;
    char temp[kPathSize];
    const char* separator = data[std::strlen(data) - 1] == '/' ? "" : "/";
    int n = std::snprintf(temp, sizeof temp, "%s%sTemp/", data, separator);
    if (n < 0 || n >= kPathSize)
        return false;
    return CreatePath(temp, useCache);
}

bool AskCreateFolder(const char* path)
{
    if (!path || !path[0])
        return false;
    std::string folder = path;
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos)
        folder.resize(slash + 1);
    char question[kPathSize + 80];
    std::snprintf(question, sizeof question, "Error: the folder does not exist, %s\nDo you want to create it?",
                  folder.c_str());
    if (!AskQuestion(question, "Folder does not exist"))
        return false;
    // The answer is whether the folder is there now, not whether the user said Yes.
    return CreatePath(folder.c_str(), true);
}
