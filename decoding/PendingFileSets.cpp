// Stand-ins until the post-processing work keeps file sets and the background
// multipart worker: no record is in a set, nothing waits to be woken.
#include "decoding/PendingFileSets.h"

bool CheckRdcMessage(const IgBase*, int32_t) { return false; }

void DeleteRdcMessage(const IgBase*, int32_t) {}

void QueueRdm(const IgBase*, int32_t) {}

void WakeBackMP() {}
