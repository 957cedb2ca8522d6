// Stand-ins for functions of the other download helpers that the core's code
// calls, until their work lands. Each is a weak definition, so the real one
// replaces it at link time wherever it exists.
//   HEADERS:  GetHeaders, DropQueuedHeaders
#include "msglist/requests/Mrb.h"
#include "msglist/requests/MultipartRequest.h"
#include "transfer/download/HeaderDownload.h"
#include "transfer/download/Multipart.h"

__attribute__((weak)) void GetHeaders(OisSession*, mrb*, int, bool, bool, bool, int) {}

__attribute__((weak)) void DropQueuedHeaders(uint32_t) {}
