// Vantle's entry point. For now the program announces its version; the
// application shell gives it its window.
#include <cstdio>

#include "core/NumberFormat.h"

int main()
{
    char version[64];
    FormatVersion(version);
    std::printf("Vantle %s\n", version);
    return 0;
}
