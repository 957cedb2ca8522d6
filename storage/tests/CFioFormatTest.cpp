// The bytes CFio writes, compared with fixtures written by hand from the
// format tables, and the checks a file header must pass at open.
#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

// Gives these tests their own suite name; all behaviour comes from FioFixture.
class CFioFormat : public FioFixture
{};

TEST_F(CFioFormat, NewBaseWritesTheFourFilesOfTheTables)
{
    CFio fio;
    ASSERT_EQ(fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    // The files are compared while the base is still open, so create itself must have put these
    // bytes on disk.
    ExpectFileMatches(MainPath(), "new-New.vtl.hex");
    ExpectFileMatches(Side("MainIndex.vtl"), "new-MainIndex.vtl.hex");
    ExpectFileMatches(Side("MpData.vtl"), "new-MpData.vtl.hex");
    ExpectFileMatches(Side("MpIndex.vtl"), "new-MpIndex.vtl.hex");
    struct stat st;
    ASSERT_EQ(stat(MainPath().c_str(), &st), 0);
    // The low nine mode bits must allow reading and writing to the owner and nothing to group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fio.close();
}

// One record to write, and the fixtures that the files must equal once the base is closed.
struct RecordCase
{
    const char* name;
    std::string seg0, seg1;
    uint32_t flags;
    int part, total;
    std::vector<std::pair<const char*, const char*>> files;  // file, fixture
};

TEST_F(CFioFormat, RecordsMatchTheirHandWrittenBytes)
{
    // The 445-byte record is also compared in MpData.vtl and MpIndex.vtl, while for 444 bytes
    // New.vtl alone is checked. The last case splits its data over both segments, so their
    // boundary is tested as well.
    const RecordCase cases[] = {
        {"444", std::string(444, 'A'), "", 0x200, 3, 7, {{"New.vtl", "rec444-New.vtl.hex"}}},
        {"445",
         std::string(445, 'A'),
         "",
         0,
         0,
         0,
         {{"New.vtl", "rec445-New.vtl.hex"},
          {"MpData.vtl", "rec445-MpData.vtl.hex"},
          {"MpIndex.vtl", "rec445-MpIndex.vtl.hex"}}},
        {"100+1000",
         std::string(100, 'A'),
         std::string(1000, 'B'),
         0,
         0,
         0,
         {{"New.vtl", "rec100-1000-New.vtl.hex"}, {"MpData.vtl", "rec100-1000-MpData.vtl.hex"}}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // This scope ends before the files are read, so the comparison and the reopening below
            // see what close left on disk and nothing held by this object.
            CFio fio;
            ASSERT_EQ(fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
            uint32_t acc = 0;
            int32_t address = fio.WriteRec(c.flags, c.part, c.total, c.seg0.data(), int(c.seg0.size()), c.seg1.data(),
                                           int(c.seg1.size()), &acc, false, 0, 0);
            // The first record of a new base gets both address 1 and accession number 1, which the
            // reads further down rely on.
            EXPECT_EQ(address, 1);
            EXPECT_EQ(acc, 1u);
            fio.close();
        }
        for (const auto& [file, fixture] : c.files)
            ExpectFileMatches(Side(file), fixture);
        // And read back through a fresh open.
        CFio fio;
        ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        EXPECT_EQ(Seg0(fio, 1), c.seg0);
        EXPECT_EQ(Seg1(fio, 1), c.seg1);
        fio.close();
    }
}

TEST_F(CFioFormat, HeaderChecksAtOpen)
{
    struct Case
    {
        const char* name;
        Bytes header;
        bool opens;
        uint32_t nextAcc;   // expected next accession number when it opens
        int32_t endOnDisk;  // expected end address on disk after open (-1: not checked)
    };
    // A rejected header differs from an accepted one in block size, version or magic. In the last
    // case the end address is 0 and has to come from the file size: 1024 bytes are two 512-byte
    // blocks, header block 0 and record block 1, so the end address is 1.
    const Case cases[] = {
        {"block size 256", MakeFileHeader(0x18 | 0x08, 256, 5, 1), false, 0, -1},
        {"block size 16384", MakeFileHeader(0x18 | 0x08, 16384, 5, 1), false, 0, -1},
        {"version 2", MakeFileHeader(0x18 | 0x08, 512, 5, 1, 0, 0, 0, 2), false, 0, -1},
        {"bad magic", MakeFileHeader(0x18 | 0x08, 512, 5, 1, 0, 0, 0, 1, 0xFFEEDDCD), false, 0, -1},
        {"block-numbered with 1024-byte blocks", MakeFileHeader(0x18 | 0x08, 1024, 5, 1), false, 0, -1},
        {"next accession 0 means 10000", MakeFileHeader(0x18 | 0x08, 512, 0, 1), true, 10000, 1},
        {"end address 0 takes the file size", MakeFileHeader(0x18 | 0x08, 512, 3, 0), true, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CFio fio;
            // A real base is created first so that the side files exist. Just New.vtl is then
            // replaced, and only after close, so the open object cannot interfere with the
            // handmade header.
            ASSERT_EQ(fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
            fio.close();
        }
        Bytes file = c.header;
        file.resize(1024, 0);  // one free record block
        // The block after the header starts at byte 512, and 0x1234 at its start marks it as free.
        // That is why CountRecords expects 0 for the headers that open.
        Put16(file, 512, 0x1234);
        WriteBytes(MainPath(), file);
        CFio fio;
        EXPECT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(fio.GetNextAccNum(), c.nextAcc);
            EXPECT_EQ(fio.CountRecords(), 0);
            // Bytes 40 to 43 of the header hold the end address. They are read before close, so
            // open must have written the corrected value itself.
            EXPECT_EQ(Get32(ReadBytes(MainPath()), 40), uint32_t(c.endOnDisk));
            fio.close();
        }
    }
}

TEST_F(CFioFormat, SideFileWithoutVectorFlagLoadsAnEmptyVector)
{
    {
        CFio fio;
        ASSERT_EQ(fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        // Without this record the count of 0 at the end would prove nothing.
        ASSERT_EQ(fio.WriteRec(0, 0, 0, "x", 1, nullptr, 0, nullptr, false, 0, 0), 1);
        fio.close();
    }
    // Clear 0x20 in "MainIndex.vtl": the stored bits are no longer read.
    Bytes index = ReadBytes(Side("MainIndex.vtl"));
    // The flags are at offset 8, and 0x18 leaves out 0x20. The file still contains its stored
    // bits, but open must start from an empty vector.
    Put32(index, 8, 0x18);
    WriteBytes(Side("MainIndex.vtl"), index);
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    // The record is still in New.vtl, so a count of 0 shows that counting goes by the vector and
    // not by the blocks.
    EXPECT_EQ(fio.CountRecords(), 0);
    fio.close();
}

TEST_F(CFioFormat, PathThatDoesNotFitFailsInsteadOfBeingCut)
{
    // The directory part alone adds 380 characters to the test path. Both create and open must
    // return 0 for it, and a failed create must leave the object fit for the open call that
    // follows.
    std::string longPath = Path("Projects/7/") + std::string(380, 'x') + "/New.vtl";
    CFio fio;
    EXPECT_EQ(fio.create(nullptr, 7, longPath.c_str(), "long", 5), 0);
    EXPECT_EQ(fio.open(nullptr, 7, longPath.c_str(), "long", 5), 0);
}

}  // namespace
