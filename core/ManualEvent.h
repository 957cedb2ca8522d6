#pragma once
// A manual-reset event: once set it stays set until reset. Created unsignalled;
// waits are timed on the steady clock, so a change of the wall clock does not
// stretch or cut them.
#include <condition_variable>
#include <mutex>

class ManualEvent
{
public:
    ManualEvent() = default;
    ManualEvent(const ManualEvent&) = delete;
    ManualEvent& operator=(const ManualEvent&) = delete;

    void Set();
    void Reset();
    void Close() {}
    // Waits until the event is set or timeoutMs passes (0 waits without limit).
    // With reset the event is reset afterwards, signalled or not. False on time-out.
    bool Wait(bool reset, unsigned timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};
