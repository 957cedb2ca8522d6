#pragma once
// What the scanner asks of the world around it: the clocks, its sleeps, the
// program's stop, pause and background flags, the free space of the data
// folder's drive and its posts to the main frame. GleanorThread's cycle, the
// pass, the per-server scans, the scans' may-continue question and expiry ask
// only through here, so that tests single-step the scheduler on a manual clock
// and real-peer tests run a real-speed clock from a chosen local time.
//
// Until a fake is installed every answer comes from the program itself: the
// program's UTC and local clocks (core/Dates.h), sleeps on the download
// engine's transfer clock (TransferWait, ended at once by the stopping flag),
// the shutdown and pause flags, IsQuietForBackground, GetFreeDiskSpace of the
// data folder, PostStartRun/PostStopRun and the installed GleanorFrame; the
// outbox's pending sends and the frame's news-client task through what the
// layers above install (InstallPendingSendsTest, InstallFrameTaskDisconnect).
#include <cstdint>

class MsgBase;

class GleanorSeam
{
public:
    virtual ~GleanorSeam() = default;

    // ---- Clocks (seconds since 1 January of year 0, as core/Dates.h) ----------
    virtual double UtcNow();
    virtual double LocalNow();

    // ---- Sleeps --------------------------------------------------------------
    // Sleeps ms milliseconds on the transfer clock; false when the program is
    // stopping (at the start or during the sleep), which ends every sleep at once.
    virtual bool Sleep(int ms);

    // ---- Program state -------------------------------------------------------
    // Terminating or stopping (core/ProgramFlags.h IsShuttingDown).
    virtual bool IsStopping();
    // Either download pause holds (the user's or the automatic one).
    virtual bool IsPaused();
    // Background work (expiry, compaction) is allowed at all.
    virtual bool IsBackgroundAllowed();
    // The program is quiet enough for background work on base now (null: in
    // general; IsQuietForBackground).
    virtual bool IsQuiet(MsgBase* base);
    // Free bytes on the data folder's drive.
    virtual double FreeDiskSpace();
    // Some enabled interest group is short of disk space (CheckLowDiskCleared
    // false, which also clears the low-space notice once none is).
    virtual bool IsGroupShortOfDisk();
    // The record file of base is being rebuilt.
    virtual bool IsRebuilding(MsgBase* base);
    // The outbox has messages waiting to be sent.
    virtual bool AreSendsPending();

    // ---- Posts to the main frame ---------------------------------------------
    // A run starts (PostStartRun) or the idle cycle ends one (PostStopRun).
    virtual void PostStartRun();
    virtual void PostStopRun();
    // The scanner sleeps between passes (true) or scans (false).
    virtual void SetSleeping(bool sleeping);
    // The frame's Suspend command may be used while the scanner waits for a
    // scheduled hour.
    virtual void EnableSuspend(bool enable);
    // The scanner sleeps idleSeconds before its next pass: the connection of
    // the frame's shared news-client task is closed.
    virtual void DisconnectFrameTask(int idleSeconds);
};

// Installs seam (null restores the program's own answers). The object must
// outlive its installation and every call that may still run through it.
void InstallGleanorSeam(GleanorSeam* seam);
// The installed seam, or the program's own; never null.
GleanorSeam& GetGleanorSeam();

// The main frame's side of the dashboard states: the frame installs one at
// creation and removes it (null) before its window goes away. Called on the
// scanner's threads; an implementation queues the change to the window thread
// and must not block.
class GleanorFrame
{
public:
    virtual ~GleanorFrame() = default;
    virtual void SetGleanorSleeping(bool sleeping) = 0;
    virtual void EnableGleanorSuspend(bool enable) = 0;
};

// Installs frame (null removes it). Removing waits until no call runs through
// the old frame, so the caller may destroy it as soon as this returns.
void InstallGleanorFrame(GleanorFrame* frame);

// The outbox's answer to "are messages waiting to be sent", installed by the
// program at start-up (null removes it: nothing is waiting).
using PendingSendsTest = bool (*)();
void InstallPendingSendsTest(PendingSendsTest test);

// Closes the connection of the frame's shared news-client task with the
// expected idle time in seconds; installed by the window side at start-up
// (null removes it). Called on the scanner's thread; an implementation hands
// the work to the thread that owns the task and must not block.
using FrameTaskDisconnect = void (*)(int idleSeconds);
void InstallFrameTaskDisconnect(FrameTaskDisconnect disconnect);
