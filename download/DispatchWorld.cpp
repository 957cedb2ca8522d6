// The world the dispatcher's passes read in the program: the server records,
// the settings and the message list's focus.
#include <atomic>

#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "storage/CFio.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace {

// Gives a dispatcher pass one object to ask about server load, the focused row, the settings, the
// pause and rebuilding groups, all read from the live program at the moment of the call. Nothing
// is cached here, so two calls in one pass can get different answers. The focus comes from a
// callback set at run time; it is held in an atomic so that it can be replaced while a pass reads
// it.
std::atomic<DispatchFocusSource> g_focusSource{nullptr};

class ProgramDispatchWorld : public DispatchWorld
{
public:
    bool GetServer(int id, DispatchServer* out) override
    {
        const sib* s = FindSib(id);
        if (s == nullptr)
            return false;
        out->id = id;
        out->connectionsInUse = s->ConnectionsInUse();
        out->effectiveLimit = s->EffectiveConnectionLimit();
        out->onlineInUse = s->GetOnlineCount();
        out->onlineLimit = s->maxOnline;
        out->byteLimitOn = s->byteLimitOn != 0;
        out->byteLimitReached = const_cast<sib*>(s)->ByteLimitReached(40000);
        out->countsHeaderBytes = s->countHeaderBytes != 0;
        return true;
    }

    DispatchFocus GetFocus() override
    {
        // Loaded once, so the null test and the call use the same function even if another thread
        // replaces it in between.
        DispatchFocusSource source = g_focusSource.load();
        return source != nullptr ? source() : DispatchFocus{};
    }

    bool OldestFirst() override { return cfg.oldestFilesFirst != 0; }
    bool PreferShownGroup() override { return cfg.dispatcherOrderOption != 0; }
    bool IsPaused() override { return AreDownloadsPaused(); }

    bool IsRebuilding(IgBase* group) override
    {
        // A group without a message base cannot hold its blocks back, so it counts as not
        // rebuilding.
        if (group == nullptr || group->messageBase == nullptr)
            return false;
        const CFio* file = group->messageBase->GetFio();
        return file != nullptr && file->IsRebuilding();
    }
};

ProgramDispatchWorld g_world;

}  // namespace

DispatchWorld& GetProgramDispatchWorld() { return g_world; }

void SetDispatchFocusSource(DispatchFocusSource source) { g_focusSource.store(source); }
