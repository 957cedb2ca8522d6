/*
 * Keeps one shared hook slot, filled by installation, read by callers.
 */
#include "core/CoreHooks.h"

#include "core/Seam.h"

namespace {
Seam<CoreHooks> g_seam;
}  // namespace

void InstallCoreHooks(CoreHooks* hooks) { g_seam.Install(hooks); }
CoreHooks& GetCoreHooks() { return g_seam.Get(); }
