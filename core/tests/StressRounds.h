#pragma once
// The round counts of the stress tests: the standard count, or the share of it
// VANTLE_STRESS_PERCENT gives (1 to 100). The sanitizer builds run every round
// many times slower; there a quarter of the rounds still meets the races and
// freed blocks the stress looks for, while the plain build runs them all.
#include <algorithm>
#include <cstdlib>

inline int StressRounds(int standard)
{
    const char* text = std::getenv("VANTLE_STRESS_PERCENT");
    if (text == nullptr || *text == '\0')
        return standard;
    const int percent = std::clamp(std::atoi(text), 1, 100);
    return std::max(1, standard * percent / 100);
}
