// What an old-layout record file must keep through flushes, multipart links
// and the conversion: a flush while the delete worker waits still writes every
// completed operation; parts name their head by its address and leave the
// record list; the rebuild follows byte-addressed links to the newer copy of a
// continuation block and keeps a part whose head was not marked yet.
#include <chrono>
#include <thread>

#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

class CFioOldLayoutSafety : public FioFixture, public ::testing::WithParamInterface<bool>
{
protected:
    // The first block of the record at position, as the disk holds it now.
    Bytes BlockOnDisk(uint32_t position)
    {
        const Bytes file = ReadBytes(MainPath());
        const size_t at = GetParam() ? size_t(position) * 512 : size_t(position);
        if (file.size() < at + 512)
            return Bytes();
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 512));
    }

    void SetDirtyOnDisk()
    {
        Bytes file = ReadBytes(MainPath());
        Put32(file, 8, Get32(file, 8) | kFioDirty);
        WriteBytes(MainPath(), file);
    }

    void PatchBlock(uint32_t position, size_t offset, uint32_t value)
    {
        Bytes file = ReadBytes(MainPath());
        Put32(file, (GetParam() ? size_t(position) * 512 : size_t(position)) + offset, value);
        WriteBytes(MainPath(), file);
    }
};

TEST_P(CFioOldLayoutSafety, FlushWhileTheDeleteWorkerWaitsWritesEveryCompletedOperation)
{
    OldLayoutWriter writer(GetParam());
    writer.Add(1, "one");
    const uint32_t doomed = writer.Add(2, "two", std::string(900, 't'));
    writer.Add(3, "three");
    writer.Write(MainPath());
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    ASSERT_EQ(fio.DeleteRecord(static_cast<int32_t>(doomed)), 1);
    // The worker now lets the burst of releases settle for at least 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t acc = 0;
    const int32_t added = fio.WriteRec(0, 0, 0, "four", 4, "", 0, &acc, false, 0, 0);
    ASSERT_NE(added, 0);
    ASSERT_TRUE(fio.Flush(2));
    // Both the deletion and the new record are on disk, not only in the cache.
    const Bytes gone = BlockOnDisk(doomed);
    ASSERT_EQ(gone.size(), 512u);
    EXPECT_EQ(gone[2], kFioFreeBlock);
    const Bytes fresh = BlockOnDisk(static_cast<uint32_t>(added));
    ASSERT_EQ(fresh.size(), 512u);
    EXPECT_EQ(fresh[2], kFioRecord);
    EXPECT_EQ(Get32(fresh, 4), acc);
    fio.close();
}

TEST_P(CFioOldLayoutSafety, PartsNameTheHeadsAddressAndLeaveTheRecordList)
{
    OldLayoutWriter writer(GetParam());
    // Accession numbers that are valid positions of other records.
    for (uint32_t acc = 1; acc <= 4; ++acc)
        writer.Add(acc + 10, "filler");
    const int32_t head = static_cast<int32_t>(writer.Add(3, "head"));
    const int32_t tail = static_cast<int32_t>(writer.Add(20, "tail"));
    writer.Write(MainPath());
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    int32_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::string text = "part " + std::to_string(i);
        parts[i] = fio.WriteRec(kRecUnlinkedPart, i + 1, 3, text.data(), int(text.size()), "", 0, nullptr, true, 0, 0);
        ASSERT_NE(parts[i], 0);
    }
    // One part by LinkMp, two by LinkMpAll after it; an unknown head links nothing.
    ASSERT_EQ(fio.LinkMp(parts[2], head), 1);
    FioPartSlot slots[2] = {{parts[0], 1}, {parts[1], 1}};
    uint32_t unknown = 999;
    EXPECT_EQ(fio.LinkMpAll(1, slots, &unknown, parts[2]), parts[2]);
    EXPECT_EQ(slots[0].status & 1u, 1u);
    uint32_t headAcc = 3;
    const int32_t first = fio.LinkMpAll(1, slots, &headAcc, parts[2]);
    ASSERT_EQ(first, parts[0]);
    fio.SetMpHead(head, first);
    std::vector<std::string> chain;
    for (int32_t p = fio.GetMpHead(head); p != 0 && chain.size() < 5; p = fio.GetMpLink(p)) {
        FioRecordOut out;
        ASSERT_EQ(fio.ReadRec(p, &out), 1);
        EXPECT_EQ(out.owner, head) << p;
        chain.push_back(Seg0(fio, p));
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"part 0", "part 1", "part 2"}));
    // The walk still reaches every record and no part.
    using Records = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(
        Walk(fio),
        (Records{{11, "filler|"}, {12, "filler|"}, {13, "filler|"}, {14, "filler|"}, {3, "head|"}, {20, "tail|"}}));
    EXPECT_FALSE(fio.IsDamaged());
    // A part is deleted under its head's address; a plain record whose list
    // field names the head is no part.
    EXPECT_EQ(fio.DelPartRec(tail, head), 0);
    EXPECT_EQ(fio.DelPartRec(parts[1], head + 1), 0);
    EXPECT_EQ(fio.DelPartRec(parts[1], head), 1);
    fio.Rebuild();
    ASSERT_TRUE(fio.UsesSideFiles());
    int32_t converted = 0;
    fio.Rewind();
    FioRecordOut out;
    for (int32_t a; (a = fio.ReadSequential(&out)) != 0;)
        if (out.accNum == 3)
            converted = a;
    ASSERT_NE(converted, 0);
    chain.clear();
    for (int32_t p = fio.GetMpHead(converted); p != 0 && chain.size() < 5; p = fio.GetMpLink(p))
        chain.push_back(Seg0(fio, p));
    EXPECT_EQ(chain.size(), 2u);
    EXPECT_EQ(fio.CountRecords(), 6);
    fio.close();
}

// The part's neighbour in the record list is its head: unlinking the part
// changes the head, which LinkMp must not overwrite with what it read before.
TEST_P(CFioOldLayoutSafety, LinkMpBesideItsHeadKeepsTheRecordList)
{
    OldLayoutWriter writer(GetParam());
    writer.Add(1, "first");
    const int32_t head = static_cast<int32_t>(writer.Add(2, "head"));
    const int32_t part = static_cast<int32_t>(writer.Add(3, "part", "", kRecUnlinkedPart));
    writer.Add(4, "after");
    writer.Write(MainPath());
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    ASSERT_EQ(fio.LinkMp(part, head), 1);
    EXPECT_EQ(fio.GetMpHead(head), part);
    using Records = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(Walk(fio), (Records{{1, "first|"}, {2, "head|"}, {4, "after|"}}));
    // Deleting the head's neighbour in the list leaves the part alone.
    fio.Rewind();
    FioRecordOut out;
    int32_t after = 0;
    for (int32_t a; (a = fio.ReadSequential(&out)) != 0;)
        if (out.accNum == 4)
            after = a;
    ASSERT_EQ(fio.DeleteRecord(after), 1);
    EXPECT_EQ(Walk(fio), (Records{{1, "first|"}, {2, "head|"}}));
    FioRecordOut p;
    ASSERT_EQ(fio.ReadRec(part, &p), 1);
    EXPECT_EQ(p.kind, kFioPartRecord);
    EXPECT_EQ(p.owner, head);
    EXPECT_FALSE(fio.IsDamaged());
    fio.close();
}

// A rewrite left its new continuation blocks and the old ones (same accession
// number and sequence) when it was killed before freeing the old: the first
// block links to the new ones, which the rebuild must keep.
TEST_P(CFioOldLayoutSafety, RebuildFollowsTheFirstBlocksLinkToTheNewerContinuation)
{
    OldLayoutWriter writer(GetParam());
    const std::string stale(1000, 's'), fresh(1000, 'n');
    const uint32_t oldCopy = writer.Add(31, "rec", stale);  // its blocks become the stale copies
    const uint32_t record = writer.Add(30, "rec", fresh);
    writer.Write(MainPath(), kFioDirty);
    const uint32_t step = GetParam() ? 1 : 512;
    PatchBlock(oldCopy, 0, 0x1234);  // the old first block is gone (free)
    PatchBlock(oldCopy + step, 4, 30);
    PatchBlock(oldCopy + 2 * step, 4, 30);
    (void)record;
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    ASSERT_TRUE(fio.UsesSideFiles());
    using Records = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(Walk(fio), (Records{{30, "rec|" + fresh}}));
    fio.close();
}

// A part is written before its head is marked: a kill in between leaves a part
// naming a record without the head mark, and the rebuild links it there.
TEST_P(CFioOldLayoutSafety, RebuildKeepsAPartWhoseHeadWasNotMarkedYet)
{
    OldLayoutWriter writer(GetParam());
    const uint32_t head = writer.Add(20, "head");
    writer.Add(21, "plain");
    writer.AddPart(22, "part", head);
    writer.Write(MainPath(), kFioDirty);
    PatchBlock(head, 16, 0);  // the head does not name its part yet
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "old 7", 5), 1);
    ASSERT_TRUE(fio.UsesSideFiles());
    ASSERT_EQ(fio.GetAccNum(1), 20u);
    const int32_t part = fio.GetMpHead(1);
    ASSERT_NE(part, 0);
    EXPECT_EQ(Seg0(fio, part), "part");
    EXPECT_NE(fio.ReadFlags(1) & kRecHasParts, 0u);
    EXPECT_EQ(fio.CountRecords(), 2);
    fio.close();
}

INSTANTIATE_TEST_SUITE_P(PositionForms, CFioOldLayoutSafety, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BlockNumbered" : "ByteAddressed";
                         });

// The same crash state in the side-file layout: the part names the head by its
// accession number.
class CFioSideFilePartSafety : public FioFixture
{};

TEST_F(CFioSideFilePartSafety, RebuildKeepsAPartWhoseHeadWasNotMarkedYet)
{
    {
        CFio fio;
        ASSERT_EQ(fio.create(nullptr, 7, MainPath().c_str(), "new 7", 5), 1);
        uint32_t headAcc = 0;
        const int32_t head = fio.WriteRec(0, 0, 0, "head", 4, "", 0, &headAcc, false, 0, 0);
        const int32_t part = fio.WriteRec(kRecUnlinkedPart, 1, 1, "part", 4, "", 0, nullptr, true, 0, 0);
        ASSERT_EQ(head, 1);
        ASSERT_LT(part, 0);
        fio.close();
        // What LinkMp wrote before it was killed: the part, not the head.
        Bytes mp = ReadBytes(Side("MpData.vtl"));
        const size_t at = size_t(-part) * 512;
        Put16(mp, at + 2, kFioPartRecord);
        Put32(mp, at + 20, headAcc);
        WriteBytes(Side("MpData.vtl"), mp);
        Bytes main = ReadBytes(MainPath());
        Put32(main, 8, Get32(main, 8) | kFioDirty);
        WriteBytes(MainPath(), main);
    }
    CFio fio;
    ASSERT_EQ(fio.open(nullptr, 7, MainPath().c_str(), "new 7", 5), 1);
    const int32_t part = fio.GetMpHead(1);
    ASSERT_NE(part, 0);
    EXPECT_EQ(Seg0(fio, part), "part");
    EXPECT_NE(fio.ReadFlags(1) & kRecHasParts, 0u);
    fio.close();
}

}  // namespace
