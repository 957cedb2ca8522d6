#include "transfer/TransferHooks.h"

#include "core/Seam.h"
#include "transfer/SessionPool.h"

namespace {
Seam<TransferHooks> g_seam;
}  // namespace

int TransferHooks::CountGleanorSessions(const sib* server) { return ::CountGleanorSessions(server); }

OnlineSendCounts TransferHooks::OnlineSendCensus(const sib* server)
{
    OnlineSendCounts counts;
    ::OnlineSendCensus(server, &counts.onlineActive, &counts.onlineWaiting, &counts.sendActive, &counts.sendWaiting);
    return counts;
}

void InstallTransferHooks(TransferHooks* hooks) { g_seam.Install(hooks); }
TransferHooks& GetTransferHooks() { return g_seam.Get(); }
