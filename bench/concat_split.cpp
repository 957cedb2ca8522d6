// Joining a split set from the list against cat in the same run: 20 sections
// of 1 GiB in all (5 MiB with --short) stored as messages of a shown group,
// joined by ListCore::ConcatFiles and by "cat" into a file of the same
// folder, alternating, three rounds each after one warming cat; the figures
// are the medians. The target is at least 0.9 of cat's MB/s (not asserted
// with --short). The same join in a group whose files are stored encrypted
// is reported beside it.
//
//   concat_split [--short]
// Everything goes to a folder under VANTLE_BENCH_TMP (or /var/tmp), removed
// at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/eioclass.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"
#include "storage/Message.h"

namespace {

constexpr int kSections = 20;
constexpr int kRounds = 3;

using msglist_bench::QuietWindow;

class QuietJoinWindow : public ListCore::JoinWindow
{
public:
    bool Box(const char* text, const char* title, BoxKind, bool) override
    {
        std::fprintf(stderr, "box: %s: %s\n", title, text);
        ++boxes;
        return true;
    }
    bool AskMissingParts(int, const char*, Md* const*, int) override { return true; }
    void BeginProgress(Progress, int, const char*) override {}
    void SetProgress(int) override {}
    void SetProgressText(const char*) override {}
    void EndProgress() override {}
    int boxes = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Stores the sections x.bin.001 .. .020 of group: section files written
// through the file layer (enciphered in an encrypted group).
std::vector<int32_t> StoreSections(igclass* group, int64_t sectionBytes, std::vector<std::string>* paths)
{
    char folder[kPathSize];
    group->MakeFilesFolder(folder, -1);
    const bool encrypted = group->FilesEncrypted();
    std::vector<char> block(1 << 20);
    std::vector<int32_t> records;
    for (int i = 1; i <= kSections; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "x.bin.%03d", i);
        const std::string path = std::string(folder) + name;
        eioclass out;
        char full[kEioPathSize];
        if (!out.CreateNewFile(path.c_str(), full, nullptr, nullptr, encrypted, encrypted, true))
            return {};
        for (int64_t done = 0; done < sectionBytes;) {
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), sectionBytes - done);
            for (int64_t k = 0; k < n; k += 4096)
                block[static_cast<size_t>(k)] = static_cast<char>((done + k) / 4096 + i);
            if (!out.Write(block.data(), n))
                return {};
            done += n;
        }
        if (!out.Close())
            return {};
        paths->push_back(path);
        Message* m = MessageGet(0);
        m->SetSubject((std::string("Bench - \"") + name + "\" yEnc (1/1)").c_str());
        m->SetFrom("Bench <bench@example.com>");
        m->SetMessageId((std::string("<") + name + "@bench>").c_str());
        m->SetFlags(0x2001);
        m->AppendString("Section\r\n");
        m->AddAttachedFile(path.c_str(), static_cast<double>(sectionBytes));
        m->EndWrite();
        records.push_back(group->AddMessage(m, false));
        MessageRelease(m);
    }
    return records;
}

igclass* NewGroup(const char* name, bool encrypted)
{
    auto group = std::make_unique<igclass>(0);
    group->InitNamed(name);
    group->kind = kIgInterest;
    group->listStale = 0;
    group->protectedSwitch = encrypted;
    if (!group->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(group));
    return listed->OpenMessageBase(kMbPriority) != nullptr ? listed : nullptr;
}

// Median seconds of ConcatFiles over the group's sections (-1 on a failure).
double TimeJoins(ListCore& core, igclass* group, const std::vector<int32_t>& records, std::vector<double>* catTimes,
                 const std::vector<std::string>& paths)
{
    core.SetIG(group, false, 0);
    std::vector<Md*> sections;
    for (int32_t record : records)
        sections.push_back(core.GetRowMd(core.FindRow(record)));
    if (std::find(sections.begin(), sections.end(), nullptr) != sections.end())
        return -1;
    char folder[kPathSize];
    group->MakeFilesFolder(folder, -1);
    std::string cat = "cat";
    for (const std::string& path : paths)
        cat += " '" + path + "'";
    cat += std::string(" > '") + folder + "cat.out'";
    if (catTimes != nullptr && std::system(cat.c_str()) != 0)  // warms the cache
        return -1;
    std::vector<double> joins;
    for (int round = 0; round < kRounds; ++round) {
        QuietJoinWindow ui;
        double start = Now();
        const int32_t record = core.ConcatFiles(ui, "x.bin", kSections, sections.data(), nullptr, 0, false, false);
        joins.push_back(Now() - start);
        if (record == 0 || ui.boxes != 0)
            return -1;
        std::filesystem::remove(std::string(folder) + "x.bin");
        if (catTimes != nullptr) {
            start = Now();
            if (std::system(cat.c_str()) != 0)
                return -1;
            catTimes->push_back(Now() - start);
            std::filesystem::remove(std::string(folder) + "cat.out");
        }
    }
    core.SetIG(nullptr, false, 0);
    return Median(joins);
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
    const int64_t sectionBytes = shortRun ? (256 << 10) : ((1ll << 30) / kSections);
    const double mib = static_cast<double>(sectionBytes) * kSections / (1 << 20);
    const std::string home = MakeBenchHome("concat");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    InstallOnlineContexts(true);
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 37 + 11);
    SetDataKey(key, sizeof key);

    int status = 0;
    {
        QuietWindow window;
        RowStore rows(kRowOwnerTexts);
        ListCore core(&window);
        core.SetRowStore(&rows);
        core.OnInitialUpdate();

        igclass* plain = NewGroup("concat bench", false);
        igclass* ciphered = plain != nullptr ? NewGroup("concat bench encrypted", true) : nullptr;
        std::vector<std::string> plainPaths;
        std::vector<std::string> cipheredPaths;
        const std::vector<int32_t> plainRecords =
            plain != nullptr ? StoreSections(plain, sectionBytes, &plainPaths) : std::vector<int32_t>{};
        const std::vector<int32_t> cipheredRecords =
            ciphered != nullptr ? StoreSections(ciphered, sectionBytes, &cipheredPaths) : std::vector<int32_t>{};
        if (plainRecords.size() != kSections || cipheredRecords.size() != kSections) {
            std::fprintf(stderr, "the sections could not be stored\n");
            status = 1;
        } else {
            std::vector<double> catTimes;
            const double join = TimeJoins(core, plain, plainRecords, &catTimes, plainPaths);
            const double encrypted = TimeJoins(core, ciphered, cipheredRecords, nullptr, cipheredPaths);
            if (join <= 0 || encrypted <= 0 || catTimes.empty()) {
                std::fprintf(stderr, "a join failed\n");
                status = 1;
            } else {
                const double cat = Median(catTimes);
                const double ratio = cat / join;
                std::printf("sections: %d, %.1f MiB in all, median of %d, warm cache\n", kSections, mib, kRounds);
                std::printf("cat                         %8.3f s  %8.1f MiB/s\n", cat, mib / cat);
                std::printf("ConcatFiles                 %8.3f s  %8.1f MiB/s  (%.2f x cat; aim >= 0.90)\n", join,
                            mib / join, ratio);
                std::printf("ConcatFiles, encrypted group %7.3f s  %8.1f MiB/s  (%.2f x cat)\n", encrypted,
                            mib / encrypted, cat / encrypted);
                if (!shortRun && ratio < 0.9) {
                    std::printf("FAIL: below 0.9 x cat\n");
                    status = 1;
                }
            }
        }
        core.SetIG(nullptr, false, 0);
        core.Shutdown();
    }
    igDeleteAll();
    InstallOnlineContexts(false);
    SetDataKey(nullptr, 0);
    std::error_code error;
    std::filesystem::remove_all(home, error);
    return status;
}
