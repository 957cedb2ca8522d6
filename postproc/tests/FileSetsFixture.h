#pragma once
// The file-set tests' fixture: a temporary data folder with groups whose
// member messages hold files, the set started through StartRdc, the member
// notices, the group events seen, and test answers for the extraction and the
// repair (TestTools) where the program's own are not the subject.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "core/ProgramFlags.h"
#include "core/tests/OutsideTools.h"
#include "decoding/PendingFileSets.h"
#include "interest/IgEvents.h"
#include "interest/tests/GroupStorageFixture.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcJobs.h"
#include "postproc/RdcSet.h"

namespace filesets_test {

namespace fs = std::filesystem;
using ig_test::StorageFixture;

inline constexpr uint32_t kObserver = 4122;

// Waits (bounded) until done() holds.
template <class Done>
inline bool WaitFor(Done done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Repeatable random bytes, eight from each draw.
inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, n - i));
    }
    return bytes;
}

// A whole file in one read; empty when it cannot be read.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::string();
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// Answers for the extraction and the repair: an extraction that writes the
// given files into the destination and reports them as RAR3class does, and a
// repair by par2(1) on the set's first PAR2 file.
class TestTools : public RdcArchiveTools
{
public:
    int Extract(RAR3class& rar, RarJob& job, const char*) override
    {
        ++extractions;
        if (extractResult != 0)
            return extractResult;
        for (const auto& [name, bytes] : extracted) {
            const std::string path = std::string(rar.GetDestFolder()) + name;
            config_test::WriteBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
            job.files.push_back({path, static_cast<int64_t>(bytes.size())});
        }
        return 0;
    }
    int Repair(RAR3class& rar, RarJob&, const char*) override
    {
        ++repairs;
        if (blockRepair) {
            {
                std::lock_guard<std::mutex> hold(lock);
                repairRunning = true;
            }
            changed.notify_all();
            while (!IsRdcStopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return kRarCancelled;
        }
        if (rar.GetParList().empty())
            return 1;
        const fs::path par = rar.GetParList().front();
        return Shell("cd '" + par.parent_path().string() + "' && par2 repair -q -q -t1 '" + par.filename().string() +
                     "' >/dev/null 2>&1") == 0
                   ? 0
                   : 1;
    }

    int extractResult = 0;
    std::vector<std::pair<std::string, std::string>> extracted;
    bool blockRepair = false;
    std::atomic<int> extractions{0};
    std::atomic<int> repairs{0};
    std::mutex lock;
    std::condition_variable changed;
    bool repairRunning = false;
};

class FileSets : public StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        cfg.outputFolderOptions = 1;
        InstallFileSetPostProcessing(nullptr, nullptr);
        SetRdcArchiveTools(&m_tools);
    }
    void TearDown() override
    {
        g_Stopping = false;
        PauseDownloads(false);
        EXPECT_TRUE(StopRdcWorkers(5000));
        FreeRdcSets();
        SetRdcArchiveTools(nullptr);
        InstallPendingFileSets(nullptr);
        StorageFixture::TearDown();
    }

    igclass* Group(const char* name)
    {
        igclass* group = NewGroup(name);
        RequestNotifications(group, kObserver, [this](const IgnEvent& event) {
            std::lock_guard<std::mutex> hold(m_eventsLock);
            m_events.push_back({event.code, event.firstValue, event.secondValue});
        });
        return group;
    }

    struct Event
    {
        uint32_t code;
        int32_t first;
        int32_t second;
    };
    std::vector<Event> Events(uint32_t code)
    {
        std::lock_guard<std::mutex> hold(m_eventsLock);
        std::vector<Event> found;
        for (const Event& e : m_events)
            if (e.code == code)
                found.push_back(e);
        return found;
    }

    // A member message holding one file of the group's files folder.
    int32_t Member(igclass* group, const std::string& name, const std::string& bytes)
    {
        return StoreWithFiles(group, {{name, bytes}}, "", -1, ("Holiday film - \"" + name + "\" yEnc (1/1)").c_str());
    }
    std::string FilesFolder(igclass* group) { return GroupFolder(group) + "/Files/"; }

    // Every member notice, whole unless listed in broken.
    static void NoticeAll(igclass* group, RdcSet* token, const std::vector<int32_t>& records,
                          const std::vector<int32_t>& broken = {})
    {
        for (int32_t record : records) {
            const bool whole = std::find(broken.begin(), broken.end(), record) == broken.end();
            QueueRdm(token, whole, group, record, 0, 1.0);
        }
    }

    static bool Settled(igclass* group) { return !AnyRdcPending() && !CheckRdcMessage(group, 0); }

    TestTools m_tools;
    std::mutex m_eventsLock;
    std::vector<Event> m_events;
};

inline std::unique_ptr<RdcSet> NewSet(igclass* group, const std::vector<int32_t>& records, bool split,
                                      bool deleteMembers)
{
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(group);
    set->splitSet = split;
    set->deleteMembers = deleteMembers;
    for (int32_t record : records)
        set->AddMember(record);
    return set;
}

// The name split(1) gives piece i (from 1) of name.
inline std::string PieceName(const std::string& name, int i)
{
    char number[16];
    std::snprintf(number, sizeof number, ".%03d", i);
    return name + number;
}

// Splits bytes as split -b 1M -a 3 --numeric-suffixes=1 does, in folder.
inline std::vector<std::string> SplitPieces(const std::string& folder, const std::string& name,
                                            const std::string& bytes)
{
    config_test::WriteBytes(folder + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(Shell("cd '" + folder + "' && split -b 1M -a 3 --numeric-suffixes=1 '" + name + "' '" + name + ".'"), 0);
    std::vector<std::string> pieces;
    for (int i = 1; fs::exists(folder + "/" + PieceName(name, i)); ++i)
        pieces.push_back(ReadAll(folder + "/" + PieceName(name, i)));
    return pieces;
}

}  // namespace filesets_test
