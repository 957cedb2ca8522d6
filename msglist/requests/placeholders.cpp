// Stand-ins until the message list's request layer lands: no request lock
// exists, so nobody holds it.
#include "msglist/requests/RequestLock.h"

bool IsRequestLockHeld() { return false; }
