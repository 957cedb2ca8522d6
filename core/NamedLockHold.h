#pragma once
// NamedLockHold: one take of a NamedLock, released when the holder goes, so
// that no return between a take and its release leaves the lock held. A hold
// that must end before a long step ends early with Release, and Retake takes
// the same lock again (a loop that lets others in between its rounds). A hold
// moves, so a take can be handed to the function that releases it.
#include <utility>

#include "core/NamedLock.h"

class NamedLockHold
{
public:
    // Holds nothing.
    NamedLockHold() = default;
    // Takes lock for the operation named by label, waiting.
    NamedLockHold(NamedLock& lock, const char* label) : m_lock(&lock) { Retake(label); }
    // As NamedLock::Lock without waiting: holds nothing when refused.
    [[nodiscard]] static NamedLockHold TryTake(NamedLock& lock, const char* label)
    {
        NamedLockHold hold;
        hold.m_lock = &lock;
        hold.m_held = lock.Lock(label, false);
        return hold;
    }
    ~NamedLockHold() { Release(); }
    NamedLockHold(NamedLockHold&& other) noexcept : m_lock(other.m_lock), m_held(std::exchange(other.m_held, false)) {}
    // Releases this hold's own take first.
    NamedLockHold& operator=(NamedLockHold&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_lock = other.m_lock;
            m_held = std::exchange(other.m_held, false);
        }
        return *this;
    }
    NamedLockHold(const NamedLockHold&) = delete;
    NamedLockHold& operator=(const NamedLockHold&) = delete;

    bool Holds() const { return m_held; }
    explicit operator bool() const { return m_held; }

    // Ends the take now; nothing when nothing is held.
    void Release()
    {
        if (m_held) {
            m_held = false;
            m_lock->Unlock();
        }
    }
    // Takes the same lock again after a Release, waiting, under label; a hold
    // made with no lock takes nothing.
    void Retake(const char* label)
    {
        if (!m_held && m_lock != nullptr)
            m_held = m_lock->Lock(label);
    }

private:
    NamedLock* m_lock = nullptr;
    bool m_held = false;
};
