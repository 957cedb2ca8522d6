#pragma once
// The one way engine code hands work to the main frame on the window thread:
// granted record-file locks and error texts raised on workers. The shell
// installs its implementation at start-up (a queued call to the frame); tests
// install a fake frame that does the work on the spot or on a thread of its own.
//
// With nothing installed a lock request cannot be delivered, so it is refused
// rather than queued, and error texts go to the event log only.
#include <cstdint>
#include <memory>

class CFio;
class igclass;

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
    igclass* group = nullptr;     // the group the command works on
    intptr_t value = 0;           // the command's own value
    char reason[kLockReasonSize] = {};
    int priority = 4;      // I/O priority recorded with the holder
    CFio* file = nullptr;  // the record file whose lock the request now holds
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
