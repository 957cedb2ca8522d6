// Stand-ins until the download engine lands: nothing is ever queued, and
// there is no dispatcher to hold.
#include "transfer/download/Dispatcher.h"

bool AnyDownloadPending() { return false; }

void SetDispatchPause(bool) {}
