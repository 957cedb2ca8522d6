#include "storage/StorageHooks.h"

#include <atomic>

namespace {

StorageHooks g_defaults;
std::atomic<StorageHooks*> g_installed{nullptr};

}  // namespace

void InstallStorageHooks(StorageHooks* hooks) { g_installed.store(hooks, std::memory_order_release); }

StorageHooks& GetStorageHooks()
{
    StorageHooks* hooks = g_installed.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_defaults;
}
