// Seeding the duplicate databases from a folder tree against `sha1sum` over
// the same files.
//
// A tree of 64 files of 32 MiB in four subfolders (2 GiB; --short: 64 files of
// 1 MiB) is written with pseudo-random bytes and read once, so both sides read
// from the page cache. Then, best of three each:
//   sha1sum  `sha1sum` over every file of the tree (one process)
//   walk     AddDupWalk over the tree with subfolders, names and signatures
//            (the worker of the add-files dialog; one database insert a file)
// Printed: both times, their throughput and the ratio of sha1sum's time to
// ours (1.0 = as fast; the aim is 0.8 or more), with the processor count.
// Times are asserted nowhere.
//
//   add_dup [--short]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "interest/AddDupWalk.h"
#include "interest/DupDb.h"

namespace {

constexpr int kFiles = 64;
constexpr int kFolders = 4;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool WriteTree(const std::string& root, size_t fileSize)
{
    std::vector<uint64_t> block(fileSize / sizeof(uint64_t));
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int f = 0; f < kFiles; ++f) {
        const std::string folder = root + "/sub" + std::to_string(f % kFolders);
        std::filesystem::create_directories(folder);
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::ofstream out(folder + "/file" + std::to_string(f) + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        if (!out)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    bool brief = false;
    for (int i = 1; i < argc; ++i)
        brief = brief || std::strcmp(argv[i], "--short") == 0;
    const size_t fileSize = brief ? (size_t{1} << 20) : (size_t{32} << 20);
    const std::string home = MakeBenchHome("add-dup");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    const std::string tree = home + "/tree";
    if (!WriteTree(tree, fileSize)) {
        std::fprintf(stderr, "cannot write the tree\n");
        return 1;
    }
    const std::string command = "find '" + tree + "' -type f -print0 | xargs -0 sha1sum > /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "sha1sum failed\n");
        return 1;
    }
    double sha1sum = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = Now();
        if (std::system(command.c_str()) != 0)
            return 1;
        sha1sum = std::min(sha1sum, Now() - start);
    }
    double walk = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(home + "/data/DupFiles.db");
        std::filesystem::remove(home + "/data/DupCRC.db");
        undup::Close();
        undupcrc::Close();
        if (!undup::Create() || !undupcrc::Create()) {
            std::fprintf(stderr, "cannot make the databases\n");
            return 1;
        }
        AddDupWalk adder(kAddDupNames | kAddDupSignatures);
        const double start = Now();
        adder.AddFolder(tree, true);
        walk = std::min(walk, Now() - start);
        if (adder.GetCount() != kFiles) {
            std::fprintf(stderr, "added %lld files of %d\n", static_cast<long long>(adder.GetCount()), kFiles);
            return 1;
        }
    }
    const double mib = static_cast<double>(fileSize) * kFiles / (1 << 20);
    std::printf("tree     %d files, %.0f MiB\n", kFiles, mib);
    std::printf("sha1sum  %.0f ms, %.0f MiB/s\n", sha1sum * 1000, mib / sha1sum);
    std::printf("walk     %.0f ms, %.0f MiB/s\n", walk * 1000, mib / walk);
    std::printf("ratio    %.2f (sha1sum time / walk time; aim >= 0.8)\n", sha1sum / walk);
    std::printf("machine  %u processors\n", std::thread::hardware_concurrency());
    undup::Close();
    undupcrc::Close();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
