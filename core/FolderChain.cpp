#include "core/FolderChain.h"

#include <sys/stat.h>

#include <cerrno>

bool CreateFolderChain(const std::string& folder, mode_t mode)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
