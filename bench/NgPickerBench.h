#pragma once
// What the two newsgroup-picker benchmarks (the subscription dialog and the
// interest group's newsgroup page) share: a table of n newsgroups on one
// server with an "ng.cat" of 200 nested categories, the category lookup, the
// clock and the closing report of both sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/NgTableBench.h"
#include "newsgroups/NgCategories.h"
#include "transfer/sib.h"

namespace ngbench {

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "ng.dat" of n newsgroups on server 0, 5 % new there; "ng.cat" of 20
// top-level categories of 9 sub-categories each, naming newsgroups of the table.
inline void WritePickerFiles(int n, unsigned seed)
{
    std::vector<std::string> names = MakeNames(n, seed);
    std::vector<unsigned char> bytes(static_cast<size_t>(n + 1) * kNgRecordSize);
    NgPackHeader(bytes.data());
    for (int i = 0; i < n; ++i) {
        NgRecordFields fields;
        std::snprintf(fields.name, sizeof fields.name, "%s", names[static_cast<size_t>(i)].c_str());
        fields.servers = 1;
        fields.newOn = i % 20 == 0 ? 1 : 0;
        fields.count = static_cast<uint32_t>(i * 7919 % 250000);
        NgPackRecord(fields, bytes.data() + static_cast<size_t>(i + 1) * kNgRecordSize);
    }
    FILE* file = std::fopen(DataPath("ng.dat").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    std::ofstream cat(Folder() + "/program/ng.cat");
    size_t next = 0;
    auto name = [&] { return names[(next++ * 7) % names.size()]; };
    for (int top = 1; top <= 20; ++top) {
        cat << "Topic" << top << " {\n";
        for (int i = 0; i < 100; ++i)
            cat << "  " << name() << "\n";
        for (int sub = 1; sub <= 9; ++sub) {
            cat << "  Subject" << top << "x" << sub << " {\n";
            for (int i = 0; i < 400; ++i)
                cat << "    " << name() << "\n";
            cat << "  }\n";
        }
        cat << "}\n";
    }
}

// A fresh program table loaded from those files, categories not read yet,
// and its one server, current; exits when the table does not open.
inline sib* OpenPickerTable(int n, unsigned seed)
{
    FreshTable();
    FreeSibList();
    NgFreeCategories();
    WritePickerFiles(n, seed);
    if (!OpenTable()) {
        std::fprintf(stderr, "ng.dat did not open\n");
        std::exit(1);
    }
    g_NgTable.Load();
    g_NgTable.SetLoaded();
    auto* server = new sib();
    server->id = 0;
    std::snprintf(server->address, sizeof server->address, "news.bench.test");
    server->Append();
    SetCurrentSib(server);
    return server;
}

// The category of that name at any depth; exits when there is none.
inline const NgCategory* FindCategory(const char* wanted)
{
    std::vector<const NgCategory*> stack = {NgCategoryHead()};
    while (!stack.empty()) {
        const NgCategory* node = stack.back();
        stack.pop_back();
        for (; node != nullptr; node = node->next) {
            if (std::strcmp(node->name, wanted) == 0)
                return node;
            if (node->child != nullptr)
                stack.push_back(node->child);
        }
    }
    std::fprintf(stderr, "category %s missing\n", wanted);
    std::exit(1);
}

// The ratios of the large run's figures to the small run's, then peak memory
// and cores; the program's state is freed.
inline void ReportRatios(int large, int small, double bigOpen, double littleOpen, double bigRefill, double littleRefill)
{
    std::printf("ratio %d/%d: open %.2f, largest refill %.2f (aim < 15)\n", large, small,
                littleOpen > 0 ? bigOpen / littleOpen : 0, littleRefill > 0 ? bigRefill / littleRefill : 0);
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
    FreeSibList();
    NgFreeCategories();
    g_NgTable.Shutdown();
    RemoveFolder();
}

}  // namespace ngbench
