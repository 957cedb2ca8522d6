// Part bodies written ahead of their store without a sync of their own: every
// fsync this test program makes is logged (the program's fsync stands in for
// the C library's and passes each call on), so the order of the body syncs and
// the record files' syncs can be read back, and a body's sync can be made to
// fail.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "storage/tests/MsgBaseFixture.h"

namespace {

struct SyncLog
{
    std::mutex guard;
    bool recording = false;
    std::string failUnder;  // a path prefix whose syncs fail with EIO
    std::vector<std::string> paths;
};

SyncLog& Log()
{
    static SyncLog log;
    return log;
}

std::string PathOf(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    SyncLog& log = Log();
    {
        std::lock_guard<std::mutex> hold(log.guard);
        if (log.recording) {
            const std::string path = PathOf(fd);
            if (!log.failUnder.empty() && path.rfind(log.failUnder, 0) == 0) {
                errno = EIO;
                return -1;
            }
            log.paths.push_back(path);
        }
    }
    return real(fd);
}

namespace {

class MsgBaseSyncOrder : public MsgBaseFixture
{
protected:
    void TearDown() override
    {
        StopRecording();
        MsgBaseFixture::TearDown();
    }

    static void StartRecording(const std::string& failUnder = "")
    {
        std::lock_guard<std::mutex> hold(Log().guard);
        Log().recording = true;
        Log().failUnder = failUnder;
        Log().paths.clear();
    }
    static std::vector<std::string> StopRecording()
    {
        std::lock_guard<std::mutex> hold(Log().guard);
        Log().recording = false;
        Log().failUnder.clear();
        return Log().paths;
    }

    std::string Real(const std::string& path) const
    {
        std::error_code ignored;
        return std::filesystem::weakly_canonical(path, ignored).string();
    }
    std::string MsgFolder() const { return Real(m_folder + "/Projects/7/Msg"); }

    // Downloads of part bodies: header-only records, then each one's long body
    // staged without a sync and stored over it. The bodies' accession numbers.
    std::vector<uint32_t> StoreParts(int count)
    {
        std::vector<uint32_t> bodies;
        for (int i = 0; i < count; ++i) {
            Message* head = MakeMessage("part", nullptr);
            EXPECT_TRUE(m_base->AddMessage(head, false));
            const int32_t address = head->GetRecord();
            MessageRelease(head);
            Message* part = m_base->LoadMessage(address, false);
            EXPECT_NE(nullptr, part);
            if (part == nullptr)
                return bodies;
            const std::string body = Pattern(40000 + static_cast<size_t>(i));
            part->SetHeaderOnly(false);
            part->Append(body.data(), static_cast<int64_t>(body.size()));
            part->EndWrite();
            StagedBody staged;
            EXPECT_TRUE(m_base->StageBody(part, address, &staged, true));
            m_base->MbLock("test");
            EXPECT_TRUE(m_base->ReplaceMessage(part, false, &staged));
            m_base->MbUnlock();
            m_base->DropStagedBody(&staged);
            bodies.push_back(static_cast<uint32_t>(part->GetAccessionToAssign()));
            MessageRelease(part);
        }
        return bodies;
    }

    // Where in log the first sync of a record file (anything of the group's
    // folder but its body folder) is; log.size() when there is none.
    size_t FirstRecordSync(const std::vector<std::string>& log) const
    {
        const std::string group = Real(m_folder + "/Projects/7");
        const std::string msg = MsgFolder();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(group + "/", 0) == 0 && log[i].rfind(msg, 0) != 0)
                return i;
        }
        return log.size();
    }
};

// Each flush that syncs the record files has synced every body they name, and
// then the bodies' folder, first; a later flush syncs no body again.
TEST_F(MsgBaseSyncOrder, BodiesAndTheirFolderAreSyncedBeforeTheRecordsNamingThem)
{
    ASSERT_TRUE(m_base->Flush());
    const std::vector<uint32_t> bodies = StoreParts(5);
    ASSERT_EQ(5u, bodies.size());
    StartRecording();
    ASSERT_TRUE(m_base->Flush());
    const std::vector<std::string> log = StopRecording();
    const size_t records = FirstRecordSync(log);
    ASSERT_LT(records, log.size()) << "the flush synced no record file";
    const auto before = log.begin() + static_cast<std::ptrdiff_t>(records);
    for (uint32_t body : bodies) {
        const std::string path = Real(BodyPath(body));
        const auto synced = std::find(log.begin(), before, path);
        ASSERT_NE(before, synced) << path << " was not synced before the record files";
        EXPECT_NE(before, std::find(synced, before, MsgFolder())) << "the body folder was not synced after " << path;
    }

    Message* more = MakeMessage("later", nullptr);
    ASSERT_TRUE(m_base->AddMessage(more, false));
    MessageRelease(more);
    StartRecording();
    ASSERT_TRUE(m_base->Flush());
    for (const std::string& path : StopRecording())
        EXPECT_NE(0u, path.rfind(MsgFolder() + "/", 0)) << path << " synced again";
}

// A body that cannot be synced fails the flush before any record file is
// synced; once it can be, the next flush syncs it and then the records.
TEST_F(MsgBaseSyncOrder, ABodyThatCannotBeSyncedHoldsTheRecordsBack)
{
    ASSERT_TRUE(m_base->Flush());
    const std::vector<uint32_t> bodies = StoreParts(2);
    ASSERT_EQ(2u, bodies.size());
    StartRecording(MsgFolder() + "/");
    EXPECT_FALSE(m_base->Flush());
    std::vector<std::string> log = StopRecording();
    EXPECT_EQ(log.size(), FirstRecordSync(log)) << "a record file was synced before its bodies";

    StartRecording();
    EXPECT_TRUE(m_base->Flush());
    log = StopRecording();
    const size_t records = FirstRecordSync(log);
    ASSERT_LT(records, log.size());
    for (uint32_t body : bodies) {
        const auto before = log.begin() + static_cast<std::ptrdiff_t>(records);
        EXPECT_NE(before, std::find(log.begin(), before, Real(BodyPath(body))));
    }
}

// A record deleted under the caller's lock keeps its body file until the lock
// is released: the deletion is then flushed outside the lock, and only after
// that does the file go (on the base's own thread). A body whose record is deleted before any flush is
// never synced; the others still are, before the records.
TEST_F(MsgBaseSyncOrder, ADeletedRecordsBodyGoesAfterTheLockAndTheFlush)
{
    const std::vector<uint32_t> bodies = StoreParts(2);
    ASSERT_EQ(2u, bodies.size());
    m_base->MbLock("test");
    m_base->Rewind();
    int32_t address = 0;
    ASSERT_TRUE(m_base->ReadNext(&address));
    StartRecording();
    ASSERT_TRUE(m_base->DeleteMessage(address, 0));
    EXPECT_EQ(0u, StopRecording().size()) << "synced under the lock";
    EXPECT_TRUE(std::filesystem::exists(BodyPath(bodies[0])));
    StartRecording();
    m_base->MbUnlock();
    const std::vector<std::string> log = StopRecording();
    const size_t records = FirstRecordSync(log);
    ASSERT_LT(records, log.size()) << "the deletion was not flushed";
    m_base->WaitBodyRemovals();
    EXPECT_FALSE(std::filesystem::exists(BodyPath(bodies[0])));
    EXPECT_TRUE(std::filesystem::exists(BodyPath(bodies[1])));
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), Real(BodyPath(bodies[0]))));
    const auto before = log.begin() + static_cast<std::ptrdiff_t>(records);
    EXPECT_NE(before, std::find(log.begin(), before, Real(BodyPath(bodies[1]))));
}

}  // namespace
