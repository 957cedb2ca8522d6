#pragma once
// What the search-hit tests of the list and its window share: a dispatcher
// that records each queued download, and the downloads and post-processing
// that hits reaching the shown group call on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/cfgclass.h"
#include "decoding/PendingFileSets.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"

namespace search_hits_test {

// Records each queued download (its row record and the set token it
// carries), keeps the multipart requests it was handed and frees the block.
class RecordingDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override
    {
        const int32_t record = block->rowRecord != 0 ? block->rowRecord : block->record;
        if (std::find(queued.begin(), queued.end(), record) == queued.end())
            queued.push_back(record);
        fileSets[record] = block->multipart != nullptr ? block->multipart->fileSet : block->fileSet;
        if (block->multipart != nullptr)
            requests.insert(block->multipart);
        FreeMrb(block);
    }
    bool WithdrawDownloads(IgBase*, Oig*, int32_t, bool, int) override { return false; }
    std::vector<int32_t> queued;
    std::map<int32_t, RdcSet*> fileSets;
    std::set<MultipartRequest*> requests;
};

// Installs dispatch and the group downloads and file-set post-processing a
// hit reaches; output goes to the data folder's own files folder.
inline void InstallSearchHitPlumbing(RecordingDispatch* dispatch)
{
    InstallRequestDispatch(dispatch);
    InstallGroupDownloads();
    InstallFileSetPostProcessing(nullptr, nullptr);
    cfg.outputFolderOptions = 0;
}

// Stops the combine and post-processing workers, frees the requests dispatch
// kept and removes what InstallSearchHitPlumbing installed. The shown group
// must be gone first.
inline void RemoveSearchHitPlumbing(RecordingDispatch& dispatch)
{
    StopCombineThread();
    for (MultipartRequest* request : dispatch.requests)
        MultipartRequest::Free(request);
    dispatch.requests.clear();
    EXPECT_TRUE(StopRdcWorkers(5000));
    FreeRdcSets();
    InstallPendingFileSets(nullptr);
    InstallRequestDispatch(nullptr);
}

}  // namespace search_hits_test
