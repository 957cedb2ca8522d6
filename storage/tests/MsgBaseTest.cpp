/*
 * Stores messages through a message base on disk and checks what comes back: fields, flags,
 * segment sizes and body files. The usual path is a Message made by the fixture, AddMessage, the
 * address taken from the message, then ReadRecord, which makes that record the current one the
 * getters answer from. Cases that must prove something reached the disk close the base and open it
 * again before they read. Others go under the message layer, building records field by field or
 * writing raw segments with WriteRec. Two cases set process-wide flags, g_Terminating and
 * g_StartupFailed, and have to clear them again for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/MsgBaseInternal.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

using MsgBaseStore = MsgBaseFixture;

// Reads the body of the current record, so a ReadRecord has to come first. The text is copied into
// a string and then released here with memfree. The result of GetBodyText is not looked at: a body
// file that can't be opened shows up as the error text in the returned string, and a null text
// becomes "".
std::string BodyOf(MsgBase& base)
{
    char* text = nullptr;
    // A limit of 0 means no cut: the 200,000-byte case below has to come back whole.
    base.GetBodyText(&text, 0);
    std::string body = text != nullptr ? text : "";
    memfree(text);
    return body;
}

// Where a body goes by its length: segment 1 up to 32,000 bytes, a "Msg" file beyond.
TEST_F(MsgBaseStore, BodyLengthDecidesSegmentOrFile)
{
    struct Case
    {
        int64_t length;  // -1: header-only
        bool inFile;
    };
    // 32000 is the last length that stays in the record and 32001 the first that goes to a file.
    // Lengths -1 and 0 take different ways in, a null body and an empty string, but both must
    // leave segment 1 empty.
    const Case cases[] = {{-1, false}, {0, false}, {1, false}, {32000, false}, {32001, true}, {200000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string body = c.length < 0 ? std::string() : Pattern(static_cast<size_t>(c.length));
        Message* m = MakeMessage("body case", c.length < 0 ? nullptr : &body);
        ASSERT_TRUE(m_base->AddMessage(m, false));
        // The address is taken before the release, since the message can't be asked afterwards.
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        ASSERT_TRUE(m_base->ReadRecord(address));
        // The accession number names the body file, so BodyPath needs it even when the case
        // expects no file to exist.
        const uint32_t accNum = m_base->GetAccNum(0);
        EXPECT_EQ(c.inFile, (m_base->GetFlags() & kMbBodyInFile) != 0);
        // A body in a file leaves nothing in segment 1: 32000 bytes give a size of 32000, while
        // 32001 bytes give 0.
        EXPECT_EQ(c.inFile ? 0 : static_cast<int>(body.size()), m_base->GetFio()->GetSegSize(address, 1));
        EXPECT_EQ(c.inFile, std::filesystem::exists(BodyPath(accNum)));
        EXPECT_EQ(body, BodyOf(*m_base));

        Message* loaded = m_base->LoadMessage(address, true);
        ASSERT_NE(nullptr, loaded);
        char* text = loaded->GetText(0);
        // The string is built from GetSize rather than from the end of the text, so a wrong size
        // fails the compare even when the characters are right. GetText hands over a buffer that
        // the caller frees.
        EXPECT_EQ(body, std::string(text, static_cast<size_t>(loaded->GetSize())));
        memfree(text);
        EXPECT_STREQ("<id@example.org>", loaded->MessageId());
        MessageRelease(loaded);
    }
}

TEST_F(MsgBaseStore, SavedFilesAndTheirFlag)
{
    struct Case
    {
        std::vector<const char*> files;
        const char* stored;
    };
    // Names are stored as one string with a bar before, between and after them: "a" and "b" become
    // "|a|b|". No files give an empty string, not a lone bar.
    const Case cases[] = {{{}, ""}, {{"a", "b"}, "|a|b|"}, {{"/x/one.jpg"}, "|/x/one.jpg|"}};
    for (const Case& c : cases) {
        Message* m = MakeMessage("files", nullptr);
        for (const char* f : c.files)
            m->AddAttachedFile(f, 1);
        ASSERT_TRUE(m_base->AddMessage(m, false));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        ASSERT_TRUE(m_base->ReadRecord(address));
        // The buffer starts as "x" so that the case without files proves GetString wrote an empty
        // string, and did not just leave the buffer alone.
        char names[100] = "x";
        EXPECT_TRUE(m_base->GetString(kMbTagFileNames, names, sizeof names));
        EXPECT_STREQ(c.stored, names);
        EXPECT_EQ(!c.files.empty(), (m_base->GetFlags() & kMbSavedFiles) != 0);
        // The list is built from the group and the address and belongs to the caller, who gives it
        // back with FreeFileList. The loop expects the paths without bars and in the order they
        // were added.
        MbFileNode* list = MakeFileList(&m_group, address);
        size_t count = 0;
        for (MbFileNode* n = list; n != nullptr; n = n->next, ++count)
            EXPECT_STREQ(c.files[count], n->path);
        EXPECT_EQ(c.files.size(), count);
        FreeFileList(list);
        char first[400];
        // The result tells whether there is a name at all, so it has to be false for the record
        // without files.
        EXPECT_EQ(!c.files.empty(), m_base->GetFirstFileName(address, first, sizeof first, true));
    }
}

// The limit cuts the text, not the stored body: 40000 bytes lie in a file, the first 1000 are
// returned, and the notice after them gives both numbers. The notice comes on top of the limit, so
// the returned text is longer than 1000 characters.
TEST_F(MsgBaseStore, BodyTextCutWithNotice)
{
    const std::string body = Pattern(40000);
    Message* m = MakeMessage("long", &body);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    char* text = nullptr;
    ASSERT_TRUE(m_base->GetBodyText(&text, 1000));
    const std::string expected = body.substr(0, 1000) +
                                 "\r\n\r\n[This display was truncated to 1000 characters.  The full message has 40000 "
                                 "characters.]\r\n";
    EXPECT_EQ(expected, text);
    // Freed here because the next call puts a new buffer into the same pointer.
    memfree(text);

    // A missing body file gives the error text and false.
    std::filesystem::remove(BodyPath(m_base->GetAccNum(0)));
    // A failed read still allocates a text, so the caller has to free it whether the result is
    // true or false.
    ASSERT_FALSE(m_base->GetBodyText(&text, 0));
    EXPECT_STREQ("<< Error: Unable to open file with message text >>", text);
    memfree(text);
}

// Tells a read from memory and a read from disk apart by deleting the record underneath. As long
// as it is the current record, reading it again succeeds with the old fields. Once another record
// has taken its place, the same call must go to the disk and fails.
TEST_F(MsgBaseStore, ReadRecordOfTheCurrentRecordStaysInMemory)
{
    Message* m = MakeMessage("current", nullptr);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t first = m->GetRecord();
    MessageRelease(m);
    m = MakeMessage("other", nullptr);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t second = m->GetRecord();
    MessageRelease(m);

    ASSERT_TRUE(m_base->ReadRecord(first));
    // The record goes behind the base's back: only a disk read could notice.
    ASSERT_TRUE(m_base->GetFio()->DeleteRecord(first, true));
    EXPECT_TRUE(m_base->ReadRecord(first));
    char subject[600];
    m_base->GetSubject(subject);
    EXPECT_STREQ("current", subject);
    ASSERT_TRUE(m_base->ReadRecord(second));
    EXPECT_FALSE(m_base->ReadRecord(first));
    // A failed read leaves no current record behind, not the one read before it: the address is 0,
    // not that of the second record.
    EXPECT_EQ(0, m_base->GetCurrentAddress());
}

TEST_F(MsgBaseStore, DeletingAHeadDeletesItsPartsAndNothingWhileEnding)
{
    Message* head = MakeMessage("head", nullptr);
    ASSERT_TRUE(m_base->AddMessage(head, false));
    const int32_t headAddress = head->GetRecord();
    MessageRelease(head);
    std::vector<int32_t> parts;
    for (int i = 0; i < 3; ++i) {
        // The lengths are 100, 40100 and 80100 bytes, so the first part keeps its body in the
        // record and the other two have files. The delete has to clear up both kinds.
        const std::string body = Pattern(100 + static_cast<size_t>(i) * 40000);
        Message* part = MakeMessage("part", &body);
        ASSERT_TRUE(m_base->AddMessage(part, true));
        parts.push_back(part->GetRecord());
        MessageRelease(part);
        // Links the part under the head. The count after the loop depends on it: four records are
        // stored, but linked parts are not counted, so the answer is 1.
        ASSERT_EQ(1, m_base->LinkMp(parts.back(), headAddress));
    }
    EXPECT_EQ(1, m_base->CountRecords());

    // While this flag is set, a delete must refuse and change nothing. The check in between is an
    // EXPECT on purpose: an ASSERT that failed would leave the function with the flag still set
    // for later tests.
    g_Terminating.store(true);
    EXPECT_FALSE(m_base->DeleteMessage(headAddress, 0));
    g_Terminating.store(false);
    EXPECT_EQ(1, m_base->CountRecords());

    ASSERT_TRUE(m_base->DeleteMessage(headAddress, 0));
    EXPECT_EQ(0, m_base->CountRecords());
    // Either no folder or an empty one will do. The test for existence has to come first, because
    // is_empty throws on a path that isn't there.
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/Projects/7/Msg") &&
                 !std::filesystem::is_empty(m_folder + "/Projects/7/Msg"));
    // The count of 0 can't show a part left behind if parts are not counted. A walk over the
    // records can, so it must find nothing at all.
    m_base->Rewind();
    int32_t address = 0;
    EXPECT_FALSE(m_base->ReadNext(&address));
}

TEST_F(MsgBaseStore, DeleteBodyKeepsTheHeader)
{
    const std::string body = Pattern(50000);
    Message* m = MakeMessage("body goes", &body);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    const uint32_t accNum = m_base->GetAccNum(0);
    ASSERT_TRUE(m_base->DeleteBody(address));
    EXPECT_FALSE(std::filesystem::exists(BodyPath(accNum)));
    // Closing and opening again makes the read below come from the disk and not from the record in
    // memory.
    m_base->Close();
    ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
    ASSERT_TRUE(m_base->ReadRecord(address));
    // Of the three flags only kMbBodyDeleted may be set. With the flag for a body in a file still
    // there, the read below would look for the removed file and give the error text in place of an
    // empty body.
    EXPECT_EQ(kMbBodyDeleted, m_base->GetFlags() & (kMbBodyDeleted | kMbBodyInFile | kMbBodyDeletedToo));
    EXPECT_EQ("", BodyOf(*m_base));
}

// Pins the stored byte format of segment 0, including the order of the fields. A change in tags,
// widths or order shows here even if writer and reader still agree with each other, and such a
// change would matter to records already on disk.
TEST_F(MsgBaseStore, KnownMessageGivesHandMadeSegmentZero)
{
    Message* m = MessageGet(kGroup);
    m->SetSubject("Hi");
    m->SetMessageId("<a@b>");
    m->SetFrom("Jo <j@x.org>");
    // The double 1.0 is 3FF0000000000000 in hex, so stored little-endian its last two bytes are F0
    // 3F.
    m->SetDate(1.0);
    // 300 is 0x012C and is stored as 2C 01, once under tag 56 and once under tag 18. Plain
    // integers take only the bytes they need: 40 fits in one, 300 and 1234 take two, and -1 takes
    // four.
    m->SetArticleNumber(300);
    m->SetBytes(1234);
    m->SetLines(40);
    m->SetHeaderOnly(true);
    int length = 0;
    // The segment comes back as an allocated buffer with its length in the second argument, and is
    // freed with memfree at the end.
    unsigned char* seg0 = BuildMessageSeg0(m, &length);
    MessageRelease(m);
    // Written from the field table: tag, length, value bytes little-endian.
    const std::vector<unsigned char> expected = {
        10, 2,  'H',  'i',                                                         // Subject
        11, 5,  '<',  'a',  '@',  'b',  '>',                                       // Message-ID
        12, 0,                                                                     // References
        13, 12, 'J',  'o',  ' ',  '<',  'j', '@', 'x',  '.',  'o', 'r', 'g', '>',  // From
        14, 8,  0,    0,    0,    0,    0,   0,   0xF0, 0x3F,                      // date 1.0
        15, 1,  7,                                                                 // group
        16, 1,  0,                                                                 // body length
        54, 8,  0,    0,    0,    0,    0,   0,   0,    0,                         // body length as a double
        56, 2,  0x2C, 0x01,                                                        // article number, 64-bit record
        18, 2,  0x2C, 0x01,                                                        // article number, low 32 bits
        19, 2,  0xD2, 0x04,                                                        // bytes
        20, 1,  40,                                                                // lines
        53, 4,  40,   0,    0,    0,                                               // total lines, fixed
        52, 4,  0,    0,    0,    0,                                               // part flags, fixed
        21, 4,  0xFF, 0xFF, 0xFF, 0xFF,                                            // tag 21 unset (-1)
        47, 1,  0,                                                                 // tag 47
        22, 1,  0,                                                                 // search value as an integer
        49, 8,  0,    0,    0,    0,    0,   0,   0,    0,                         // search value
        25, 1,  0,                                                                 // search integer
        23, 0,                                                                     // search text 1
        24, 0,                                                                     // search text 2
        17, 0,                                                                     // saved files
        0,                                                                         // end
    };
    const std::vector<unsigned char> actual(seg0, seg0 + length);
    // Turns the bytes into text so that a mismatch prints two readable lines: the bytes 10, 2, 'H'
    // become "0A 02 48 ". Each piece needs four characters, two digits, a blank and the closing
    // zero.
    auto hex = [](const std::vector<unsigned char>& bytes) {
        std::string text;
        char piece[4];
        for (unsigned char b : bytes) {
            std::snprintf(piece, sizeof piece, "%02X ", b);
            text += piece;
        }
        return text;
    };
    EXPECT_EQ(hex(expected), hex(actual));
    memfree(seg0);
}

TEST_F(MsgBaseStore, DamagedSegmentZeroFailsTheRead)
{
    Message* m = MakeMessage("good", nullptr);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t good = m->GetRecord();
    MessageRelease(m);
    // A list whose record claims 200 bytes in a 6-byte segment, and one without an end byte.
    const unsigned char runsPast[] = {10, 200, 'a', 'b', 'c', 0};
    // The field itself is whole here, tag 10 with two bytes of value, and only the zero that
    // closes a list is missing. That alone must be enough to refuse the record.
    const unsigned char noEnd[] = {10, 2, 'a', 'b'};
    uint32_t accNum = 0;
    // WriteRec stores the bytes as they are, below the code that builds field lists, which is how
    // a damaged list gets into the base. The address must be nonzero, or the failed reads below
    // would prove nothing about the list.
    const int32_t bad1 =
        m_base->GetFio()->WriteRec(0, 0, 0, runsPast, sizeof runsPast, nullptr, 0, &accNum, false, 0, 0);
    const int32_t bad2 = m_base->GetFio()->WriteRec(0, 0, 0, noEnd, sizeof noEnd, nullptr, 0, &accNum, false, 0, 0);
    ASSERT_NE(0, bad1);
    ASSERT_NE(0, bad2);
    EXPECT_FALSE(m_base->ReadRecord(bad1));
    EXPECT_FALSE(m_base->ReadRecord(bad2));
    EXPECT_EQ(0, m_base->GetCurrentAddress());
    // A walk steps over them.
    m_base->Rewind();
    std::vector<int32_t> walked;
    int32_t address = 0;
    while (m_base->ReadNext(&address))
        walked.push_back(address);
    // Only the good record may be handed out. A damaged one that got through would add a second
    // address.
    EXPECT_EQ(std::vector<int32_t>{good}, walked);
}

// Segment 0 grows while the 3000-byte body lies in segment 1 of the same record. Each round checks
// that the accession number, the body and the subject survive, so growth must neither overwrite
// the body nor give the record a new identity.
TEST_F(MsgBaseStore, RewriteHeaderKeepsGrowth)
{
    const std::string body = Pattern(3000);
    Message* m = MakeMessage("grows", &body);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    const uint32_t accNum = m_base->GetAccNum(0);
    struct Case
    {
        const char* names;  // each grows segment 0 differently
    };
    const Case cases[] = {{"|a|"}, {"|abcdefghijk|"}, {"|/a/long/path/of/a/saved/file.jpg|/and/another.rar|"}};
    for (const Case& c : cases) {
        // The base was closed and opened at the end of the last round, so the record has to be
        // made current again before its fields can be set.
        ASSERT_TRUE(m_base->ReadRecord(address));
        ASSERT_TRUE(m_base->SetFileNames(c.names));
        ASSERT_TRUE(m_base->SetSubFolder("sub"));
        // The setters above change the record in memory. This call writes the header back, and the
        // reopen below shows whether it reached the disk.
        ASSERT_TRUE(m_base->RewriteHeader()) << c.names;
        m_base->Close();
        ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
        ASSERT_TRUE(m_base->ReadRecord(address));
        char names[200];
        m_base->GetString(kMbTagFileNames, names, sizeof names);
        EXPECT_STREQ(c.names, names);
        EXPECT_EQ(accNum, m_base->GetAccNum(0));
        EXPECT_EQ(body, BodyOf(*m_base));
        char subject[600];
        m_base->GetSubject(subject);
        EXPECT_STREQ("grows", subject);
    }
}

// These setters are called with true and no RewriteHeader follows, yet the values must be there
// after a reopen, so each setter does its own write. Fixed width makes that possible: total lines
// take four bytes whatever the value, so 123456 goes in as 40 E2 01 00 and no field after it has
// to move.
TEST_F(MsgBaseStore, FixedIntegersOverwriteInPlace)
{
    Message* m = MakeMessage("fixed", nullptr);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    ASSERT_TRUE(m_base->SetTotalLines(123456, true));
    ASSERT_TRUE(m_base->SetPartFlags(0x55, true));
    ASSERT_TRUE(m_base->SetSize(1e9, true));
    m_base->Close();
    ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
    ASSERT_TRUE(m_base->ReadRecord(address));
    EXPECT_EQ(123456, m_base->GetTotalLines());
    int32_t flags = 0;
    EXPECT_TRUE(m_base->GetInt(kMbTagPartFlags, &flags));
    EXPECT_EQ(0x55, flags);
    double size = 0;
    EXPECT_TRUE(m_base->GetDouble(kMbTagSize, &size));
    EXPECT_EQ(1e9, size);
    // The line count is a field of its own and must not follow the new total lines.
    EXPECT_EQ(10, m_base->GetLines());
}

TEST_F(MsgBaseStore, RecordBuiltFromFields)
{
    // The argument becomes the flags of the record. They are checked at the end, after an append
    // and a rewrite, and must still be 0x40.
    m_base->NewRecord(0x40);
    ASSERT_TRUE(m_base->SetString(kMbTagSubject, "built"));
    ASSERT_TRUE(m_base->SetInt(kMbTagLines, 77));
    ASSERT_TRUE(m_base->SetDouble(kMbTagDate, 5.5));
    // Many fields force the 1000-byte buffer to grow.
    const std::string big(3000, 'x');
    ASSERT_TRUE(m_base->SetString(kMbTagText45, big.c_str()));
    uint32_t accNum = 0;
    const int32_t address = m_base->AppendRecord(&accNum, false);
    ASSERT_NE(0, address);
    // Setting a tag again replaces its value. The field shrinks from 3000 characters to 5, and the
    // rewrite must keep the record at the same address.
    ASSERT_TRUE(m_base->SetString(kMbTagText45, "short"));
    ASSERT_EQ(address, m_base->RewriteRecord());
    m_base->Close();
    ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
    ASSERT_TRUE(m_base->ReadRecord(address));
    char text[600];
    m_base->GetSubject(text);
    EXPECT_STREQ("built", text);
    m_base->GetText45(text);
    EXPECT_STREQ("short", text);
    EXPECT_EQ(77, m_base->GetLines());
    EXPECT_EQ(5.5, m_base->GetDate());
    EXPECT_EQ(0x40u, m_base->GetFlags());
    EXPECT_EQ(accNum, m_base->GetAccNum(0));
}

TEST_F(MsgBaseStore, StoreBodyLaterBothWays)
{
    // One length on each side of the 32,000-byte limit, so the late body goes once into the record
    // and once into a file.
    for (size_t length : {size_t{500}, size_t{60000}}) {
        SCOPED_TRACE(length);
        Message* m = MakeMessage("later", nullptr);
        ASSERT_TRUE(m_base->AddMessage(m, false));
        // The message was stored as header-only, so that mark has to go before a body is appended,
        // and EndWrite closes the body before it is stored. The message is not released in between
        // because StoreBody is given no address: the message carries the one AddMessage gave it.
        m->SetHeaderOnly(false);
        const std::string body = Pattern(length);
        m->Append(body.data(), static_cast<int64_t>(body.size()));
        m->EndWrite();
        const int32_t address = m_base->StoreBody(m, false);
        ASSERT_NE(0, address);
        MessageRelease(m);
        ASSERT_TRUE(m_base->ReadRecord(address));
        EXPECT_EQ(length > 32000, (m_base->GetFlags() & kMbBodyInFile) != 0);
        EXPECT_EQ(body, BodyOf(*m_base));
    }
}

TEST_F(MsgBaseStore, ReplaceKeepsAddressAndLoadedFields)
{
    Message* m = MakeMessage("first", nullptr);
    m->SetReferences("<r1@x> <r2@x>");
    m->SetSearchText1("s1");
    m->SetTag21(9);
    m->SetTag47(11);
    // Too big for 32 bits: the low 32 bits alone would read back as 705032704, so the check at the
    // end proves that the full number is stored.
    m->SetArticleNumber(5000000000LL);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    MessageRelease(m);
    // The loaded message has to carry every field of the record, not just those the caller means
    // to change. The replace writes the record from this message, so a field the load missed would
    // be lost.
    Message* loaded = m_base->LoadMessage(address, true);
    ASSERT_NE(nullptr, loaded);
    loaded->SetSubject("second");
    ASSERT_TRUE(m_base->ReplaceMessage(loaded, false));
    MessageRelease(loaded);
    ASSERT_TRUE(m_base->ReadRecord(address));
    char text[800];
    m_base->GetSubject(text);
    EXPECT_STREQ("second", text);
    m_base->GetReferences(text);
    EXPECT_STREQ("<r1@x> <r2@x>", text);
    m_base->GetMessageId(text);
    EXPECT_STREQ("<id@example.org>", text);
    // Search text 1 is stored under tag 23, so this getter reads what SetSearchText1 wrote.
    m_base->GetTag23(text);
    EXPECT_STREQ("s1", text);
    EXPECT_EQ(9, m_base->GetTag21());
    EXPECT_EQ(11, m_base->GetTag47());
    EXPECT_EQ(5000000000LL, m_base->GetArticleNumber());
    // One record, not two: the replace must not add a new one beside the old.
    EXPECT_EQ(1, m_base->CountRecords());
}

TEST_F(MsgBaseStore, ArticleNumberFallsBackToLowBitsSignExtended)
{
    m_base->NewRecord(0);
    // Only the 32-bit article number is set, so the getter has to fall back to it. Its bits are
    // 0xFFFFFFFB, which must come back as -5 and not as 4294967291.
    ASSERT_TRUE(m_base->SetInt(kMbTagArticle32, -5));
    const int32_t address = m_base->AppendRecord(nullptr, false);
    ASSERT_NE(0, address);
    m_base->Close();
    ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
    ASSERT_TRUE(m_base->ReadRecord(address));
    EXPECT_EQ(-5, m_base->GetArticleNumber());
    // A field the record does not have reads as 0.
    EXPECT_EQ(0, m_base->GetTotalLines());
}

// The body file is written under a temporary name and only then named by a
// record: a store that cannot write it leaves no record with flag 0x200.
TEST_F(MsgBaseStore, LongBodyThatCannotBeWrittenLeavesNoRecord)
{
    // "Msg" as a plain file: no body file can be made, whoever runs the test.
    WriteText(m_folder + "/Projects/7/Msg", "not a folder");
    // 40000 bytes are over the limit for segment 1, so the store needs a body file and runs into
    // the blocked folder.
    const std::string body = Pattern(40000);
    Message* m = MakeMessage("lost", &body);
    EXPECT_FALSE(m_base->AddMessage(m, false));
    MessageRelease(m);
    EXPECT_EQ(0, m_base->CountRecords());
    // An ASSERT, because back() must not be called on an empty list.
    ASSERT_FALSE(m_frame.Errors().empty());
    EXPECT_EQ("Write error!  Is your disk full?", m_frame.Errors().back());

    // A header stored first, its long body later: the record stays without 0x200.
    m = MakeMessage("header first", nullptr);
    ASSERT_TRUE(m_base->AddMessage(m, false));
    const int32_t address = m->GetRecord();
    m->SetHeaderOnly(false);
    m->Append(body.data(), static_cast<int64_t>(body.size()));
    m->EndWrite();
    // StoreBody reports failure as address 0. The header stored before it has to stay readable,
    // without the flag that would point to a body file.
    EXPECT_EQ(0, m_base->StoreBody(m, false));
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    EXPECT_EQ(0u, m_base->GetFlags() & kMbBodyInFile);

    // A replace that cannot write its body keeps the old record.
    m = MakeMessage("replacement", &body);
    // A message that was not loaded from the base has no address yet, so the record to replace has
    // to be named here.
    m->SetRecord(address);
    EXPECT_FALSE(m_base->ReplaceMessage(m, false));
    MessageRelease(m);
    ASSERT_TRUE(m_base->ReadRecord(address));
    char subject[600];
    m_base->GetSubject(subject);
    EXPECT_STREQ("header first", subject);
}

// A long body written ahead of its store (a downloaded part): the store only
// moves it into place, synced now or with the next sync of the records; one
// the store does not take leaves no file; a record that has a body file
// already gets the new body as any replace gives it.
TEST_F(MsgBaseStore, StagedBodyIsTheStoredBodyAndNothingElseStays)
{
    struct Case
    {
        bool deferSync;
        bool hadBody;  // the record has a body file before
        bool taken;    // the store runs
    };
    // A record that has a body file already appears only with a deferred sync. Each pairing runs
    // once with the store and once without it.
    const Case cases[] = {{false, false, true},  {true, false, true},  {true, true, true},
                          {false, false, false}, {true, false, false}, {true, true, false}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "defer " << c.deferSync << " hadBody " << c.hadBody << " taken " << c.taken);
        // The old and the new body differ in length, and both grow by one byte a round, so neither
        // can pass for the other or for one from an earlier round.
        const std::string old = Pattern(50000 + round);
        const std::string body = Pattern(40000 + round);
        ++round;
        Message* m = MakeMessage("part", c.hadBody ? &old : nullptr);
        ASSERT_TRUE(m_base->AddMessage(m, false));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        Message* loaded = m_base->LoadMessage(address, false);
        ASSERT_NE(nullptr, loaded);
        // The number that names the body file is known before the store, so the file can be looked
        // for even when the store never runs.
        const uint32_t accNum = static_cast<uint32_t>(loaded->GetAccessionToAssign());
        loaded->SetHeaderOnly(false);
        loaded->Append(body.data(), static_cast<int64_t>(body.size()));
        loaded->EndWrite();
        StagedBody staged;
        // Staging runs without the lock, which is taken only around the replace below. The long
        // write therefore does not hold up the base.
        ASSERT_TRUE(m_base->StageBody(loaded, address, &staged, c.deferSync));
        // An existing body file is never replaced ahead of its record.
        if (c.hadBody) {
            ASSERT_TRUE(m_base->ReadRecord(address));
            EXPECT_EQ(old, BodyOf(*m_base));
        }
        if (c.taken) {
            m_base->MbLock("test");
            EXPECT_TRUE(m_base->ReplaceMessage(loaded, false, &staged));
            m_base->MbUnlock();
        }
        // Called whether or not the store ran. After a store it must leave the stored body alone,
        // and without one it has to remove the staged file.
        m_base->DropStagedBody(&staged);
        MessageRelease(loaded);
        // With a deferred sync this is the point where the body is synced along with the records.
        EXPECT_TRUE(m_base->Flush());
        ASSERT_TRUE(m_base->ReadRecord(address));
        const bool inFile = (m_base->GetFlags() & kMbBodyInFile) != 0;
        // The flag is expected if the store ran or if there was a body file before it. Only a
        // record that had none and was not replaced stays without one.
        EXPECT_EQ(c.taken || c.hadBody, inFile);
        if (inFile)
            EXPECT_EQ(c.taken ? body : old, BodyOf(*m_base));
        EXPECT_EQ(inFile, std::filesystem::exists(BodyPath(accNum)));
        // Nothing else is left in the folder: no temporary file.
        int files = 0;
        // Temporary files are known by a name starting with ".body-": rfind with position 0 can
        // match only at the very start of the name.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder + "/Projects/7/Msg"))
            files += entry.path().filename().string().rfind(".body-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(0, files);
    }
}

// A part body whose sync waits is written straight under its body file's
// name, but never into a file left there (by a killed run): that one stays
// until the store replaces it with the body.
TEST_F(MsgBaseStore, StagedBodyNeverWritesIntoALeftoverFile)
{
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover);
        Message* m = MakeMessage("part", nullptr);
        ASSERT_TRUE(m_base->AddMessage(m, false));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        Message* loaded = m_base->LoadMessage(address, false);
        ASSERT_NE(nullptr, loaded);
        const auto accNum = static_cast<uint32_t>(loaded->GetAccessionToAssign());
        if (leftover)
            WriteText(BodyPath(accNum), "left by a killed run");
        const std::string body = Pattern(45000);
        loaded->SetHeaderOnly(false);
        loaded->Append(body.data(), static_cast<int64_t>(body.size()));
        loaded->EndWrite();
        StagedBody staged;
        ASSERT_TRUE(m_base->StageBody(loaded, address, &staged, true));
        // With the name free, the whole body is there before any record points to it. With a
        // leftover in the way its text must be unchanged, so the staged body has to be somewhere
        // else until the replace.
        EXPECT_EQ(leftover ? "left by a killed run" : body, ReadText(BodyPath(accNum)));
        m_base->MbLock("test");
        EXPECT_TRUE(m_base->ReplaceMessage(loaded, false, &staged));
        m_base->MbUnlock();
        m_base->DropStagedBody(&staged);
        MessageRelease(loaded);
        EXPECT_TRUE(m_base->Flush());
        ASSERT_TRUE(m_base->ReadRecord(address));
        EXPECT_EQ(body, BodyOf(*m_base));
        // Read from the file itself as well as through the base, to show that the leftover's text
        // is gone and the body lies under the expected name.
        EXPECT_EQ(body, ReadText(BodyPath(accNum)));
        for (const auto& entry : std::filesystem::directory_iterator(m_folder + "/Projects/7/Msg"))
            EXPECT_NE(0u, entry.path().filename().string().rfind(".body-", 0)) << entry.path();
    }
}

TEST_F(MsgBaseStore, NothingWrittenAfterAFailedStart)
{
    g_StartupFailed.store(true);
    Message* m = MakeMessage("not stored", nullptr);
    // The store answers true although it writes nothing, so callers don't see a failure; only the
    // count shows it. EXPECT lets the test go on to clear the flag even if this fails.
    EXPECT_TRUE(m_base->AddMessage(m, false));
    g_StartupFailed.store(false);
    MessageRelease(m);
    EXPECT_EQ(0, m_base->CountRecords());
}

// Kinds 0 to 8 must be accepted by both calls, and each rebuild after the first runs on a group
// that was just deleted from. Without a group the rebuild has to answer false.
TEST_F(MsgBaseStore, MaintenanceKindsAnswer)
{
    for (int kind = 0; kind <= 8; ++kind) {
        EXPECT_TRUE(RebuildDatabase(kind, &m_group)) << kind;
        EXPECT_TRUE(DeleteDatabase(kind, &m_group)) << kind;
    }
    EXPECT_FALSE(RebuildDatabase(1, nullptr));
}

}  // namespace
