// Stand-ins for the group services whose work has not landed: the file-type
// filters.
#include <cstdio>

#include "core/ConfigAccessors.h"
#include "core/Paths.h"
#include "interest/igclass.h"

void LoadBftFile() {}
