// Messages of a group with their files: storing (also through the decoder
// into a save folder with newsgroup sub-folders), deleting, deleting only the
// files, moving to another group (all files or nothing) and emptying a group,
// always leaving the user's own files in a save folder alone.
#include <filesystem>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "decoding/Crc32.h"
#include "decoding/DecodeMessage.h"
#include "decoding/PendingFileSets.h"
#include "interest/tests/GroupStorageFixture.h"
#include "storage/StorageHooks.h"

namespace ig_test {
namespace {

namespace fs = std::filesystem;

// A single-part yEnc article of name holding bytes.
std::string YencArticle(const std::string& name, const std::string& bytes)
{
    // Builds the article body in memory: each byte is shifted, escaped where needed and wrapped
    // into CRLF lines. An empty input gives no data line, so =yend follows =ybegin directly.
    std::string lines;
    int column = 0;
    for (unsigned char c : bytes) {
        // The cast keeps the sum modulo 256, so byte 214 becomes 0 and byte 255 becomes 41.
        unsigned char e = static_cast<unsigned char>(c + 42);
        // NUL, LF, CR and = would break the line format anywhere. A dot, space or tab is escaped
        // only as the first character of a line. Byte 19 gives 61, which is =, and goes out as =
        // followed by 125; byte 4 gives a dot, and at column 0 goes out as = followed by 110.
        if (e == 0 || e == '\n' || e == '\r' || e == '=' || (column == 0 && (e == '.' || e == ' ' || e == '\t'))) {
            lines += '=';
            e = static_cast<unsigned char>(e + 64);
            ++column;
        }
        lines += static_cast<char>(e);
        // The width is tested only after the whole escape pair is out, so a pair is not split over
        // two lines. A pair that starts at column 127 makes a line of 129 characters.
        if (++column >= 128) {
            lines += "\r\n";
            column = 0;
        }
    }
    // Ends a partly filled last line so that =yend starts on a line of its own. After an exactly
    // full line column is 0 and no blank line is added.
    if (column > 0)
        lines += "\r\n";
    char crc[16];
    // The checksum covers the bytes before encoding, as the decoder compares it with its own
    // output. Eight hex digits and the terminator fit the buffer.
    std::snprintf(crc, sizeof crc, "%08x", Crc32Update(0, bytes.data(), bytes.size()));
    const std::string size = std::to_string(bytes.size());
    // The empty line ends the headers. Both size fields give the decoded length, not the length of
    // the encoded lines, and line=128 must agree with the wrap width used above.
    return "Subject: " + name + " yEnc (1/1)\r\n\r\n=ybegin line=128 size=" + size + " name=" + name + "\r\n" + lines +
           "=yend size=" + size + " crc32=" + crc + "\r\n";
}

class GroupMessages : public StorageFixture
{
protected:
    // Points group at the folder save under Temp(). The path is the same for every call, so two
    // groups set up here share one folder, and a test that loops over cases has to remove it
    // between them.
    std::string MakeSaveFolder(igclass* group, bool deleteWithMessages, bool newsgroupFolders = false)
    {
        const std::string save = Temp() + "/save";
        fs::create_directories(save);
        std::snprintf(group->saveFolder, sizeof group->saveFolder, "%s", save.c_str());
        group->storeInSaveFolder = 1;
        group->deleteFilesWithMessages = deleteWithMessages ? 1 : 0;
        group->newsgroupSubfolders = newsgroupFolders ? 1 : 0;
        return save;
    }

    // A user's file in folder, and a check that it is still byte-identical.
    static std::string UserFile(const std::string& folder)
    {
        const std::string path = folder + "/user's notes.txt";
        // The zero and the 0xFF byte make a rewrite as text, or a cut at the first NUL, show up in
        // the comparison.
        config_test::WriteBytes(path, {'m', 'i', 'n', 'e', 0, 0xFF});
        return path;
    }
    static bool UserFileIntact(const std::string& path)
    {
        return Exists(path) && config_test::ReadBytes(path) == std::vector<unsigned char>{'m', 'i', 'n', 'e', 0, 0xFF};
    }

    // Decodes a yEnc article of newsgroup for group and stores the result.
    int32_t DecodeAndStore(igclass* group, const std::string& name, const std::string& bytes, int newsgroup)
    {
        const std::string article = YencArticle(name, bytes);
        // The newsgroup number is given to the source message, the only place it enters; the tests
        // expect the decoder to choose the newsgroup sub-folder from it.
        Message* source = MessageGet(newsgroup);
        source->SetSubject((name + " yEnc (1/1)").c_str());
        source->Append(article.data(), static_cast<int64_t>(article.size()));
        source->EndWrite();
        Message* result = DecodeMessage(source, group, 0, 1);
        // The decoded message is separate from its source, so each gets its own release: the
        // source once decoding is done, the result once it is stored.
        MessageRelease(source);
        // An ASSERT macro returns without a value and cannot be used in a function returning
        // int32_t. The failure is noted here and 0 goes back, which callers can tell from a stored
        // record.
        EXPECT_NE(result, nullptr);
        if (result == nullptr)
            return 0;
        result->SetFlags(0x1);
        const int32_t record = group->AddMessage(result, true);
        MessageRelease(result);
        return record;
    }
};

TEST_F(GroupMessages, StoringCountsMessagesNewMessagesAndFiles)
{
    igclass* group = NewGroup("store");
    const int32_t record = StoreWithFiles(group, {{"a.bin", "AAA"}, {"b.bin", "BB"}}, "set");
    EXPECT_EQ(group->messageCount.load(), 1);
    EXPECT_EQ(group->newCount.load(), 1);
    EXPECT_EQ(group->storedFileCount.load(), 2);
    const std::string files = GroupFolder(group) + "/Files/set/";
    // The listing gives full paths in the order the files were added, with the sub-folder name
    // from StoreWithFiles below the group's own Files folder.
    EXPECT_EQ(Listed(group, record), (std::vector<std::string>{files + "a.bin", files + "b.bin"}));
    EXPECT_TRUE(Exists(files + "a.bin"));

    // A header-only message counts apart and not as new.
    Message* head = MessageGet(0);
    head->SetSubject("head");
    head->SetHeaderOnly(true);
    head->SetFlags(0x1 | 0x2);
    head->EndWrite();
    EXPECT_NE(group->AddMessage(head, true), 0);
    MessageRelease(head);
    EXPECT_EQ(group->headerOnlyCount.load(), 1);
    // The total includes the header-only message, so it rises to 2 while the count of new messages
    // stays at 1.
    EXPECT_EQ(group->messageCount.load(), 2);
    EXPECT_EQ(group->newCount.load(), 1);
}

TEST_F(GroupMessages, DecodedFilesGoToNewsgroupFoldersOfTheSaveFolder)
{
    igclass* group = NewGroup("decoded");
    const std::string save = MakeSaveFolder(group, false, true);
    // Newsgroups 1 and 2 get folders with their names; 77 stands for a number without a name of
    // its own and falls back to Misc.
    const struct
    {
        int newsgroup;
        const char* name;
        std::string folder;
    } cases[] = {
        {1, "sunset.jpg", save + "/alt.binaries.pictures/"},
        {2, "data.bin", save + "/alt.binaries.test/"},
        {77, "other.bin", save + "/Misc/"},
    };
    std::vector<int32_t> records;
    for (const auto& c : cases) {
        // Length and fill both depend on the newsgroup, so mixed-up files cannot compare equal:
        // 3001 bytes of value 1, 3002 of value 2 and 3077 of value 77. Each is long enough to span
        // many encoded lines.
        const std::string bytes(3000 + c.newsgroup, static_cast<char>(c.newsgroup));
        const int32_t record = DecodeAndStore(group, c.name, bytes, c.newsgroup);
        ASSERT_NE(record, 0) << c.name;
        records.push_back(record);
        const std::string path = c.folder + c.name;
        EXPECT_EQ(Listed(group, record), std::vector<std::string>{path});
        ASSERT_TRUE(Exists(path)) << path;
        const auto read = config_test::ReadBytes(path);
        EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    }
    EXPECT_EQ(group->storedFileCount.load(), 3);
    // Deleting finds each file in its newsgroup's folder; an emptied one goes.
    group->deleteFilesWithMessages = 1;
    // With this file in it, alt.binaries.test is not empty once data.bin goes, so it must stay
    // while the other two folders disappear.
    const std::string user = UserFile(save + "/alt.binaries.test");
    for (int32_t record : records)
        EXPECT_EQ(group->MessageDelete(record, true, true, true, true, false), 1);
    EXPECT_FALSE(Exists(save + "/alt.binaries.pictures"));
    EXPECT_FALSE(Exists(save + "/Misc"));
    EXPECT_FALSE(Exists(save + "/alt.binaries.test/data.bin"));
    EXPECT_TRUE(UserFileIntact(user));
    EXPECT_TRUE(fs::is_directory(save));
    // Into the group's own files folder without the save folder.
    igclass* plain = NewGroup("plain");
    const int32_t record = DecodeAndStore(plain, "p.bin", std::string(500, 'p'), 1);
    EXPECT_EQ(Listed(plain, record), std::vector<std::string>{GroupFolder(plain) + "/Files/p.bin"});
}

TEST_F(GroupMessages, DeletingAMessageDeletesItsFilesAsTheGroupSays)
{
    // Files stay in only one case: they lie in a save folder and the group does not delete files
    // with messages. For files in the group's own folder that setting is off in the first row, and
    // they go all the same.
    const struct
    {
        bool saveFolder;
        bool deleteWithMessages;
        bool filesGo;
    } cases[] = {
        {false, false, true},
        {true, true, true},
        {true, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        igclass* group = NewGroup(("delete" + std::to_string(n++)).c_str());
        if (c.saveFolder)
            MakeSaveFolder(group, c.deleteWithMessages);
        const int32_t record = StoreWithFiles(group, {{"x" + std::to_string(n) + ".bin", "X"}}, "sub");
        // The path has to be taken before the deletion, as the record that lists it is gone
        // afterwards.
        const std::string path = Listed(group, record).at(0);
        EXPECT_EQ(group->MessageDelete(record, true, true, true, true, false), 1);
        EXPECT_FALSE(RecordExists(group, record));
        EXPECT_EQ(Exists(path), !c.filesGo) << path;
        // The emptied sub-folder goes with the files; the files folder stays.
        EXPECT_EQ(Exists(fs::path(path).parent_path()), !c.filesGo);
        EXPECT_EQ(group->messageCount.load(), 0);
        EXPECT_EQ(group->newCount.load(), 0);
        EXPECT_EQ(group->storedFileCount.load(), 0);
        // A second deletion finds nothing.
        EXPECT_EQ(group->MessageDelete(record, true, true, true, true, false), 0);
        // The next case uses the same save path, and the last one leaves its file behind, so the
        // folder is cleared to start each case empty.
        if (c.saveFolder)
            fs::remove_all(Temp() + "/save");
    }
}

TEST_F(GroupMessages, ThumbnailsGoEvenWhenTheSaveFolderKeepsThePicture)
{
    igclass* group = NewGroup("gallery");
    MakeSaveFolder(group, false);
    cfg.generateThumbnails = 1;
    const int32_t record = StoreWithFiles(group, {{"pic.jpg", "JPEG"}});
    // The expected thumbnail name is the file name with its dot turned into a dash and .bmp added:
    // pic.jpg gives pic-jpg.bmp. The test writes the file itself, so two bytes are enough.
    const std::string thumb = GroupFolder(group) + "/Gallery/pic-jpg.bmp";
    fs::create_directories(GroupFolder(group) + "/Gallery");
    config_test::WriteBytes(thumb, {'B', 'M'});
    const std::string picture = Listed(group, record).at(0);
    EXPECT_EQ(group->MessageDelete(record, true, true, true, true, false), 1);
    // cfg is shared by the whole test program, so the switch is put back before the checks; left
    // on, it would reach later tests.
    cfg.generateThumbnails = 0;
    EXPECT_TRUE(Exists(picture));
    EXPECT_FALSE(Exists(thumb));
}

// A deleted message leaves the pending file sets (when it is forgotten, when
// its download goes and once its record is gone), and its set is examined
// again only when the caller asks; a rebuilt base wakes the background
// multipart worker. The sets are post-processing's: a recording stand-in here.
TEST_F(GroupMessages, DeletionsReachThePendingFileSets)
{
    // Writes each call as one string into a single list, so the order between different kinds of
    // call can be checked too. The group pointer is ignored; the record number alone tells the two
    // messages apart.
    struct Recorder : PendingFileSets
    {
        std::vector<std::string> calls;
        void DeleteRdcMessage(const IgBase*, int32_t record) override
        {
            calls.push_back("leave " + std::to_string(record));
        }
        void QueueRdm(const IgBase*, int32_t record) override { calls.push_back("again " + std::to_string(record)); }
        void WakeBackMP() override { calls.push_back("wake"); }
    } recorder;
    // Installed before the group exists, so calls made while creating it or storing messages would
    // also appear in the list and fail the comparison.
    InstallPendingFileSets(&recorder);
    igclass* group = NewGroup("sets");
    const int32_t kept = StoreWithFiles(group, {{"a.rar", "RAR"}});
    const int32_t again = StoreWithFiles(group, {{"b.rar", "RAR"}});
    // The two deletions differ only in the fifth argument: false here, true below. It decides
    // whether the set is queued for another look.
    EXPECT_EQ(group->MessageDelete(kept, true, true, true, false, false), 1);
    EXPECT_EQ(group->MessageDelete(again, true, true, true, true, false), 1);
    EXPECT_TRUE(group->RebuildMessageBase());
    // The recorder is a local object, so it must be uninstalled before it goes out of scope.
    InstallPendingFileSets(nullptr);
    const std::string k = std::to_string(kept);
    const std::string a = std::to_string(again);
    // Three leave calls come from each deletion, one per stage. The again call follows the last of
    // them, so the set is examined when the record is already out of it. For records 1 and 2 this
    // reads leave 1 three times, leave 2 three times, again 2, wake.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leave " + k, "leave " + k, "leave " + k, "leave " + a,
                                                        "leave " + a, "leave " + a, "again " + a, "wake"}));
}

TEST_F(GroupMessages, TwoGroupsSharingASaveFolder)
{
    igclass* first = NewGroup("first");
    igclass* second = NewGroup("second");
    const std::string save = MakeSaveFolder(first, true);
    MakeSaveFolder(second, true);
    const std::string user = UserFile(save);
    const int32_t mine = StoreWithFiles(first, {{"mine.bin", "1"}});
    const int32_t theirs = StoreWithFiles(second, {{"theirs.bin", "22"}});

    EXPECT_EQ(first->MessageDelete(mine, true, true, true, true, false), 1);
    EXPECT_FALSE(Exists(save + "/mine.bin"));
    EXPECT_EQ(Listed(second, theirs), std::vector<std::string>{save + "/theirs.bin"});
    EXPECT_EQ(config_test::ReadBytes(save + "/theirs.bin"), (std::vector<unsigned char>{'2', '2'}));
    EXPECT_TRUE(UserFileIntact(user));

    // Emptying the first group leaves the shared folder as it is.
    StoreWithFiles(first, {{"again.bin", "3"}});
    // Only files listed by the first group's records may go. Clearing the folder as a whole would
    // take the second group's file and the user's with it.
    EXPECT_TRUE(first->DeleteAllMessages());
    EXPECT_FALSE(Exists(save + "/again.bin"));
    EXPECT_TRUE(Exists(save + "/theirs.bin"));
    EXPECT_TRUE(UserFileIntact(user));
}

TEST_F(GroupMessages, DeleteAllMessagesLeavesTheUsersFilesAlone)
{
    const struct
    {
        bool deleteWithMessages;
    } cases[] = {{true}, {false}};
    int n = 0;
    for (const auto& c : cases) {
        igclass* group = NewGroup(("all" + std::to_string(n++)).c_str());
        const std::string save = MakeSaveFolder(group, c.deleteWithMessages);
        const std::string user = UserFile(save);
        // One message has its file in a sub-folder and the other directly in the save folder, so
        // both places are covered.
        const int32_t one = StoreWithFiles(group, {{"one.bin", "1"}}, "sub");
        StoreWithFiles(group, {{"two.bin", "2"}});
        const std::string listed = Listed(group, one).at(0);

        EXPECT_TRUE(group->DeleteAllMessages());
        EXPECT_EQ(Exists(listed), !c.deleteWithMessages);
        EXPECT_EQ(Exists(save + "/two.bin"), !c.deleteWithMessages);
        EXPECT_TRUE(UserFileIntact(user));
        EXPECT_TRUE(fs::is_directory(save));
        EXPECT_EQ(group->messageCount.load(), 0);
        EXPECT_EQ(group->newCount.load(), 0);
        // Looks into the message base itself, as the counters alone could read 0 while records
        // remain.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->CountRecords(), 0);
        fs::remove_all(save);
    }
}

TEST_F(GroupMessages, DeleteAllMessagesEmptiesTheGroupsOwnFilesFolder)
{
    igclass* group = NewGroup("own");
    StoreWithFiles(group, {{"one.bin", "1"}}, "sub");
    const std::string files = GroupFolder(group) + "/Files";
    // No record lists this file. In the group's own folder it goes as well, unlike a user's file
    // in a save folder, which must survive.
    config_test::WriteBytes(files + "/stray.bin", {1});
    EXPECT_TRUE(group->DeleteAllMessages());
    // fs::is_empty throws for a missing path, so this also requires that the Files folder itself
    // is still there.
    EXPECT_TRUE(fs::is_empty(files));
    // The group keeps working.
    const int32_t record = StoreWithFiles(group, {{"next.bin", "N"}});
    EXPECT_TRUE(RecordExists(group, record));
    EXPECT_EQ(group->messageCount.load(), 1);
}

TEST_F(GroupMessages, RemovingAGroupLeavesTheUsersSaveFolder)
{
    igclass* group = NewGroup("removed");
    const std::string save = MakeSaveFolder(group, false);
    const std::string user = UserFile(save);
    StoreWithFiles(group, {{"kept.bin", "K"}});
    // The path is worked out before igRemove, and the group pointer is not used after that call.
    const std::string folder = GroupFolder(group);
    igRemove(group);
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(UserFileIntact(user));
    EXPECT_TRUE(Exists(save + "/kept.bin"));
}

TEST_F(GroupMessages, DeletingOnlyTheFilesKeepsTheMessage)
{
    igclass* group = NewGroup("attachments");
    const int32_t record = StoreWithFiles(group, {{"a.bin", "A"}, {"b.bin", "B"}}, "sub");
    const std::vector<std::string> files = Listed(group, record);
    EXPECT_TRUE(group->DeleteMessageAttachments(record, true, false));
    EXPECT_TRUE(RecordExists(group, record));
    EXPECT_TRUE(Listed(group, record).empty());
    for (const std::string& file : files)
        EXPECT_FALSE(Exists(file));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    // ReadRecord loads the record into the base and the getters read it from there, so the lock is
    // held until the last value has been copied out.
    base->MbLock("test");
    ASSERT_TRUE(base->ReadRecord(record));
    // Both flag bits must be clear once the files are gone, and the stored sub-folder name, sub
    // before, must be empty.
    EXPECT_EQ(base->GetFlags() & (0x1 | 0x2000), 0u);
    char sub[kPathSize];
    base->GetSubFolder(sub, sizeof sub);
    base->MbUnlock();
    EXPECT_STREQ(sub, "");
    EXPECT_EQ(group->storedFileCount.load(), 0);
}

TEST_F(GroupMessages, MovingTakesTheMessageWithAllItsFiles)
{
    igclass* source = NewGroup("source");
    igclass* target = NewGroup("target");
    const int32_t record = StoreWithFiles(source, {{"a.bin", "AAA"}, {"b.bin", "BB"}}, "set");
    const std::vector<std::string> before = Listed(source, record);

    // Returns the record number in the target, which need not equal the one in the source; 0 means
    // that nothing was moved.
    const int32_t moved = MoveMessage(source, target, record);
    ASSERT_NE(moved, 0);
    EXPECT_FALSE(RecordExists(source, record));
    const std::string files = GroupFolder(target) + "/Files/set/";
    EXPECT_EQ(Listed(target, moved), (std::vector<std::string>{files + "a.bin", files + "b.bin"}));
    EXPECT_EQ(config_test::ReadBytes(files + "a.bin"), (std::vector<unsigned char>{'A', 'A', 'A'}));
    for (const std::string& file : before)
        EXPECT_FALSE(Exists(file));
    EXPECT_EQ(source->messageCount.load(), 0);
    EXPECT_EQ(target->messageCount.load(), 1);
    // The message was new in the source and still counts as new after the move.
    EXPECT_EQ(target->newCount.load(), 1);
    MsgBase* base = target->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    ASSERT_TRUE(base->ReadRecord(moved));
    char subject[kMbSubjectSize];
    base->GetSubject(subject);
    base->MbUnlock();
    EXPECT_STREQ(subject, "files");
}

TEST_F(GroupMessages, AMoveThatLosesAFileLeavesTheSourceWholeAndTheTargetEmpty)
{
    igclass* source = NewGroup("source");
    igclass* target = NewGroup("target");
    const int32_t record = StoreWithFiles(source, {{"a.bin", "AAA"}, {"b.bin", "BB"}, {"c.bin", "C"}});
    const std::vector<std::string> before = Listed(source, record);
    // The second file cannot be read: its copy fails after the first arrived.
    fs::remove(before.at(1));

    EXPECT_EQ(MoveMessage(source, target, record), 0);
    EXPECT_TRUE(RecordExists(source, record));
    // The listing comes from the record, not from the disk, so it still names the removed second
    // file and must equal the earlier list.
    EXPECT_EQ(Listed(source, record), before);
    EXPECT_TRUE(Exists(before.at(0)));
    EXPECT_TRUE(Exists(before.at(2)));
    EXPECT_EQ(source->messageCount.load(), 1);
    EXPECT_EQ(target->messageCount.load(), 0);
    EXPECT_EQ(target->OpenMessageBase(kMbPriority)->CountRecords(), 0);
    const std::string targetFiles = GroupFolder(target) + "/Files";
    // The target's Files folder may or may not have been created by the failed move. Empty folders
    // left in it are accepted, but no file is.
    if (Exists(targetFiles)) {
        for (const auto& entry : fs::recursive_directory_iterator(targetFiles)) {
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        }
    }
    // A missing record moves nothing.
    EXPECT_EQ(MoveMessage(source, target, record + 1000), 0);
}

// Records the outbox deliveries freed.
class DeliveryHooks : public StorageHooks
{
public:
    void RemovePendingDelivery(int32_t record) override { freed.push_back(record); }
    std::vector<int32_t> freed;
};

TEST_F(GroupMessages, EmptyingTheOutboxFreesItsPendingDeliveries)
{
    igclass* outbox = NewGroup("outbox");
    // The kind is set before anything is stored, so the group already counts as an outbox when it
    // is emptied.
    outbox->kind = kIgOutbox;
    const int32_t first = StoreWithFiles(outbox, {});
    const int32_t second = StoreWithFiles(outbox, {});
    DeliveryHooks hooks;
    InstallStorageHooks(&hooks);
    EXPECT_TRUE(outbox->DeleteAllMessages());
    InstallStorageHooks(nullptr);
    // Each record is reported once, in the order the messages were stored.
    EXPECT_EQ(hooks.freed, (std::vector<int32_t>{first, second}));
}

TEST_F(GroupMessages, AMoveNeverReplacesAFileInTheTargetFolder)
{
    igclass* source = NewGroup("source");
    igclass* target = NewGroup("target");
    const std::string save = MakeSaveFolder(target, false);
    config_test::WriteBytes(save + "/a.bin", {'u', 's', 'e', 'r'});
    const int32_t record = StoreWithFiles(source, {{"a.bin", "AAA"}});
    const int32_t moved = MoveMessage(source, target, record);
    ASSERT_NE(moved, 0);
    // The name a.bin is taken by the user's file, so the moved one gets -1 before its extension,
    // and the target's record must list that new name.
    EXPECT_EQ(Listed(target, moved), std::vector<std::string>{save + "/a-1.bin"});
    EXPECT_EQ(config_test::ReadBytes(save + "/a.bin"), (std::vector<unsigned char>{'u', 's', 'e', 'r'}));
    EXPECT_EQ(config_test::ReadBytes(save + "/a-1.bin"), (std::vector<unsigned char>{'A', 'A', 'A'}));
}

}  // namespace
}  // namespace ig_test
