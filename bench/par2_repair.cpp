// The PAR2 engine's verify and repair against the par2 tool on the same data
// in the same run. Data: seeded random bytes (200 MiB; 20 MiB with --short),
// as one file and as 10 files, with "par2 create -b2000 -r5" files (2,000
// source and 100 recovery slices). The damaged copy has 90 slices overwritten
// across the set.
//
// Each round times, warm cache and alternating: our verify (8 threads),
// "par2 verify -q -t8" with -T2 and with -T8, our repair (8 threads) and
// "par2 repair -q -t8" with -T2 and -T8 (each repair on a fresh copy of the
// damaged set; the copy is not timed). A repair is timed from start to
// verdict, its outputs written, closed and checked; the repaired files are
// compared with the originals afterwards, untimed. Then the intact set is
// verified by both, and ours runs once more on one thread.
//
// Reported per shape (medians of 5 rounds; 1 round with --short): seconds of
// each, par2's better of -T2 and -T8, the ratios par2/ours (the targets:
// verify at least 2, repair at least 3), kernel, threads, peak RSS of the
// engine's runs (this process) and of the par2 runs. Scalar figures: run with
// VANTLE_SIMD=scalar.
//
// The in-place case (BM_Par2InPlace) is a download written with gaps: one
// file of seeded random bytes (1 GiB; 32 MiB with --short) with "par2 create
// -b2000 -r5" files made once, and 3 % of its slices (60 of 2,000, spread
// over the file, each on slice bounds) zero-filled. Each round repairs a
// fresh copy of the damaged file with ours (8 threads: it writes only the
// rebuilt slices, where they lie, and flushes them) and another fresh copy
// with "par2 repair -q -t8 -T8" (which writes the file anew), once as it is
// and once with OMP_WAIT_POLICY=PASSIVE (on a busy machine its spinning
// threads can take many times as long; --short runs only this one), each on
// a fresh copy. The copies are made and flushed to the disk untimed;
// afterwards, untimed, every result's SHA-1 must equal the original's and
// ours must still be the same inode.
// Reported (1 round, or as --rounds says; medians): seconds of each, par2's
// better of the two, the ratio par2/ours (the target: at least 3), threads.
//
//   par2_repair [--short] [--rounds=N] [benchmark flags]
//   par2_repair --benchmark_filter=InPlace   (the in-place case alone)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "core/Digest.h"
#include "decoding/par2/Par2Engine.h"
#include "decoding/par2/Par2Kernels.h"

namespace fs = std::filesystem;

namespace {

bool g_short = false;
int g_rounds = 5;
int64_t g_totalBytes = int64_t{200} << 20;
fs::path g_root;
constexpr int kThreads = 8;
constexpr int kDamagedSlices = 90;

void WriteFile(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int Run(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One shape's folders: the originals with their PAR2 files, the damaged
// master copy, and the names of the data files.
struct Shape
{
    fs::path intact;
    fs::path damaged;
    std::vector<std::string> files;
    bool ready = false;
};

bool MakeShape(int fileCount, Shape* shape)
{
    fs::path base = g_root / ("files" + std::to_string(fileCount));
    shape->intact = base / "intact";
    shape->damaged = base / "damaged";
    fs::create_directories(shape->intact);
    std::mt19937_64 rng(static_cast<uint64_t>(fileCount));
    std::string names;
    int64_t each = g_totalBytes / fileCount;
    for (int f = 0; f < fileCount; ++f) {
        std::string data(static_cast<size_t>(each), '\0');
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        std::string name = "data" + std::to_string(f) + ".bin";
        WriteFile(shape->intact / name, data);
        shape->files.push_back(name);
        names += " " + name;
    }
    // One thread for the short set: par2's threaded create is slow on small slices.
    std::string threads = g_short ? " -t1" : "";
    if (Run("cd '" + shape->intact.string() + "' && par2 create -q" + threads + " -b2000 -r5 set.par2" + names) != 0)
        return false;
    fs::copy(shape->intact, shape->damaged);
    // 90 slices overwritten, spread over the whole set.
    int64_t slice = (g_totalBytes / 2000 + 3) / 4 * 4;
    for (int k = 0; k < kDamagedSlices; ++k) {
        int64_t at = static_cast<int64_t>(k) * (g_totalBytes / kDamagedSlices) + slice / 2;
        int f = static_cast<int>(at / each);
        if (f >= fileCount)
            f = fileCount - 1;
        fs::path file = shape->damaged / shape->files[static_cast<size_t>(f)];
        std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(at - static_cast<int64_t>(f) * each);
        io.write("damaged!damaged!", 16);
    }
    shape->ready = true;
    return true;
}

std::vector<std::string> ParFiles(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".par2")
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Our verify or repair of the set in folder; false when the verdict is not
// the expected one.
bool RunOurs(const fs::path& folder, bool repair, int threads, Par2Result expected, double* seconds)
{
    auto start = std::chrono::steady_clock::now();
    Par2Engine engine;
    engine.Begin();
    engine.SetThreadCount(threads);
    engine.SetFolder(folder.c_str());
    for (const std::string& p : ParFiles(folder))
        engine.AddFile(p.c_str());
    Par2Result result = engine.Repair(repair);
    engine.Finish();
    *seconds = Seconds(start);
    return result == expected;
}

// Peak RSS of the par2 runs (their own, from wait4).
double g_par2PeakMiB = 0;

// Runs par2 on the set in folder. Its peak RSS is taken by /usr/bin/time
// when installed: the resource usage of a child this process starts itself
// counts this process's own pages as well. With passiveWait its threads
// sleep instead of spinning while they wait for each other
// (OMP_WAIT_POLICY=PASSIVE): on a busy machine spinning threads that wait for
// one held off its core can take many times as long.
bool RunPar2(const fs::path& folder, bool repair, int fileThreads, int expected, double* seconds,
             bool passiveWait = false)
{
    std::string t = "-t" + std::to_string(kThreads);
    std::string bigT = "-T" + std::to_string(fileThreads);
    std::string index = (folder / "set.par2").string();
    std::string rssFile = (g_root / "par2-rss").string();
    const bool timed = access("/usr/bin/time", X_OK) == 0;
    std::vector<char*> args;
    if (timed) {
        for (const char* a : {"/usr/bin/time", "-f", "%M", "-o"})
            args.push_back(const_cast<char*>(a));
        args.push_back(rssFile.data());
    }
    for (const char* a : {"par2", repair ? "repair" : "verify", "-q"})
        args.push_back(const_cast<char*>(a));
    args.push_back(t.data());
    args.push_back(bigT.data());
    args.push_back(index.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    std::string passive = "OMP_WAIT_POLICY=PASSIVE";
    for (char** e = environ; *e; ++e) {
        if (!passiveWait || std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0)
            env.push_back(*e);
    }
    if (passiveWait)
        env.push_back(passive.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    *seconds = Seconds(start);
    if (timed) {
        std::ifstream rss(rssFile);
        double kib = 0;
        if (rss >> kib)
            g_par2PeakMiB = std::max(g_par2PeakMiB, kib / 1024.0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == expected;
}

// Peak RSS of this process since the last ResetPeakRss (VmHWM).
double PeakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

bool Fresh(const Shape& shape, const fs::path& to)
{
    std::error_code ignored;
    fs::remove_all(to, ignored);
    fs::copy(shape.damaged, to, ignored);
    return !ignored;
}

// Compares in pieces, so that the peak RSS stays the engine's.
bool SameFile(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
    }
    return x.eof() && y.eof();
}

bool SameAsOriginals(const Shape& shape, const fs::path& folder)
{
    for (const std::string& f : shape.files) {
        if (!SameFile(folder / f, shape.intact / f))
            return false;
    }
    return true;
}

void BM_Par2(benchmark::State& state)
{
    const int fileCount = static_cast<int>(state.range(0));
    static Shape shapes[2];
    Shape& shape = shapes[fileCount == 1 ? 0 : 1];
    if (!shape.ready && !MakeShape(fileCount, &shape)) {
        state.SkipWithError("par2 create failed (is par2 installed?)");
        return;
    }
    std::vector<double> ourVerify, ourRepair, verifyT2, verifyT8, repairT2, repairT8;
    std::vector<double> ourIntact, par2Intact, ourVerify1, ourRepair1;
    fs::path work = g_root / "work";
    // The peaks count from here: the data made above is not the engine's.
    ResetPeakRss();
    g_par2PeakMiB = 0;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            double s = 0;
            if (!RunOurs(shape.damaged, false, kThreads, Par2Result::Repaired, &s))
                return state.SkipWithError("our verify gave another verdict");
            ourVerify.push_back(s);
            if (!RunPar2(shape.damaged, false, 2, 1, &s))
                return state.SkipWithError("par2 verify -T2 gave another verdict");
            verifyT2.push_back(s);
            if (!RunPar2(shape.damaged, false, 8, 1, &s))
                return state.SkipWithError("par2 verify -T8 gave another verdict");
            verifyT8.push_back(s);

            if (!Fresh(shape, work) || !RunOurs(work, true, kThreads, Par2Result::Repaired, &s))
                return state.SkipWithError("our repair failed");
            ourRepair.push_back(s);
            if (!SameAsOriginals(shape, work))
                return state.SkipWithError("our repair differs from the originals");
            if (!Fresh(shape, work) || !RunPar2(work, true, 2, 0, &s))
                return state.SkipWithError("par2 repair -T2 failed");
            repairT2.push_back(s);
            if (!Fresh(shape, work) || !RunPar2(work, true, 8, 0, &s))
                return state.SkipWithError("par2 repair -T8 failed");
            repairT8.push_back(s);

            if (!RunOurs(shape.intact, false, kThreads, Par2Result::Complete, &s))
                return state.SkipWithError("our verify of the intact set failed");
            ourIntact.push_back(s);
            if (!RunPar2(shape.intact, false, 8, 0, &s))
                return state.SkipWithError("par2 verify of the intact set failed");
            par2Intact.push_back(s);
        }
        double s = 0;
        if (!RunOurs(shape.damaged, false, 1, Par2Result::Repaired, &s))
            return state.SkipWithError("our 1-thread verify gave another verdict");
        ourVerify1.push_back(s);
        if (!Fresh(shape, work) || !RunOurs(work, true, 1, Par2Result::Repaired, &s))
            return state.SkipWithError("our 1-thread repair failed");
        ourRepair1.push_back(s);
    }
    const double par2Verify = std::min(Median(verifyT2), Median(verifyT8));
    const double par2Repair = std::min(Median(repairT2), Median(repairT8));
    state.counters["MiB"] = static_cast<double>(g_totalBytes >> 20);
    state.counters["verify_s"] = Median(ourVerify);
    state.counters["par2_verify_s"] = par2Verify;
    state.counters["verify_ratio"] = par2Verify / Median(ourVerify);
    state.counters["repair_s"] = Median(ourRepair);
    state.counters["par2_repair_s"] = par2Repair;
    state.counters["repair_ratio"] = par2Repair / Median(ourRepair);
    state.counters["intact_verify_s"] = Median(ourIntact);
    state.counters["par2_intact_verify_s"] = Median(par2Intact);
    state.counters["verify_1thread_s"] = Median(ourVerify1);
    state.counters["repair_1thread_s"] = Median(ourRepair1);
    state.counters["threads"] = kThreads;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["par2_peak_rss_MiB"] = g_par2PeakMiB;
    state.SetLabel(std::string("kernel ") + par2::ChosenMulAddName());
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
BENCHMARK(BM_Par2)->ArgName("files")->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The in-place case: its size, and its slices zero-filled (3 % of 2,000).
int64_t g_inPlaceBytes = int64_t{1} << 30;
constexpr int kInPlaceSlices = 2000;
constexpr int kZeroedSlices = 60;
// Rounds of the in-place case: 1 (a round writes 5 GiB), or as --rounds says.
int g_inPlaceRounds = 1;

std::string Sha1OfFile(const fs::path& p)
{
    SHA1Context c;
    SHA1Reset(&c);
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        SHA1Input(&c, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    uint8_t digest[Sha1DigestSize];
    SHA1Result(&c, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Puts a file's pages on the disk, so that a timed run does not pay for the
// copy made before it.
void FlushFile(const fs::path& p)
{
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The damaged file with its PAR2 files in master, and the original's SHA-1.
struct InPlaceSet
{
    fs::path master;
    std::string sha1;
    int64_t sliceSize = 0;
    bool ready = false;
};

bool MakeInPlaceSet(InPlaceSet* set)
{
    set->master = g_root / "inplace" / "damaged";
    fs::create_directories(set->master);
    const fs::path data = set->master / "data.bin";
    {
        // Written in pieces: the file may be larger than the memory to spare.
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        std::mt19937_64 rng(2026);
        std::vector<uint64_t> piece((4 << 20) / 8);
        for (int64_t done = 0; done < g_inPlaceBytes; done += static_cast<int64_t>(piece.size() * 8)) {
            for (uint64_t& v : piece)
                v = rng();
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(std::min<int64_t>(g_inPlaceBytes - done, piece.size() * 8)));
        }
        if (!out)
            return false;
    }
    set->sha1 = Sha1OfFile(data);
    // Making the set is not timed: its threads sleep while they wait.
    if (Run("cd '" + set->master.string() + "' && OMP_WAIT_POLICY=PASSIVE par2 create -q -b" +
            std::to_string(kInPlaceSlices) + " -r5 set.par2 data.bin") != 0)
        return false;
    // par2 makes the slice size a multiple of 4 at or above size / slices.
    set->sliceSize = (g_inPlaceBytes / kInPlaceSlices + 3) / 4 * 4;
    std::fstream io(data, std::ios::binary | std::ios::in | std::ios::out);
    const std::string zeros(static_cast<size_t>(set->sliceSize), '\0');
    const int64_t slices = (g_inPlaceBytes + set->sliceSize - 1) / set->sliceSize;
    for (int k = 0; k < kZeroedSlices; ++k) {
        int64_t slice = k * slices / kZeroedSlices + slices / kZeroedSlices / 2;
        int64_t at = slice * set->sliceSize;
        io.seekp(at);
        io.write(zeros.data(), static_cast<std::streamsize>(std::min(set->sliceSize, g_inPlaceBytes - at)));
    }
    set->ready = static_cast<bool>(io);
    return set->ready;
}

void BM_Par2InPlace(benchmark::State& state)
{
    static InPlaceSet set;
    if (!set.ready && !MakeInPlaceSet(&set)) {
        state.SkipWithError("making the in-place set failed (is par2 installed?)");
        return;
    }
    const fs::path ours = g_root / "inplace" / "ours";
    const fs::path theirs = g_root / "inplace" / "par2";
    auto fresh = [&](const fs::path& to) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        fs::copy(set.master, to, ignored);
        for (const auto& e : fs::directory_iterator(to, ignored))
            FlushFile(e.path());
        return !ignored;
    };
    std::vector<double> ourRepair, par2Repair, par2Passive;
    for (auto _ : state) {
        for (int round = 0; round < g_inPlaceRounds; ++round) {
            double s = 0;
            struct stat before = {};
            if (!fresh(ours) || stat((ours / "data.bin").c_str(), &before) != 0)
                return state.SkipWithError("copying the damaged set failed");
            if (!RunOurs(ours, true, kThreads, Par2Result::Repaired, &s))
                return state.SkipWithError("our in-place repair failed");
            ourRepair.push_back(s);
            struct stat after = {};
            if (stat((ours / "data.bin").c_str(), &after) != 0 || after.st_ino != before.st_ino)
                return state.SkipWithError("our repair did not keep the file");
            if (Sha1OfFile(ours / "data.bin") != set.sha1)
                return state.SkipWithError("our repair differs from the original");
            fs::remove_all(ours);

            for (bool passive : {false, true}) {
                // The smoke run takes par2's quicker form only.
                if (g_short && !passive)
                    continue;
                if (!fresh(theirs) || !RunPar2(theirs, true, kThreads, 0, &s, passive))
                    return state.SkipWithError("par2 repair failed");
                (passive ? par2Passive : par2Repair).push_back(s);
                if (Sha1OfFile(theirs / "data.bin") != set.sha1)
                    return state.SkipWithError("par2's repair differs from the original");
                fs::remove_all(theirs);
            }
        }
    }
    state.counters["MiB"] = static_cast<double>(g_inPlaceBytes >> 20);
    state.counters["zeroed_slices"] = kZeroedSlices;
    const double par2Best =
        par2Repair.empty() ? Median(par2Passive) : std::min(Median(par2Repair), Median(par2Passive));
    state.counters["repair_s"] = Median(ourRepair);
    if (!par2Repair.empty())
        state.counters["par2_spin_repair_s"] = Median(par2Repair);
    state.counters["par2_passive_repair_s"] = Median(par2Passive);
    state.counters["par2_repair_s"] = par2Best;
    state.counters["repair_ratio"] = par2Best / Median(ourRepair);
    state.counters["threads"] = kThreads;
    state.SetLabel(std::string("kernel ") + par2::ChosenMulAddName());
    std::error_code ignored;
    fs::remove_all(g_root / "inplace", ignored);
    set.ready = false;
}
BENCHMARK(BM_Par2InPlace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    std::string rounds;
    if (!StartDecodeBench(argc, argv, &g_short, "--rounds=", &rounds))
        return 1;
    if (g_short) {
        g_totalBytes = int64_t{20} << 20;
        g_inPlaceBytes = int64_t{32} << 20;
        g_rounds = 1;
    }
    if (!rounds.empty()) {
        g_rounds = std::max(1, std::atoi(rounds.c_str()));
        g_inPlaceRounds = g_rounds;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-par2-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "cannot make a folder in %s\n", pattern.c_str());
        return 1;
    }
    g_root = pattern;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
