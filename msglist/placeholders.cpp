// Stand-in until the list's commands land: no list command queues a lock
// request yet, so a granted one has no work.
#include "msglist/ListWork.h"

void RunLockGrantWork(LockRequest&) {}
