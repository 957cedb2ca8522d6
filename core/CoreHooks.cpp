#include "core/CoreHooks.h"

#include <atomic>

namespace {

CoreHooks g_defaults;
std::atomic<CoreHooks*> g_installed{nullptr};

}  // namespace

void InstallCoreHooks(CoreHooks* hooks) { g_installed.store(hooks, std::memory_order_release); }

CoreHooks& GetCoreHooks()
{
    CoreHooks* hooks = g_installed.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_defaults;
}
