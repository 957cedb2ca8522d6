// Row 8 of the worker table: the scheduler's thread.
#include "core/WorkerThread.h"
#include "download/OisSession.h"
#include "interest/MessageProcessing.h"
#include "scan/Gleanor.h"
#include "transfer/MsgList.h"

namespace {

WorkerThread& Holder()
{
    static WorkerThread* holder = new WorkerThread;
    return *holder;
}

void Body(WorkerThread& /*self*/, void* /*parameter*/) { GleanorThread(); }

// The stopping flag is raised before the join: every sleep of the scheduler,
// the pass and the server scans ends at once, and a scan waiting to hand a
// message over is let go.
void Wake(void* /*parameter*/)
{
    WakeTransferWaits();
    GetMsgList().Wake();
}

}  // namespace

bool StartGleanorThread() { return Holder().Start("GleanorThread", Body, Wake, nullptr, ThreadPriority::Normal); }

void WakeGleanorThread() { Wake(nullptr); }

bool JoinGleanorThread(unsigned timeoutMs) { return Holder().Stop(timeoutMs); }
