#include "core/Registry.h"

#include <cstring>
#include <mutex>

namespace {
// A fixed, constant-initialised table: the allocator reads it from the first
// static initialiser on, so it must neither allocate nor depend on start-up order.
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

uint32_t GetRegDword(const char* name, uint32_t defaultValue)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_values[i].name, name) == 0)
            return g_values[i].value;
    return defaultValue;
}

void SetRegDword(const char* name, uint32_t value)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_values[i].name, name) == 0) {
            g_values[i].value = value;
            return;
        }
    if (g_count < kMaxValues && std::strlen(name) < sizeof g_values[0].name) {
        std::strcpy(g_values[g_count].name, name);
        g_values[g_count++].value = value;
    }
}
