#include "core/FrameCommands.h"

#include <atomic>

#include "core/EventLog.h"

namespace {
std::atomic<FrameCommands*> g_frame{nullptr};
}

void InstallFrameCommands(FrameCommands* frame) { g_frame.store(frame, std::memory_order_release); }

FrameCommands* GetFrameCommands() { return g_frame.load(std::memory_order_acquire); }

void PostErrorText(const char* text)
{
    LogEvent(g_EventLog.load(std::memory_order_acquire), kEventError, "%s", text);
    if (FrameCommands* frame = GetFrameCommands())
        frame->ShowErrorText(text);
}
