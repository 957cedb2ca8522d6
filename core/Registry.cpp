#include "core/Registry.h"

#include <cstring>
#include <mutex>

#include "core/TextUtil.h"

namespace {
struct DwordValue
{
    char name[64];
    uint32_t value;
};
constexpr int kMaxValues = 64;
constinit DwordValue g_values[kMaxValues] = {};
constinit int g_count = 0;
constinit std::mutex g_lock;
}  // namespace

std::string GetRegistryFilePath(RegRoot) { return std::string(); }
std::string GetRegistryFolder(RegRoot) { return std::string(); }

int ReadRegString(RegRoot, const char*, char* buffer, int size)
{
    if (buffer && size > 0)
        *buffer = '\0';
    return 0;
}
int WriteRegString(const char*, const char*) { return 0; }
int ReadRegDword(RegRoot root, const char* name, uint32_t* out)
{
    if (root != RegRoot::CurrentUser)
        return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_values[i].name, name) == 0) {
            *out = g_values[i].value;
            return 1;
        }
    return 0;
}
int WriteRegDword(const char* name, uint32_t value)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_values[i].name, name) == 0) {
            g_values[i].value = value;
            return 1;
        }
    if (g_count < kMaxValues && std::strlen(name) < sizeof g_values[0].name) {
        std::strcpy(g_values[g_count].name, name);
        g_values[g_count++].value = value;
        return 1;
    }
    return 0;
}
int ReadRegBinary(RegRoot, const char*, std::vector<unsigned char>*) { return 0; }
int WriteRegBinary(const char*, const void*, size_t) { return 0; }
int DeleteRegValue(const char*) { return 0; }
int GetRegString(const char* name, char* buffer, int size)
{
    return ReadRegString(RegRoot::CurrentUser, name, buffer, size);
}
int GetRegDword(const char* name, uint32_t* out) { return ReadRegDword(RegRoot::CurrentUser, name, out); }
int GetRegBinary(const char*, std::vector<unsigned char>*) { return 0; }
void SetRegDword(const char* name, uint32_t value) { WriteRegDword(name, value); }
void RegisterProgramPath(const char*) {}
char* GetDefaultDataFolder(char* out, int size)
{
    if (out && size > 0)
        *out = '\0';
    return out;
}
int EnsureRegKey(RegRoot, const char*) { return 0; }
int WriteRegValueAt(RegRoot, const char*, const char*, const char*) { return 0; }
bool TestAndSetDopFlag(uint32_t) { return false; }
void ClearDopFlag(uint32_t) {}
