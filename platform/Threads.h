#pragma once
// Thread identities, names and priorities in place of the Windows ones.
#include <cstddef>
#include <cstdint>
#include <string>

// The kernel's id of the calling thread (never 0).
uint32_t GetCurrentThreadIdValue();

// The kernel keeps a thread's name in 16 bytes: 15 characters and the end.
constexpr size_t kThreadNameLimit = 15;

// Names the calling thread as debuggers, `ps -L` and /proc show it; a longer
// name is cut to kThreadNameLimit characters. False when the system refused.
bool SetCurrentThreadName(const char* name);
// The calling thread's name as the system holds it (empty when unreadable).
std::string GetCurrentThreadName();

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
