// The local channel's folder: made private when missing, refused when anyone
// else could reach into it.
#include "platform/LocalChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string NotPrivate(const std::string& folder) { return "The folder " + folder + " is not private to you"; }

}  // namespace

bool GetLocalChannelPaths(LocalChannelPaths& paths, std::string& errorText)
{
    paths = {};
    errorText.clear();
    const uid_t uid = getuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && runtime[0] == '/')
        folder = std::string(runtime) + "/vantle";
    else
        folder = "/tmp/vantle-" + std::to_string(uid);

    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        errorText = "Unable to create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Checked whether just made or already there: a folder another user made
    // first (or swapped in) in the shared /tmp must never be used. lstat, so a
    // link is seen as a link, not as what it points at.
    struct stat info
    {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 07777) != 0700) {
        errorText = NotPrivate(folder);
        return false;
    }
    paths.folder = folder;
    paths.socketPath = folder + "/nzb.sock";
    paths.lockPath = folder + "/nzb.lock";
    return true;
}
