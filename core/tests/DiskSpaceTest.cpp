#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/DiskSpace.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

std::atomic<double> g_fakeFree{0};
std::atomic<bool> g_fakeFails{false};
std::atomic<int> g_measurements{0};

bool FakeProbe(const char*, double* freeBytes)
{
    g_measurements.fetch_add(1);
    if (g_fakeFails.load())
        return false;
    *freeBytes = g_fakeFree.load();
    return true;
}

double FixedNow() { return DateTimeToSeconds(2009, 1, 5, 14, 3, 11); }

void AdvanceSeconds(int seconds)
{
    for (int i = 0; i < seconds; ++i)
        TickProgramClock(GetProgramClock() + 1.0);
}

uint64_t DeviceOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_dev) : 0;
}

class DiskSpace : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        UseDataFolder();
        SetUtcClockSource(&FixedNow);
        FreeDstList();
        SetFreeSpaceProbe(nullptr);
        g_fakeFails = false;
        g_measurements = 0;
        g_LowDiskSpace = false;
        m_reserves[0] = cfg.reserveSystemDisk;
        m_reserves[1] = cfg.reserveFixedDisks;
        m_reserves[2] = cfg.reserveRemovable;
        cfg.reserveSystemDisk = 100000000.0;
        cfg.reserveFixedDisks = 100000000.0;
        cfg.reserveRemovable = 2000000.0;
    }

    void TearDown() override
    {
        cfg.reserveSystemDisk = m_reserves[0];
        cfg.reserveFixedDisks = m_reserves[1];
        cfg.reserveRemovable = m_reserves[2];
        g_LowDiskSpace = false;
        SetFreeSpaceProbe(nullptr);
        FreeDstList();
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    void InstallLog()
    {
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
    }

    std::vector<std::string> Ring() const { return RingTexts(*m_log); }

    std::unique_ptr<evlclass> m_log;
    double m_reserves[3] = {};
};

// Reads what df reports as available to the user, in bytes.
bool DfAvailable(const std::string& folder, double* bytes)
{
    std::string command = "df -B1 --output=avail '" + folder + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char header[128] = {};
    char value[128] = {};
    bool ok = std::fgets(header, sizeof header, pipe) && std::fgets(value, sizeof value, pipe);
    pclose(pipe);
    if (!ok)
        return false;
    *bytes = std::strtod(value, nullptr);
    return true;
}

TEST_F(DiskSpace, FreeSpaceMatchesDf)
{
    // Other programs write and delete files on the same disk at the same time,
    // so the free space can dip and come back between two df calls. The
    // measurement must lie within 1 MiB of what df reports just before or after
    // it; a try that a change between the calls spoils is made again, a bounded
    // number of times.
    for (const std::string& folder : {m_folder, std::string("/")}) {
        double before = 0, after = 0, measured = 0;
        bool inside = false;
        for (int attempt = 0; attempt < 50 && !inside; ++attempt) {
            ASSERT_TRUE(DfAvailable(folder, &before)) << folder;
            FreeDstList();  // measure now, not from an earlier figure
            measured = GetFreeDiskSpace(folder.c_str());
            ASSERT_TRUE(DfAvailable(folder, &after)) << folder;
            inside = measured >= std::min(before, after) - 1024.0 * 1024.0 &&
                     measured <= std::max(before, after) + 1024.0 * 1024.0;
        }
        EXPECT_TRUE(inside) << folder << ": measured " << measured << ", df " << before << " then " << after;
    }
}

TEST_F(DiskSpace, PathsShareTheRecordOfTheirFileSystem)
{
    fs::create_directories(Path("a/b"));
    DstEntry* folder = getdst(m_folder.c_str());
    EXPECT_EQ(getdst(Path("a/b").c_str()), folder);
    EXPECT_EQ(getdst(Path("a/b/").c_str()), folder);
    // Missing parts of a path resolve to the nearest folder that exists.
    EXPECT_EQ(getdst(Path("a/no/such/folder/file.bin").c_str()), folder);
    EXPECT_EQ(folder->device, DeviceOf(m_folder));

    DstEntry* root = getdst("/");
    EXPECT_EQ(root->kind, kDriveSystem);
    EXPECT_EQ(getdst(nullptr), root);
    EXPECT_EQ(getdst(""), root);
    EXPECT_EQ(getdst("/no-such-folder-at-all/x"), root);

    // /proc is always a file system of its own: it gets a second record, kept
    // in order of first use, with the fresh-record figures.
    if (DeviceOf("/proc") != DeviceOf("/")) {
        DstEntry* proc = getdst("/proc/self");
        EXPECT_NE(proc, root);
        EXPECT_EQ(proc->kind, kDriveFixed);
        EXPECT_EQ(proc->lastMeasured.load(), -16);
        EXPECT_EQ(proc->freeBytes.load(), kAssumedFreeBytes);
        DstEntry* last = getdst(m_folder.c_str());
        while (last->next)
            last = last->next;
        EXPECT_EQ(last, proc);
    }
}

TEST_F(DiskSpace, MeasuresAgainAfterAnIntervalThatGrowsWithFreeSpace)
{
    SetFreeSpaceProbe(&FakeProbe);
    struct Case
    {
        double freeBytes;
        int interval;  // seconds until the next measurement
    };
    const Case cases[] = {
        {0, 5}, {499999, 5}, {2600000, 5}, {3000000, 6}, {10000000, 20}, {29999999, 59}, {30000000, 60}, {1e12, 60},
    };
    for (const Case& c : cases) {
        FreeDstList();
        g_measurements = 0;
        g_fakeFree = c.freeBytes;
        // The first question always measures.
        EXPECT_EQ(GetFreeDiskSpace(m_folder.c_str()), c.freeBytes) << c.freeBytes;
        EXPECT_EQ(g_measurements.load(), 1);
        g_fakeFree = 123456789.0;
        AdvanceSeconds(c.interval - 1);
        EXPECT_EQ(GetFreeDiskSpace(m_folder.c_str()), c.freeBytes) << c.freeBytes << ": cached";
        EXPECT_EQ(g_measurements.load(), 1) << c.freeBytes;
        AdvanceSeconds(1);
        EXPECT_EQ(GetFreeDiskSpace(m_folder.c_str()), 123456789.0) << c.freeBytes << ": measured";
        EXPECT_EQ(g_measurements.load(), 2) << c.freeBytes;
    }
}

TEST_F(DiskSpace, FailedMeasurementCountsAsTwoBillionBytes)
{
    SetFreeSpaceProbe(&FakeProbe);
    g_fakeFails = true;
    EXPECT_EQ(GetFreeDiskSpace(m_folder.c_str()), kAssumedFreeBytes);
    EXPECT_EQ(g_measurements.load(), 1);
    // Treated as a real figure: the next measurement comes a minute later.
    AdvanceSeconds(59);
    GetFreeDiskSpace(m_folder.c_str());
    EXPECT_EQ(g_measurements.load(), 1);
}

TEST_F(DiskSpace, ReserveFollowsTheKindOfTheFileSystem)
{
    cfg.reserveSystemDisk = 111.0;
    cfg.reserveFixedDisks = 222.0;
    cfg.reserveRemovable = 333.0;
    const struct
    {
        int kind;
        double reserve;
    } cases[] = {{kDriveSystem, 111.0}, {kDriveFixed, 222.0}, {kDriveRemovable, 333.0}, {kDriveUnknown, 0.0}};
    DstEntry* entry = getdst(m_folder.c_str());
    for (const auto& c : cases) {
        entry->kind = c.kind;
        EXPECT_EQ(GetReservedSpace(Path("x").c_str()), c.reserve) << c.kind;
    }
}

// A block-device tree in the form of /sys/dev/block: links named major:minor
// to device folders; a partition's folder sits inside its disk's folder and
// has no "removable" of its own.
TEST_F(DiskSpace, DriveKindFromTheBlockDeviceTree)
{
    const std::string sys = Path("sys");
    auto makeDevice = [&](const std::string& folder, const char* removable) {
        fs::create_directories(sys + "/devices/" + folder);
        if (removable)
            std::ofstream(sys + "/devices/" + folder + "/removable") << removable << "\n";
    };
    makeDevice("sda", "0");
    makeDevice("sda/sda1", nullptr);
    makeDevice("sdb", "1");
    makeDevice("sdb/sdb1", nullptr);
    makeDevice("mmc", "1");  // a removable disk used whole
    fs::create_directories(sys + "/dev/block");
    const struct
    {
        unsigned major, minor;
        const char* target;
    } links[] = {{8, 0, "sda"}, {8, 1, "sda/sda1"}, {8, 16, "sdb"}, {8, 17, "sdb/sdb1"}, {179, 0, "mmc"}};
    for (const auto& link : links)
        fs::create_directory_symlink("../../devices/" + std::string(link.target), sys + "/dev/block/" +
                                                                                      std::to_string(link.major) + ":" +
                                                                                      std::to_string(link.minor));

    const std::string block = sys + "/dev/block";
    const uint64_t root = makedev(259, 3);
    const struct
    {
        uint64_t device;
        int kind;
    } cases[] = {
        {makedev(8, 0), kDriveFixed},
        {makedev(8, 1), kDriveFixed},
        {makedev(8, 16), kDriveRemovable},
        {makedev(8, 17), kDriveRemovable},
        {makedev(179, 0), kDriveRemovable},
        {makedev(0, 42), kDriveFixed},
        {root, kDriveSystem},
        {makedev(8, 33), kDriveFixed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveKind(c.device, root, block.c_str()), c.kind) << major(c.device) << ":" << minor(c.device);
    // The removable disk is still the system disk when it holds "/".
    EXPECT_EQ(GetDriveKind(makedev(8, 17), makedev(8, 17), block.c_str()), kDriveSystem);
}

TEST_F(DiskSpace, LowSpaceNoticeIsLoggedOnceUntilCleared)
{
    InstallLog();
    SetFreeSpaceProbe(&FakeProbe);
    g_fakeFree = 1500000.0;
    const std::string path = Path("Projects");
    ReportLowDiskSpace(path.c_str());
    EXPECT_TRUE(g_LowDiskSpace.load());
    std::vector<std::string> ring = Ring();
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_NE(ring[2].find("Low free disk space: " + path), std::string::npos) << ring[2];
    EXPECT_NE(ring[1].find("The reserved free space for this disk is 100.00 MB"), std::string::npos) << ring[1];
    EXPECT_NE(ring[0].find("Free space now is 1.50 MB"), std::string::npos) << ring[0];

    // Still low: nothing more until the notice is re-armed.
    ReportLowDiskSpace(path.c_str());
    ReportLowDiskSpace("/");
    EXPECT_EQ(m_log->GetTotalCount(), 3u);

    // No group is short of space, so the notice is re-armed.
    EXPECT_TRUE(CheckLowDiskCleared());
    EXPECT_FALSE(g_LowDiskSpace.load());
    ReportLowDiskSpace(path.c_str());
    EXPECT_EQ(m_log->GetTotalCount(), 6u);
}

}  // namespace
