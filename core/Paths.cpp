#include "core/Paths.h"

#include <cerrno>
#include <unistd.h>

bool EraseFile(const char* path, int* error)
{
    if (::unlink(path) == 0) {
        if (error)
            *error = 0;
        return true;
    }
    int code;
    switch (errno) {
    case ENOENT: code = kEraseFileNotFound; break;
    case ENOTDIR: code = kErasePathNotFound; break;
    default:
        code = errno;
        // No other failure may pass for "already gone".
        if (code == kEraseFileNotFound || code == kErasePathNotFound || code == 0)
            code = EIO;
        break;
    }
    if (error)
        *error = code;
    return false;
}
