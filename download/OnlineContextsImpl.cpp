#include "download/Oig.h"
#include "interest/OnlineContexts.h"
#include "interest/igclass.h"

namespace {

// The download engine's side of the groups' online contexts.
class EngineOnlineContexts : public OnlineContextHooks
{
public:
    Oig* Create(igclass* group) override
    {
        if (group == nullptr)
            return nullptr;
        Oig* context = new Oig();
        int rc = 0;
        if (group->kind == kIgSubscribed) {
            context->group = group;
            rc = context->SetServerGroup(group->serverId, group->newsgroupIndex);
        } else {
            rc = context->SetGroup(group);
        }
        if (rc != 0) {
            Oig::Destroy(context);
            return nullptr;
        }
        return context;
    }

    void Destroy(Oig* context) override { Oig::Destroy(context); }

    // An automatic fetch tags its request: the tag travels to the batch's
    // headers-stored event, which lets the shown list wait for an idle user
    // instead of rebuilding under him. The user's own fetch goes untagged and
    // is shown at once.
    bool FetchHeaders(igclass* group, Oig* context, int count, bool automatic) override
    {
        if (group == nullptr || context == nullptr || context->headerRequestPending.load() != 0)
            return false;
        if (count <= 0)
            count = group->headerCount;
        context->SetHeaderOptions(count, false, false, false, automatic);
        context->QueueHeaderDownload(count, false, false, false, automatic);
        return true;
    }
};

EngineOnlineContexts g_engineContexts;

}  // namespace

void InstallOnlineContexts(bool install) { InstallOnlineContextHooks(install ? &g_engineContexts : nullptr); }
