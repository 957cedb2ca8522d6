/*
 * Checks the blocked senders kept in the "Blocking" table of "Block.db" and in a cache in memory.
 * A sender added for good goes to the table, where hits are counted, while a temporary one lives
 * in the cache alone. The cache is filled when the database opens and dropped when it closes, so
 * tests close and reopen to see what the file really holds. Lookups go through BlockDb, and the
 * results are checked with SQL on the file. One test fills the table past the size at which the
 * cache is given up.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interest/tests/DupDbFixture.h"

namespace {

class BlockDbTest : public DupDbFixture
{
protected:
    // The count comes back as text. The name is pasted into the SQL as it is, so a caller has to
    // double any single quote in it.
    std::string Count(const char* name) const
    {
        return Query(DataPath("Block.db"), std::string("SELECT Count FROM Blocking WHERE Name='") + name + "'");
    }
    std::string Names() const { return Query(DataPath("Block.db"), "SELECT Name FROM Blocking ORDER BY Key"); }
};

// A site blocks every address at it and counts each hit; a longer site that
// only ends in the stored one is not blocked.
TEST_F(BlockDbTest, ASiteBlocksEveryAddressAtItAndCountsTheHits)
{
    ASSERT_TRUE(BlockDb::Create());
    BlockDb::AddSender("@spam.example", false);
    EXPECT_EQ(Names(), "spam.example") << "one leading at sign is skipped";
    // The address is taken out of the angle brackets and the part after the at sign is looked up
    // too, which is how an entry for a site matches.
    EXPECT_TRUE(BlockDb::IsBlocked("Spammer <anyone@spam.example>"));
    EXPECT_EQ(Count("spam.example"), "1");
    EXPECT_TRUE(BlockDb::IsBlocked("other@spam.example"));
    EXPECT_EQ(Count("spam.example"), "2");
    EXPECT_FALSE(BlockDb::IsBlocked("someone@notspam.example"));
    // The whole site must match, so a host below the blocked one passes, and the count stays at 2.
    EXPECT_FALSE(BlockDb::IsBlocked("someone@mail.spam.example"));
    EXPECT_EQ(Count("spam.example"), "2");
}

// The cache compares ignoring case, the table exactly: the address is blocked
// but its count does not rise.
TEST_F(BlockDbTest, CapitalLettersBlockThroughTheCacheWithoutCounting)
{
    ASSERT_TRUE(BlockDb::Create());
    ASSERT_TRUE(BlockDb::HasCache());
    BlockDb::AddSender("Bad.Person@Example.COM", false);
    EXPECT_TRUE(BlockDb::IsBlocked("bad.person@example.com"));
    EXPECT_EQ(Count("Bad.Person@Example.COM"), "0");
    EXPECT_TRUE(BlockDb::IsBlocked("Bad.Person@Example.COM"));
    EXPECT_EQ(Count("Bad.Person@Example.COM"), "1");
    // Without the cache (a table read from the file) the test is exact.
    BlockDb::Close();
    ASSERT_TRUE(BlockDb::Open());
    // Opening fills the cache from the file again, so the address in capitals is still blocked
    // after a restart.
    EXPECT_TRUE(BlockDb::HasCache());
    EXPECT_TRUE(BlockDb::IsBlocked("BAD.PERSON@EXAMPLE.COM"));
}

// A sender line and whether the address check should block it. The table is empty in this test, so
// a block can only come from that check.
struct InvalidCase
{
    const char* sender;
    bool blocked;
};

TEST_F(BlockDbTest, Setting262BlocksSendersWithoutAValidAddress)
{
    ASSERT_TRUE(BlockDb::Create());
    const InvalidCase cases[] = {
        {"Name <user@host>", true},            // no dot after the at sign
        {"user@host.example7", true},          // last part of 7 characters ("example7" has 8)
        {"user@host.abcdefg", true},           // 7 characters
        {"user@host.abcde", false},            // 5 characters
        {"user@host.c", true},                 // 1 character
        {"@host.com", true},                   // begins with an at sign
        {"user.@host.com", true},              // not a letter or digit before the at sign
        {"user@-host.com", true},              // nor after it
        {"No address at all", true},           // no address
        {"\"Joe\" <joe@example.org>", false},  // a good address
    };
    // The same senders run twice. With the setting at 1 the malformed ones are blocked; at 0 none
    // are, which shows that the check depends on the setting alone.
    cfg.blockedSenderChecks = 1;
    for (const InvalidCase& c : cases)
        EXPECT_EQ(BlockDb::IsBlocked(c.sender), c.blocked) << c.sender;
    cfg.blockedSenderChecks = 0;
    for (const InvalidCase& c : cases)
        EXPECT_FALSE(BlockDb::IsBlocked(c.sender)) << c.sender;
}

TEST_F(BlockDbTest, ATemporaryBlockLastsOnlyForThisRun)
{
    ASSERT_TRUE(BlockDb::Create());
    BlockDb::AddSender("passing@troll.example", true);
    // The changed flag is set even though nothing reaches the file.
    EXPECT_TRUE(BlockDb::HasChanged());
    EXPECT_TRUE(BlockDb::IsBlocked("passing@troll.example"));
    EXPECT_EQ(Names(), "") << "never written to the file";
    // Closing drops the cache, and opening reads only the table, where this sender was never
    // stored.
    BlockDb::Close();
    ASSERT_TRUE(BlockDb::Open());
    EXPECT_FALSE(BlockDb::IsBlocked("passing@troll.example"));
}

TEST_F(BlockDbTest, HostileSendersAreStoredAndFoundVerbatim)
{
    ASSERT_TRUE(BlockDb::Create());
    // Quotes, a semicolon and SQL words must be handled as plain text. There is no address in this
    // sender, so the text itself is the name stored.
    const std::string sender = "O'Brien's \"x\"; DROP TABLE Blocking;--";
    // 206 characters in all. The cut at 149 removes the at sign and the site, so the stored name
    // is 149 times "z".
    const std::string longName = std::string(200, 'z') + "@x.com";
    BlockDb::AddSender(sender.c_str(), false);
    BlockDb::AddSender(longName.c_str(), false);
    // Cleared here so that the check of the flag further down does not pass just because of these
    // two adds.
    BlockDb::ClearChanged();
    EXPECT_TRUE(BlockDb::IsBlocked(sender.c_str()));
    EXPECT_TRUE(BlockDb::IsBlocked(longName.c_str())) << "cut to 149 characters on both sides";
    std::vector<std::string> listed;
    BlockedSender entry;
    for (bool more = BlockDb::First(&entry, true); more; more = BlockDb::Next(&entry)) {
        listed.push_back(entry.name);
        // Each entry was hit once by the lookups above; adding it had left its count at 0.
        EXPECT_EQ(entry.count, 1);
        EXPECT_DOUBLE_EQ(entry.date, UtcToLocal(Now()));
    }
    const std::vector<std::string> expected = {sender, longName.substr(0, 149)};
    EXPECT_EQ(listed, expected);
    BlockDb::AddSender(sender.c_str(), false);
    // The doubled quotes are SQL's way of writing one quote inside a string, needed because Count
    // pastes the name in.
    EXPECT_EQ(Count(("O''Brien''s \"x\"; DROP TABLE Blocking;--")), "2") << "adding a stored name counts a hit";
    EXPECT_TRUE(BlockDb::HasChanged());

    BlockDb::DeleteSender(sender.c_str(), true);
    EXPECT_FALSE(BlockDb::IsBlocked(sender.c_str()));
    EXPECT_EQ(Names(), longName.substr(0, 149));
}

// Entries without a hit for 30 days go; one hit 29 days ago stays.
TEST_F(BlockDbTest, ExpiryKeepsEntriesWithARecentHit)
{
    ASSERT_TRUE(BlockDb::Create());
    BlockDb::AddSender("old@x.com", false);
    BlockDb::AddSender("hit@x.com", false);
    Now() += 86400;
    EXPECT_TRUE(BlockDb::IsBlocked("hit@x.com"));
    Now() += 29 * 86400 + 1;
    EXPECT_TRUE(BlockDb::Expire(30));
    EXPECT_EQ(Names(), "hit@x.com");
    EXPECT_TRUE(BlockDb::IsBlocked("old@x.com")) << "the cache keeps it until the next start";
    BlockDb::ZeroCounts();
    EXPECT_EQ(Count("hit@x.com"), "0");
}

// From 1,000,000 names on, the table alone answers.
TEST_F(BlockDbTest, AMillionNamesOpenWithoutCacheAndStillBlock)
{
    ASSERT_TRUE(BlockDb::Create());
    // The database is closed while a second connection fills the table, and opened again
    // afterwards, because the size is judged on opening.
    BlockDb::Close();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DataPath("Block.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "BEGIN;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                           "INSERT INTO Blocking (Name, Date, Count) "
                           "SELECT 'user' || i || '@site' || (i % 1000) || '.example', '20090105140311', 0 FROM n;"
                           "COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    ASSERT_TRUE(BlockDb::Open());
    EXPECT_FALSE(BlockDb::HasCache());
    EXPECT_TRUE(BlockDb::IsBlocked("Someone <user765432@site432.example>"));
    EXPECT_EQ(Count("user765432@site432.example"), "1");
    // The user exists only at site432, so the same name at the next site is not blocked.
    EXPECT_FALSE(BlockDb::IsBlocked("user765432@site433.example"));
    BlockDb::AddSender("site7.example", false);
    EXPECT_TRUE(BlockDb::IsBlocked("new@site7.example"));
    EXPECT_EQ(Count("site7.example"), "1");
    BlockDb::AddSender("passing@troll.example", true);
    EXPECT_FALSE(BlockDb::IsBlocked("passing@troll.example")) << "a temporary block needs the cache";

    // One name fewer keeps the cache.
    BlockDb::DeleteSender("site7.example", true);
    BlockDb::DeleteSender("user1@site1.example", true);
    BlockDb::Close();
    ASSERT_TRUE(BlockDb::Open());
    EXPECT_TRUE(BlockDb::HasCache());
    // An address in capitals matches only through the cache, so this shows that the cache was
    // really filled.
    EXPECT_TRUE(BlockDb::IsBlocked("USER999999@SITE999.EXAMPLE"));
}

TEST_F(BlockDbTest, ClosedDatabaseBlocksNobody)
{
    EXPECT_FALSE(BlockDb::IsBlocked("anyone@spam.example"));
    // An add on a closed database is dropped without an error. It is not kept for later either:
    // after Create the sender is still not blocked.
    BlockDb::AddSender("anyone@spam.example", false);
    EXPECT_FALSE(BlockDb::HasCache());
    BlockedSender entry;
    EXPECT_FALSE(BlockDb::First(&entry, true));
    ASSERT_TRUE(BlockDb::Create());
    EXPECT_FALSE(BlockDb::IsBlocked("anyone@spam.example"));
}

}  // namespace
