// No command of the message list queues a lock request, so a granted one
// has no list work to run.
#include "msglist/ListWork.h"

void RunLockGrantWork(LockRequest&) {}
