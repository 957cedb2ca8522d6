#include "platform/Threads.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

uint32_t GetCurrentThreadIdValue() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    // Steps above the process's own nice value (that of its main thread), as
    // thread priorities are relative to their process.
    int offset = 0;
    switch (priority) {
    case ThreadPriority::Lowest: offset = 10; break;
    case ThreadPriority::BelowNormal: offset = 5; break;
    case ThreadPriority::Normal:
    case ThreadPriority::AboveNormal: offset = 0; break;
    }
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0)
        base = 0;
    int nice = base + offset > 19 ? 19 : base + offset;
    // On Linux setpriority with PRIO_PROCESS and a thread id applies to that thread alone.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue()), nice) == 0;
}
