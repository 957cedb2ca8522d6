/*
 * Keeps the installed hooks in one file-local seam, reached only through the two functions below.
 */
#include "storage/StorageHooks.h"

#include "core/Seam.h"

namespace {
Seam<StorageHooks> g_seam;
}  // namespace

void InstallStorageHooks(StorageHooks* hooks) { g_seam.Install(hooks); }
StorageHooks& GetStorageHooks() { return g_seam.Get(); }
