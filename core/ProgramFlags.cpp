#include "core/ProgramFlags.h"

std::atomic<bool> g_Terminating{false};
std::atomic<bool> g_Stopping{false};
