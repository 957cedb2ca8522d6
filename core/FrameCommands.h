#pragma once
// The one way engine code hands work to the main frame on the window thread:
// granted record-file locks and error texts raised on workers. The shell
// installs its implementation at start-up (a queued call to the frame); tests
// install a fake frame that does the work on the spot or on a thread of its own.
//
// With nothing installed a lock request cannot be delivered, so it is refused
// rather than queued, and error texts go to the event log only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/memalloc.h"

class CFio;
class IgBase;

// Longest reason text of a lock request, terminator included.
constexpr int kLockReasonSize = 50;

// A request of the window thread for the database lock of a record file (memory
// type "lrb"). While queued it waits in the file's list; once granted it moves
// to the frame, which does the work named by code with the lock held for it,
// then releases the lock (MbUnlock on the group's base) and drops the record.
struct LockRequest
{
    LockRequest* next = nullptr;  // link of the file's queue while waiting
    int code = 0;                 // the command code (high word of the window command)
    IgBase* group = nullptr;      // the group the command works on
    intptr_t value = 0;           // the command's own value
    char reason[kLockReasonSize] = {};
    int priority = 4;      // I/O priority recorded with the holder
    CFio* file = nullptr;  // the record file whose lock the request now holds

    // Counted under its memory type, so the memory report shows requests that
    // were never handed back.
    static void* operator new(size_t size) { return memalloc(size, "lrb"); }
    static void operator delete(void* block) { memfree(block); }
};

class FrameCommands
{
public:
    virtual ~FrameCommands() = default;
    // The database lock of request->file is now held for the request: do the
    // work of request->code on the window thread, then release the lock. Called
    // on any thread, possibly with the file's state lock free but the grant
    // already recorded; the implementation must not do the work inline on a
    // worker unless it is a test fake.
    virtual void PostLockGrant(std::unique_ptr<LockRequest> request) = 0;
    // The "show an error text" command: an error raised on a worker for the user.
    virtual void ShowErrorText(const char* text) = 0;
};

// Installs frame (null removes it). The object must outlive its installation
// and every call that may still run through it.
void InstallFrameCommands(FrameCommands* frame);
// The installed frame, or null.
FrameCommands* GetFrameCommands();
// Sends text to the event log as an error and, when a frame is installed, to its
// "show an error text" command.
void PostErrorText(const char* text);

// ---------------------------------------------------------------------------
// Internal commands: work that any thread hands to the main frame, each a code
// and at most one data block from memalloc. The frame runs the command on the
// window thread and frees the block afterwards, also when the action fails or
// the command is never run (the frame went away first). Codes 0x2012, 0x2014,
// 0x2015, 0x2020, 0x2025 and 0x2026 are not used.
enum InternalCommandCode : int
{
    kCmfStartRun = 0x2010,        // no data
    kCmfStopRun = 0x2011,         // no data
    kCmfCheckOutgoing = 0x2013,   // no data
    kCmfStartupError = 0x2016,    // no data: the text is GetStartupErrorText()
    kCmfNgReadFin = 0x2017,       // no data
    kCmfSendPending = 0x2018,     // no data
    kCmfOfferHelp = 0x2019,       // block "offhlp" (shell/HelpOffer.h)
    kCmfChkNewVer = 0x2021,       // no data
    kCmfAnnounce = 0x2022,        // no data
    kCmfEncryptFiles = 0x2023,    // granted lock request (see PostLockGrant)
    kCmfShowTip = 0x2024,         // no data
    kCmfDbConvert = 0x2027,       // no data
    kCmfAbortDownloads = 0x2028,  // no data
    kCmfErrorText = 0x2029,       // block "QerrMsg": the text, terminated
};

inline bool IsInternalCommandCode(int code) { return code >= 0x2010 && code <= 0x2029; }

// The newsgroup tree's command: a group's message or new count changed and its
// line shows the counts again. Block "grpcnt": the group's number as an
// int32_t. The frame hands it to the tree.
constexpr int kNgtGroupCounts = 0x0C20;

// Where posted commands go: the main frame installs one at creation and removes
// it before its window goes away. PostCommand is called on any thread, must not
// block and takes the block over in every case.
class FrameCommandSink
{
public:
    virtual ~FrameCommandSink() = default;
    virtual void PostCommand(int code, void* block) = 0;
};

// Installs sink (null removes it). Removing waits until no post runs through
// the old sink, so the caller may destroy it as soon as this returns.
void InstallFrameCommandSink(FrameCommandSink* sink);
// Posts code with block (may be null) to the installed sink. With no sink the
// block is freed at once and false returned: nothing would ever run it.
bool PostFrameCommand(int code, void* block);

// Whether a Gleanor run is shown as running (set by PostStartRun, cleared by
// PostStopRun; the frame's own handlers read it).
bool IsGleanorRunning();
// Gleanor's thread: when no run is shown, marks one and posts kCmfStartRun;
// a second call in a row posts nothing.
void PostStartRun();
// Gleanor's thread: when a run is shown, clears it and posts kCmfStopRun.
void PostStopRun();
// The decoder's error box: copies text into a block of type "QerrMsg" and
// posts kCmfErrorText.
void QerrMsg(const char* text);
// Only the first call of a run counts: keeps at most 199 characters as the
// start-up error text and posts kCmfStartupError.
void PostStartupError(const char* text);
// The start-up error text kept by PostStartupError ("" when none).
const char* GetStartupErrorText();
// Tests only: forgets the Gleanor run mark and the start-up error text.
void ResetFrameCommandState();

// Program-wide state of the main frame that other code reads.
extern std::atomic<bool> g_UiReady;            // the client area exists after a good start-up
extern std::atomic<bool> g_FastExit;           // close without questions, shortened waits
extern std::atomic<bool> g_ShutdownArmed;      // the automatic computer shutdown follows the exit
extern std::atomic<bool> g_ShutdownConfirmed;  // its confirmation has been shown
