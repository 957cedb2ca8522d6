// Stand-ins for the group services until the interest-groups work lands: there
// are no groups, so walks end at once.
#include <atomic>
#include <cstdio>

#include "core/ConfigAccessors.h"
#include "core/Paths.h"
#include "interest/igclass.h"

igclass* igFirst(bool) { return nullptr; }
igclass* igNext(igclass*) { return nullptr; }
void igUnlock(igclass*) {}

void igExpandbv(int n)
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->newsgroupSet.GetSize() < n)
            group->newsgroupSet.Resize(n);
    }
}

void BuildScannedNewsgroupSet() {}

namespace {
// The mode the user chose; with no scanner it only shows in the status bar.
std::atomic<int> g_gleanorMode{0};
}  // namespace

void SetGleanorMode(int mode) { g_gleanorMode.store(mode); }

int GetGleanorMode() { return g_gleanorMode.load(); }

bool IsGleanorScanning() { return false; }

void LoadBftFile() {}

bool igclass::FetchHeaders(int, bool) { return false; }

Bitvec ScannedNewsgroups;

bool CheckPendingDelete(igclass*, int32_t) { return false; }
