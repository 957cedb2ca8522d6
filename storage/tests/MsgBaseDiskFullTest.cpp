// A message base on a full disk: a 4 MiB tmpfs the test mounts (as root), or,
// where mounting is refused, a child process whose files may not grow past a
// limit (RLIMIT_FSIZE, SIGXFSZ ignored). Stores of every shape are made until
// well after the first failure. Every store answers with success or with false
// (0 for an address); no record names a body file it does not have; the frame
// is shown the error text; a safe point that cannot write leaves the file
// dirty on disk; and once space is free again the reopened base holds every
// record reported stored, intact.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/FrameCommands.h"
#include "core/IgBase.h"
#include "core/memalloc.h"
#include "core/tests/TempFolderFixture.h"
#include "storage/CFio.h"
#include "storage/tests/CrashSupport.h"
#include "storage/tests/FioTestSupport.h"

namespace {

using namespace crashtest;

class FullDiskFrame : public FrameCommands
{
public:
    void PostLockGrant(std::unique_ptr<LockRequest> request) override { (void)request; }
    void ShowErrorText(const char* text) override { errors.emplace_back(text); }
    std::vector<std::string> errors;
};

// The whole scenario; its findings as text (empty when all holds), so that it
// can run in this process or in a limited child alike.
class FullDiskScenario
{
public:
    // ballast: 64 KiB chunks of a file that takes most of the space and is freed at the end.
    FullDiskScenario(const std::string& data, int ballast, std::function<void()> freeSpace)
        : m_data(data), m_ballast(ballast), m_freeSpace(std::move(freeSpace))
    {}

    std::string Run()
    {
        InstallFrameCommands(&m_frame);
        m_group.number = kGroup;
        std::snprintf(m_group.name, sizeof m_group.name, "alt.full");
        Fill();
        InstallFrameCommands(nullptr);
        return m_findings.str();
    }

private:
    void Note(const std::string& text) { m_findings << text << "\n"; }

    uint32_t DiskFlags()
    {
        fiotest::Bytes header = fiotest::ReadBytes(m_data + "/Projects/7/New.vtl");
        return header.size() >= 12 ? fiotest::Get32(header, 8) : 0;
    }

    // No record keeps flag 0x200 without its whole body file.
    void CheckBodyFiles(MsgBase& base, const char* when)
    {
        base.Rewind();
        int32_t address = 0;
        while (base.ReadNext(&address)) {
            if ((base.GetFlags() & kMbBodyInFile) == 0)
                continue;
            // The length check is the final comparison of every body.
            const std::string path = m_data + "/Projects/7/Msg/" + std::to_string(base.GetAccNum(0)) + ".tmp";
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error))
                Note(std::string(when) + ": record " + std::to_string(base.GetAccNum(0)) +
                     " has flag 0x200 without its body file");
        }
    }

    // A message whose body did not fit its spill file on the full disk holds
    // less than its body: it is not offered to the base.
    bool Whole(Message* m, const Desc& d)
    {
        if (d.bodyLen < 0 || m->GetSize() == d.bodyLen)
            return true;
        ++m_unbuilt;
        return false;
    }

    void Fill()
    {
        std::filesystem::create_directories(m_data + "/Projects");
        if (m_ballast > 0) {
            // Most of the space goes to a file freed at the end.
            std::ofstream out(m_data + "/ballast", std::ios::binary);
            const std::string chunk(65536, 'b');
            for (int i = 0; i < m_ballast; ++i)
                out << chunk;
        }
        MsgBase base(&m_group);
        m_group.messageBase = &base;
        if (!base.Create(&m_group, kGroup, "New", "alt.full", false)) {
            Note("the base could not be created");
            return;
        }
        std::mt19937 rng(4242);
        std::map<uint32_t, std::vector<Desc>> stored;  // acceptable versions
        std::map<uint32_t, int32_t> where;
        uint32_t serial = 1;
        int failures = 0, sinceFailure = 0, safeRefused = 0, safeDone = 0;
        for (int i = 0; i < 20000 && sinceFailure < 80; ++i) {
            if (failures > 0)
                ++sinceFailure;
            if (i % 10 == 0) {
                // A safe point: done means clean on disk, refused means still dirty.
                const bool safe = base.SetSafe(true, true);
                const bool dirty = (DiskFlags() & (kFioDirty | kFioDamaged)) != 0;
                if (safe == dirty)
                    Note(std::string("a safe point that ") +
                         (safe ? "succeeded left the file dirty" : "failed left the file clean"));
                (safe ? safeDone : safeRefused) += 1;
            }
            const int shape = static_cast<int>(rng() % 10);
            if (shape < 6 || stored.empty()) {
                Desc d;
                d.acc = base.GetNextAccNum();
                d.serial = serial++;
                d.bodySerial = serial++;
                d.bodyLen = shape < 2   ? -1
                            : shape < 4 ? 2000 + static_cast<int32_t>(rng() % 8000)
                                        : 40000 + static_cast<int32_t>(rng() % 150000);
                d.tag16 = std::max(0, d.bodyLen);
                d.files = static_cast<uint16_t>(rng() % 2);
                d.flags = (d.files ? kMbSavedFiles : 0) | (d.bodyLen > kMbMaxSegmentBody ? kMbBodyInFile : 0);
                Message* m = MakeMessage(d);
                if (!Whole(m, d)) {
                    MessageRelease(m);
                    continue;
                }
                const bool ok = base.AddMessage(m, false);
                const int32_t address = m->GetRecord();
                MessageRelease(m);
                if (ok) {
                    stored[d.acc] = {d};
                    where[d.acc] = address;
                } else {
                    ++failures;
                    m_bodyFailures += d.bodyLen > kMbMaxSegmentBody ? 1 : 0;
                }
                continue;
            }
            // A change to a stored record: a replace, a later body, a grown header.
            auto it = stored.begin();
            std::advance(it, static_cast<long>(rng() % stored.size()));
            // After a failed change the record holds one of several versions;
            // a later body or file list would be added to whichever it is, so
            // only a whole replace is made until the record is known again.
            if (shape >= 8 && it->second.size() > 1)
                continue;
            Desc d = it->second.back();
            const int32_t address = where[d.acc];
            bool ok = false;
            if (shape < 8) {
                d.serial = serial++;
                d.bodySerial = serial++;
                d.bodyLen = shape == 6 ? 3000 : 60000 + static_cast<int32_t>(rng() % 100000);
                d.tag16 = d.bodyLen;
                d.flags = (d.files ? kMbSavedFiles : 0) | (d.bodyLen > kMbMaxSegmentBody ? kMbBodyInFile : 0);
                Message* m = MakeMessage(d);
                if (!Whole(m, d)) {
                    MessageRelease(m);
                    continue;
                }
                m->SetRecord(address);
                ok = base.ReplaceMessage(m, false);
                MessageRelease(m);
            } else if (shape == 8 && d.bodyLen < 0) {
                Message* m = base.LoadMessage(address, false);
                if (m == nullptr) {
                    Note("a stored record could not be loaded");
                    continue;
                }
                d.bodySerial = serial++;
                d.bodyLen = 50000 + static_cast<int32_t>(rng() % 50000);
                d.flags |= kMbBodyInFile;
                const std::string body = BodyOf(d.bodySerial, d.bodyLen);
                m->Append(body.data(), static_cast<int64_t>(body.size()));
                m->EndWrite();
                if (m->GetSize() != d.bodyLen) {
                    ++m_unbuilt;
                    MessageRelease(m);
                    continue;
                }
                const int32_t moved = base.StoreBody(m, false);
                MessageRelease(m);
                if (moved != 0 && moved != address)
                    Note("StoreBody without move-down moved the record");
                ok = moved != 0;
            } else {
                d.files = static_cast<uint16_t>(d.files + 30);
                ok = base.MbLock("grow") && base.ReadRecord(address) &&
                     base.SetFileNames(FilesOf(d.serial, d.files).c_str()) && base.RewriteHeader();
                base.MbUnlock(false);
            }
            // A failed change may or may not have landed; a done one has.
            if (ok) {
                it->second = {d};
            } else {
                it->second.push_back(d);
                ++failures;
                m_bodyFailures += d.bodyLen > kMbMaxSegmentBody ? 1 : 0;
            }
        }
        // Header-only records until the main file cannot grow: the record write
        // fails, the file is damaged, and a safe point must leave it dirty.
        for (int i = 0; i < 20000; ++i) {
            Desc d;
            d.acc = base.GetNextAccNum();
            d.serial = serial++;
            Message* m = MakeMessage(d);
            const bool ok = base.AddMessage(m, false);
            const int32_t address = m->GetRecord();
            MessageRelease(m);
            if (!ok) {
                ++failures;
                const bool safe = base.SetSafe(true, true);
                const bool dirty = (DiskFlags() & kFioDirty) != 0;
                if (safe || !dirty)
                    Note("after a failed record write a safe point " +
                         std::string(safe ? "succeeded" : "failed and left the file clean"));
                (safe ? safeDone : safeRefused) += 1;
                break;
            }
            stored[d.acc] = {d};
            where[d.acc] = address;
        }
        if (failures == 0)
            Note("the disk never filled");
        if (m_ballast > 0 && m_bodyFailures == 0)
            Note("no body file met the full disk");
        if (safeRefused == 0)
            Note("no safe point met the full disk");
        bool shown = false;
        for (const std::string& e : m_frame.errors)
            shown = shown || e == "Write error!  Is your disk full?";
        if (!shown && m_ballast > 0 && m_bodyFailures > 0)
            Note("the frame was not shown \"Write error!  Is your disk full?\"");
        CheckBodyFiles(base, "on the full disk");
        const bool lastSafe = base.SetSafe(true, true);
        if (!lastSafe && (DiskFlags() & kFioDirty) == 0)
            Note("the last safe point failed and left the file clean");
        m_group.messageBase = nullptr;
        base.Close();

        // Space again: every record reported stored is there.
        m_freeSpace();
        MsgBase again(&m_group);
        m_group.messageBase = &again;
        if (!again.Open(&m_group, kGroup, "New", "alt.full", false)) {
            Note("the base did not open once space was free");
            return;
        }
        CheckBodyFiles(again, "after space was freed");
        std::map<uint32_t, int32_t> found;
        again.Rewind();
        int32_t address = 0;
        while (again.ReadNext(&address))
            found[again.GetAccNum(0)] = address;
        for (auto& [acc, versions] : stored) {
            auto f = found.find(acc);
            if (f == found.end()) {
                Note("record " + std::to_string(acc) + " reported stored is lost");
                continue;
            }
            const Seen seen = ObserveRecord(again, f->second);
            bool match = false;
            for (const Desc& d : versions)
                match = match || Expected(d) == seen;
            if (!match) {
                std::string wanted;
                for (const Desc& d : versions)
                    wanted += "\n  want " + Describe(Expected(d));
                Note("record " + std::to_string(acc) + " reads\n  got  " + Describe(seen) + wanted);
            }
        }
        std::ostringstream counts;
        counts << stored.size() << " stored, " << failures << " refused, " << m_unbuilt
               << " messages short of their body, " << safeDone << " safe points done, " << safeRefused << " refused";
        m_summary = counts.str();
        m_group.messageBase = nullptr;
        again.Close();
    }

public:
    std::string m_summary;

private:
    std::string m_data;
    int m_ballast;
    std::function<void()> m_freeSpace;
    std::ostringstream m_findings;
    int m_unbuilt = 0;
    int m_bodyFailures = 0;  // refused stores of a body file
    FullDiskFrame m_frame;
    IgBase m_group;
};

class MsgBaseDiskFull : public TempFolderFixture
{};

TEST_F(MsgBaseDiskFull, StoresFailAndWhatWasStoredSurvives)
{
    const std::string data = Path("data");
    std::filesystem::create_directories(data);
    UseDataFolder("data");
    SetFioWriteFailAfter(-1);
    // VANTLE_DISKFULL_NO_MOUNT tries the other way where mounting works.
    // The disk fills at a different step of the run for each ballast size.
    bool mounted = false;
    for (int ballast : {32, 40, 48}) {
        if (std::getenv("VANTLE_DISKFULL_NO_MOUNT") != nullptr ||
            ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
            break;
        mounted = true;
        std::printf("[ disk     ] on a 4 MiB tmpfs, %d KiB of ballast\n", ballast * 64);
        FullDiskScenario scenario(data, ballast, [&] { std::filesystem::remove(data + "/ballast"); });
        const std::string findings = scenario.Run();
        std::printf("[ disk     ] %s\n", scenario.m_summary.c_str());
        ::umount2(data.c_str(), MNT_DETACH);
        EXPECT_EQ("", findings) << "with " << ballast * 64 << " KiB of ballast";
    }
    if (mounted)
        return;
    // No mount: a child whose files may not grow past 1.5 MiB.
    std::printf("[ disk     ] mount refused: a child with RLIMIT_FSIZE\n");
    auto body = [&](int fd) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1536 * 1024, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        FullDiskScenario scenario(data, 0, [] {
            rlimit open{RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &open);
        });
        const std::string findings = scenario.Run() + "\x01" + scenario.m_summary;
        crash_detail::WritePipe(fd, findings.data(), findings.size());
        _exit(0);
    };
    CrashChildRun run = RunCrashChild(body, 0, 0, false);
    EXPECT_EQ(0, run.exitCode);
    const size_t split = run.events.find('\x01');
    std::printf("[ disk     ] %s\n", split == std::string::npos ? "" : run.events.substr(split + 1).c_str());
    EXPECT_EQ("", run.events.substr(0, split));
}

}  // namespace
