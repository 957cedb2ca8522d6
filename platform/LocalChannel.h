#pragma once
// The local channel between VantleNzb and the running Vantle: a Unix-domain
// stream socket in a folder only the user can enter. Both ends find it here,
// so they agree on the path and apply the same folder rules.
#include <string>

struct LocalChannelPaths
{
    std::string folder;      // the private folder (made when missing)
    std::string socketPath;  // folder + "/nzb.sock"
    std::string lockPath;    // folder + "/nzb.lock": held by the serving Vantle
};

// "$XDG_RUNTIME_DIR/vantle" when XDG_RUNTIME_DIR is set and absolute, else
// "/tmp/vantle-<uid>". A missing folder is created with mode 0700. An existing
// one must be a real directory (not a link) owned by the user with mode 0700;
// otherwise neither end may use it: false, with errorText "The folder %s is not
// private to you" (or the system's reason when the folder cannot be made).
[[nodiscard]] bool GetLocalChannelPaths(LocalChannelPaths& paths, std::string& errorText);
