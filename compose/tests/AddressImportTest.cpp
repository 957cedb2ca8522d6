// Importing comma-separated contacts: files as Python's csv module writes
// them, the two text encodings, the field limits, the error texts, and how
// records merge into the book.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "core/tests/TempFolderFixture.h"

namespace {

// Each test writes its text to a file in a temporary data folder, imports that file into the book
// of an open session and compares the entries as joined rows. The book is dropped before and after
// each test, as it outlives the fixture.
class AddressImport : public TempFolderFixture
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
        ResetAddressBookForTests();
        TempFolderFixture::TearDown();
    }

    // Each case starts from a run without a book.
    void FreshBook()
    {
        // Call this before opening a session. The last close of the previous case saved its
        // contacts, so without removing the file the next session would load them and the counts
        // of added entries would be wrong.
        ResetAddressBookForTests();
        std::filesystem::remove(Path("Address.dat"));
    }

    // The same file is overwritten on every call, but the book is the caller's, so several calls
    // in one test merge into the same entries.
    ImportOutcome Import(const std::string& text, AddressBook& book)
    {
        const std::string path = Path("contacts.csv");
        WriteText(path, text);
        return ImportAddressBook(path, book);
    }

    // "name|address|company|note" for every entry, in list order ("-" for no note).
    static std::vector<std::string> Rows(const AddressBook& book)
    {
        std::vector<std::string> rows;
        for (const auto& e : book.GetEntries())
            rows.push_back(e->Name() + "|" + e->Address() + "|" + e->Text(kAbCompany) + "|" +
                           (e->hasNote ? e->note : "-"));
        return rows;
    }
};

// Written by Python's csv.writer (QUOTE_MINIMAL, then QUOTE_ALL) from the rows
// [Name, E-mail Address, Company, Notes]: a comma in a company, doubled quotes
// in a name, a note over three lines.
const char kMinimal[] = "Name,E-mail Address,Company,Notes\r\n"
                        "Ann Example,ann@x.example,\"Acme, Inc.\",\r\n"
                        "\"Bob \"\"B\"\" Brown\",bob@x.example,,\"line one\nline two\nline three\"\r\n"
                        "Cy,cy@x.example,,\r\n";
// The same rows as above with every field quoted, so both texts must give the same entries.
const char kAllQuoted[] = "\"Name\",\"E-mail Address\",\"Company\",\"Notes\"\r\n"
                          "\"Ann Example\",\"ann@x.example\",\"Acme, Inc.\",\"\"\r\n"
                          "\"Bob \"\"B\"\" Brown\",\"bob@x.example\",\"\",\"line one\nline two\nline three\"\r\n"
                          "\"Cy\",\"cy@x.example\",\"\",\"\"\r\n";

TEST_F(AddressImport, FilesWrittenByPythonsCsvModule)
{
    // An empty quoted note is a note (QUOTE_ALL), an empty bare one is none.
    const struct
    {
        const char* name;
        const char* text;
        const char* emptyNote;
    } cases[] = {{"minimal quoting", kMinimal, "-"}, {"all quoted", kAllQuoted, "-"}};
    // Both cases expect "-": an empty Notes field leaves the entry without a note, whether it is
    // quoted or bare.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBook();
        AddressBookSession session;
        const ImportOutcome outcome = Import(c.text, session.Book());
        EXPECT_EQ(outcome.message, "");
        EXPECT_EQ(outcome.added, 3);
        // The comma inside quotes stays in the company, doubled quotes become single ones, and
        // each line break within the note becomes a blank.
        EXPECT_EQ(Rows(session.Book()), (std::vector<std::string>{
                                            std::string("Ann Example|ann@x.example|Acme, Inc.|") + c.emptyNote,
                                            "Bob \"B\" Brown|bob@x.example||line one line two line three",
                                            std::string("Cy|cy@x.example||") + c.emptyNote,
                                        }));
    }
}

TEST_F(AddressImport, ReimportAddsNothingAndRewritesOnlyFilledFields)
{
    AddressBookSession session;
    AddressBook& book = session.Book();
    ASSERT_EQ(Import(kMinimal, book).added, 3);
    // Home Phone is a column that none of the imported files has, so this value shows whether a
    // merge leaves other fields alone.
    book.GetEntries()[2]->SetText(kAbHomePhone, "555-0");
    // Both rows find their entry by address, with case ignored. Cy takes the new name and the new
    // spelling of the address, while Ann's company is replaced. Bob is not in this file and stays
    // as he was.
    const ImportOutcome again =
        Import("Name,E-mail Address,Company\r\nCy Changed,CY@X.EXAMPLE,\r\nAnn Example,ann@x.example,New Co\r\n", book);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.merged, 2);
    EXPECT_EQ(Rows(book), (std::vector<std::string>{
                              "Ann Example|ann@x.example|New Co|-",
                              "Bob \"B\" Brown|bob@x.example||line one line two line three",
                              "Cy Changed|CY@X.EXAMPLE||-",
                          }));
    EXPECT_EQ(book.FindByAddress("cy@x.example")->Text(kAbHomePhone), "555-0");
    // The first file again: its "Cy" no longer matches the name "Cy Changed", but the address
    // still does, so the count stays at 3.
    EXPECT_EQ(Import(kMinimal, book).added, 0);
    EXPECT_EQ(book.Count(), 3u);
}

TEST_F(AddressImport, ContactsWithoutAddressMergeOnlyByName)
{
    AddressBookSession session;
    AddressBook& book = session.Book();
    // All three addresses are empty. If empty addresses counted as equal, Eve would be merged into
    // Dee. "dee" matches Dee by name with case ignored, so the third row replaces 555-1 with 555-3
    // and only two entries are added.
    const ImportOutcome outcome =
        Import("Name,Home Phone,E-mail Address\r\nDee,555-1,\r\nEve,555-2,\r\ndee,555-3,\r\n", book);
    EXPECT_EQ(outcome.added, 2);
    ASSERT_EQ(book.Count(), 2u);
    EXPECT_EQ(book.GetEntries()[0]->Text(kAbHomePhone), "555-3");
    EXPECT_EQ(book.GetEntries()[1]->Text(kAbHomePhone), "555-2");
}

TEST_F(AddressImport, TextEncodings)
{
    // In the first text \xE9 and \x80 are single Windows-1252 bytes for é and €; the second has
    // the same characters in UTF-8. The byte-order mark must be dropped before the columns are
    // matched, or the first would not be "Name".
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"Windows-1252", "Name,E-mail Address\r\nRen\xE9 \x80,rene@x.example\r\n"},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBFName,E-mail Address\r\nRen\xC3\xA9 \xE2\x82\xAC,rene@x.example\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBook();
        AddressBookSession session;
        EXPECT_EQ(Import(c.text, session.Book()).message, "");
        ASSERT_EQ(session.Book().Count(), 1u);
        // The book holds UTF-8 whichever encoding the file had.
        EXPECT_EQ(session.Book().GetEntries()[0]->Name(), "Ren\xC3\xA9 \xE2\x82\xAC");
    }
}

// Makes a record of exactly count fields: Columns(3, "Name") gives "Name,Extra 1,Extra 2" and a
// line end. It serves as header line and as data record.
std::string Columns(int count, const char* first)
{
    std::string line = first;
    for (int i = 1; i < count; ++i)
        line += ",Extra " + std::to_string(i);
    return line + "\r\n";
}

TEST_F(AddressImport, StopsWithItsErrorTexts)
{
    // 100 columns are the most that pass, and the unknown ones among them are ignored. A header
    // that is refused adds nothing, while a bad record stops the import and keeps what came before
    // it: Amy stays, and Cy after the long record is not read.
    const struct
    {
        const char* name;
        std::string text;
        const char* message;
        size_t entries;
    } cases[] = {
        {"100 columns", Columns(100, "Name") + "Amy\r\n", "", 1},
        {"101 columns", Columns(101, "Name") + "Amy\r\n", "Cannot import files with more than 100 fields", 0},
        {"no known column", "Full Name,Mail\r\nAmy,a@x.example\r\n",
         "File contains no recognized field names in the first record", 0},
        {"empty file", "", "Error reading first record", 0},
        {"101 fields in a record", "Name\r\nAmy\r\n" + Columns(101, "Bob") + "Cy\r\n", "Too many fields in data record",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBook();
        AddressBookSession session;
        EXPECT_EQ(Import(c.text, session.Book()).message, c.message);
        EXPECT_EQ(session.Book().Count(), c.entries);
    }
    AddressBookSession session;
    // The message names the full path, so the expectation is built from the same path.
    EXPECT_EQ(ImportAddressBook(Path("missing.csv"), session.Book()).message, "Unable to open " + Path("missing.csv"));
}

TEST(ReadCsvField, SplitsOneRecord)
{
    const struct
    {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,c\r\n", {"a", "b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {"\"x, y\",z", {"x, y", "z"}},
        // A doubled quote inside quotes is one quote; the later fields stay in place.
        {"\"A \"\"B\"\" C\",a@b.example", {"A \"B\" C", "a@b.example"}},
        {"\"\",\"\"\n", {"", ""}},
        {"\"open to the end", {"open to the end"}},
        {"\r\n", {}},
    };
    // Each call moves the cursor past one field and returns false when the record is over. An
    // empty field still returns true, which is why a line of two quoted empties gives two fields
    // and a bare line end gives none. An unclosed quote runs to the end of the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> fields;
        const char* cursor = c.line;
        std::string field;
        while (ReadCsvField(&cursor, &field, 1000))
            fields.push_back(field);
        EXPECT_EQ(fields, c.fields);
    }
    const char* cursor = "abcdef";
    std::string field;
    // The limit works like the size of a C buffer: with 4, three characters are kept.
    ASSERT_TRUE(ReadCsvField(&cursor, &field, 4));
    EXPECT_EQ(field, "abc");
}

}  // namespace
