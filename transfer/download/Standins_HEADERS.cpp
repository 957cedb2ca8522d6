// Stand-ins until the owners' code is merged (deleted at merge):
//   helper MULTI: QueueMessageMrb.
// Weak, so the real definition replaces it wherever it exists.
#include "msglist/requests/MultipartRequest.h"

__attribute__((weak)) void QueueMessageMrb(Oig*, IgBase*, int, RdcSet*, int32_t, const char*, uint32_t, double, int32_t,
                                           const char*, int, int, int, int)
{}
