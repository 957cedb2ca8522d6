// Reading overview dates: time per ParseNewsDate call over the forms servers send.
#include <benchmark/benchmark.h>

#include "core/Dates.h"

namespace {

const char* const NewsDates[] = {
    "Mon, 05 Jan 2009 14:03:11 -0500",
    "5 Jan 2009 14:03:11 +0530",
    "Mon, 5 Jan 09 14:03 EST",
    "05 Jan 85 14:03:11 GMT",
    "Mon, 05 Jan 2009 14:03:11 +0000 (UTC)",
    "Sun, 05 Jul 2009 14:03:11 PDT",
    "2009-01-05 14:03:11",
    "09-01-05 14:03",
};
constexpr size_t DateCount = sizeof(NewsDates) / sizeof(NewsDates[0]);

void BM_ParseNewsDate(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseNewsDate(NewsDates[i], 1.0));
        i = i + 1 == DateCount ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    // Printed as a time: seconds per date with an SI prefix (ns).
    state.counters["per_date"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseNewsDate);

}  // namespace

BENCHMARK_MAIN();
