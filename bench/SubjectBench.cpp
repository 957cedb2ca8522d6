// Subjects per second through SubjectFileName, the call made for every header line
// of a binary newsgroup.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/SubjectMatch.h"

namespace {

// Pads to two digits, so 7 gives "07"; a number of 10 or more keeps its own length.
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Eight rounds of eight differently shaped subjects make 64 strings, with neighbours never of the
// same shape, so the timing averages over all shapes.
std::vector<std::string> MakeSubjects()
{
    std::vector<std::string> subjects;
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        subjects.push_back("[" + n + "/40] - Holiday 2009 - \"beach" + n + ".jpg\" yEnc (1/3)");
        subjects.push_back("Re: My.Movie.2005.part" + Two(i) + ".rar (" + n + "/99)");
        subjects.push_back("Some.Show.S01E" + Two(i) + ".720p.HDTV.x264.mkv yEnc (" + n + "/250)");
        subjects.push_back("(" + n + "/20) - \"set.vol" + Two(i) + "+04.par2\" - 12.5 MB yEnc");
        subjects.push_back("clip.00" + n + ".ts (" + n + "/9)");
        // Has neither a quoted name nor a counter in brackets, unlike the other shapes.
        subjects.push_back("Nothing to see here, version 1." + n + " released on day " + n);
        subjects.push_back("www.example.com presents: Album " + n + " - \"track" + Two(i) + ".mp3\" yEnc (01/12)");
        // Carries two counters, [1/5] and, for n = 3, (003/008), plus a name with a space in it.
        subjects.push_back("- my file.part" + Two(i) + ".rar - Holiday [1/5] (00" + n + "/008)");
    }
    return subjects;
}

void BM_SubjectFileName(benchmark::State& state)
{
    // Built before the timed loop, so string construction stays out of the measurement.
    const std::vector<std::string> subjects = MakeSubjects();
    char name[kFileNameSize];
    int part = 0;
    int total = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SubjectFileName(subjects[i].c_str(), name, &part, &total));
        benchmark::DoNotOptimize(name);
        // Wraps from the 64th subject back to the first; this relies on the list not being empty.
        if (++i == subjects.size())
            i = 0;
    }
    // One iteration handles one subject, so the items rate reads as subjects per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("subjects");
}
BENCHMARK(BM_SubjectFileName);

}  // namespace

BENCHMARK_MAIN();
