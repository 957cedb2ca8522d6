#include "platform/Threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

uint32_t GetCurrentThreadIdValue() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    int nice = 0;
    switch (priority) {
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    case ThreadPriority::Normal:
    case ThreadPriority::AboveNormal: nice = 0; break;
    }
    // On Linux setpriority with PRIO_PROCESS and a thread id applies to that thread alone.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue()), nice) == 0;
}
