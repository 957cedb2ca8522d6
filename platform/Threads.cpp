#include "platform/Threads.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

uint32_t GetCurrentThreadIdValue() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool SetCurrentThreadName(const char* name)
{
    // pthread_setname_np refuses a name that does not fit instead of cutting it.
    char kept[kThreadNameLimit + 1] = {};
    if (name != nullptr)
        std::strncpy(kept, name, kThreadNameLimit);
    return ::pthread_setname_np(::pthread_self(), kept) == 0;
}

std::string GetCurrentThreadName()
{
    char name[kThreadNameLimit + 1] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0)
        return std::string();
    return name;
}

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
