// Stand-ins until the message list's engine lands: no list command queues a
// lock request, so a granted one has no work, and there are no display filters.
#include "msglist/ListWork.h"

void RunLockGrantWork(LockRequest&) {}
