// The file-type filter list: "bft.dat" read and written byte for byte, its
// damage, the first-start conversion, the order rule, the lookups and the
// edit dialog's squeezing of what was typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "interest/BftFilter.h"
#include "interest/tests/IgFixture.h"

namespace {

using ig_test::Int;
using ig_test::PutRecord;
using ig_test::ReadHexFixture;
using ig_test::Text;

// A filter's contents copied out of the list. The fields compared here leave out the link and the
// changed flag, so two lists are equal when names, types and extensions agree in order.
struct Row
{
    std::string name;
    int type;
    std::string extensions;
    bool operator==(const Row&) const = default;
};

// gtest calls this to print a Row when a comparison fails; without it the message would show raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << "{\"" << row.name << "\", " << row.type << ", \"" << row.extensions << "\"}";
}

// The rows are copies and stay valid after FreeBftList, which lets a test compare the list before
// and after a reload.
std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        rows.push_back({filter->name, filter->type, filter->extensions});
    return rows;
}

std::vector<int> Types()
{
    std::vector<int> types;
    for (const BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        types.push_back(filter->type);
    return types;
}

// The filter comes from the heap because InsertBftFilter links the object itself into the list.
// Once RemoveBftFilter has taken it out again, the test deletes it or puts it back.
BftFilter* NewFilter(const std::string& name, int type, const std::string& extensions = "")
{
    auto* filter = new BftFilter;
    filter->name = name;
    filter->type = type;
    filter->extensions = extensions;
    return filter;
}

// One frame of "bft.dat" as the record table lays it out.
std::vector<unsigned char> Frame(const std::string& name, int type, const std::string& extensions)
{
    std::vector<unsigned char> record;
    PutRecord(record, 10, Text(name));
    PutRecord(record, 11, Int(static_cast<uint32_t>(type)));
    // An empty extension list leaves record 22 out altogether. The saved file must do the same,
    // since the tests compare it with these frames byte by byte.
    if (!extensions.empty())
        PutRecord(record, 22, Text(extensions));
    // The closing zero byte is part of the record, so the length below counts it.
    record.push_back(0);
    std::vector<unsigned char> frame;
    const auto length = static_cast<uint32_t>(record.size());
    // The length goes first as four bytes, lowest byte first: 300 is 0x12C and becomes 2C 01 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<unsigned char>(length >> shift));
    frame.insert(frame.end(), record.begin(), record.end());
    return frame;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The order in which the built-in filters are created, which is not the order of their numbers.
// Positions and types therefore differ: type 11 stands at index 5 and type 10 at index 12.
const std::vector<int> kBuiltInTypes = {1, 2, 3, 4, 5, 11, 6, 7, 8, 12, 13, 9, 10};
const Row kAllTypes = {"All types of file attachments", 1, ""};
const Row kJpg = {"JPG picture files", 2, "JPG JPEG JPE JP"};

// The filter list is global, so it is emptied before and after each test; otherwise filters of one
// test would show up in the next.
class BftFilterTest : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so the fixture is in place whenever
        // the list is touched.
        IgFixture::SetUp();
        FreeBftList();
        // Later starts: the conversion has run.
        cfg.filterFilesConverted = 1;
    }
    void TearDown() override
    {
        FreeBftList();
        IgFixture::TearDown();
    }

    std::string BftDat() const { return DataFile("bft.dat"); }
    std::string BftBad() const { return DataFile("bft.bad"); }
};

TEST_F(BftFilterTest, GoldenFileLoadsAndSavesByteForByte)
{
    const std::vector<unsigned char> golden = ReadHexFixture("bft-three-filters.hex");
    ig_test::WriteBytes(BftDat(), golden);
    LoadBftFile();
    EXPECT_EQ(Rows(), (std::vector<Row>{kAllTypes, kJpg, {"mine", 0, "AVI MPG NZB"}}));
    ASSERT_TRUE(SaveBftFile());
    // Comparing hex text instead of vectors makes a differing byte readable in the failure
    // message.
    EXPECT_EQ(ig_test::Hex(ig_test::ReadBytes(BftDat())), ig_test::Hex(golden));
    EXPECT_FALSE(std::filesystem::exists(BftBad()));

    // The same list built in memory writes the same bytes.
    FreeBftList();
    // The filters go in out of order on purpose. "mine" enters an empty list, type 1 goes before
    // it because the head is no built-in filter, and type 2 then lands behind type 1. That gives
    // the order of the golden file.
    InsertBftFilter(NewFilter("mine", 0, "AVI MPG NZB"));
    InsertBftFilter(NewFilter(kAllTypes.name, 1));
    InsertBftFilter(NewFilter(kJpg.name, 2, kJpg.extensions));
    // The old file is removed so that the bytes read below can only come from this save.
    std::filesystem::remove(BftDat());
    ASSERT_TRUE(SaveBftFile());
    EXPECT_EQ(ig_test::Hex(ig_test::ReadBytes(BftDat())), ig_test::Hex(golden));
}

TEST_F(BftFilterTest, MissingFileGivesTheBuiltInFiltersWrittenBack)
{
    LoadBftFile();
    EXPECT_EQ(Types(), kBuiltInTypes);
    // Kept as copies, to be compared with the list read back from the file further down.
    const std::vector<Row> built = Rows();
    EXPECT_EQ(built[0], kAllTypes);
    EXPECT_EQ(built[7], (Row{"Multimedia and video files", 7,
                             "MPEG MPG MP4 AVI MOV M1V M2V M4V M2P RAM RM ASF QT MPE RAR PAR PAR2 WMV MKV NFO BIN CUE "
                             "VOB NZB MHT MPE ISO IMG BUP IFO VOB DIVX TS MDF MDS 3GP FLV"}));
    EXPECT_EQ(built[12], (Row{"ZIP compressed files", 10, "ZIP TAR RAR PAR PAR2 REV NFO NZB 7Z GZ"}));
    ASSERT_TRUE(std::filesystem::is_regular_file(BftDat()));
    EXPECT_FALSE(std::filesystem::exists(BftBad()));

    // Emptying the list forces a real read, which shows that the file written for the missing one
    // holds all 13 filters unchanged.
    FreeBftList();
    LoadBftFile();
    EXPECT_EQ(Rows(), built);
}

// Each damaged file is set aside whole as "bft.bad"; the filters before the
// damage stay (with the filter of type 1 added) and are written back.
TEST_F(BftFilterTest, DamagedFilesKeepTheFiltersBeforeTheDamage)
{
    const std::vector<unsigned char> good = Frame("mine", 0, "AVI NZB");
    const std::vector<unsigned char> second = Frame("zoo", 0, "ZIP NZB");
    std::vector<unsigned char> invalid = Frame("bad", 0, "X");
    // Bytes 0 to 3 are the length, so index 4 is the first byte of the record, where tag 10 stood.
    // The length stays right, and the reader can step over this record to the next one.
    invalid[4] = 31;  // a tag above the highest the record may hold
    // In the first five cases the length itself cannot be used or promises more bytes than follow,
    // so reading stops and "zoo" is lost even where its frame is whole. 70,000 is 0x11170, stored
    // as 70 11 01 00. In the last case only the record is bad, and the frame after it is still
    // read.
    const struct
    {
        const char* label;
        std::vector<unsigned char> bytes;
        // The expected names without the filter of type 1, which the loop puts in front.
        std::vector<std::string> names;
    } cases[] = {
        {"length of 70,000", Join({good, {0x70, 0x11, 0x01, 0x00}, std::vector<unsigned char>(100, 1)}), {"mine"}},
        {"record cut short", Join({good, {40, 0, 0, 0, 0x0a, 0x02, 'a'}}), {"mine"}},
        {"length cut short", Join({good, {40, 0}}), {"mine"}},
        {"length of 0", Join({good, {0, 0, 0, 0}, second}), {"mine"}},
        {"negative length", Join({good, {0xff, 0xff, 0xff, 0xff}, second}), {"mine"}},
        // Without a built-in filter at the head each of the user's goes first.
        {"failed validation", Join({good, invalid, second}), {"zoo", "mine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // List, "bft.bad" and log are cleared for each case, so that no result of the case before
        // can satisfy a check.
        FreeBftList();
        std::filesystem::remove(BftBad());
        ClearStartupLog();
        ig_test::WriteBytes(BftDat(), c.bytes);
        LoadBftFile();
        std::vector<std::string> names;
        for (const Row& row : Rows())
            names.push_back(row.name);
        std::vector<std::string> expected = {kAllTypes.name};
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(names, expected);
        // The file set aside holds the damaged bytes complete, including those that were read
        // without trouble.
        EXPECT_EQ(ig_test::ReadBytes(BftBad()), c.bytes);
        // The expected file is built from the list in memory: one frame per filter, in list order,
        // with nothing before, between or after them.
        std::vector<unsigned char> written;
        for (const Row& row : Rows())
            written = Join({written, Frame(row.name, row.type, row.extensions)});
        EXPECT_EQ(ig_test::ReadBytes(BftDat()), written);
    }
    // The log was cleared at the start of each round, so this looks at the last case only, the
    // record that failed validation.
    const std::vector<std::string> log = StartupLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "BFT.dat is corrupt"), log.end());
}

TEST_F(BftFilterTest, FolderNamedBftDatIsSetAsideAndTheBuiltInsWritten)
{
    // A folder under the file's name can be neither read nor overwritten as a file. It has to move
    // out of the way before the built-in filters can be saved.
    std::filesystem::create_directories(BftDat());
    LoadBftFile();
    EXPECT_EQ(Types(), kBuiltInTypes);
    EXPECT_TRUE(std::filesystem::is_directory(BftBad()));
    EXPECT_TRUE(std::filesystem::is_regular_file(BftDat()));
}

TEST_F(BftFilterTest, FirstStartAppendsNzbOnceAndRewrites)
{
    // "films" lacks NZB and gains it. "lower" already has it in small letters, which counts, so
    // nothing is added. The filter of type 1 keeps its empty list.
    const std::vector<unsigned char> file =
        Join({Frame(kAllTypes.name, 1, ""), Frame("films", 0, "AVI MPG"), Frame("lower", 0, "zip nzb")});
    ig_test::WriteBytes(BftDat(), file);
    cfg.filterFilesConverted = 0;
    LoadBftFile();
    const std::vector<Row> converted = {kAllTypes, {"films", 0, "AVI MPG NZB"}, {"lower", 0, "zip nzb"}};
    EXPECT_EQ(Rows(), converted);
    EXPECT_EQ(ig_test::ReadBytes(BftDat()),
              Join({Frame(kAllTypes.name, 1, ""), Frame("films", 0, "AVI MPG NZB"), Frame("lower", 0, "zip nzb")}));

    // Later starts append nothing and leave the file as it is.
    cfg.filterFilesConverted = 1;
    // The unconverted file is put back, so a second conversion would show both in the list and in
    // the file.
    ig_test::WriteBytes(BftDat(), file);
    FreeBftList();
    LoadBftFile();
    EXPECT_EQ(Rows()[1], (Row{"films", 0, "AVI MPG"}));
    EXPECT_EQ(ig_test::ReadBytes(BftDat()), file);
}

TEST_F(BftFilterTest, FileWithoutTypeOneGainsIt)
{
    ig_test::WriteBytes(BftDat(), Join({Frame(kJpg.name, 2, kJpg.extensions), Frame("mine", 0, "NZB")}));
    LoadBftFile();
    // Type 1 joins behind JPG, not at the head: the list already starts with a built-in filter,
    // and a new one goes after those present.
    EXPECT_EQ(Rows(), (std::vector<Row>{kJpg, kAllTypes, {"mine", 0, "NZB"}}));
}

TEST_F(BftFilterTest, InsertingKeepsBuiltInsFirstThenTheUsersByName)
{
    // Each insert returns the zero-based position the filter took. The list then reads Banana;
    // cherry, Banana; B, cherry, Banana; and B, A, cherry, Banana before "apple" arrives.
    EXPECT_EQ(InsertBftFilter(NewFilter("Banana", 0)), 0);
    // A list that does not start with a built-in filter takes either kind at its head.
    EXPECT_EQ(InsertBftFilter(NewFilter("cherry", 0)), 0);
    EXPECT_EQ(InsertBftFilter(NewFilter("B", 2)), 0);
    EXPECT_EQ(InsertBftFilter(NewFilter("A", 1)), 1);
    EXPECT_EQ(InsertBftFilter(NewFilter("apple", 0)), 2);
    // "Zebra" passes every other name and goes last, so case is ignored; by character code its
    // capital Z would come before "apple".
    EXPECT_EQ(InsertBftFilter(NewFilter("Zebra", 0)), 5);
    // The search stops at the first user's name that sorts later. "banana" goes before "cherry" at
    // 3, and the "Banana" further back is not reached.
    EXPECT_EQ(InsertBftFilter(NewFilter("banana", 0)), 3);
    std::vector<std::string> names;
    for (const Row& row : Rows())
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "apple", "banana", "cherry", "Banana", "Zebra"}));

    // Taking one out gives its position and leaves the rest linked.
    BftFilter* cherry = FindBftFilter("CHERRY");
    EXPECT_EQ(RemoveBftFilter(cherry), 4);
    // Removing only unlinks the filter. The pointer is still good, and a second call finds it
    // nowhere in the list and returns -1.
    EXPECT_EQ(RemoveBftFilter(cherry), -1);
    // The name is changed while the filter is out of the list. Inserting it again is what puts it
    // in its new place, first among the user's filters at position 2.
    cherry->name = "aardvark";
    EXPECT_EQ(InsertBftFilter(cherry), 2);
    EXPECT_EQ(Rows().size(), 7u);
}

TEST_F(BftFilterTest, LookupsFallBackToTheAllTypesFilter)
{
    LoadBftFile();
    InsertBftFilter(NewFilter("mine", 0, "AVI"));
    EXPECT_EQ(FindBftFilter("jpg PICTURE files")->type, 2);
    EXPECT_EQ(FindBftFilter("MINE")->name, "mine");
    EXPECT_EQ(FindBftFilter("no such filter")->name, kAllTypes.name);
    EXPECT_EQ(FindBftFilter(nullptr)->type, 1);
    EXPECT_EQ(FindBftFilterByType(12)->name, "NZB files");
    EXPECT_EQ(FindBftFilterByType(99)->type, 1);

    // Without the filter of type 1 the built-ins are rebuilt and saved.
    BftFilter* allTypes = FindBftFilterByType(1);
    // Remove before delete: the list would otherwise keep a link to freed memory.
    RemoveBftFilter(allTypes);
    delete allTypes;
    // With the file gone, its existence after the lookup proves that the rebuild saved it.
    std::filesystem::remove(BftDat());
    EXPECT_EQ(FindBftFilter("nothing")->type, 1);
    // The 13 built-in filters and "mine": the 12 left over were replaced, not doubled, and the
    // user's filter stayed.
    EXPECT_EQ(Rows().size(), 14u);
    EXPECT_TRUE(std::filesystem::exists(BftDat()));

    // An empty list is filled first.
    FreeBftList();
    EXPECT_EQ(FindBftFilterByType(3)->name, "GIF picture files");
    EXPECT_EQ(Types(), kBuiltInTypes);
}

TEST_F(BftFilterTest, DefaultsKeepTheUsersFiltersAndRestoreBuiltIns)
{
    LoadBftFile();
    InsertBftFilter(NewFilter("mine", 0, "AVI"));
    // Three changes are made in memory: a user's filter added, type 5 taken out and type 2
    // renamed. The reset must undo the last two and keep the first.
    BftFilter* mp3 = FindBftFilterByType(5);
    RemoveBftFilter(mp3);
    delete mp3;
    FindBftFilterByType(2)->name = "Renamed";
    ResetBftDefaults();
    std::vector<int> expected = kBuiltInTypes;
    expected.push_back(0);
    EXPECT_EQ(Types(), expected);
    EXPECT_EQ(Rows()[1], kJpg);
    EXPECT_EQ(Rows().back(), (Row{"mine", 0, "AVI"}));
    // Reading the list afresh shows that the reset wrote the file too.
    FreeBftList();
    LoadBftFile();
    EXPECT_EQ(Types(), expected);
}

TEST_F(BftFilterTest, FailedSaveKeepsTheOldFileAndNoWriteModeWritesNothing)
{
    const std::vector<unsigned char> golden = ReadHexFixture("bft-three-filters.hex");
    ig_test::WriteBytes(BftDat(), golden);
    LoadBftFile();
    InsertBftFilter(NewFilter("more", 0, "ZIP"));
    // A folder with the temporary file's name makes the save fail before it reaches "bft.dat", so
    // the old bytes survive.
    std::filesystem::create_directories(BftDat() + ".tmp");
    EXPECT_FALSE(SaveBftFile());
    EXPECT_EQ(ig_test::ReadBytes(BftDat()), golden);
    // A failed save leaves the list in memory alone: three filters from the file and "more".
    EXPECT_EQ(Rows().size(), 4u);
    std::filesystem::remove(BftDat() + ".tmp");

    // With this flag set a save reports success but writes nothing. The list has four filters by
    // now, so any write would change the file.
    g_StartupFailed.store(true);
    EXPECT_TRUE(SaveBftFile());
    EXPECT_EQ(ig_test::ReadBytes(BftDat()), golden);
}

TEST_F(BftFilterTest, EditSqueezesTheTypedListAndCutsTheName)
{
    const std::string longName(60, 'n');
    // 4,990 letters, a blank and 15 more letters make 5,006 characters. The list is cut to 4,999,
    // which leaves the blank and "bcdefghi".
    const std::string longList = std::string(4990, 'a') + " bcdefghijklmnop";
    // Runs of blanks, tabs, commas, semicolons, dots and hyphens shrink to one blank between
    // extensions and vanish at both ends. The case of the letters is kept, and a list of nothing
    // but separators becomes empty.
    const struct
    {
        const char* label;
        std::string name, list;
        bool changed;
        std::string wantName, wantList;
    } cases[] = {
        {"unchanged", "mine", "AVI", false, "mine", "AVI"},
        {"separators", "mine", "jpg, gif;png", true, "mine", "jpg gif png"},
        {"blanks trimmed", "mine", "  .AVI\t\tmpg-- ", true, "mine", "AVI mpg"},
        {"only separators", "mine", " ,;. ", true, "mine", ""},
        {"name cut", longName, "AVI", true, std::string(49, 'n'), "AVI"},
        {"list cut", "mine", longList, true, "mine", std::string(4990, 'a') + " bcdefghi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh filter for each case, because the edit sets the changed flag and nothing here
        // clears it.
        BftFilter filter;
        filter.name = "mine";
        filter.extensions = "AVI";
        EXPECT_EQ(ApplyBftEdit(filter, c.name, c.list), c.changed);
        EXPECT_EQ(filter.changed, c.changed);
        EXPECT_EQ(filter.name, c.wantName);
        EXPECT_EQ(filter.extensions, c.wantList);
    }
}

}  // namespace
