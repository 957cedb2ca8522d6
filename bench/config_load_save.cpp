// Load plus save of a large configuration (32 servers with 2,000 subscribed
// newsgroups each and four search histories of 150,000 characters, about
// 900 KB) against the plain file work it cannot avoid: reading the file, then
// writing the same bytes to a temporary file, syncing and renaming it, in the
// same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"

namespace {

// Times a configuration load and save through the program's own code beside the same bytes moved
// with bare system calls. Both benchmarks work on the one file under g_folder, so Prepare has to
// run first: it makes the folder and saves the configuration that each of them then reads and
// replaces. FreshState comes before each load and once more at the end, ahead of the folder's
// removal.
std::string g_folder;

// Called inside the timed loop, so freeing the lists counts towards the load and save figure.
void FreshState()
{
    FreeSibList();
    FreeDusList();
    cfg.loaded = 0;
}

std::string History(char seed)
{
    std::string text(150000, ' ');
    // With seed 1 the first line is "bcdefghijk", the newline falls at index 10 and the next line
    // starts at 'm'. A different seed shifts the letters, so the four histories differ.
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (i % 11 == 10) ? '\n' : static_cast<char>('a' + (seed + i) % 26);
    return text;
}

// Writes the large configuration once.
void Prepare()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vantle-bench-config-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    g_folder = pattern;
    std::filesystem::create_directories(g_folder + "/config");
    std::filesystem::create_directories(g_folder + "/data");
    setenv("HOME", g_folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
    WriteRegString("DataPath", (g_folder + "/data").c_str());

    cfg.LoadConfig();
    FreeSibList();
    for (int id = 0; id < kMaxServers; id++) {
        auto* s = new sib();
        s->id = id;
        std::snprintf(s->address, sizeof s->address, "news%02d.example.com", id);
        CopyString(s->logon, "reader", sizeof s->logon);
        s->subscribed.Create(200000);
        // Numbers step by 53, so none repeats within a server; server 31 ends at 31 * 37 + 1999 *
        // 53 = 107094, inside the 200000 passed to Create.
        for (int g = 0; g < 2000; g++)
            s->subscribed.Set(id * 37 + g * 53);
        s->Append();
    }
    SetCurrentSib(GetSibList());
    cfg.textSearchHistory.Set(History(1).c_str());
    cfg.searchHistory.Set(History(2).c_str());
    cfg.mp3SearchHistory.Set(History(3).c_str());
    cfg.binarySearchHistory.Set(History(4).c_str());
    if (!cfg.SaveConfig())
        std::abort();
}

void BM_ConfigLoadSave(benchmark::State& state)
{
    for (auto _ : state) {
        FreshState();
        cfg.LoadConfig();
        if (!cfg.SaveConfig())
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(g_folder + "/data/Vantle.cfg"));
}

void BM_ReadWriteSyncRename(benchmark::State& state)
{
    const std::string path = g_folder + "/data/Vantle.cfg";
    const std::string temp = path + ".tmp";
    // Sized and allocated before the loop, which keeps both out of the timing.
    std::vector<char> bytes(std::filesystem::file_size(path));
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("read failed");
        close(fd);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A short write counts as failure, and fsync comes before the rename so that the final
        // name never points at data not yet flushed.
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0)
            state.SkipWithError("write failed");
        close(fd);
        if (rename(temp.c_str(), path.c_str()) != 0)
            state.SkipWithError("rename failed");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Prepare();
    // Wall time is reported because waiting on fsync uses little CPU time.
    benchmark::RegisterBenchmark("ConfigLoadSave", BM_ConfigLoadSave)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ReadWriteSyncRename", BM_ReadWriteSyncRename)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreshState();
    // With an error code, remove_all reports a failed cleanup without throwing.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
