// "mailid.asc", the identifiers of the messages fetched before: its bytes on
// disk, reading it back, what a check keeps after a complete and after a
// broken listing, the write through a temporary file, and the receive
// status the dialog reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/MailIds.h"
#include "compose/Pop3.h"
#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "transfer/NntpArgs.h"

namespace {

class MailIdsTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        std::filesystem::create_directories(Path("data"));
        cfg.dataFolder.Set(Path("data").c_str());
        g_StartupFailed.store(false);
    }
    void TearDown() override
    {
        g_StartupFailed.store(false);
        TempFolderFixture::TearDown();
    }
    std::string File() const { return MailIdFilePath(); }
    static std::string Read(const std::string& path)
    {
        std::string bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char block[4096];
            size_t n;
            while ((n = std::fread(block, 1, sizeof block, f)) > 0)
                bytes.append(block, n);
            std::fclose(f);
        }
        return bytes;
    }
};

TEST_F(MailIdsTest, EachIdentifierEndsCrCrLfAndReadsBackWithoutLineEnds)
{
    const std::string longId(600, 'x');  // past the 511 characters of a line buffer
    struct Case
    {
        const char* name;
        std::string onDisk;                 // the file as found
        std::vector<std::string> expected;  // the identifiers read
    };
    const Case cases[] = {
        {"as written", "a1\r\r\nb2\r\r\n", {"a1", "b2"}},
        {"plain LF and CR LF", "a1\nb2\r\n", {"a1", "b2"}},
        {"no final line end", "a1\r\r\nb2", {"a1", "b2"}},
        {"empty lines skipped", "\r\r\na1\r\r\n\n", {"a1"}},
        {"a stray CR inside", "a\r1\r\r\n", {"a1"}},
        {"a line longer than 511 characters stays whole", longId + "\r\r\nz\r\r\n", {longId, "z"}},
        {"a repeated identifier once", "a1\r\r\na1\r\r\n", {"a1"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(File(), c.onDisk);
        MailIdList list;
        ASSERT_TRUE(LoadMailIds(&list));
        EXPECT_EQ(list.Identifiers(), c.expected);
        // Every one still listed: written back exactly as the file's form.
        for (const std::string& id : c.expected)
            EXPECT_TRUE(list.MarkKnown(id));
        EXPECT_TRUE(SaveMailIds(list, true));
        std::string expectedBytes;
        for (const std::string& id : c.expected)
            expectedBytes += id + "\r\r\n";
        EXPECT_EQ(Read(File()), expectedBytes);
    }
}

TEST_F(MailIdsTest, ACheckKeepsWhatTheServerStillHoldsAndABrokenListingForgetsNothing)
{
    struct Case
    {
        const char* name;
        bool complete;        // the listing was read to its end
        const char* written;  // the file afterwards
    };
    // Known before: old1, old2, gone. The server lists old1, old2 and new1,
    // new2; new1 was kept, new2 failed to store.
    const Case cases[] = {
        {"complete listing", true, "old1\r\r\nold2\r\r\nnew1\r\r\n"},
        {"stopped or broken listing", false, "old1\r\r\nold2\r\r\ngone\r\r\nnew1\r\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(File(), "old1\r\r\nold2\r\r\ngone\r\r\n");
        MailIdList list;
        ASSERT_TRUE(LoadMailIds(&list));
        EXPECT_TRUE(list.MarkKnown("old1"));
        EXPECT_TRUE(list.MarkKnown("old2"));
        EXPECT_FALSE(list.MarkKnown("new1"));
        list.AddNew("new1");
        list.AddNew("new2");
        list.MarkPresent("new1");
        EXPECT_TRUE(list.IsChanged(c.complete));
        ASSERT_TRUE(SaveMailIds(list, c.complete));
        EXPECT_EQ(Read(File()), c.written);
    }
}

TEST_F(MailIdsTest, UnchangedListIsNotChangedAndNothingIsWrittenInNoWriteMode)
{
    WriteText(File(), "a\r\r\nb\r\r\n");
    MailIdList list;
    ASSERT_TRUE(LoadMailIds(&list));
    list.MarkKnown("a");
    list.MarkKnown("b");
    list.AddNew("c");  // listed, not kept
    EXPECT_FALSE(list.IsChanged(true));
    list.MarkPresent("c");
    EXPECT_TRUE(list.IsChanged(true));
    g_StartupFailed.store(true);
    EXPECT_TRUE(SaveMailIds(list, true));
    EXPECT_EQ(Read(File()), "a\r\r\nb\r\r\n");
}

TEST_F(MailIdsTest, WritesThroughATemporaryFileWithOwnerOnlyMode)
{
    WriteText(File(), "old\r\r\n");
    // A temporary file left by a crash is replaced, never written through.
    WriteText(File() + ".tmp", "stale");
    MailIdList list;
    ASSERT_TRUE(LoadMailIds(&list));
    list.AddNew("fresh");
    list.MarkPresent("fresh");
    ASSERT_TRUE(SaveMailIds(list, true));
    EXPECT_EQ(Read(File()), "fresh\r\r\n");
    EXPECT_FALSE(std::filesystem::exists(File() + ".tmp"));
    struct stat st;
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that cannot take the file keeps the old one whole.
    std::filesystem::remove(File() + ".tmp");
    std::filesystem::create_directory(File() + ".tmp");  // the temporary name is taken by a folder
    list.AddNew("other");
    list.MarkPresent("other");
    EXPECT_FALSE(SaveMailIds(list, true));
    EXPECT_EQ(Read(File()), "fresh\r\r\n");
}

TEST_F(MailIdsTest, AnOlderMailIdDatIsDeletedAtTheNextLoad)
{
    WriteText(Path("data/mailid.dat"), "older form");
    WriteText(File(), "kept\r\r\n");
    MailIdList list;
    ASSERT_TRUE(LoadMailIds(&list));
    EXPECT_FALSE(std::filesystem::exists(Path("data/mailid.dat")));
    EXPECT_EQ(list.Identifiers(), std::vector<std::string>{"kept"});
}

// The Message-ID of a sent mail: its bytes for one record (worked out by hand
// from the rule: SHA-1 of "17\n63964661213250\nann.walker@vantle.test"), the
// same for the same record whenever asked, another for any other record, and
// a right-hand side that is always a usable domain.
TEST(MailMessageIdTest, OneRecordOneIdentifierAndEveryOtherRecordItsOwn)
{
    const double submitted = DateTimeToSeconds(2026, 12, 17, 17, 26, 53) + 0.25;
    const char* address = "ann.walker@vantle.test";
    const std::string id = MailMessageId(17, submitted, address);
    EXPECT_EQ(id, "<03e569b71e5b3c3e01b542d082d07ff4@vantle.test>");
    EXPECT_EQ(MailMessageId(17, submitted, address), id);

    struct Other
    {
        const char* name;
        int32_t accession;
        double submitted;
        const char* address;
    };
    const Other others[] = {
        {"the next record", 18, submitted, address},
        {"the same number in a new outbox", 17, submitted + 86400, address},
        {"one millisecond later", 17, submitted + 0.001, address},
        {"another sender", 17, submitted, "bob@vantle.test"},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_NE(MailMessageId(other.accession, other.submitted, other.address), id);
    }

    struct Domain
    {
        const char* address;
        const char* right;  // what follows the '@' of the identifier
    };
    const Domain domains[] = {
        {"a@mail.example.org", "mail.example.org>"},
        {"a@[127.0.0.1]", "[127.0.0.1]>"},
        {"a@[IPv6:2001:db8::1]", "[IPv6:2001:db8::1]>"},
        {"b@c@example.org", "example.org>"},
        {"no-at-sign", "vantle.invalid>"},
        {"a@", "vantle.invalid>"},
        {"a@example.org.", "vantle.invalid>"},
        {"a@exa mple.org", "vantle.invalid>"},
        {"a@example.org>\r\nBcc: x", "vantle.invalid>"},
        {"", "vantle.invalid>"},
    };
    for (const Domain& d : domains) {
        SCOPED_TRACE(d.address);
        const std::string other = MailMessageId(1, submitted, d.address);
        EXPECT_EQ(other.substr(other.find('@') + 1), d.right);
        EXPECT_EQ(other.find('@'), 33u);
        EXPECT_TRUE(CheckNntpArgument(NntpArgKind::MessageId, other.c_str(), nullptr, 0)) << other;
    }
    // A damaged submission time counts as none rather than as anything.
    EXPECT_EQ(MailMessageId(1, std::nan(""), address), MailMessageId(1, 0, address));
}

TEST(ReceiveStatusTest, TheDialogShowsCountsProgressAndStop)
{
    ReceiveStatus& status = GetReceiveStatus();
    status.BeginAccount();
    const uint32_t before = status.GetChanges();
    OpenReceiveStatus();
    for (int i = 0; i < 4; ++i)
        status.AddPending();
    status.AddReceived();
    status.SetSubject(std::string(300, 's').c_str());
    ReceiveStatusSnapshot s = status.Snapshot();
    EXPECT_STREQ(s.status, "Checking for new e-mail");
    EXPECT_EQ(s.pending, 4);
    EXPECT_EQ(s.received, 1);
    EXPECT_EQ(ReceiveProgress(s), 25);
    EXPECT_EQ(std::string(s.subject), std::string(199, 's'));
    EXPECT_GT(s.changes, before);
    EXPECT_FALSE(CanStopReceive(s));  // nothing is being retrieved
    status.SetReceiving(true);
    EXPECT_TRUE(CanStopReceive(status.Snapshot()));
    StopReceive();
    s = status.Snapshot();
    EXPECT_TRUE(s.stopRequested);
    EXPECT_FALSE(CanStopReceive(s));
    // The next account starts with the stop flag and counts cleared.
    status.SetReceiving(false);
    status.BeginAccount();
    s = status.Snapshot();
    EXPECT_FALSE(s.stopRequested);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(ReceiveProgress(s), 0);
    EXPECT_STREQ(s.subject, "");
}

}  // namespace
