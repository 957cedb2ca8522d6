#include "reader/ui/ReadingWindow.h"

// Not built yet: the reading window follows.
CMsgRead* OpenReadingWindow(ReadingWindowOwner* owner, int mode, int32_t position, bool unreadOnly)
{
    (void)owner;
    (void)mode;
    (void)position;
    (void)unreadOnly;
    return nullptr;
}
