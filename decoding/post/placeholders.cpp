// Stand-ins until post-processing lands: no file set ever waits.
#include "decoding/post/PostProcessing.h"

bool AnyRdcPending() { return false; }
