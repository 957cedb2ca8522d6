// The databases' listing by Key in chunks, which the settings pages fill
// from, and deleting one row by its Key.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/NamedLockHold.h"
#include "interest/tests/DupDbFixture.h"

namespace {

// Checks that four databases (messages, files, signatures, blocked senders) list their rows in key
// order in chunks of different sizes, and that one row can be deleted by its key. The tests create
// the databases in the fixture's temporary data folder, fill them through the Add calls and read
// them back with ListByKey. ReadAll carries the last key of one chunk into the next call until a
// call returns no rows. The deletion tests then look at the table itself with Query, which opens
// its own connection.
class DbListingTest : public DupDbFixture
{
protected:
    // Reads a whole table chunk by chunk and checks the order and the chunk
    // sizes on the way; returns the rows.
    template <typename Entry, typename List>
    std::vector<Entry> ReadAll(List list, int chunk)
    {
        std::vector<Entry> rows;
        int64_t after = 0;
        // An empty chunk ends the loop; a short one does not. With 23 rows and a chunk of 5 the
        // calls return 5, 5, 5, 5, 3 and then 0.
        for (;;) {
            const size_t before = rows.size();
            const int read = list(after, chunk, &rows);
            EXPECT_EQ(static_cast<size_t>(read), rows.size() - before);
            EXPECT_LE(read, chunk);
            if (read == 0)
                break;
            // Starting at before compares the first row of a chunk with the last row of the
            // previous one, so a row repeated across the border fails too. The very first key must
            // be above 0, because the listing starts after 0.
            for (size_t i = before; i < rows.size(); ++i)
                EXPECT_GT(rows[i].key, i == 0 ? int64_t{0} : rows[i - 1].key) << "Key order";
            after = rows.back().key;
            // Between chunks the lock is free: another thread gets it at once.
            std::thread other([] {
                {
                    const NamedLockHold hold = undupmsg::Hold("other");
                }
                {
                    const NamedLockHold hold = BlockDb::Hold("other");
                }
            });
            other.join();
        }
        return rows;
    }
};

TEST_F(DbListingTest, EveryRowComesOnceInKeyOrderAcrossChunks)
{
    ASSERT_TRUE(undupmsg::Create());
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undupcrc::Create());
    ASSERT_TRUE(BlockDb::Create());
    constexpr int kRows = 23;
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(undupmsg::Add(("<" + n + "@x>").c_str(), 0));
        ASSERT_TRUE(undup::Add(("f" + n + "\tname").c_str(), 1000 + i, 1));
        // The first byte alone tells the digests apart; the other nineteen are zero. Row 7
        // therefore reads back as 07 followed by 38 zeros.
        unsigned char digest[20] = {static_cast<unsigned char>(i)};
        ASSERT_TRUE(undupcrc::Add(digest, ("s" + n).c_str(), i, 1));
        EXPECT_GT(BlockDb::AddSender(("a" + n + "@site.example").c_str(), false), 0);
    }
    // 1 needs a call per row, 5 leaves a short last chunk, 23 ends exactly at the last row and 100
    // takes the whole table at once.
    for (int chunk : {1, 5, 23, 100}) {
        SCOPED_TRACE(chunk);
        const auto messages = ReadAll<DupMessageEntry>(undupmsg::ListByKey, chunk);
        const auto files = ReadAll<DupFileEntry>(undup::ListByKey, chunk);
        const auto signatures = ReadAll<DupSignatureEntry>(undupcrc::ListByKey, chunk);
        const auto senders = ReadAll<BlockedSender>(BlockDb::ListByKey, chunk);
        ASSERT_EQ(messages.size(), static_cast<size_t>(kRows));
        ASSERT_EQ(files.size(), static_cast<size_t>(kRows));
        ASSERT_EQ(signatures.size(), static_cast<size_t>(kRows));
        ASSERT_EQ(senders.size(), static_cast<size_t>(kRows));
        EXPECT_STREQ(messages[7].messageId, "<7@x>");
        EXPECT_STREQ(files[7].name, "f7\tname") << "a tab in a name comes back as it is";
        EXPECT_EQ(files[7].size, 1007);
        EXPECT_STREQ(signatures[7].name, "s7");
        EXPECT_STREQ(signatures[7].digest, "0700000000000000000000000000000000000000");
        EXPECT_STREQ(senders[7].name, "a7@site.example");
        EXPECT_EQ(senders[7].count, 0);
        // The fixture's clock stands still during the test, so the date can be compared exactly.
        EXPECT_EQ(messages[7].date, UtcToLocal(Now()));
    }
    // Asking for no rows needs no list to fill: null is accepted while the table still holds 23
    // rows.
    EXPECT_EQ(undupmsg::ListByKey(0, 0, nullptr), 0);
    undupmsg::Close();
    std::vector<DupMessageEntry> none;
    EXPECT_EQ(undupmsg::ListByKey(0, 10, &none), 0) << "a closed database lists nothing";
}

TEST_F(DbListingTest, DeleteKeyRemovesExactlyThatRow)
{
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undupmsg::Create());
    ASSERT_TRUE(undupcrc::Create());
    // The same name twice is two rows; deleting one by Key keeps the other.
    ASSERT_TRUE(undup::Add("same.rar", 1, 1));
    ASSERT_TRUE(undup::Add("same.rar", 2, 1));
    ASSERT_TRUE(undupmsg::Add("<a@x>", 0));
    ASSERT_TRUE(undupmsg::Add("<b@x>", 0));
    unsigned char digest[20] = {1};
    ASSERT_TRUE(undupcrc::Add(digest, "x", 1, 1));
    std::vector<DupFileEntry> files;
    ASSERT_EQ(undup::ListByKey(0, 10, &files), 2);
    // The listing is in key order, so files[0] is the row added first, with size 1; the row with
    // size 2 must stay.
    undup::DeleteKey(files[0].key, true);
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileSize FROM DupFiles"), "2");
    {
        // The second argument is false here, where the caller already holds the undup lock, and
        // true in the calls made without a hold.
        const NamedLockHold hold = undup::Hold("test");
        undup::DeleteKey(files[1].key, false);
    }
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT count(*) FROM DupFiles"), "0");

    std::vector<DupMessageEntry> messages;
    ASSERT_EQ(undupmsg::ListByKey(0, 10, &messages), 2);
    undupmsg::DeleteKey(messages[1].key, true);
    undupmsg::DeleteKey(999, true);
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT MessageID FROM DupMessage"), "<a@x>");

    std::vector<DupSignatureEntry> signatures;
    ASSERT_EQ(undupcrc::ListByKey(0, 10, &signatures), 1);
    undupcrc::DeleteKey(signatures[0].key, true);
    EXPECT_FALSE(undupcrc::Check(digest, 1));
}

TEST_F(DbListingTest, ABlockedSenderDeletedByKeyLeavesTableAndCache)
{
    ASSERT_TRUE(BlockDb::Create());
    const int64_t site = BlockDb::AddSender("@spam.example", false);
    const int64_t person = BlockDb::AddSender("joe@other.example", false);
    ASSERT_GT(site, 0);
    ASSERT_GT(person, site);
    EXPECT_EQ(BlockDb::AddSender("spam.example", false), site) << "a stored name keeps its row";
    EXPECT_EQ(BlockDb::AddSender("temp@x.example", true), 0) << "a temporary name has no row";
    EXPECT_EQ(BlockDb::AddSender("", false), 0);
    // Shows that the site name blocks an address under it before the deletion; without this the
    // check after DeleteKey could pass on a name that never matched.
    ASSERT_TRUE(BlockDb::IsBlocked("a@spam.example"));
    BlockDb::DeleteKey(site, true);
    EXPECT_FALSE(BlockDb::IsBlocked("a@spam.example")) << "gone from the cache too";
    EXPECT_TRUE(BlockDb::IsBlocked("joe@other.example"));
    EXPECT_EQ(Query(DataPath("Block.db"), "SELECT Name FROM Blocking"), "joe@other.example");
    BlockDb::DeleteKey(12345, true);
    EXPECT_EQ(Query(DataPath("Block.db"), "SELECT count(*) FROM Blocking"), "1");
}

}  // namespace
