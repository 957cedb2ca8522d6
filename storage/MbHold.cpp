/*
 * Keeps m_held in step with the base's lock. Retake and TryRetake set it from the result of the
 * lock call, and Release clears it and unlocks. Each tests it first, so a repeated take or release
 * does nothing. The constructor, TryTake and move assignment all go through these three.
 */
#include "storage/MbHold.h"

#include <utility>

MbHold::MbHold(MsgBase* base, const char* reason, bool notify, int priority)
    : m_base(base), m_reason(reason), m_notify(notify), m_priority(priority)
{
    Retake();
}

MbHold MbHold::TryTake(MsgBase* base, const char* reason, bool notify, int priority)
{
    MbHold hold;
    hold.m_base = base;
    hold.m_reason = reason;
    hold.m_notify = notify;
    hold.m_priority = priority;
    hold.TryRetake();
    return hold;
}

// Clearing other's m_held hands the take over, so other's destructor unlocks nothing.
MbHold::MbHold(MbHold&& other) noexcept
    : m_base(other.m_base), m_reason(other.m_reason), m_notify(other.m_notify), m_priority(other.m_priority),
      m_held(std::exchange(other.m_held, false))
{}

MbHold& MbHold::operator=(MbHold&& other) noexcept
{
    if (this != &other) {
        Release();
        m_base = other.m_base;
        m_reason = other.m_reason;
        m_notify = other.m_notify;
        m_priority = other.m_priority;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void MbHold::Release() { Release(m_notify); }

void MbHold::Release(bool notify)
{
    if (!m_held)
        return;
    m_held = false;
    m_base->MbUnlock(notify);
}

bool MbHold::Retake()
{
    if (!m_held && m_base != nullptr)
        m_held = m_base->MbLock(m_reason, m_notify, m_priority);
    return m_held;
}

bool MbHold::Retake(const char* reason)
{
    // A take still in force keeps the reason it was made with.
    if (!m_held)
        m_reason = reason;
    return Retake();
}

bool MbHold::TryRetake()
{
    if (!m_held && m_base != nullptr) {
        int flag = 0;
        m_held = m_base->MbTryLock(m_reason, &flag, m_notify, m_priority);
    }
    return m_held;
}
