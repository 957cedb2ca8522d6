// Stand-ins for the group services until the interest-groups work lands: there
// are no groups, so walks end at once.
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

void SetGleanorMode(int) {}

Bitvec ScannedNewsgroups;

void DeleteCancelNotification(igclass*, int32_t) {}

bool CheckPendingDelete(igclass*, int32_t) { return false; }

bool undup::Rebuild() { return true; }
bool undup::Reset() { return true; }
bool undupmsg::Rebuild() { return true; }
bool undupmsg::Reset() { return true; }
bool undupcrc::Rebuild() { return true; }
bool undupcrc::Reset() { return true; }
bool BlockDb::Rebuild() { return true; }
bool BlockDb::Reset() { return true; }

bool undup::Check(const char*, int64_t, int) { return false; }
bool undup::Add(const char*, int64_t, int) { return true; }
bool undupcrc::Check(const unsigned char*, int) { return false; }
bool undupcrc::Add(const unsigned char*, const char*, int64_t, int) { return true; }
