// Vantle's entry point. For now the program builds its program-wide objects,
// announces its version and ends; the application shell gives it its window.
#include <cstdio>

#include "core/Globals.h"
#include "core/NumberFormat.h"

int main()
{
    InitProgramGlobals();
    char version[64];
    FormatVersion(version);
    std::printf("Vantle %s\n", version);
    TeardownProgramGlobals();
    return 0;
}
