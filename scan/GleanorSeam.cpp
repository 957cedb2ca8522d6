// The program's own answers to the scanner's questions.
#include "scan/GleanorSeam.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/DiskSpace.h"
#include "core/FrameCommands.h"
#include "core/IoControl.h"
#include "core/ProgramFlags.h"
#include "core/Seam.h"
#include "core/WindowServices.h"
#include "download/OisSession.h"
#include "storage/CFio.h"
#include "storage/MsgBase.h"

namespace {

// Answers the scanner's questions from the running program: most methods pass straight to a
// program function, the rest to a hook that an upper layer has installed. Callers reach the
// answers through GetGleanorSeam, which gives the object held by the one static holder. The frame
// pointer is guarded by a shared lock, while the two function hooks are atomics published with
// release and read with acquire. Without a hook the calls to the frame do nothing, and no sends
// count as pending.
Seam<GleanorSeam>& TheSeam()
{
    static Seam<GleanorSeam> seam;
    return seam;
}

// The frame: calls hold the lock shared, removal takes it whole, so a frame
// removed is no longer called once InstallGleanorFrame returns.
std::shared_mutex g_frameLock;
GleanorFrame* g_frame = nullptr;

std::atomic<PendingSendsTest> g_pendingSends{nullptr};
std::atomic<FrameTaskDisconnect> g_frameTaskDisconnect{nullptr};

}  // namespace

double GleanorSeam::UtcNow() { return GetUtcNow(); }
double GleanorSeam::LocalNow() { return GetLocalNow(); }
bool GleanorSeam::Sleep(int ms)
{
    // The flag is tested first, so a sleep asked for during shutdown returns false without
    // starting a wait.
    if (IsShuttingDown())
        return false;
    return TransferWait(ms, nullptr);
}
bool GleanorSeam::IsStopping() { return IsShuttingDown(); }
bool GleanorSeam::IsPaused() { return AreDownloadsPaused(); }
// The leading :: picks the program's free function; without it the method would call itself
// without end.
bool GleanorSeam::IsBackgroundAllowed() { return ::IsBackgroundAllowed(); }
bool GleanorSeam::IsQuiet(MsgBase* base) { return IsQuietForBackground(base); }
double GleanorSeam::FreeDiskSpace() { return GetFreeDiskSpace(GetDataFolder()); }
bool GleanorSeam::IsGroupShortOfDisk() { return !CheckLowDiskCleared(); }
bool GleanorSeam::IsRebuilding(MsgBase* base)
{
    // A null base, or one without a record file, counts as not being rebuilt.
    const CFio* file = base != nullptr ? base->GetFio() : nullptr;
    return file != nullptr && file->IsRebuilding();
}
bool GleanorSeam::AreSendsPending()
{
    // The pointer is loaded once, so the null test and the call use the same function even when
    // another thread removes the hook in between.
    PendingSendsTest test = g_pendingSends.load(std::memory_order_acquire);
    return test != nullptr && test();
}
void GleanorSeam::PostStartRun() { ::PostStartRun(); }
void GleanorSeam::PostStopRun() { ::PostStopRun(); }

void GleanorSeam::SetSleeping(bool sleeping)
{
    // The lock stays held during the call into the frame, so the frame's implementation must not
    // call InstallGleanorFrame from here: that would wait for this very lock.
    std::shared_lock<std::shared_mutex> hold(g_frameLock);
    if (g_frame != nullptr)
        g_frame->SetGleanorSleeping(sleeping);
}

void GleanorSeam::EnableSuspend(bool enable)
{
    std::shared_lock<std::shared_mutex> hold(g_frameLock);
    if (g_frame != nullptr)
        g_frame->EnableGleanorSuspend(enable);
}

void GleanorSeam::DisconnectFrameTask(int idleSeconds)
{
    if (FrameTaskDisconnect disconnect = g_frameTaskDisconnect.load(std::memory_order_acquire))
        disconnect(idleSeconds);
}

void InstallGleanorSeam(GleanorSeam* seam) { TheSeam().Install(seam); }
GleanorSeam& GetGleanorSeam() { return TheSeam().Get(); }

void InstallGleanorFrame(GleanorFrame* frame)
{
    std::unique_lock<std::shared_mutex> hold(g_frameLock);
    g_frame = frame;
}

void InstallPendingSendsTest(PendingSendsTest test) { g_pendingSends.store(test, std::memory_order_release); }

void InstallFrameTaskDisconnect(FrameTaskDisconnect disconnect)
{
    g_frameTaskDisconnect.store(disconnect, std::memory_order_release);
}
