#pragma once
// The message list's deferred input ("csMessageQueue"). The window thread
// never blocks on a busy message base or on the request lock while handling
// input: when the shown group's base is held or reserved by any thread, or the
// window thread itself owns the request lock (a box pumped inside a locked
// section), a key, character or command is queued here and replayed in order
// once the base and the lock are free.
//
// Triggers of the replay (each calls ProcessPendingMessages): every release of
// the list-view lock, every full release of the request lock, the input hold
// count reaching 0, the list's last release of its base hold, and a record-file
// lock release for a file CheckPendingMsgLock names.
//
// The queue and the replay are the window thread's; CheckPendingMsgLock is
// asked from any thread that releases a message base.
#include <cstdint>
#include <deque>

#include "core/NamedLock.h"

class CFio;

// Kinds of deferred input.
enum class PendingKind : int32_t
{
    KeyDown = 1,    // a: key code, b: repeat count, c: key flags
    Character = 2,  // a: character code, b: repeat count, c: key flags
    Command = 3,    // a: the command's code word, b: its argument, c: 0
};

// One deferred input.
struct PendingMessage
{
    const CFio* file = nullptr;  // record file of the shown base when queued; none without a group
    PendingKind kind = PendingKind::KeyDown;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
};

// What the queue asks of the list view. Called on the window thread without
// the queue's guard held.
class DeferredInputHost
{
public:
    virtual ~DeferredInputHost() = default;
    // Whether the caller runs on the list's window thread.
    virtual bool IsWindowThread();
    // Whether the shown group's message base is held or reserved by any
    // thread (the window thread included); false without a group.
    virtual bool IsShownBaseBusy() = 0;
    // Whether the window thread owns the request lock.
    virtual bool WindowThreadOwnsRequestLock();
    // The shown base's record file; null without a group.
    virtual const CFio* GetShownBaseFile() = 0;
    // Reserves the shown base for the window thread / ends that reservation
    // (no-ops without a group).
    virtual void ReserveShownBase() = 0;
    virtual void EndShownBaseReservation() = 0;
    // The file a group-event drain waits for; null when none waits.
    virtual const CFio* GetPendingDrainFile() { return nullptr; }
    // Runs the waiting group-event drain.
    virtual void RunPendingDrain() {}
    // Handles one replayed input as if it had just arrived (kind 1 to the
    // key-down handler, 2 to the character handler, 3 to the command handler).
    virtual void DispatchPending(const PendingMessage& message) = 0;
};

class DeferredInputQueue
{
public:
    explicit DeferredInputQueue(DeferredInputHost& host) : m_host(host) {}
    DeferredInputQueue(const DeferredInputQueue&) = delete;
    DeferredInputQueue& operator=(const DeferredInputQueue&) = delete;

    // Called first by the key-down, character and command handlers: true when
    // the input was queued (the handler returns at once), false when the
    // handler goes on now. Off the window thread always false.
    [[nodiscard]] bool CheckMessageLock(PendingKind kind, int64_t a, int64_t b, int64_t c);
    // Replays the queue in order when the base and the request lock are free.
    // Input a handler queues again during the replay waits for the next
    // trigger, after what was replayed. Nothing off the window thread.
    void ProcessPendingMessages();
    // Whether the list waits for file: the pending drain's file or a queued
    // input's. Any thread.
    bool CheckPendingMsgLock(const CFio* file);

    // The input hold count: starts at 1 (the initial update releases it once
    // the rows exist). While above 0 the group-event drain stays away.
    void HoldInput();
    // One hold less; at 0 the deferred input is replayed.
    void ReleaseInput();
    int GetInputHoldCount() const;
    bool IsInputHeld() const { return GetInputHoldCount() > 0; }

    int CountQueued();
    // Inputs ever queued ("Deferred msg" of the diagnostic display).
    int64_t GetTotalQueued();
    // The input being replayed, if any (a copy; false between replays).
    bool GetReplaying(PendingMessage* out);

private:
    DeferredInputHost& m_host;
    NamedLock m_guard{"csMessageQueue"};
    std::deque<PendingMessage> m_queue;
    int64_t m_total = 0;
    bool m_replaying = false;
    PendingMessage m_current;
    int m_inputHolds = 1;  // under the counter lock
};
