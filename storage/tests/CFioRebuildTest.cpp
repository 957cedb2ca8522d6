// Rebuild from damaged and dirty files: what survives, how records are
// renumbered, multipart chains relinked, duplicates left by interrupted moves
// and rewrites resolved, and an interrupted rebuild finished by the next one.
#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

class CFioRebuild : public FioFixture
{
public:
    void Create()
    {
        m_fio = std::make_unique<CFio>();
        ASSERT_EQ(m_fio->create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    }
    void Close() { m_fio->close(); }
    void Reopen()
    {
        m_fio = std::make_unique<CFio>();
        ASSERT_EQ(m_fio->open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    }
    // Marks the closed file dirty on disk, so the next open rebuilds it.
    void MakeDirty()
    {
        Bytes main = ReadBytes(MainPath());
        Put32(main, 8, Get32(main, 8) | kFioDirty);
        WriteBytes(MainPath(), main);
    }
    void OverwriteBlock(const char* file, int block, const Bytes& bytes)
    {
        Bytes data = ReadBytes(Side(file));
        std::copy(bytes.begin(), bytes.end(), data.begin() + block * 512);
        WriteBytes(Side(file), data);
    }
    Bytes BlockOf(const char* file, int block)
    {
        Bytes data = ReadBytes(Side(file));
        return Bytes(data.begin() + block * 512, data.begin() + (block + 1) * 512);
    }
    int32_t Add(const std::string& seg0, const std::string& seg1 = "", uint32_t acc = 0, bool inMp = false)
    {
        return m_fio->WriteRec(0, 0, 0, seg0.data(), int(seg0.size()), seg1.data(), int(seg1.size()), nullptr, inMp,
                               acc, 0);
    }
    std::vector<std::pair<uint32_t, std::string>> All() { return Walk(*m_fio); }

    std::unique_ptr<CFio> m_fio;
};

using Records = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(CFioRebuild, DirtyFileKeepsItsRecordsRenumberedInAccessionOrder)
{
    Create();
    Add("fifty", std::string(700, '5'), 50);
    Add("ten", "", 10);
    Add("gone", "", 20);
    Add("thirty", std::string(1200, '3'), 30);
    ASSERT_EQ(m_fio->DeleteRecord(3), 1);
    Close();
    MakeDirty();
    Reopen();
    EXPECT_EQ(
        All(),
        (Records{{10, "ten|"}, {30, "thirty|" + std::string(1200, '3')}, {50, "fifty|" + std::string(700, '5')}}));
    EXPECT_EQ(m_fio->GetAccNum(1), 10u);
    EXPECT_EQ(m_fio->GetAccNum(3), 50u);
    EXPECT_EQ(m_fio->GetNextAccNum(), 51u);
    EXPECT_EQ(DiskFlags(), kFioSideFiles | kFioBlockNumbered);
    EXPECT_EQ(m_fio->CountRecords(), 3);
    Close();
}

TEST_F(CFioRebuild, DamagedFixtures)
{
    struct Case
    {
        const char* name;
        std::function<void(CFioRebuild&)> build;  // builds and damages the closed file
        Records expected;
        uint32_t flags;
        const char* note;
    };
    const std::string longBody(1400, 'L');  // 3 continuation blocks with segment 0 "long"
    const Case cases[] = {
        {"a continuation block whose first block was overwritten disappears",
         [&](CFioRebuild& t) {
             t.Add("lost", std::string(600, 'x'));
             t.Add("kept");
             t.Close();
             t.OverwriteBlock("New.vtl", 1, Bytes(512, 0xEE));
         },
         {{2, "kept|"}},
         0x18,
         "Completed rebuild"},
        {"a record with a missing middle continuation block is dropped whole",
         [&](CFioRebuild& t) {
             t.Add("short");
             t.Add("long", longBody);
             t.Close();
             Bytes empty(512, 0);
             empty[0] = 0x34, empty[1] = 0x12;
             t.OverwriteBlock("MpData.vtl", 41, empty);
         },
         {{1, "short|"}},
         0x18,
         "Completed rebuild"},
        {"a duplicated first block keeps its record",
         [&](CFioRebuild& t) {
             t.Add("one");
             t.Add("two", longBody);
             t.Add("three");
             t.Add("four");
             ASSERT_EQ(t.m_fio->DeleteRecord(4), 1);
             t.Close();
             t.OverwriteBlock("New.vtl", 4, t.BlockOf("New.vtl", 2));
         },
         {{1, "one|"}, {2, "two|" + longBody}, {3, "three|"}},
         0x18,
         "Completed rebuild"},
        {"an empty file ends with end address 1",
         [&](CFioRebuild& t) {
             t.Add("x");
             ASSERT_EQ(t.m_fio->DeleteRecord(1), 1);
             ASSERT_EQ(t.m_fio->TruncMain(), 1);
             t.Close();
         },
         {},
         0x18,
         "The file is empty: group 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        c.build(*this);
        MakeDirty();
        Reopen();
        EXPECT_TRUE(Logged(c.note));
        EXPECT_EQ(All(), c.expected);
        EXPECT_EQ(DiskFlags(), c.flags);
        EXPECT_EQ(m_fio->CountRecords(), int(c.expected.size()));
        if (c.expected.empty()) {
            EXPECT_EQ(Get32(ReadBytes(MainPath()), 40), 1u);
        }
        // Freed places are reused: a long record takes MpData block 40 again.
        int32_t probe = Add("probe", longBody);
        FioRecordOut out;
        EXPECT_EQ(m_fio->ReadRec(probe, &out), 1);
        out.Clear();
        EXPECT_FALSE(m_fio->IsDamaged());
        Close();
    }
}

TEST_F(CFioRebuild, HeadKeepsItsSurvivingPartsInDescendingOrder)
{
    Create();
    int32_t head = Add("head");
    std::vector<int32_t> parts;
    for (int i = 0; i < 3; i++) {
        parts.push_back(Add("part" + std::to_string(i), std::string(300, char('a' + i)), 0, true));
        ASSERT_EQ(m_fio->LinkMp(parts.back(), head), 1);
    }
    uint32_t acc0 = m_fio->GetAccNum(parts[0]), acc2 = m_fio->GetAccNum(parts[2]);
    Close();
    Bytes empty(512, 0);
    empty[0] = 0x34, empty[1] = 0x12;
    OverwriteBlock("MpData.vtl", -parts[1], empty);
    MakeDirty();
    Reopen();
    EXPECT_EQ(DiskFlags(), kFioSideFiles | kFioBlockNumbered | kFioRelinked);
    std::vector<uint32_t> chain;
    for (int32_t p = m_fio->GetMpHead(1); p != 0 && chain.size() < 5; p = m_fio->GetMpLink(p))
        chain.push_back(m_fio->GetAccNum(p));
    EXPECT_EQ(chain, (std::vector<uint32_t>{acc2, acc0}));
    EXPECT_NE(m_fio->ReadFlags(1) & kRecHasParts, 0u);
    Close();
}

TEST_F(CFioRebuild, InterruptedRewriteKeepsOneWholeCopy)
{
    // The rewrite's new continuation blocks are one gathered write, the first
    // block the next: failing the first or the second leaves old or new.
    struct Case
    {
        int writes;
        std::string expected;
    };
    const std::string oldBody(1500, 'o'), newBody(1300, 'n');
    for (const Case& c : {Case{1, "rec|" + oldBody}, Case{2, "new|" + newBody}}) {
        SCOPED_TRACE(c.writes);
        Create();
        Add("before");
        int32_t r = Add("rec", oldBody);
        Add("after", std::string(500, 'a'));
        SetFioWriteFailAfter(c.writes);
        m_fio->rewrite(r, 0, 0, 0, "new", 3, newBody.data(), int(newBody.size()), 0, 0);
        SetFioWriteFailAfter(-1);
        m_fio.reset();  // a crash: nothing more is written by this object
        Reopen();
        Records all = All();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[1].second, c.expected);
        EXPECT_EQ(all[2].second, "after|" + std::string(500, 'a'));
        Close();
    }
}

TEST_F(CFioRebuild, InterruptedRebuildIsFinishedByTheNextOne)
{
    // Accession numbers against the file order make the rebuild move nearly
    // every block; it is cut after n writes, and the next open must end with
    // every record. About 40 small rebuilds.
    for (int n = 1; n <= 40; n += (n < 12 ? 1 : 4)) {
        SCOPED_TRACE(n);
        Create();
        for (uint32_t i = 0; i < 12; i++) {
            uint32_t acc = 100 - i * 5;
            std::string body(i % 3 == 0 ? 900 : 0, char('a' + i));
            Add("r" + std::to_string(acc), body, acc);
        }
        m_fio->DeleteRecord(2);
        m_fio->DeleteRecord(5);
        Records before = All();
        std::sort(before.begin(), before.end());
        SetFioWriteFailAfter(n);
        m_fio->Rebuild();
        SetFioWriteFailAfter(-1);
        m_fio.reset();
        Reopen();
        Records after = All();
        std::sort(after.begin(), after.end());
        EXPECT_TRUE(after == before) << after.size() << " records, " << before.size() << " before";
        EXPECT_FALSE(m_fio->IsDamaged());
        Close();
    }
}

}  // namespace
