// fuzz-links: vantle_storage
// Mark files (".bv") from disk: each input is written as the file of one
// store, in a data folder made once, and loaded through mmoRead; the loaded
// marks are then queried so that the bit vectors it built are walked too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/ConfigAccessors.h"
#include "fuzz/FuzzHome.h"
#include "storage/mmoclass.h"

namespace {

constexpr int kServer = 1;
constexpr int kGroup = 5;
char g_path[4096];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The user's configuration folder as well, so nothing reaches the real one.
    const std::string home = MakeFuzzHome("bv");
    const char* folder = home.c_str();
    SetDataFolder(folder);
    if (!mmoclass::BuildPath(g_path, sizeof g_path, kServer, kGroup, 0))
        std::abort();
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_path, "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    mmoclass store(kServer, kGroup, 0);
    if (store.mmoRead(kServer, kGroup, 0) != 1)
        return 0;
    const int64_t start = store.GetStoredStart();
    const int64_t end = store.GetStoredEnd();
    (void)store.CountUnmarked(start, end < start + 100000 ? end : start + 100000);
    (void)store.IsMarked(start);
    (void)store.IsMarked(end);
    int64_t first = 0;
    int64_t last = 0;
    (void)store.NextUnmarked(start - 1, &first, &last, 500, kServer);
    return 0;
}
