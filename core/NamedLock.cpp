// Placeholder until the named locks land: a plain recursive mutex.
#include "core/NamedLock.h"

#include <cstdlib>
#include <cstring>

NamedLock::NamedLock() = default;
NamedLock::NamedLock(const char* name) { SetName(name); }
NamedLock::~NamedLock() = default;
void NamedLock::SetName(const char* name) { std::strncpy(m_name, name ? name : "", kTextSize - 1); }
bool NamedLock::Lock(const char*, bool wait)
{
    if (!wait)
        return m_section.try_lock();
    m_section.lock();
    return true;
}
void NamedLock::Unlock() { m_section.unlock(); }
bool NamedLock::IsLocked() const { return m_labelSet.load(); }
void SetLockTracking(bool) {}
bool GetLockTracking() { return false; }
char* GetLockReport() { return static_cast<char*>(std::calloc(1, 1)); }
void WriteLockReport(const char*) {}
void FreeLockWaiters() {}
