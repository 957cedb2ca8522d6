#pragma once
// Small tools of the list engine's tests: a bounded wait for a condition
// another thread brings about, and a clock the test steps.
#include <chrono>
#include <functional>
#include <thread>

#include "msglist/ListRules.h"

namespace list_test {

// False when the condition did not hold within the bound.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(10000))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class SteppedClock : public ListClock
{
public:
    double Now() override { return now; }
    double now = 1700000000.0;
};

}  // namespace list_test
