// Search expressions: FindText on subject lines and Find on 100 KB message
// bodies, with a five-term expression (a phrase, a NEAR and a NOT), each beside
// a strcasestr loop over the same five words on the same texts in the same
// run. The goal is at least 1,000,000 subjects a second on one core; the
// ratios to the loops are printed at the end.
//
//   searchexpr [--short] [benchmark flags]
// --short: short runs, for CI smoke runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "core/SearchExpr.h"
#include "storage/Message.h"

namespace {

// Two pairs of benchmarks walk the same texts, one pair over short subjects and one over large
// bodies, with the expression search and the plain word loop as partners. The texts come from
// functions that build them on first use and keep them, so partners share identical input and no
// building falls inside a timed loop. A custom reporter collects each benchmark's item rate while
// the usual table prints, and main divides the partners' rates afterwards. The registered function
// names link the two steps.
constexpr const char* kExpression = "\"holiday 2009\" OR movie NEAR(2) rar AND NOT sample";
// These are the words of kExpression, so a change to one list needs the same change in the other.
// The body generator also relies on there being five.
constexpr const char* kWords[] = {"holiday", "2009", "movie", "rar", "sample"};
constexpr size_t kBodySize = 100 * 1024;
constexpr int kBodies = 8;

// Pads to two digits: 7 gives "07" and 16 gives "16".
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Subject lines of binary and text newsgroups; some match, most do not.
const std::vector<std::string>& Subjects()
{
    static const std::vector<std::string> subjects = [] {
        std::vector<std::string> list;
        // Sixteen rounds of eight patterns give 128 subjects.
        for (int i = 1; i <= 16; ++i) {
            const std::string n = std::to_string(i);
            list.push_back("[" + n + "/40] - Holiday 2009 - \"beach" + n + ".jpg\" yEnc (1/3)");
            list.push_back("Re: My.Movie.2005.part" + Two(i) + ".rar (" + n + "/99)");
            list.push_back("My.Movie.2005.sample.part" + Two(i) + ".rar (" + n + "/12)");
            list.push_back("Some.Show.S01E" + Two(i) + ".720p.HDTV.x264.mkv yEnc (" + n + "/250)");
            list.push_back("(" + n + "/20) - \"set.vol" + Two(i) + "+04.par2\" - 12.5 MB yEnc");
            list.push_back("Nothing to see here, version 1." + n + " released on day " + n);
            list.push_back("www.example.com presents: Album " + n + " - \"track" + Two(i) + ".mp3\" yEnc (01/12)");
            list.push_back("Re: Where did everyone go for the holidays in 2008? (was: winter plans)");
        }
        return list;
    }();
    return subjects;
}

// Bodies of 100 KB of text lines; the words sought appear now and then.
const std::vector<std::string>& Bodies()
{
    static const std::vector<std::string> bodies = [] {
        const char* vocabulary[] = {"the",  "of",    "and",    "newsgroup", "posted", "article", "server",  "files",
                                    "part", "reply", "thanks", "anyone",    "know",   "where",   "version", "download",
                                    "par2", "yEnc",  "quoted", "wrote",     "2008",   "movies",  "raring",  "samples"};
        // The fixed seed gives the same bodies in every run, so results can be compared between
        // runs.
        std::mt19937 rng(7);
        std::vector<std::string> list;
        for (int b = 0; b < kBodies; ++b) {
            std::string body;
            int column = 0;
            while (body.size() < kBodySize) {
                const char* word = vocabulary[rng() % (sizeof vocabulary / sizeof vocabulary[0])];
                // About one word in 5000 is replaced by a sought one. At roughly six characters a
                // word, a body holds some 16,000 words and so about three replacements. The
                // vocabulary's "movies", "raring" and "samples" also contain sought words as
                // substrings, which strcasestr finds.
                if (rng() % 5000 == 0)
                    word = kWords[rng() % 5];
                body += word;
                // The 1 counts the separator. A line at column 68 that gets "article" reaches 76,
                // passes 70 and is broken there.
                column += static_cast<int>(std::strlen(word)) + 1;
                if (column > 70) {
                    body += "\r\n";
                    column = 0;
                } else {
                    body += ' ';
                }
            }
            // The loop ends at or just past the limit, so this only cuts the tail. Every body is
            // then exactly 102,400 bytes, the figure the byte rates are computed from.
            body.resize(kBodySize);
            list.push_back(body);
        }
        return list;
    }();
    return bodies;
}

bool Loop(const char* text)
{
    bool any = false;
    for (const char* word : kWords)
        any = (strcasestr(text, word) != nullptr) || any;
    return any;
}

void BM_FindTextSubjects(benchmark::State& state)
{
    SearchExpr expr;
    // Parse returns 0 on success; otherwise the benchmark is skipped, so no rate is reported for
    // an unusable expression.
    if (expr.Parse(kExpression) != 0) {
        state.SkipWithError("expression does not parse");
        return;
    }
    const std::vector<std::string>& subjects = Subjects();
    size_t i = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        matched += expr.FindText(subjects[i].c_str(), subjects[i].size());
        if (++i == subjects.size())
            i = 0;
    }
    // Making the sum count as used keeps the compiler from dropping the searches as dead work.
    benchmark::DoNotOptimize(matched);
    // This produces the "items_per_second" counter that RateReporter looks up; without it main has
    // no rate to compare.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_StrcasestrSubjects(benchmark::State& state)
{
    const std::vector<std::string>& subjects = Subjects();
    size_t i = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        matched += Loop(subjects[i].c_str());
        if (++i == subjects.size())
            i = 0;
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FindBodies(benchmark::State& state)
{
    SearchExpr expr;
    if (expr.Parse(kExpression) != 0) {
        state.SkipWithError("expression does not parse");
        return;
    }
    std::vector<Message*> messages;
    bool same = true;
    for (const std::string& body : Bodies()) {
        Message* m = MessageGet(0);
        // The call comes before "&& same", so each body is still appended after an earlier
        // failure, while one failure keeps same false to the end.
        same = m->AppendString(body.c_str()) == 0 && same;
        m->EndWrite();
        // Checked outside the timed loop: the search over the stored message has to agree with the
        // search over the plain string, or the two rates would measure different work.
        same = expr.Find(*m) == expr.FindText(body.c_str()) && same;
        // Added even when a check failed, so that both exits below can release every message
        // obtained.
        messages.push_back(m);
    }
    if (!same) {
        for (Message* m : messages)
            MessageRelease(m);
        state.SkipWithError("a body was not stored, or Find and FindText differ");
        return;
    }
    size_t i = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        matched += expr.Find(*messages[i]);
        if (++i == messages.size())
            i = 0;
    }
    benchmark::DoNotOptimize(matched);
    for (Message* m : messages)
        MessageRelease(m);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

void BM_StrcasestrBodies(benchmark::State& state)
{
    const std::vector<std::string>& bodies = Bodies();
    size_t i = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        matched += Loop(bodies[i].c_str());
        if (++i == bodies.size())
            i = 0;
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

BENCHMARK(BM_FindTextSubjects);
BENCHMARK(BM_StrcasestrSubjects);
BENCHMARK(BM_FindBodies);
BENCHMARK(BM_StrcasestrBodies);

// Keeps the items per second of every run for the ratios.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    // Stores rates by benchmark name, a later run replacing an earlier one of the same name, then
    // passes the runs on so the console table still appears.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                m_rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns 0 for a benchmark that was filtered out or ended in an error, which main tests
    // before dividing.
    double Rate(const std::string& name) const
    {
        auto it = m_rates.find(name);
        return it == m_rates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    if (!StartDecodeBench(argc, argv, &shortRun))
        return 1;
    // Has to precede the benchmarks, since BM_FindBodies stores its texts in messages.
    SetMessageCacheLimits();  // the message memory cache, as the program sets it up
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // These strings must equal the registered function names; after a rename the lookup gives 0
    // and the summary line disappears.
    const double subjects = reporter.Rate("BM_FindTextSubjects");
    const double subjectLoop = reporter.Rate("BM_StrcasestrSubjects");
    const double bodies = reporter.Rate("BM_FindBodies");
    const double bodyLoop = reporter.Rate("BM_StrcasestrBodies");
    if (subjects > 0 && subjectLoop > 0)
        std::printf("FindText: %.0f subjects/s (goal 1000000), %.2f x the strcasestr loop\n", subjects,
                    subjects / subjectLoop);
    // Each item is one body, so 10,000 bodies/s is 1024 MB/s. A ratio above 1 means the expression
    // search is the faster one.
    if (bodies > 0 && bodyLoop > 0)
        std::printf("Find: %.0f bodies of 100 KB/s (%.0f MB/s), %.2f x the strcasestr loop\n", bodies,
                    bodies * static_cast<double>(kBodySize) / 1e6, bodies / bodyLoop);
    return 0;
}
