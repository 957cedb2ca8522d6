// The engine of UninstallVantleData: the registry's folders, the choice of what
// goes, and the deletes.
#include "datarm/DataRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Paths.h"
#include "core/Registry.h"

const char* const kDataFileNames[] = {"bft.dat", "email.dat", "identity.dat", "IdNums.dat", "ig.tio",
                                      "ng.dat",  "pig.tio",   "Vantle.cfg",   nullptr};
const char* const kDataFilePatterns[] = {"*.db", "*.mdb", "Vantle.ol*", nullptr};
const char* const kDataFolderNames[] = {"HdrInfo", "Parts", "Projects", "Temp", nullptr};

namespace {

unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool SameNameIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(static_cast<unsigned char>(*a)) != AsciiLower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool InList(const char* name, const char* const* list)
{
    for (; *list; ++list)
        if (SameNameIgnoringCase(name, *list))
            return true;
    return false;
}

std::string ReadFolderValue(const char* name)
{
    // Room for more than a path may hold, trailing '/' included: a value that
    // fills the buffer may have been cut by the read, and a cut folder names
    // another folder.
    char value[2 * kPathSize] = {};
    if (GetRegString(name, value, sizeof value) != 1 || std::strlen(value) >= sizeof value - 1)
        return std::string();
    return TrimFolder(value);
}

// The names of folder's entries other than "." and ".."; false when it cannot
// be opened. *fd receives the open folder, which the caller closes.
bool ListFolder(const std::string& folder, int* fd, std::vector<std::string>* names)
{
    *fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0)
        return false;
    int listing = ::dup(*fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        ::close(*fd);
        *fd = -1;
        return false;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

// Deletes the entries of folder fd named in names that are not folders and
// that match. Returns the number deleted.
template <typename Match>
int DeleteFilesWhere(int fd, const std::vector<std::string>& names, Match match)
{
    int deleted = 0;
    for (const std::string& name : names) {
        if (!match(name.c_str()))
            continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            ++deleted;
    }
    return deleted;
}

// True when path is the home folder as HOME names it, or a folder of that name's
// chain ("/home" of "/home/user").
bool IsOnHomePath(const std::string& path)
{
    const char* home = std::getenv("HOME");
    if (!home || !home[0])
        return false;
    const std::string folder = TrimFolder(home);
    return folder == path ||
           (folder.size() > path.size() && folder.compare(0, path.size(), path) == 0 && folder[path.size()] == '/');
}

}  // namespace

std::string TrimFolder(const std::string& folder)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed.size() >= static_cast<size_t>(kPathSize))
        return std::string();
    return trimmed;
}

UninstallFolders ReadUninstallFolders()
{
    UninstallFolders folders;
    folders.programFolder = ReadFolderValue("Path");
    folders.dataFolder = ReadFolderValue("DataPath");
    return folders;
}

bool IsSameFolder(const std::string& a, const std::string& b)
{
    struct stat first;
    struct stat second;
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return a == b;
}

UninstallStep ChooseUninstallStep(const UninstallFolders& folders)
{
    if (folders.dataFolder.empty())
        return UninstallStep::Nothing;
    if (!folders.programFolder.empty() && IsSameFolder(folders.dataFolder, folders.programFolder))
        return UninstallStep::ProgramFolderData;
    return UninstallStep::AskDataFolder;
}

bool MatchesNamePattern(const char* name, const char* pattern)
{
    // Greedy match with one back-track point: the last '*' seen, and the name
    // position it has taken up to.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || AsciiLower(static_cast<unsigned char>(*pattern)) ==
                                                       AsciiLower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

int DeleteFolderTree(const std::string& folder, bool removeFolder)
{
    const std::string path = TrimFolder(folder);
    if (path.empty())
        return -1;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The link is what the user named; where it points is not ours to empty.
        // A link on the way to the home folder is refused as the home folder is.
        if (!removeFolder || IsOnHomePath(path))
            return -1;
        return ::unlink(path.c_str()) == 0 ? 0 : -1;
    }
    return DeleteDirectoryTree(path.c_str(), removeFolder, false);
}

int DeleteMatchingFiles(const std::string& folder, const char* pattern)
{
    int fd;
    std::vector<std::string> names;
    if (!ListFolder(folder, &fd, &names))
        return 0;
    int deleted =
        DeleteFilesWhere(fd, names, [pattern](const char* name) { return MatchesNamePattern(name, pattern); });
    ::close(fd);
    return deleted;
}

int DeleteProgramFolderData(const std::string& folder)
{
    const std::string path = TrimFolder(folder);
    if (path.empty())
        return 0;
    int fd;
    std::vector<std::string> names;
    if (!ListFolder(path, &fd, &names))
        return 0;
    int deleted = DeleteFilesWhere(fd, names, [](const char* name) { return InList(name, kDataFileNames); });
    ::close(fd);
    for (const char* const* pattern = kDataFilePatterns; *pattern; ++pattern)
        deleted += DeleteMatchingFiles(path, *pattern);
    for (const std::string& name : names) {
        if (!InList(name.c_str(), kDataFolderNames))
            continue;
        const std::string sub = (path == "/" ? path : path + "/") + name;
        if (sub.size() >= static_cast<size_t>(kPathSize))
            continue;  // never cut: a shorter path names another folder
        int files = DeleteFolderTree(sub, true);
        if (files > 0)
            deleted += files;
    }
    return deleted;
}
