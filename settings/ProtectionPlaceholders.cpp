// No data key exists yet: the protection password and its key arrive with the
// protection settings. Until then stored data is plain and stored names are
// the plain names, so everything written now stays readable later.
#include <cstring>

#include "settings/Protection.h"

std::atomic<int> g_Unlocked{0};
std::atomic<bool> g_PrivilegedMode{false};

bool HasStoredFileKey() { return false; }

int CryptBuffer(void* buffer, int64_t length, int64_t position)
{
    (void)buffer;
    (void)length;
    (void)position;
    return 0;
}

void EncryptPathName(const char* path, char* out)
{
    if (!out)
        return;
    if (!path) {
        *out = '\0';
        return;
    }
    std::memmove(out, path, std::strlen(path) + 1);
}

void DecryptPathName(const char* path, char* out) { EncryptPathName(path, out); }
