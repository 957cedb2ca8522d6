// The stored-files list without a window: the order of its entries, the
// entries a record gives, and where a listed file lies on disk, with the
// records' hostile sub-folders and names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "reader/FileListCompare.h"
#include "storage/MsgBase.h"

namespace {

// The accession number names the entry in the expected orders; the record number is made from it,
// 3 giving 300, so it differs between entries as well.
StoredFileEntry E(const std::string& name, const std::string& subject, uint32_t accession)
{
    StoredFileEntry e;
    e.name = name;
    e.subject = subject;
    e.accession = accession;
    e.record = static_cast<int32_t>(accession * 100);
    return e;
}

// Takes the entries by value because the sort works in place; every case then starts from the same
// order.
std::vector<uint32_t> Order(std::vector<StoredFileEntry> entries, int key, bool ascending)
{
    SortStoredFiles(&entries, key, ascending);
    std::vector<uint32_t> out;
    for (const StoredFileEntry& e : entries)
        out.push_back(e.accession);
    return out;
}

// Turning the direction treats ties differently. By subject, 2 and 5 are equal and become 5, 2
// when descending; by name, 1 and 5 are equal and stay 1, 5 both ways. "A.jpg" comes before
// "a2.jpg" because the dot sorts before the digit.
TEST(FileListCompare, EachKeyOrdersAsItsTableSays)
{
    const std::vector<StoredFileEntry> entries = {
        E("b.jpg", "Re: Holiday", 1), E("A.jpg", "holiday", 2), E("c.jpg", "Re: Re: holiday", 3),
        E("a2.jpg", "Beach", 4),      E("B.JPG", "holiday", 5),
    };
    struct Case
    {
        int key;
        bool ascending;
        std::vector<uint32_t> order;
    } cases[] = {
        // By subject: one "Re:" less than the stored one decides; equal
        // subjects keep the order received; the one without "Re:" first; a
        // second "Re:" sorts after the same subject with one.
        {kFilesSortSubject, true, {4, 2, 5, 1, 3}},
        {kFilesSortSubject, false, {3, 1, 5, 2, 4}},
        // By name, without case; equal names keep their order.
        {kFilesSortName, true, {2, 4, 1, 5, 3}},
        {kFilesSortName, false, {3, 1, 5, 4, 2}},
        // Received: accession numbers; any unknown key too.
        {kFilesSortReceived, true, {1, 2, 3, 4, 5}},
        {kFilesSortReceived, false, {5, 4, 3, 2, 1}},
        {7, true, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Order(entries, c.key, c.ascending), c.order) << c.key << " " << c.ascending;
    // The pairwise compare agrees with the sort.
    EXPECT_LT(FileListCompare(entries[1], entries[0], kFilesSortSubject, true), 0);
    EXPECT_GT(FileListCompare(entries[2], entries[0], kFilesSortSubject, true), 0);
    // Equal names compare as 0, so their order is left to the sort, which has to keep it.
    EXPECT_EQ(FileListCompare(entries[0], entries[4], kFilesSortName, true), 0);
    // Equal subjects never compare as 0 here: the accession numbers 2 and 5 decide, and descending
    // turns the result round.
    EXPECT_GT(FileListCompare(entries[1], entries[4], kFilesSortSubject, false), 0);
}

// Tests on real groups and message bases. NewGroup() makes a group with its folder and opens its
// base, Record() appends to that base, and PathOf() asks for the path of a file listed in such a
// record.
class StoredFilesTest : public ig_test::IgFixture
{
protected:
    void TearDown() override
    {
        // Must come before the base TearDown(), so that the groups and their open bases are gone
        // before what they were built on.
        igDeleteAll();
        IgFixture::TearDown();
    }

    // The counter gives every group of a test its own name. igInsert() takes ownership, so the
    // returned pointer is good only until igDeleteAll().
    igclass* NewGroup(bool inSaveFolder = false)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(("files " + std::to_string(++m_groups)).c_str());
        if (inSaveFolder) {
            // Set before CreateFolder(), so the group already stores in its save folder when its
            // folders are made.
            group->storeInSaveFolder = 1;
            CopyString(group->saveFolder, (m_data + "/save").c_str(), sizeof group->saveFolder);
        }
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    // A record with that subject, file list and sub-folder (none when empty).
    static int32_t Record(igclass* group, const std::string& subject, const std::string& files,
                          const std::string& sub = {}, uint32_t flags = 0x1)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        // The lock is held from NewRecord() to AppendRecord(), since the fields set in between
        // belong to the one record being built.
        base->MbLock("test");
        base->NewRecord(flags);
        base->SetString(kMbTagSubject, subject.c_str());
        base->SetString(kMbTagFileNames, files.c_str());
        if (!sub.empty())
            base->SetString(kMbTagSubFolder, sub.c_str());
        uint32_t accession = 0;
        const int32_t record = base->AppendRecord(&accession, false);
        base->MbUnlock();
        EXPECT_NE(record, 0);
        return record;
    }

    static std::string FilesFolder(igclass* group)
    {
        char folder[kPathSize];
        EXPECT_TRUE(group->GetFilesFolder(folder, -1));
        return folder;
    }

    // The buffer starts with "junk" so that a lookup which fails without emptying it is noticed:
    // false must go with an empty path, true with a filled one.
    static std::string PathOf(igclass* group, int32_t record, const char* name)
    {
        char out[kPathSize] = "junk";
        const bool found = StoredFilePath(group, record, name, out, true);
        EXPECT_EQ(found, out[0] != '\0') << name;
        return out;
    }

    int m_groups = 0;
};

TEST_F(StoredFilesTest, ARecordGivesOneEntryPerListedFileInEitherListForm)
{
    igclass* group = NewGroup();
    // The leading pipe selects the pipe form, in which the comma in "b,c.txt" is part of the name
    // and the empty item between two pipes gives no entry. The next list has no pipe and is split
    // at its comma.
    const int32_t pipes = Record(group, "  Re: three files", "|/x/a.jpg|b,c.txt||/y/z/d.bin");
    const int32_t commas = Record(group, "two files", "/x/e.jpg,f.txt");
    const int32_t none = Record(group, "no files", "");
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    std::vector<StoredFileEntry> entries;
    // Counts the records, the one without files included, not the five entries.
    EXPECT_EQ(CollectAllFiles(base, &entries), 3);
    base->MbUnlock();
    ASSERT_EQ(entries.size(), 5u);
    const char* names[] = {"a.jpg", "b,c.txt", "d.bin", "e.jpg", "f.txt"};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].record, i < 3 ? pipes : commas);
        EXPECT_EQ(entries[i].flags, 0x1u);
    }
    // The blanks and the "Re:" in front are not part of the entry's subject.
    EXPECT_EQ(entries[0].subject, "three files");
    EXPECT_LT(entries[0].accession, entries[3].accession);
    (void)none;
}

TEST_F(StoredFilesTest, AListedFileHasAPathOnlyInsideTheFilesFolder)
{
    igclass* group = NewGroup();
    const std::string files = FilesFolder(group);
    struct Case
    {
        const char* list;
        const char* sub;
        const char* name;
        std::string path;  // empty: none
    } cases[] = {
        {"|/old/place/pic.jpg", "", "pic.jpg", files + "pic.jpg"},
        {"|pic.jpg|other.jpg", "2024", "other.jpg", files + "2024/other.jpg"},
        {"|pic.jpg", "a/b", "pic.jpg", files + "a/b/pic.jpg"},
        // The listed path's folder part never counts: only its name does.
        {"|../../../etc/passwd", "", "passwd", files + "passwd"},
        // Hostile sub-folders give no path.
        {"|pic.jpg", "/etc", "pic.jpg", ""},
        {"|pic.jpg", "..", "pic.jpg", ""},
        {"|pic.jpg", "a/../../b", "pic.jpg", ""},
        {"|pic.jpg", ".", "pic.jpg", ""},
        // A name the safe-name rule would change, or one not listed.
        {"|100%41.txt", "", "100%41.txt", ""},
        {"|pic.jpg", "", "PIC.jpg", ""},
        {"|pic.jpg", "", "", ""},
    };
    for (const Case& c : cases) {
        // Records pile up in one group, but the lookup goes by record number, so earlier cases do
        // not matter. No file is made either: the path comes from the record and the folder alone.
        const int32_t record = Record(group, "s", c.list, c.sub);
        EXPECT_EQ(PathOf(group, record, c.name), c.path) << c.list << " sub " << c.sub;
    }
    // No record has this number; the lookup must fail and still empty the buffer.
    EXPECT_EQ(PathOf(group, 999999, "pic.jpg"), "");
}

// Here the listed path is itself the answer, not a name joined to a folder: "/srv/save/pic.jpg"
// comes back unchanged although the group's save folder is a different one. A path with ".." parts
// or a relative one gives none.
TEST_F(StoredFilesTest, AGroupStoringInItsSaveFolderGivesTheListedPathWhenItIsClean)
{
    igclass* group = NewGroup(true);
    struct Case
    {
        const char* list;
        const char* name;
        const char* path;
    } cases[] = {
        {"|/srv/save/pic.jpg", "pic.jpg", "/srv/save/pic.jpg"},
        {"|/srv/save/../../etc/pic.jpg", "pic.jpg", ""},
        {"|relative/pic.jpg", "pic.jpg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathOf(group, Record(group, "s", c.list), c.name), c.path) << c.list;
}

}  // namespace
