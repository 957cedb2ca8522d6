#pragma once
// Thread identities and priorities in place of the Windows ones.
#include <cstdint>

// The kernel's id of the calling thread (never 0).
uint32_t GetCurrentThreadIdValue();

// Scheduling priorities, lowest to highest. Lower than normal maps to a higher
// nice value for the calling thread; above normal stays normal (raising a
// priority needs privileges a desktop program does not have).
enum class ThreadPriority
{
    Lowest,
    BelowNormal,
    Normal,
    AboveNormal,
};

// Best effort: a refusal by the system leaves the priority unchanged and returns false.
bool SetCurrentThreadPriority(ThreadPriority priority);
