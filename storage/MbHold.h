#pragma once
// MbHold: one take of a message base's lock, released when the holder goes.
// Code outside this file reaches the lock only through it, so that no return
// between a take and its release can leave the base locked.
//
// A take counts as MsgBase::MbLock counts (a nested take by the owner is one
// more hold) and the release undoes exactly this take, with the notify the
// take was made with. A hold that must end before a long step (a write of a
// body, a wait for the request lock) ends early with Release; Retake takes
// the same lock again with the same reason, notify and priority. A hold
// moves, so a take can be handed to the function that releases it.
//
// Lock order: a base's lock before the request lock, never the reverse
// (MsgBase.h).
#include "storage/MsgBase.h"

class MbHold
{
public:
    // Holds nothing.
    MbHold() = default;
    // Takes base's lock as MsgBase::MbLock, waiting; a null base takes nothing.
    MbHold(MsgBase* base, const char* reason, bool notify = false, int priority = kMbDefaultPriority);
    // As MsgBase::MbTryLock: holds nothing when the lock is not free.
    [[nodiscard]] static MbHold TryTake(MsgBase* base, const char* reason, bool notify = false,
                                        int priority = kMbDefaultPriority);
    ~MbHold() { Release(); }
    MbHold(MbHold&& other) noexcept;
    // Releases this hold's own take first.
    MbHold& operator=(MbHold&& other) noexcept;
    MbHold(const MbHold&) = delete;
    MbHold& operator=(const MbHold&) = delete;

    bool Holds() const { return m_held; }
    explicit operator bool() const { return m_held; }
    // The base this hold takes; null for a hold made with none.
    MsgBase* GetBase() const { return m_base; }

    // Ends the take now (MsgBase::MbUnlock with the take's notify); nothing
    // when nothing is held.
    void Release();
    // As Release, with a notify of its own for the release.
    void Release(bool notify);
    // Takes the lock again, waiting, after a Release; true when held. The
    // reason is kept as a pointer: it must outlive the hold.
    bool Retake();
    // As Retake, under another reason from here on.
    bool Retake(const char* reason);
    // As Retake, without waiting.
    bool TryRetake();

private:
    MsgBase* m_base = nullptr;
    const char* m_reason = nullptr;
    bool m_notify = false;
    int m_priority = kMbDefaultPriority;
    bool m_held = false;
};
