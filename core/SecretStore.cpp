#include "core/SecretStore.h"

#include <cstring>

bool IsProtectedSecret(const char* text) { return text && std::strncmp(text, kProtectedSecretPrefix, 4) == 0; }
bool ProtectSecret(const char*, std::string* stored)
{
    if (stored)
        stored->clear();
    return false;
}
bool UnprotectSecret(const char* stored, std::string* plain)
{
    if (plain)
        plain->clear();
    if (!stored || IsProtectedSecret(stored))
        return false;
    if (plain)
        *plain = stored;
    return true;
}
std::string GetSecretKeyPath() { return std::string(); }
