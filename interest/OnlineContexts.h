#pragma once
// The groups' online contexts as the group model reaches them. The download
// engine, above the group model, makes and destroys the contexts and queues
// header fetches; it installs OnlineContextHooks at start-up. Until it does,
// no context is made and no fetch is queued.
class Oig;
class igclass;

class OnlineContextHooks
{
public:
    virtual ~OnlineContextHooks() = default;
    // A context bound to group (for kind 8 to its server and newsgroup), or
    // null when it cannot be made.
    virtual Oig* Create(igclass* /*group*/) { return nullptr; }
    // Destroys a context Create made (the group is going).
    virtual void Destroy(Oig* /*context*/) {}
    // Queues a header fetch of up to count headers (<= 0: the group's own
    // header count); automatic marks a fetch the timer started.
    virtual bool FetchHeaders(igclass* /*group*/, Oig* /*context*/, int /*count*/, bool /*automatic*/) { return false; }
};
// Installs the hooks (null restores the defaults). They must outlive every group.
void InstallOnlineContextHooks(OnlineContextHooks* hooks);
OnlineContextHooks& GetOnlineContextHooks();
