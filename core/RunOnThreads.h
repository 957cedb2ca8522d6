#pragma once
// Runs work(0) .. work(threads - 1) at once, work(0) on the calling thread,
// and returns when every call has returned.
#include <cstddef>
#include <thread>
#include <vector>

template <typename Work>
void RunOnThreads(size_t threads, const Work& work)
{
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool)
        th.join();
}
