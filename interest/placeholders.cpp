// Stand-ins for the group services whose work has not landed: the scanner's
// mode, the file-type filters, online contexts and header fetches.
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

// Online contexts and header downloads arrive with the download engine: no
// context can be made, so no fetch is queued.
Oig* igclass::OpenSession() { return nullptr; }

bool igclass::FetchHeaders(int, bool) { return false; }
