// Stand-ins for the group services whose work has not landed: the scanner's
// mode and the file-type filters.
#include <atomic>
#include <cstdio>

#include "core/ConfigAccessors.h"
#include "core/Paths.h"
#include "interest/igclass.h"

namespace {
// The mode the user chose; with no scanner it only shows in the status bar.
std::atomic<int> g_gleanorMode{0};
}  // namespace

void SetGleanorMode(int mode) { g_gleanorMode.store(mode); }

int GetGleanorMode() { return g_gleanorMode.load(); }

bool IsGleanorScanning() { return false; }

void LoadBftFile() {}
