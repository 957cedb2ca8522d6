#include "decoding/RenameUnique.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>

#include "core/Paths.h"
#include "core/Protection.h"

namespace {

constexpr int kMaxUnique = 999;

// Renames without replacing: an existing target fails with EEXIST, where a plain
// rename would silently replace it.
int RenameNoReplace(const char* source, const char* target, bool encipher)
{
    char onDisk[kPathSize];
    if (encipher)
        EncryptPathName(target, onDisk);
    else
        std::snprintf(onDisk, sizeof onDisk, "%s", target);
    if (renameat2(AT_FDCWD, source, AT_FDCWD, onDisk, RENAME_NOREPLACE) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// text with "-k" before the first '.' of its part after the last '/' (at the end
// when that part has no '.'); false when it does not fit.
bool InsertNumber(const char* text, int k, char* out, int size)
{
    const char* slash = std::strrchr(text, '/');
    const char* name = slash ? slash + 1 : text;
    const char* dot = std::strchr(name, '.');
    const int stem = dot ? static_cast<int>(dot - text) : static_cast<int>(std::strlen(text));
    int n = std::snprintf(out, static_cast<size_t>(size), "%.*s-%d%s", stem, text, k, dot ? dot : "");
    return n >= 0 && n < size;
}

}  // namespace

int RenameUnique(const char* source, char* target, char* shownName, bool encipher)
{
    if (source == nullptr || target == nullptr)
        return EINVAL;
    int error = RenameNoReplace(source, target, encipher);
    if (error == 0 || error != EEXIST)
        return error;
    char candidate[kPathSize];
    for (int k = 1; k <= kMaxUnique; ++k) {
        if (!InsertNumber(target, k, candidate, sizeof candidate))
            return ENAMETOOLONG;
        error = RenameNoReplace(source, candidate, encipher);
        if (error == 0) {
            std::snprintf(target, kPathSize, "%s", candidate);
            if (shownName != nullptr) {
                char shown[kPathSize];
                if (InsertNumber(shownName, k, shown, sizeof shown))
                    std::snprintf(shownName, kPathSize, "%s", shown);
            }
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return error;
}
