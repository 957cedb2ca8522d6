// fuzz-links: vantle_storage
// A damaged record file from disk: each input is the main file of a base whose
// side files are put back as a fresh base has them (made once: making a base
// syncs it, which would slow the run down a hundredfold), opened, read record
// by record in file order, rebuilt and closed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzHome.h"
#include "storage/CFio.h"

namespace {

const char* const kSideFiles[] = {"MainIndex.vtl", "MpData.vtl", "MpIndex.vtl"};
std::string g_folder;
std::string g_main;
std::vector<char> g_freshSides[3];

void WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Nothing of the run reaches the user's configuration folder.
    const std::string home = MakeFuzzHome("cfio");
    const char* folder = home.c_str();
    g_folder = folder;
    g_main = g_folder + "/New.vtl";
    CFio fresh;
    if (fresh.create(nullptr, 7, g_main.c_str(), "fuzz", 5) != 1)
        std::abort();
    fresh.close();
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(g_folder + "/" + kSideFiles[i], std::ios::binary);
        g_freshSides[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    for (int i = 0; i < 3; ++i)
        WriteFile(g_folder + "/" + kSideFiles[i], g_freshSides[i].data(), g_freshSides[i].size());
    WriteFile(g_main, data, size);

    CFio fio;
    if (fio.open(nullptr, 7, g_main.c_str(), "fuzz", 5) != 1)
        return 0;
    FioRecordOut out;
    out.wantSeg0 = out.wantSeg1 = true;
    fio.Rewind();
    while (fio.ReadSequential(&out) != 0) {
    }
    out.Clear();
    fio.Rebuild();
    fio.close();
    return 0;
}
