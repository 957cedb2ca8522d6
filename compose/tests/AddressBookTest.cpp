// "Address.dat": the bytes a save writes (a hand-written golden), the older
// plain form, what a damaged file leaves (entries read, "Address.dat.bad"),
// saves that fail, and the one session that loads, shares and frees the book.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"

namespace {

// Gives each test its own data folder and no book in memory. The tests fill a book through a
// session, let the closing of the last session write the file, and then compare the bytes on disk
// or read them back through a new session. The book is shared by the whole process, so it is reset
// on both sides of a test; otherwise the entries of one test would show up in the next.
class AddressBookTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        UseDataFolder();
        ResetAddressBookForTests();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the book goes while the folder of its file still stands.
        ResetAddressBookForTests();
        TempFolderFixture::TearDown();
    }

    std::string FilePath() const { return Path("Address.dat"); }

    // Returned as a unique_ptr because Insert takes the entry over; a test that needs the entry
    // afterwards looks it up in the book.
    static std::unique_ptr<AddressEntry> Entry(const std::string& name, const std::string& address)
    {
        auto entry = std::make_unique<AddressEntry>();
        entry->SetText(kAbName, name);
        entry->SetText(kAbAddress, address);
        return entry;
    }

    // The names and addresses of the book, in list order.
    static std::vector<std::string> Listed(const AddressBook& book)
    {
        std::vector<std::string> rows;
        for (const auto& entry : book.GetEntries())
            rows.push_back(entry->Name() + "|" + entry->Address());
        return rows;
    }

    // With no other session open, this one loads the file and its close frees the book, so a
    // second call reads the disk again and not what is left in memory. The texts are copied before
    // the session ends.
    std::vector<std::string> ReadBack()
    {
        AddressBookSession session;
        return Listed(session.Book());
    }
};

std::vector<unsigned char> ToBytes(const std::string& text) { return {text.begin(), text.end()}; }

// An entry's plain record as the tag table gives it: tags 9 to 35 as texts,
// every one written (length 0 when empty), then the note and the end byte.
std::string PlainRecord(const std::string& name, const std::string& address, const char* note)
{
    std::string record;
    for (int tag = 9; tag <= 35; ++tag) {
        const std::string text = tag == 9 ? name : tag == 11 ? address : "";
        record += static_cast<char>(tag);
        // The length is a single byte here, which suits the short texts of these tests; a text of
        // 256 bytes would wrap to 0.
        record += static_cast<char>(text.size());
        record += text;
    }
    // A null note leaves tag 36 (0x24) out altogether, unlike an empty text, which is written with
    // length 0. This is how an entry without a note differs from one whose note is empty.
    if (note != nullptr) {
        record += '\x24';
        record += static_cast<char>(std::strlen(note));
        record += note;
    }
    // Adding the character, not a string literal, matters: "\0" as a C string is empty and would
    // append nothing.
    return record + '\0';
}

// Header: tag 10 (protected) one byte, tag 11 (enciphered) one byte 1, end.
const std::string kHeaderPlain("\x0A\x01\x00\x0B\x01\x01\x00", 7);
// Only the third byte, the value of tag 10, differs from the plain header. The count of 7 is
// needed because a C string ends at its first zero: this one would lose its end byte and the other
// would shrink to two bytes.
const std::string kProtectedHeaderPlain("\x0A\x01\x01\x0B\x01\x01\x00", 7);

TEST_F(AddressBookTest, SavedFileMatchesTheGoldenAndHidesItsText)
{
    {
        // Nothing here calls Save: the end of this block closes the only session, and that writes
        // the file.
        AddressBookSession session;
        AddressBook& book = session.Book();
        auto bob = Entry("Bob", "bob@x.example");
        bob->SetNote("met at the fair");
        book.Insert(std::move(bob));
        book.Insert(Entry("ann", "ann@x.example"));
        book.Insert(Entry("", "nameless@x.example"));
    }
    // The negative length marks a header, which stands in the file as it is; only the entries
    // after it are enciphered. They follow the list order (empty name, ann, Bob), not the order of
    // the inserts.
    const std::string golden = LengthBytes(-7) + kHeaderPlain +
                               Frame(ToBytes(PlainRecord("", "nameless@x.example", nullptr)), true) +
                               Frame(ToBytes(PlainRecord("ann", "ann@x.example", nullptr)), true) +
                               Frame(ToBytes(PlainRecord("Bob", "bob@x.example", "met at the fair")), true);
    const std::string bytes = ReadText(FilePath());
    EXPECT_EQ(bytes, golden);
    // The golden is built with the support code's Frame, so the texts are also searched for
    // directly, whatever Frame makes of them.
    for (const char* plain : {"bob@x.example", "met at the fair", "nameless"})
        EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
    struct stat info = {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    AddressBookSession session;
    ASSERT_EQ(Listed(session.Book()),
              (std::vector<std::string>{"|nameless@x.example", "ann|ann@x.example", "Bob|bob@x.example"}));
    // Bob is last because case is ignored; by byte value 'B' (0x42) would come before 'a' (0x61).
    const AddressEntry& bob = *session.Book().GetEntries()[2];
    EXPECT_TRUE(bob.hasNote);
    EXPECT_EQ(bob.note, "met at the fair");
    EXPECT_FALSE(session.Book().GetEntries()[1]->hasNote);
}

TEST_F(AddressBookTest, OlderPlainFileIsReadWholeAndRewrittenWithAHeader)
{
    // No header, so the file begins with the positive length of an entry. Zed stands before Amy to
    // show that loading sorts the entries.
    const std::string older = Frame(ToBytes(PlainRecord("Zed", "zed@x.example", "old note")), false) +
                              Frame(ToBytes(PlainRecord("Amy", "amy@x.example", nullptr)), false);
    WriteText(FilePath(), older);
    // The test changes nothing in the book, yet the close of this session rewrites the file in the
    // newer form.
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"Amy|amy@x.example", "Zed|zed@x.example"}));
    const std::string rewritten = ReadText(FilePath());
    // 11 bytes are the four of the length and the seven of the header.
    EXPECT_EQ(rewritten.substr(0, 11), LengthBytes(-7) + kHeaderPlain);
    EXPECT_EQ(rewritten.find("zed@x.example"), std::string::npos);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"Amy|amy@x.example", "Zed|zed@x.example"}));
    EXPECT_FALSE(std::filesystem::exists(FilePath() + ".bad"));
}

TEST_F(AddressBookTest, DamagedFileIsKeptAndWhatWasReadStays)
{
    const std::string header = LengthBytes(-7) + kHeaderPlain;
    const std::string first = Frame(ToBytes(PlainRecord("Amy", "amy@x.example", nullptr)), true);
    const std::string later = Frame(ToBytes(PlainRecord("Zed", "zed@x.example", nullptr)), true);
    std::vector<unsigned char> garbage(40, 0xFF);
    AddressEntry bea;
    bea.SetText(kAbName, "Bea");
    // The note alone is over 10,000 bytes, a length at which the e-mail account file counts a
    // frame as damaged; the address book takes it.
    bea.SetNote(std::string(10001, 'n'));
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> entries;
        bool damaged;
    };
    // Where "later" follows the odd frame, Zed must not appear: reading stops there and does not
    // look for the next sound frame. The cut cases promise more than they hold, 50 bytes with 10
    // present and a header of 70 with 7. The large frame claims 16,777,217 bytes, one over the
    // limit. If the header itself fails, no entry is read.
    const std::vector<Case> cases = {
        {"a long entry is no damage",
         header + first + Frame(bea.WriteTio(), true),
         {"Amy|amy@x.example", "Bea|"},
         false},
        {"a zero length ends the file", header + first + LengthBytes(0) + later, {"Amy|amy@x.example"}, false},
        {"a negative entry length", header + first + LengthBytes(-20) + later, {"Amy|amy@x.example"}, true},
        {"a record cut short", header + first + LengthBytes(50) + std::string(10, 'x'), {"Amy|amy@x.example"}, true},
        {"a record that fails validation", header + first + Frame(garbage, true) + later, {"Amy|amy@x.example"}, true},
        {"a frame over 16 MiB", header + first + LengthBytes((16 << 20) + 1) + later, {"Amy|amy@x.example"}, true},
        {"a header that fails validation", LengthBytes(-7) + std::string(7, '\xFF') + first, {}, true},
        {"a header cut short", LengthBytes(-70) + kHeaderPlain, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one folder, so a ".bad" left by the case before would make a sound file
        // look damaged.
        std::filesystem::remove(FilePath() + ".bad");
        WriteText(FilePath(), c.bytes);
        EXPECT_EQ(ReadBack(), c.entries);
        EXPECT_EQ(std::filesystem::exists(FilePath() + ".bad"), c.damaged);
        if (c.damaged) {
            // The damaged bytes are kept whole; a sound file holds what was read.
            EXPECT_EQ(ReadText(FilePath() + ".bad"), c.bytes);
            // This reads the file that the first session wrote in place of the damaged one.
            EXPECT_EQ(ReadBack(), c.entries);
        }
    }
}

TEST_F(AddressBookTest, FailedSaveKeepsTheOldFileAndTheChangedFlag)
{
    {
        AddressBookSession session;
        session.Book().Insert(Entry("Amy", "amy@x.example"));
    }
    const std::string saved = ReadText(FilePath());
    // A folder in the temporary file's place makes the save fail.
    std::filesystem::create_directory(FilePath() + ".tmp");
    AddressBookSession session;
    AddressBook& book = session.Book();
    book.Insert(Entry("Zed", "zed@x.example"));
    // The flag has to survive the failure, since it is what tells a later save or the closing
    // session that Zed is not on disk yet.
    EXPECT_FALSE(book.Save());
    EXPECT_TRUE(book.IsChanged());
    EXPECT_EQ(ReadText(FilePath()), saved);
    std::filesystem::remove(FilePath() + ".tmp");
    EXPECT_TRUE(book.Save());
    EXPECT_FALSE(book.IsChanged());
}

TEST_F(AddressBookTest, SessionsShareOneBookThatTheLastCloseSavesAndFrees)
{
    // Held by pointer so that the test can close the outer session in the middle with reset().
    auto outer = std::make_unique<AddressBookSession>();
    AddressBook& book = outer->Book();
    book.Insert(Entry("Amy", "amy@x.example"));
    const uint64_t amy = book.GetEntries()[0]->id;
    {
        AddressBookSession inner;
        EXPECT_EQ(&inner.Book(), &book);
        EXPECT_EQ(OpenAddressBookSessions(), 2);
        inner.Book().Insert(Entry("Zed", "zed@x.example"));
    }
    // The inner close neither saved nor freed what the outer user holds.
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    // Looked up again by id after the inner session's insert, not through a kept entry pointer. A
    // missing entry must end the test here, as the next line reads it.
    ASSERT_NE(book.Find(amy), nullptr);
    EXPECT_EQ(book.Find(amy)->Name(), "Amy");
    outer.reset();
    EXPECT_EQ(OpenAddressBookSessions(), 0);
    // Read through the reference taken at the start: the last close empties the book, while the
    // book object itself stays.
    EXPECT_EQ(book.Count(), 0u);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"Amy|amy@x.example", "Zed|zed@x.example"}));
}

TEST_F(AddressBookTest, EqualNamesGoBeforeAndCaseIsIgnored)
{
    AddressBookSession session;
    AddressBook& book = session.Book();
    // Insert returns the position taken. "bob" gets 0, "Amy" gets 0 and moves bob to 1, and "BOB",
    // equal to bob when case is ignored, takes 1 and moves bob to 2.
    EXPECT_EQ(book.Insert(Entry("bob", "1@x.example")), 0u);
    EXPECT_EQ(book.Insert(Entry("Amy", "2@x.example")), 0u);
    EXPECT_EQ(book.Insert(Entry("BOB", "3@x.example")), 1u);
    EXPECT_EQ(Listed(book), (std::vector<std::string>{"Amy|2@x.example", "BOB|3@x.example", "bob|1@x.example"}));
    EXPECT_EQ(book.FindByAddress("3@X.Example")->Name(), "BOB");
}

TEST_F(AddressBookTest, ProtectedBookNeedsThePrivilegedMode)
{
    {
        AddressBookSession session;
        // The book has no entries, so the flag by itself must count as a change for the close to
        // write the file, which is then a header and nothing more.
        session.Book().SetProtected(true);
    }
    EXPECT_EQ(ReadText(FilePath()), LengthBytes(-7) + kProtectedHeaderPlain);
    ResetAddressBookForTests();
    // The configuration is shared by all tests of the process, so the old value is kept and put
    // back below.
    const std::vector<unsigned char> oldCheck = cfg.passwordCheckValue.Get();
    cfg.passwordCheckValue.Set("check", 5);
    g_PrivilegedMode.store(false);
    EXPECT_FALSE(AddressBookAccessible());
    // The refusal still loaded the book: whether it is protected is known only from the file's
    // header. The check leaves no session open.
    EXPECT_TRUE(WasAddressBookLoaded());
    EXPECT_EQ(OpenAddressBookSessions(), 0);
    g_PrivilegedMode.store(true);
    EXPECT_TRUE(AddressBookAccessible());
    g_PrivilegedMode.store(false);
    cfg.passwordCheckValue.Set(oldCheck.data(), static_cast<int>(oldCheck.size()));
    // With the earlier check value back, the same protected book opens outside the privileged
    // mode, so the flag in the file is not enough to close it.
    EXPECT_TRUE(AddressBookAccessible());
}

TEST(AddressEntryFields, TextsAreCutToTheirSizeOnACharacter)
{
    AddressEntry entry;
    entry.SetText(kAbHomeWebPage, std::string(500, 'w'));
    // One byte less than the field's size is kept: 500 bytes become 399 and 150 become 99.
    EXPECT_EQ(entry.Text(kAbHomeWebPage).size(), 399u);
    entry.SetText(kAbAddress, std::string(150, 'a'));
    EXPECT_EQ(entry.Text(kAbAddress).size(), 99u);
    // 78 ASCII bytes and a two-byte character do not fit 79 bytes: the character goes whole.
    entry.SetText(kAbName, std::string(78, 'n') + "\xC3\xA9");
    // 78 + 2 bytes make 80. A plain cut at 79 would keep \xC3 alone, which is not valid UTF-8.
    EXPECT_EQ(entry.Text(kAbName), std::string(78, 'n'));
}

}  // namespace
