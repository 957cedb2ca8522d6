#pragma once
// Runs work(0) .. work(threads - 1) at once, work(0) on the calling thread and
// the others on workers named "name-1" .. (see WorkerPool), and returns when
// every call has returned. A piece whose thread cannot be started runs on the
// calling thread first: the pieces share out work, so each runs to its end
// without waiting for another.
#include <cstddef>

#include "core/WorkerThread.h"

template <typename Work>
void RunOnThreads(const char* name, size_t threads, const Work& work)
{
    WorkerPool pool(name);
    for (size_t t = 1; t < threads; ++t)
        if (!pool.Add([&work, t] { work(t); }))
            work(t);
    work(0);
    pool.Join();
}
