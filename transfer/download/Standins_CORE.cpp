// Stand-ins for functions of the other download helpers that the core's code
// calls, until their work lands. Each is a weak definition, so the real one
// replaces it at link time wherever it exists.
//   HEADERS:  GetHeaders, DropQueuedHeaders
//   ARTICLES: GetMessage9, GetIgMsg, GetMp3Msg
//   MULTI:    PartFetched, MarkDownloadFailed, MultipartRequest::Free
#include "msglist/requests/Mrb.h"
#include "msglist/requests/MultipartRequest.h"
#include "transfer/download/ArticleDownload.h"
#include "transfer/download/HeaderDownload.h"
#include "transfer/download/Multipart.h"

__attribute__((weak)) void GetHeaders(OisSession*, mrb*, int, bool, bool, bool, int) {}

__attribute__((weak)) void DropQueuedHeaders(uint32_t) {}

__attribute__((weak)) int GetMessage9(OisSession*, mrb*, int32_t, int32_t, const char*, uint32_t, char*, Message*, int)
{
    return kDlUnavailable;
}

__attribute__((weak)) int GetIgMsg(OisSession*, mrb*, sib*, int32_t, int32_t, const char*, uint32_t, char*, char*,
                                   Message*, int)
{
    return kDlUnavailable;
}

__attribute__((weak)) int GetMp3Msg(OisSession*, mrb*, sib*, int32_t, int32_t, const char*, uint32_t, char*, char*,
                                    Message*, int)
{
    return kDlUnavailable;
}

__attribute__((weak)) void PartFetched(bool, mrb*) {}

__attribute__((weak)) void MarkDownloadFailed(IgBase*, int32_t, bool) {}

__attribute__((weak)) void MultipartRequest::Free(MultipartRequest*) {}
