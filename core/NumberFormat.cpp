// Placeholder bodies until the number formatting lands.
#include "core/NumberFormat.h"

#include <cstdio>
#include <cstring>

#include "VantleVersion.h"

char* FormatNumberCommas(uint32_t value, char* out, int, int size)
{
    int n = std::snprintf(out, static_cast<size_t>(size), "%u", value);
    return out + (n < size ? n : size - 1);
}
char* FormatVersion(char* out)
{
    double version = (VANTLE_VERSION_MAJOR * 10 + VANTLE_VERSION_MINOR) / 10.0;
    return out + std::sprintf(out, "%3.1lf,  Rev. %d", version, VANTLE_VERSION_REVISION);
}
