// Files of the old layout, in both position forms, made by a small writer
// that knows only the format tables: read, written, deleted from, reopened and
// converted to the side-file layout by the rebuild.
#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

// The parameter chooses how positions are stored: true for block numbers, false for byte
// addresses.
class CFioOldLayout : public FioFixture, public ::testing::WithParamInterface<bool>
{};

// Takes one file through its whole life: read, append, delete, close, reopen, reuse of freed
// blocks and conversion. The expected list is changed along with the file and compared with a full
// walk after each step.
TEST_P(CFioOldLayout, ReadWriteDeleteReopenConvert)
{
    const bool blockNumbered = GetParam();
    // 1200 bytes exceed a 512-byte block, so records with this body need continuation blocks.
    const std::string big(1200, 'B');
    OldLayoutWriter writer(blockNumbered);
    writer.Add(11, "eleven");
    writer.Add(12, "twelve", big);
    writer.AddFreeBlock();
    writer.Add(13, "thirteen", "short body");
    writer.Write(MainPath());
    using Records = std::vector<std::pair<uint32_t, std::string>>;
    Records expected{{11, "eleven|"}, {12, "twelve|" + big}, {13, "thirteen|short body"}};
    // Cleared first, so that a true value below can only stem from an open made after this point.
    g_OldFormatOpened.store(false);
    {
        CFio fio;
        ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
        EXPECT_FALSE(fio.UsesSideFiles());
        EXPECT_TRUE(g_OldFormatOpened.load());
        EXPECT_EQ(Walk(fio), expected);
        // Writing takes the free-list block first, then lengthens the file.
        uint32_t acc = 0;
        int32_t a = fio.WriteRec(0, 0, 0, "fourteen", 8, big.data(), int(big.size()), &acc, false, 0, 0);
        ASSERT_NE(a, 0);
        // Numbering goes on from the highest accession number in the file, 13.
        EXPECT_EQ(acc, 14u);
        expected.emplace_back(14, "fourteen|" + big);
        EXPECT_EQ(Walk(fio), expected);
        // Delete the second record through the delete worker.
        fio.Rewind();
        FioRecordOut out;
        fio.ReadSequential(&out);
        // The second sequential read returns the address of record 12, which DeleteRecord needs;
        // its accession number would not do.
        int32_t second = fio.ReadSequential(&out);
        out.Clear();
        EXPECT_EQ(fio.DeleteRecord(second), 1);
        expected.erase(expected.begin() + 1);
        EXPECT_EQ(Walk(fio), expected);
        fio.close();
    }
    // Ordinary writing and deleting must not convert the file: after close it is neither dirty nor
    // in the side-file layout.
    EXPECT_EQ(DiskFlags() & (kFioDirty | kFioSideFiles), 0u);
    {
        CFio fio;
        ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
        EXPECT_EQ(Walk(fio), expected);
        // The deleted record's blocks went to the free list: a new record reuses them.
        int32_t b = fio.WriteRec(0, 0, 0, "fifteen", 7, "", 0, nullptr, false, 0, 0);
        EXPECT_NE(b, 0);
        expected.emplace_back(15, "fifteen|");
        EXPECT_EQ(Walk(fio), expected);
        // Converts the file while it is open. The same object goes on working with the new layout,
        // and the records must read as before.
        fio.Rebuild();
        EXPECT_TRUE(Logged("Converting to new format: old 7"));
        EXPECT_TRUE(fio.UsesSideFiles());
        EXPECT_EQ(Walk(fio), expected);
        EXPECT_EQ(fio.CountRecords(), 4);
        fio.close();
    }
    // The result is block-numbered even when the old file used byte addresses.
    EXPECT_EQ(DiskFlags(), kFioSideFiles | kFioBlockNumbered);
    // The main file holds only first blocks; continuation blocks are in MpData from block 40.
    Bytes main = ReadBytes(MainPath());
    // One header block and the first blocks of records 11, 13, 14 and 15 make 5 * 512 = 2560
    // bytes. Byte 2 of a block tells its kind: 1 for a first block, 2 for a continuation.
    EXPECT_EQ(main.size(), 5u * 512);
    for (size_t b = 1; b < 5; b++)
        EXPECT_EQ(main[b * 512 + 2], 1) << b;
    Bytes mp = ReadBytes(Side("MpData.vtl"));
    ASSERT_GE(mp.size(), 41u * 512);
    EXPECT_EQ(mp[40 * 512 + 2], 2);
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    EXPECT_EQ(Walk(fio), expected);
    fio.close();
}

// The dirty flag makes open rebuild the file, which converts it. Records stored as 5, 3 come back
// in accession order, and the next number is 5 + 1 = 6.
TEST_P(CFioOldLayout, DirtyOldFileIsConvertedAtOpen)
{
    OldLayoutWriter writer(GetParam());
    writer.Add(5, "five", std::string(2000, 'f'));
    writer.Add(3, "three");
    writer.Write(MainPath(), kFioDirty);
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    EXPECT_TRUE(fio.UsesSideFiles());
    using Records = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(Walk(fio), (Records{{3, "three|"}, {5, "five|" + std::string(2000, 'f')}}));
    EXPECT_EQ(fio.GetNextAccNum(), 6u);
    fio.close();
}

TEST_P(CFioOldLayout, MultipartChainsSurviveTheConversion)
{
    OldLayoutWriter writer(GetParam());
    uint32_t head = writer.Add(20, "head");
    writer.Add(21, "plain");
    // Parts name their head by the position that Add returned, so the head has to be added first.
    writer.AddPart(22, "part a", head);
    writer.AddPart(23, "part b", head);
    writer.Write(MainPath(), kFioDirty);
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    // The exact comparison also shows that the dirty flag is gone after the rebuild.
    EXPECT_EQ(fio.GetFileFlags(), kFioSideFiles | kFioBlockNumbered | kFioRelinked);
    EXPECT_EQ(fio.GetAccNum(1), 20u);
    std::vector<std::string> parts;
    // The limit of 5 ends the walk if a broken chain loops back on itself.
    for (int32_t p = fio.GetMpHead(1); p != 0 && parts.size() < 5; p = fio.GetMpLink(p))
        parts.push_back(Seg0(fio, p));
    // The rebuilt chain runs from the later part to the earlier one. Parts do not count as
    // records, so the count below is 2.
    EXPECT_EQ(parts, (std::vector<std::string>{"part b", "part a"}));
    EXPECT_EQ(fio.CountRecords(), 2);
    fio.close();
}

// Runs each test of the suite in both position forms, with a readable name in place of an index.
INSTANTIATE_TEST_SUITE_P(PositionForms, CFioOldLayout, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BlockNumbered" : "ByteAddressed";
                         });

}  // namespace
