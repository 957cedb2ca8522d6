// Stand-ins until the NZB download orders land.
// Owner of QueueNzbFile (decoding/post/NzbOrders.h): helper ORD, branch i18-orders.
#include <cstdio>

#include "decoding/post/NzbOrders.h"

bool QueueNzbFile(const char* path, int /*options*/, int* files, int* parts, int64_t* size, char* text, int textSize)
{
    if (files)
        *files = 0;
    if (parts)
        *parts = 0;
    if (size)
        *size = 0;
    if (text && textSize > 0)
        std::snprintf(text, static_cast<size_t>(textSize), "Unable to open %s", path ? path : "");
    return false;
}
