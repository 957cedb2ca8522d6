// Placeholder bodies until the date code lands.
#include "core/Dates.h"

#include <cstring>
#include <ctime>

double GetLocalNow() { return 719527.0 * 86400.0 + static_cast<double>(std::time(nullptr)); }
double GetUtcNow() { return 719527.0 * 86400.0 + static_cast<double>(std::time(nullptr)); }
char* FormatDate(char* out, const char* format, double)
{
    std::strcpy(out, format);
    return out + std::strlen(out);
}
