#include "interest/GroupFolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/ConfigAccessors.h"
#include "core/Paths.h"
#include "interest/igclass.h"

namespace {

// The folder with "." and ".." and symbolic links resolved as far as it exists.
std::string Resolved(const std::string& folder)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = std::filesystem::path(folder).lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool IsWithin(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

void DeleteMadeFile(const std::string& path, bool secure)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return;
    if (secure)
        SecureEraseFile(path.c_str());
    else
        EraseFile(path.c_str());
}

}  // namespace

bool IsInsideProjects(const char* folder)
{
    if (folder == nullptr || folder[0] == '\0')
        return false;
    const std::string projects = Resolved(std::string(GetDataFolder()) + "/Projects");
    return IsWithin(Resolved(folder), projects);
}

void DeleteGroupFolder(const igclass& group, bool secure)
{
    char folder[kPathSize];
    if (!group.GetFolder(folder, sizeof folder) || folder[0] == '\0')
        return;
    std::error_code error;
    // The message base and its bodies stay in the default folder under
    // Projects even when the group has a home folder: that folder is the
    // program's own and goes whole.
    char standard[kPathSize];
    if (group.GetHomeFolder()[0] != '\0' && GetProjectFolder(group.number, standard, sizeof standard) &&
        std::strcmp(standard, folder) != 0 && IsInsideProjects(standard) &&
        !std::filesystem::is_symlink(standard, error))
        DeleteDirectoryTree(standard, true, secure);
    // A folder that is a symbolic link is never followed: only its link goes.
    if (std::filesystem::is_symlink(folder, error)) {
        if (IsInsideProjects(folder) || group.GetHomeFolder()[0] == '\0')
            unlink(folder);
        return;
    }
    if (IsInsideProjects(folder)) {
        DeleteDirectoryTree(folder, true, secure);
        return;
    }
    const std::string base = folder;
    for (const char* name : kGroupMadeFiles)
        DeleteMadeFile(base + "/" + name, secure);
    std::string files = base + "/Files";
    const bool filesAreSaveFolder =
        group.storeInSaveFolder != 0 && group.saveFolder[0] != '\0' &&
        (Resolved(group.saveFolder) == Resolved(files) || IsWithin(Resolved(group.saveFolder), Resolved(files)));
    if (!filesAreSaveFolder && std::filesystem::is_directory(std::filesystem::symlink_status(files, error)))
        DeleteDirectoryTree(files.c_str(), true, secure);
    for (const char* name : kGroupMadeFolders) {
        const std::string made = base + "/" + name;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(made, error)))
            DeleteDirectoryTree(made.c_str(), true, secure);
    }
    // The folder itself goes only when nothing of the user's is left in it.
    rmdir(folder);
}
