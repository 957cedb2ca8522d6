// The deletion queue: what each kind of entry deletes, the order entries are
// performed in, entries of a removed group, refused entries, the pending
// check observers use, and the worker thread draining the queue.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "interest/DeleteQueue.h"
#include "interest/IgEvents.h"
#include "interest/tests/GroupStorageFixture.h"

namespace ig_test {
namespace {

namespace fs = std::filesystem;

// The download removals asked for: record and holder.
std::vector<std::pair<int32_t, std::string>> g_removals;
void RecordRemoval(igclass*, int32_t record, const char* holder) { g_removals.emplace_back(record, holder); }

// Fixture for the deletion queue. A test stores messages with files in a group, queues entries
// with QueueDeleteFile and performs them with DrainDeleteQueue on its own thread, so the results
// can be checked as soon as that call returns; the last test leaves the draining to the worker
// thread. The queue outlives a single test, so it is emptied before and after each one.
// WatchDeletions has the deletion events of a group collected in m_deleted, and Deleted reads them
// back.
class DeleteQueue : public StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        ClearDeleteQueue();
    }
    void TearDown() override
    {
        // Entries hold their group, so they are dropped before the base class takes its storage
        // down.
        ClearDeleteQueue();
        StorageFixture::TearDown();
    }

    // The records of group's "message deleted" events, in order.
    std::vector<int32_t> WatchDeletions(igclass* group)
    {
        // The observer keeps a pointer to this fixture and fills m_deleted as events arrive, so a
        // test reads the records later through Deleted.
        RequestNotifications(group, kObserverMessageList, [this](const IgnEvent& event) {
            if (event.code == kIgnMessageDeleted) {
                std::lock_guard<std::mutex> hold(m_lock);
                m_deleted.push_back(event.firstValue);
            }
        });
        return {};
    }
    std::vector<int32_t> Deleted()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_deleted;
    }

    // Guards m_deleted, which the observer appends to and Deleted copies, in case events arrive on
    // another thread.
    std::mutex m_lock;
    std::vector<int32_t> m_deleted;
};

TEST_F(DeleteQueue, EachKindDeletesWhatItNames)
{
    igclass* group = NewGroup("kinds");
    const std::string files = GroupFolder(group) + "/Files/";

    // One video of two: only that entry and file go; the message stays.
    const int32_t videos = StoreWithFiles(group, {{"a.avi", "A"}, {"b.avi", "B"}});
    // The name differs from the stored one in case and must still match: A.AVI deletes a.avi.
    ASSERT_TRUE(QueueDeleteFile(group, videos, DeleteKind::OneFile, "A.AVI"));
    EXPECT_EQ(DrainDeleteQueue(), 1);
    EXPECT_EQ(Listed(group, videos), std::vector<std::string>{files + "b.avi"});
    EXPECT_FALSE(Exists(files + "a.avi"));
    EXPECT_TRUE(Exists(files + "b.avi"));

    // The last file of a message takes the message with it.
    ASSERT_TRUE(QueueDeleteFile(group, videos, DeleteKind::OneFile, "b.avi"));
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, videos));

    // The last picture, deleted through the gallery by its thumbnail.
    const int32_t pictures = StoreWithFiles(group, {{"pic.jpg", "J"}});
    fs::create_directories(GroupFolder(group) + "/Gallery");
    const std::string thumb = GroupFolder(group) + "/Gallery/pic-jpg.bmp";
    config_test::WriteBytes(thumb, {'B', 'M'});
    // A Picture entry is named by the path of its thumbnail, not by the file name: pic-jpg.bmp has
    // to lead back to pic.jpg.
    ASSERT_TRUE(QueueDeleteFile(group, pictures, DeleteKind::Picture, thumb.c_str()));
    DrainDeleteQueue();
    EXPECT_FALSE(Exists(thumb));
    EXPECT_FALSE(Exists(files + "pic.jpg"));
    EXPECT_FALSE(RecordExists(group, pictures));

    // A picture named as a file becomes a picture entry for its thumbnail.
    const int32_t mixed = StoreWithFiles(group, {{"p2.gif", "G"}, {"notes.txt", "T"}});
    const std::string thumb2 = GroupFolder(group) + "/Gallery/p2-gif.bmp";
    config_test::WriteBytes(thumb2, {'B', 'M'});
    ASSERT_TRUE(QueueDeleteFile(group, mixed, DeleteKind::OneFile, "p2.gif"));
    DrainDeleteQueue();
    EXPECT_FALSE(Exists(thumb2));
    // notes.txt is still listed, so the message survives, unlike the one above whose single
    // picture was deleted.
    EXPECT_EQ(Listed(group, mixed), std::vector<std::string>{files + "notes.txt"});

    // Downloads only: the message and its files stay.
    g_removals.clear();
    InstallDeleteDownload(RecordRemoval);
    ASSERT_TRUE(QueueDeleteFile(group, mixed, DeleteKind::DownloadsOnly, nullptr));
    DrainDeleteQueue();
    EXPECT_TRUE(RecordExists(group, mixed));
    EXPECT_EQ(g_removals, (std::vector<std::pair<int32_t, std::string>>{{mixed, "DelThread"}}));

    // A whole message with its files.
    ASSERT_TRUE(QueueDeleteFile(group, mixed, DeleteKind::WholeMessage, nullptr));
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, mixed));
    EXPECT_FALSE(Exists(files + "notes.txt"));
    // Deleting the whole message asks for the download removal as well, under another holder name.
    // Only the last call is compared, because the list still has the one from the DownloadsOnly
    // entry.
    EXPECT_EQ(g_removals.back(), (std::pair<int32_t, std::string>{mixed, "igclass::MessageDelete"}));
    // Taken out again so that deletions in later tests are not recorded here.
    InstallDeleteDownload(nullptr);
    EXPECT_EQ(group->messageCount.load(), 0);
}

TEST_F(DeleteQueue, AFileEntryInTheUsersSaveFolderKeepsTheFile)
{
    igclass* group = NewGroup("save");
    const std::string save = Temp() + "/save";
    fs::create_directories(save);
    std::snprintf(group->saveFolder, sizeof group->saveFolder, "%s", save.c_str());
    // Set before storing, because it decides where StoreWithFiles puts the files: in save instead
    // of the group's Files folder.
    group->storeInSaveFolder = 1;
    const int32_t record = StoreWithFiles(group, {{"a.avi", "A"}, {"b.avi", "B"}});
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::OneFile, "a.avi"));
    DrainDeleteQueue();
    EXPECT_EQ(Listed(group, record), std::vector<std::string>{save + "/b.avi"});
    EXPECT_TRUE(Exists(save + "/a.avi"));
}

TEST_F(DeleteQueue, DeletingTwiceDeletesOnce)
{
    igclass* group = NewGroup("twice");
    WatchDeletions(group);
    const int32_t record = StoreWithFiles(group, {{"a.bin", "A"}});
    StoreWithFiles(group, {{"b.bin", "B"}});
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    // Both entries were accepted and both count as performed, but the second finds the message
    // gone: there is one event, and the other message is still counted.
    EXPECT_EQ(DrainDeleteQueue(), 2);
    EXPECT_EQ(Deleted(), std::vector<int32_t>{record});
    EXPECT_EQ(group->messageCount.load(), 1);
}

TEST_F(DeleteQueue, NewestEntriesArePerformedFirst)
{
    igclass* group = NewGroup("order");
    WatchDeletions(group);
    std::vector<int32_t> records;
    for (int i = 0; i < 4; ++i)
        records.push_back(StoreWithFiles(group, {{"f" + std::to_string(i) + ".bin", "x"}}));
    for (int32_t record : records)
        ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    DrainDeleteQueue();
    // Queued as records 0, 1, 2, 3, they are deleted as 3, 2, 1, 0, hence the reversed range.
    EXPECT_EQ(Deleted(), std::vector<int32_t>(records.rbegin(), records.rend()));
}

TEST_F(DeleteQueue, EntriesOfARemovedGroupEndWithoutEffect)
{
    igclass* group = NewGroup("gone");
    WatchDeletions(group);
    const int32_t record = StoreWithFiles(group, {{"a.bin", "A"}});
    // Read while the group is still there; once the drain has ended the last entry, the group
    // pointer is not used again.
    const std::string folder = GroupFolder(group);
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::OneFile, "a.bin"));
    igRemove(group);
    // The entries hold the group: it stays, marked removed, until they end.
    EXPECT_TRUE(igIsRemoved(group));
    // Both entries are counted although neither reports a deleted message. The group's folder is
    // gone by the time the drain returns.
    EXPECT_EQ(DrainDeleteQueue(), 2);
    EXPECT_TRUE(Deleted().empty());
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(ListedNumbers().empty());
}

TEST_F(DeleteQueue, RefusedEntries)
{
    igclass* group = NewGroup("refused");
    const int32_t record = StoreWithFiles(group, {{"a.bin", "A"}});
    EXPECT_FALSE(QueueDeleteFile(nullptr, record, DeleteKind::WholeMessage, nullptr));
    // OneFile needs a name, so an empty or null one is refused when queueing and the pending count
    // stays 0. WholeMessage and DownloadsOnly entries are queued with null in the other tests.
    EXPECT_FALSE(QueueDeleteFile(group, record, DeleteKind::OneFile, ""));
    EXPECT_FALSE(QueueDeleteFile(group, record, DeleteKind::OneFile, nullptr));
    EXPECT_FALSE(QueueDeleteFile(group, record, DeleteKind::Picture, ""));
    EXPECT_EQ(PendingDeleteCount(), 0);
    DrainDeleteQueue();
    EXPECT_EQ(Listed(group, record).size(), 1u);
}

TEST_F(DeleteQueue, PendingCheckSeesWholeMessageEntriesOnly)
{
    igclass* group = NewGroup("pending");
    igclass* other = NewGroup("other");
    const int32_t record = StoreWithFiles(group, {{"a.bin", "A"}, {"b.bin", "B"}});
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::OneFile, "a.bin"));
    EXPECT_FALSE(CheckPendingDelete(group, record));
    // Two entries wait now. The newest is performed first, so the message is already gone when the
    // turn comes to the a.bin entry.
    ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    EXPECT_TRUE(CheckPendingDelete(group, record));
    // Group and record must both match: neither the next record nor the same number in another
    // group counts as pending.
    EXPECT_FALSE(CheckPendingDelete(group, record + 1));
    EXPECT_FALSE(CheckPendingDelete(other, record));
    DrainDeleteQueue();
    EXPECT_FALSE(CheckPendingDelete(group, record));
}

TEST_F(DeleteQueue, TheWorkerDrainsTheQueue)
{
    igclass* group = NewGroup("worker");
    std::vector<int32_t> records;
    for (int i = 0; i < 20; ++i)
        records.push_back(StoreWithFiles(group, {{"w" + std::to_string(i) + ".bin", "w"}}));
    ASSERT_TRUE(StartDelThread());
    for (int32_t record : records)
        ASSERT_TRUE(QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr));
    WakeDelThread();
    EXPECT_TRUE(WaitDeleteQueueEmpty(30000));
    // Joining before the checks makes sure the worker has ended when the records and files are
    // looked up.
    EXPECT_TRUE(JoinDelThread(30000));
    for (int32_t record : records)
        EXPECT_FALSE(RecordExists(group, record));
    EXPECT_EQ(group->messageCount.load(), 0);
    // The Files folder itself has to remain, since is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(GroupFolder(group) + "/Files"));
}

}  // namespace
}  // namespace ig_test
