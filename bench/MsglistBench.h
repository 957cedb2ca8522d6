#pragma once
// The message list benchmarks' world: a stored group of generated headers
// kept outside the checkout (built once, reused by later runs), a window that
// answers every prompt quietly, and the heap and time readers.
//
// The headers follow the list-build benchmark's mix: threads up to depth 6,
// 5 % replies to missing articles, 25 % file-set members, the rest roots.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "interest/igclass.h"
#include "msglist/DeferredInput.h"
#include "msglist/ListCore.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace msglist_bench {

constexpr double kBaseDate = 1700000000.0;

inline double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Heap bytes in use.
inline size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// A window that asks nothing and shows nothing.
class QuietWindow : public ListWindow
{
public:
    void PostCommand(int, int) override {}
    void ShowPaneText(const char*, int32_t, bool) override {}
    void ShowStoredMessage(int32_t, const char*) override {}
    void ClearPane() override {}
    bool PaneShows(int32_t) override { return false; }
    bool ShowPaneStatus(const char*) override { return true; }
    int AskEmptyNewsgroup(igclass*, bool* newestFirst) override
    {
        *newestFirst = false;
        return kEmptyPromptOpen;
    }
    bool AskDeleteUnavailable(int) override { return false; }
    void EnableCommand(ListCommand, bool) override {}
    void ResetMessageCommands() override {}
    void UpdateButtons() override {}
    void SetStatusText(const char*, int) override {}
    void PumpWaitingMessages() override { ++pumps; }
    void SetBusyCursor(bool) override {}
    void SetFilterBarEnabled(bool) override {}
    int SetGroupColumns(int, int width) override { return width; }
    void SelectGroupFilter(igclass*) override {}
    void FocusList() override {}
    void GroupLeft(igclass*) override {}
    void OpenReadingWindow(int) override {}
    void CloseReadingWindow() override {}
    void OpenMainFile(int32_t) override {}
    void RefocusSearch() override {}
    void ListReady() override { ++ready; }
    int AskHeaderCount(const char*, int, bool*) override { return 0; }
    void DispatchPending(const PendingMessage&) override {}

    int pumps = 0;
    int ready = 0;
};

// The folder of a kept benchmark data set: $VANTLE_BENCH_DATA, else
// ~/.cache/vantle-bench, with name under it.
inline std::string BenchDataFolder(const std::string& name)
{
    const char* data = getenv("VANTLE_BENCH_DATA");
    std::string root;
    if (data != nullptr && *data != '\0')
        root = data;
    else {
        const char* home = getenv("HOME");
        root = std::string(home != nullptr ? home : "/var/tmp") + "/.cache/vantle-bench";
    }
    return root + "/" + name;
}

// The folder of the kept base of rows headers ("msglist-<rows>").
inline std::string FixtureFolder(int rows) { return BenchDataFolder("msglist-" + std::to_string(rows)); }

// The subject and references of message i of a threaded mix, kind (0..99)
// drawn by the caller: from lostFrom below lostBelow a reply to a missing
// article; below replyBelow (and not the first) a reply to an earlier
// message while the thread stays within depth 6; otherwise a root. depth
// gets the message's depth.
inline void ThreadedSubject(std::mt19937& rng, int i, unsigned kind, unsigned lostFrom, unsigned lostBelow,
                            unsigned replyBelow, std::vector<int>& depth, char (&subject)[120], char (&refs)[64])
{
    int d = 0;
    refs[0] = '\0';
    if (kind >= lostFrom && kind < lostBelow) {
        std::snprintf(subject, sizeof subject, "Re: lost %d", i);
        std::snprintf(refs, sizeof refs, "<missing%d@bench>", i);
    } else if (kind < replyBelow && i > 0) {
        const int parent = static_cast<int>(rng() % static_cast<unsigned>(i));
        d = depth[static_cast<size_t>(parent)] + 1;
        if (d <= 6) {
            std::snprintf(subject, sizeof subject, "Re: topic %d", parent);
            std::snprintf(refs, sizeof refs, "<%d@bench>", parent);
        } else {
            d = 0;
            std::snprintf(subject, sizeof subject, "topic %d", i);
        }
    } else {
        std::snprintf(subject, sizeof subject, "topic %d", i);
    }
    depth.push_back(d);
}

// The number of records of group's base, read in one walk under one hold of
// the base; -1 when the base cannot be held.
inline int CountRecords(igclass* group)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const MbHold hold(base, "bench walk", false, kMbPriority);
    if (!hold)
        return -1;
    base->Rewind();
    int32_t address = 0;
    int n = 0;
    while (base->ReadNext(&address))
        ++n;
    return n;
}

// The seconds of that walk (0 when nothing was read).
inline double RecordWalkSeconds(igclass* group)
{
    const double start = Seconds();
    return CountRecords(group) > 0 ? Seconds() - start : 0;
}

// The row count a list benchmark runs on: 1,000,000 headers, --short 20,000,
// --rows=N N (at least minimum). Other arguments are left to the caller.
inline int RowsFromArguments(int argc, char** argv, int minimum = 1)
{
    int rows = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            rows = 20000;
        else if (std::strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::max(minimum, std::atoi(argv[i] + 7));
    }
    return rows;
}

// Stores rows generated headers in the base of group (which is empty).
inline bool StoreHeaders(igclass* group, int rows)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const MbHold hold(base, "bench", false, kMbPriority);
    if (!hold)
        return false;
    std::mt19937 rng(77);
    std::vector<int> depth;
    depth.reserve(static_cast<size_t>(rows));
    bool ok = true;
    char subject[120];
    char from[64];
    char id[64];
    char refs[64];
    for (int i = 0; i < rows && ok; ++i) {
        Message* m = MessageGet(0);
        const unsigned kind = rng() % 100;
        if (kind < 25) {
            std::snprintf(subject, sizeof subject, "\"set%06d.r%02d\" yEnc", i / 8, i % 8);
            std::snprintf(from, sizeof from, "Poster%03d <p@x>", i % 200);
            refs[0] = '\0';
            depth.push_back(0);
        } else {
            ThreadedSubject(rng, i, kind, 25, 30, 65, depth, subject, refs);
            std::snprintf(from, sizeof from, "User%03d <u@x>", i % 300);
        }
        std::snprintf(id, sizeof id, "<%d@bench>", i);
        m->SetSubject(subject);
        m->SetFrom(from);
        m->SetMessageId(id);
        if (refs[0] != '\0')
            m->SetReferences(refs);
        m->SetDate(kBaseDate - static_cast<double>(rng() % 1000000));
        const int lines = static_cast<int>(rng() % 5000);
        m->SetLines(lines);
        m->SetBytes(lines * 45);
        m->SetArticleNumber(i + 1);
        const uint32_t flags = 0x2 | (rng() % 3 == 0 ? 0x1u : 0u);
        m->SetFlags(flags);
        m->SetHeaderOnly(true);
        ok = base->AddMessage(m, false);
        MessageRelease(m);
    }
    base->SetSafe(false, true);
    return ok;
}

// The group "name" of kind over a kept base in folder (taken before the
// bench home moves HOME), whose records store(group) writes when the folder
// holds no finished base (or one an earlier run left unfinished); what is
// stored is counted as "<count> <what>" in the build line. Null when it
// cannot be made.
template <class Store>
igclass* OpenKeptGroup(const std::string& folder, const char* name, int kind, int count, const char* what,
                       double* buildSeconds, Store store)
{
    *buildSeconds = 0;
    const std::string marker = folder + "/complete";
    const bool complete = std::filesystem::exists(marker);
    if (!complete) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder, error);
        if (error)
            return nullptr;
    }
    // The kept folder is the data folder: the base is "Projects/1/New.vtl" there.
    std::filesystem::create_directories(folder + "/Projects");
    SetDataFolder(folder.c_str());
    auto group = std::make_unique<igclass>(0);
    group->number = 1;
    group->InitNamed(name);
    group->kind = kind;
    group->listStale = 0;
    if (!group->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(group));
    if (listed->OpenMessageBase(kMbPriority) == nullptr)
        return nullptr;
    if (!complete) {
        std::printf("building the kept base of %d %s in %s\n", count, what, folder.c_str());
        std::fflush(stdout);
        const double start = Seconds();
        if (!store(listed))
            return nullptr;
        *buildSeconds = Seconds() - start;
        std::ofstream(marker) << count << "\n";
    }
    return listed;
}

// The benchmark group over the kept base of rows headers in folder (of
// FixtureFolder), built when missing. Null when it cannot be made.
inline igclass* OpenFixtureGroup(const std::string& folder, int rows, double* buildSeconds)
{
    igclass* listed = OpenKeptGroup(folder, "msglist bench", kIgInterest, rows, "headers", buildSeconds,
                                    [rows](igclass* group) { return StoreHeaders(group, rows); });
    if (listed == nullptr)
        return nullptr;
    // Shown under "All messages", threaded by order received.
    listed->displayFilterKind = 0;
    listed->displayFilterOption13 = 1;
    listed->displayFilterOption16 = 1;
    listed->expiryOn = 0;
    listed->currentMessage = 0;
    return listed;
}

// For benchmarks that change what they work on: the kept base of rows
// headers in kept (built first when missing) is copied to copy, and the
// benchmark group is opened over the copy. Null, with the reason on stderr,
// when that fails.
inline igclass* OpenFixtureCopy(const std::string& kept, int rows, const std::string& copy)
{
    double buildSeconds = 0;
    if (OpenFixtureGroup(kept, rows, &buildSeconds) == nullptr) {
        std::fprintf(stderr, "the kept base could not be made\n");
        return nullptr;
    }
    if (buildSeconds > 0)
        std::printf("kept base built in %.1f s\n", buildSeconds);
    igDeleteAll();
    std::error_code error;
    std::filesystem::copy(kept, copy, std::filesystem::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "the kept base could not be copied: %s\n", error.message().c_str());
        return nullptr;
    }
    igclass* group = OpenFixtureGroup(copy, rows, &buildSeconds);
    if (group == nullptr || buildSeconds > 0) {
        std::fprintf(stderr, "the copied base could not be opened\n");
        return nullptr;
    }
    return group;
}

}  // namespace msglist_bench
