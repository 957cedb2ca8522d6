// Record operations: numbering and reuse, in-place and moving rewrites,
// multipart chains, sequential positions, and the safety rules: the dirty mark
// reaches the disk before a block changes, a failed write reports failure and
// marks the file damaged, a stale address frees nothing.
#include <algorithm>
#include <filesystem>
#include <set>

#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

class CFioOps : public FioFixture
{
public:
    void SetUp() override
    {
        FioFixture::SetUp();
        ASSERT_EQ(m_fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    }
    void TearDown() override
    {
        m_fio.close();
        FioFixture::TearDown();
    }

    int32_t Add(const std::string& seg0, const std::string& seg1 = "", bool inMp = false, uint32_t* acc = nullptr)
    {
        return m_fio.WriteRec(0, 0, 0, seg0.data(), int(seg0.size()), seg1.data(), int(seg1.size()), acc, inMp, 0, 0);
    }

    using FioFixture::DiskFlags;
    CFio m_fio;
};

TEST_F(CFioOps, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::function<void(CFio&, CFioOps&)> run;
    };
    // Each case runs on a fresh base.
    const Case cases[] = {
        {"numbers 1, 2, 3 and reuse of a deleted number with the next accession number",
         [](CFio& f, CFioOps& t) {
             uint32_t acc[4];
             EXPECT_EQ(t.Add("a", "", false, &acc[0]), 1);
             EXPECT_EQ(t.Add("b", "", false, &acc[1]), 2);
             EXPECT_EQ(t.Add("c", "", false, &acc[2]), 3);
             EXPECT_EQ(acc[2], 3u);
             EXPECT_EQ(f.DeleteRecord(2), 1);
             EXPECT_EQ(t.Add("d", "", false, &acc[3]), 2);
             EXPECT_EQ(acc[3], 4u);
             EXPECT_EQ(f.CountRecords(), 3);
         }},
        {"444 bytes use no MpData block, 445 take block 40",
         [](CFio& f, CFioOps& t) {
             int32_t a = t.Add(std::string(444, 'x'));
             int32_t b = t.Add(std::string(445, 'y'));
             EXPECT_EQ(a, 1);
             EXPECT_EQ(b, 2);
             EXPECT_EQ(Seg0(f, b), std::string(445, 'y'));
             // The next continuation block is 41: 40 went to the 445-byte record.
             int32_t c = t.Add(std::string(445, 'z'));
             EXPECT_EQ(t.Add(std::string(2000, 'w')), 4);
             EXPECT_EQ(Seg0(f, c), std::string(445, 'z'));
         }},
        {"rewriteseg0 takes 12 more bytes and refuses 13 without a change",
         [](CFio& f, CFioOps& t) {
             int32_t a = t.Add("0123456789", std::string(600, 'S'));
             EXPECT_EQ(f.rewriteseg0(a, "0123456789ABCDEFGHIJKLM", 23), 0);
             EXPECT_EQ(Seg0(f, a), "0123456789");
             EXPECT_EQ(f.rewriteseg0(a, "0123456789ABCDEFGHIJKL", 22), 1);
             EXPECT_EQ(Seg0(f, a), "0123456789ABCDEFGHIJKL");
             EXPECT_EQ(Seg1(f, a), std::string(600, 'S'));
             EXPECT_EQ(f.rewriteseg0(a, "short", 5), 1);
             EXPECT_EQ(Seg0(f, a), "short");
             EXPECT_EQ(Seg1(f, a), std::string(600, 'S'));
         }},
        {"addseg1 with move-down: record 7 moves to free number 3",
         [](CFio& f, CFioOps& t) {
             for (int i = 1; i <= 7; i++)
                 ASSERT_EQ(t.Add("r" + std::to_string(i)), i);
             EXPECT_EQ(f.DeleteRecord(3), 1);
             uint32_t acc7 = f.GetAccNum(7);
             std::string body(1500, 'B');
             EXPECT_EQ(f.addseg1(7, 0x200, 1, 1, body.data(), int(body.size()), true), 3);
             EXPECT_EQ(f.GetAccNum(3), acc7);
             EXPECT_EQ(Seg0(f, 3), "r7");
             EXPECT_EQ(Seg1(f, 3), body);
             EXPECT_EQ(f.ReadFlags(3), 0x200u);
             FioRecordOut out;
             EXPECT_EQ(f.ReadRec(7, &out), 0);
             EXPECT_EQ(f.CountRecords(), 6);
             // Segment 1 only once.
             EXPECT_EQ(f.addseg1(3, 0, -1, -1, "x", 1, false), 0);
         }},
        {"GetMpLink on a record of kind 1 gives 0 and marks the file damaged",
         [](CFio& f, CFioOps& t) {
             int32_t a = t.Add("head");
             EXPECT_FALSE(f.IsDamaged());
             EXPECT_EQ(f.GetMpLink(a), 0);
             EXPECT_TRUE(f.IsDamaged());
             EXPECT_NE(t.DiskFlags() & kFioDamaged, 0u);
         }},
        {"LinkMpAll over entries 0, 2 and 5 marked links 0, 2, 5, then the existing chain",
         [](CFio& f, CFioOps& t) {
             uint32_t headAcc = 0;
             int32_t head = t.Add("head", "", false, &headAcc);
             int32_t existing = t.Add("old part", "", true);
             ASSERT_LT(existing, 0);
             ASSERT_EQ(f.LinkMp(existing, head), 1);
             FioPartSlot parts[6];
             for (int i = 0; i < 6; i++) {
                 parts[i].address = t.Add("part " + std::to_string(i), std::string(700, char('a' + i)));
                 parts[i].status = (i == 0 || i == 2 || i == 5) ? 1 : 0;
             }
             uint32_t acc = headAcc;
             int32_t first = f.LinkMpAll(5, parts, &acc, f.GetMpHead(head));
             EXPECT_EQ(first, parts[0].address);
             EXPECT_LT(parts[0].address, 0);  // moved into MpData
             EXPECT_EQ(parts[0].status & 1, 0u);
             f.SetMpHead(head, first);
             std::vector<int32_t> chain;
             for (int32_t p = f.GetMpHead(head); p != 0 && chain.size() < 10; p = f.GetMpLink(p))
                 chain.push_back(p);
             EXPECT_EQ(chain, (std::vector<int32_t>{parts[0].address, parts[2].address, parts[5].address, existing}));
             EXPECT_EQ(Seg1(f, parts[5].address), std::string(700, 'f'));
             EXPECT_GT(parts[1].address, 0);  // unmarked entries stay
             EXPECT_NE(f.ReadFlags(head) & kRecHasParts, 0u);
             EXPECT_FALSE(f.IsDamaged());
         }},
        {"a saved position resumes after the record read before the save",
         [](CFio& f, CFioOps& t) {
             for (int i = 1; i <= 5; i++)
                 t.Add("r" + std::to_string(i));
             FioRecordOut out;
             f.Rewind();
             EXPECT_EQ(f.ReadSequential(&out), 1);
             EXPECT_EQ(f.ReadSequential(&out), 2);
             int64_t saved = f.GetPosition();
             EXPECT_EQ(f.ReadSequential(&out), 3);
             EXPECT_EQ(f.ReadSequential(&out), 4);
             f.Rewind();
             EXPECT_EQ(f.ReadSequential(&out), 1);
             f.SetPosition(saved);
             EXPECT_EQ(f.ReadSequential(&out), 3);
             out.Clear();
         }},
        {"rewrite keeps the address, the accession number and the multipart head",
         [](CFio& f, CFioOps& t) {
             uint32_t acc = 0;
             int32_t a = t.Add("short", std::string(3000, 'L'), false, &acc);
             EXPECT_EQ(f.rewrite(a, 0x2000, 2, 9, "new", 3, "tiny", 4, 0, 0), a);
             EXPECT_EQ(Seg0(f, a), "new");
             EXPECT_EQ(Seg1(f, a), "tiny");
             EXPECT_EQ(f.GetAccNum(a), acc);
             // The long chain's blocks were freed: a new long record reuses them from block 40.
             int32_t b = t.Add("x", std::string(3000, 'M'));
             EXPECT_EQ(Seg1(f, b), std::string(3000, 'M'));
             EXPECT_EQ(f.delseg1(b), 1);
             EXPECT_EQ(Seg1(f, b), "");
             EXPECT_EQ(Seg0(f, b), "x");
         }},
        {"a stale address frees nothing",
         [](CFio& f, CFioOps& t) {
             int32_t a = t.Add("first", std::string(600, 'A'));
             EXPECT_EQ(f.DeleteRecord(a), 1);
             int32_t b = t.Add("second", std::string(600, 'B'));
             EXPECT_EQ(b, a);
             // -40 is the continuation block of b now: not a record.
             FioRecordOut out;
             EXPECT_EQ(f.ReadRec(-40, &out), 0);
             EXPECT_EQ(f.DeleteRecord(-40), 0);
             EXPECT_EQ(f.GetAccNum(-40), 0u);
             EXPECT_EQ(Seg1(f, b), std::string(600, 'B'));
             // A record number never handed out.
             EXPECT_EQ(f.ReadRec(99, &out), 0);
             EXPECT_EQ(f.DeleteRecord(99), 0);
             EXPECT_EQ(Seg1(f, b), std::string(600, 'B'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fio.close();
        ASSERT_EQ(m_fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        c.run(m_fio, *this);
    }
}

TEST_F(CFioOps, DirtyFlagOnOpenRebuildsBeforeOpenReturns)
{
    Add("one");
    Add("two", std::string(900, 't'));
    m_fio.close();
    Bytes main = ReadBytes(MainPath());
    Put32(main, 8, Get32(main, 8) | kFioDirty);
    WriteBytes(MainPath(), main);
    ASSERT_EQ(m_fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    EXPECT_TRUE(m_fio.WasRebuiltAtOpen());
    EXPECT_TRUE(Logged("Error:  Rebuilding group 7"));
    EXPECT_TRUE(Logged("Completed rebuild of group 7"));
    EXPECT_EQ(DiskFlags(), kFioSideFiles | kFioBlockNumbered);
    auto all = Walk(m_fio);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].second, "two|" + std::string(900, 't'));
}

TEST_F(CFioOps, ChangeFlagsSetsAndClearsOnlyTheFlagBits)
{
    const int32_t a = Add("flags");
    ASSERT_EQ(m_fio.WriteFlags(a, 0x0F0F), 1);
    const uint32_t accession = m_fio.GetAccNum(a);
    EXPECT_EQ(m_fio.ChangeFlags(a, 0x3000, 0x0101), 1);
    EXPECT_EQ(m_fio.ReadFlags(a), 0x3E0Eu);
    // Nothing to change writes nothing and succeeds.
    Bytes before = ReadBytes(MainPath());
    SetFioWriteFailAfter(0);
    EXPECT_EQ(m_fio.ChangeFlags(a, 0x2000, 0x0001), 1);
    SetFioWriteFailAfter(-1);
    EXPECT_EQ(ReadBytes(MainPath()), before);
    // The rest of the record stays.
    EXPECT_EQ(m_fio.GetAccNum(a), accession);
    EXPECT_EQ(Seg0(m_fio, a), "flags");
}

// Many records' flags in one pass give what one change at a time gives:
// changes of the same record apply in their order, a record with nothing to
// change and a stale address are reported, and only flag bits change.
TEST_F(CFioOps, ChangeFlagsManyEqualsOneChangeAtATime)
{
    std::vector<int32_t> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(Add("record " + std::to_string(i), std::string(static_cast<size_t>(i) * 37, 'x')));
    for (int32_t record : records)
        ASSERT_EQ(m_fio.WriteFlags(record, 0x0F0F), 1);
    std::vector<CFio::FlagChange> changes;
    // Out of file order, one record twice (set, then clear what was set) and
    // one record with nothing to change.
    for (size_t i = records.size(); i-- > 0;)
        if (i % 3 == 0)
            changes.push_back({records[i], 0x4, 0x1});
    changes.push_back({records[3], 0, 0x4});
    changes.push_back({records[5], 0x0F00, 0});
    changes.push_back({records[1] + 100000, 0x4, 0});  // not a record
    std::vector<unsigned char> done(changes.size(), 9);
    const int made = m_fio.ChangeFlagsMany(changes.data(), static_cast<int>(changes.size()), done.data());
    EXPECT_EQ(made, static_cast<int>(changes.size()) - 1);
    EXPECT_EQ(done.back(), 0);
    for (size_t i = 0; i + 1 < done.size(); ++i)
        EXPECT_EQ(done[i], 1) << i;
    for (size_t i = 0; i < records.size(); ++i) {
        uint32_t expected = 0x0F0F;
        if (i % 3 == 0)
            expected = (expected | 0x4) & ~0x1u;
        if (i == 3)
            expected &= ~0x4u;
        EXPECT_EQ(m_fio.ReadFlags(records[i]), expected) << i;
        EXPECT_EQ(Seg0(m_fio, records[i]), "record " + std::to_string(i)) << i;
    }
    // A failed write is reported for its changes only, and nothing is made up.
    SetFioWriteFailAfter(0);
    CFio::FlagChange refused{records[2], 0x1000, 0};
    unsigned char refusedDone = 1;
    EXPECT_EQ(m_fio.ChangeFlagsMany(&refused, 1, &refusedDone), 0);
    SetFioWriteFailAfter(-1);
    EXPECT_EQ(refusedDone, 0);
}

TEST_F(CFioOps, DirtyMarkReachesTheDiskBeforeAnyBlockChanges)
{
    int32_t a = Add("before");
    ASSERT_TRUE(m_fio.SetSafe(false, true));
    EXPECT_EQ(DiskFlags() & kFioDirty, 0u);
    Bytes before = ReadBytes(MainPath());
    // The header write that marks the file dirty fails: nothing else is written.
    SetFioWriteFailAfter(0);
    EXPECT_EQ(m_fio.WriteFlags(a, 0x1234), 0);
    EXPECT_EQ(Add("refused"), 0);
    SetFioWriteFailAfter(-1);
    Bytes after = ReadBytes(MainPath());
    EXPECT_TRUE(std::equal(before.begin() + 512, before.end(), after.begin() + 512));
    // With the disk working the first change marks the file dirty on disk at once.
    m_fio.close();
    ASSERT_EQ(m_fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    ASSERT_TRUE(m_fio.SetSafe(false, true));
    EXPECT_EQ(DiskFlags() & kFioDirty, 0u);
    EXPECT_EQ(m_fio.WriteFlags(1, 0x55), 1);
    EXPECT_NE(DiskFlags() & kFioDirty, 0u);
}

TEST_F(CFioOps, FailedBlockWriteGivesZeroAndMarksTheFileDamaged)
{
    Add("kept", std::string(800, 'k'));
    ASSERT_TRUE(m_fio.Flush(2));
    // The dirty header is already on disk; the first block write fails.
    SetFioWriteFailAfter(0);
    EXPECT_EQ(Add("lost", std::string(800, 'l')), 0);
    EXPECT_TRUE(m_fio.IsDamaged());
    // A safe point that cannot write leaves the file dirty.
    EXPECT_FALSE(m_fio.SetSafe(false, true));
    SetFioWriteFailAfter(-1);
    EXPECT_NE(DiskFlags() & kFioDirty, 0u);
    m_fio.close();
    ASSERT_EQ(m_fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    EXPECT_TRUE(Logged("Rebuilding group 7"));
    auto all = Walk(m_fio);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "kept|" + std::string(800, 'k'));
}

TEST_F(CFioOps, MoveUpHeaderWritesTheCopyBeforeFreeing)
{
    for (int i = 1; i <= 4; i++)
        Add("r" + std::to_string(i), std::string(700, char('0' + i)));
    EXPECT_EQ(m_fio.DeleteRecord(1), 1);
    // The copy at 1 is written; freeing block 4 fails, as a crash there would.
    SetFioWriteFailAfter(1);
    EXPECT_EQ(m_fio.MoveUpHeader(4), 1);
    SetFioWriteFailAfter(-1);
    Bytes main = ReadBytes(MainPath());
    EXPECT_EQ(Get32(main, 4 * 512 + 4), Get32(main, 1 * 512 + 4));  // two copies on disk
    m_fio.close();
    ASSERT_EQ(m_fio.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
    auto all = Walk(m_fio);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].second, "r4|" + std::string(700, '4'));
}

// A post of many parts, built the same way in any base: a head with one part
// already linked, parts in the main file (some long enough for continuation
// blocks), a few born in "MpData.vtl", holes in both files, and entries left
// unmarked. Returns the head's address; slots get every entry.
int32_t BuildPost(CFio& f, uint32_t* headAcc, std::vector<FioPartSlot>* slots)
{
    auto add = [&f](const std::string& seg0, const std::string& seg1, bool inMp, uint32_t* acc = nullptr) {
        return f.WriteRec(0, 0, 0, seg0.data(), int(seg0.size()), seg1.data(), int(seg1.size()), acc, inMp, 0, 0);
    };
    const int32_t head = add("head", "", false, headAcc);
    const int32_t existing = add("old part", "", true);
    EXPECT_EQ(f.LinkMp(existing, head), 1);
    std::vector<int32_t> holes;
    for (int i = 0; i < 300; i++) {
        const bool inMp = i % 37 == 5;
        const std::string body = i % 11 == 3 ? std::string(900 + i, char('a' + i % 26)) : "b" + std::to_string(i);
        const int32_t address = add("part " + std::to_string(i), body, inMp);
        EXPECT_NE(address, 0);
        slots->push_back(FioPartSlot{address, i % 13 == 7 ? 0u : 1u});
        if (i % 50 == 10)
            holes.push_back(add("hole", std::string(700, 'h'), i % 100 == 10));
    }
    for (int32_t hole : holes)
        EXPECT_EQ(f.DeleteRecord(hole), 1);
    return head;
}

class CFioLinkAll : public FioFixture
{
protected:
    // The parts' own bytes reachable from the head, in chain order.
    static std::vector<std::string> ChainOf(CFio& f, int32_t head)
    {
        std::vector<std::string> chain;
        for (int32_t p = f.GetMpHead(head); p != 0 && chain.size() < 1000; p = f.GetMpLink(p))
            chain.push_back(Seg0(f, p) + "|" + Seg1(f, p));
        return chain;
    }
    std::string MainOf(int group) { return Path("Projects/" + std::to_string(group) + "/New.vtl"); }
    std::string SideOf(int group, const char* name) { return Path("Projects/" + std::to_string(group) + "/" + name); }
};

// Linking a whole post at once, or moving its parts first and linking them
// after, leaves the same bytes in all four files as linking its parts one by
// one from the last entry down.
TEST_F(CFioLinkAll, LeavesTheBytesOfLinkingPartByPart)
{
    std::filesystem::create_directories(Path("Projects/8"));
    std::filesystem::create_directories(Path("Projects/9"));
    CFio one, all, moved;
    ASSERT_EQ(one.create(nullptr, 7, MainOf(7).c_str(), "group 7", 5), 1);
    ASSERT_EQ(all.create(nullptr, 8, MainOf(8).c_str(), "group 8", 5), 1);
    ASSERT_EQ(moved.create(nullptr, 9, MainOf(9).c_str(), "group 9", 5), 1);
    uint32_t accOne = 0, accAll = 0, accMoved = 0;
    std::vector<FioPartSlot> slotsOne, slotsAll, slotsMoved;
    const int32_t headOne = BuildPost(one, &accOne, &slotsOne);
    const int32_t headAll = BuildPost(all, &accAll, &slotsAll);
    const int32_t headMoved = BuildPost(moved, &accMoved, &slotsMoved);
    ASSERT_EQ(headOne, headAll);
    for (int i = static_cast<int>(slotsOne.size()) - 1; i >= 0; i--)
        if ((slotsOne[i].status & 1) != 0) {
            ASSERT_EQ(one.LinkMp(slotsOne[i].address, headOne), 1);
            slotsOne[i].address = one.GetMpHead(headOne);
        }
    const int last = static_cast<int>(slotsAll.size()) - 1;
    uint32_t acc = accAll;
    const int32_t first = all.LinkMpAll(last, slotsAll.data(), &acc, all.GetMpHead(headAll));
    EXPECT_EQ(acc, accAll);
    all.SetMpHead(headAll, first);
    EXPECT_EQ(first, one.GetMpHead(headOne));
    // Moved first: every marked part leaves the main file, unlinked and still marked.
    ASSERT_EQ(moved.MoveParts(last, slotsMoved.data()), 1);
    for (size_t i = 0; i < slotsMoved.size(); i++)
        if ((slotsMoved[i].status & 1) != 0) {
            EXPECT_LT(slotsMoved[i].address, 0) << "entry " << i;
            FioRecordOut out;
            ASSERT_EQ(moved.ReadRec(slotsMoved[i].address, &out), 1);
            EXPECT_EQ(out.kind, kFioRecord);
            out.Clear();
        }
    acc = accMoved;
    moved.SetMpHead(headMoved, moved.LinkMpAll(last, slotsMoved.data(), &acc, moved.GetMpHead(headMoved)));
    for (size_t i = 0; i < slotsAll.size(); i++) {
        EXPECT_EQ(slotsAll[i].address, slotsOne[i].address) << "entry " << i;
        EXPECT_EQ(slotsMoved[i].address, slotsOne[i].address) << "entry " << i;
        EXPECT_EQ(slotsAll[i].status & 1, 0u) << "entry " << i;
    }
    const auto marked =
        std::count_if(slotsOne.begin(), slotsOne.end(), [](const FioPartSlot& s) { return (s.status & 1) != 0; });
    EXPECT_EQ(ChainOf(all, headAll).size(), static_cast<size_t>(marked) + 1);
    EXPECT_FALSE(all.IsDamaged());
    EXPECT_FALSE(moved.IsDamaged());
    one.close();
    all.close();
    moved.close();
    for (int group : {8, 9}) {
        EXPECT_EQ(ReadBytes(MainOf(group)), ReadBytes(MainOf(7))) << group;
        for (const char* side : {"MainIndex.vtl", "MpData.vtl", "MpIndex.vtl"})
            EXPECT_EQ(ReadBytes(SideOf(group, side)), ReadBytes(SideOf(7, side))) << group << " " << side;
    }
}

// A write failing anywhere in the linking (as a crash there would stop it)
// loses no part and leaves none twice once the file is rebuilt: every new
// copy is written before any old block is freed.
TEST_F(CFioLinkAll, AFailedWriteLosesNoPart)
{
    for (int failAfter : {0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 25, 40, 80}) {
        SCOPED_TRACE("failing after " + std::to_string(failAfter) + " writes");
        std::filesystem::remove_all(Path("Projects/7"));
        std::filesystem::create_directories(Path("Projects/7"));
        CFio f;
        ASSERT_EQ(f.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        uint32_t headAcc = 0;
        std::vector<FioPartSlot> slots;
        const int32_t head = BuildPost(f, &headAcc, &slots);
        std::multiset<std::string> before;
        for (const FioPartSlot& slot : slots)
            before.insert(Seg0(f, slot.address) + "|" + Seg1(f, slot.address));
        for (const std::string& part : ChainOf(f, head))
            before.insert(part);
        ASSERT_TRUE(f.Flush(2));
        SetFioWriteFailAfter(failAfter);
        uint32_t acc = headAcc;
        const int32_t first = f.LinkMpAll(static_cast<int>(slots.size()) - 1, slots.data(), &acc, f.GetMpHead(head));
        if (first != 0)
            f.SetMpHead(head, first);
        SetFioWriteFailAfter(-1);
        f.close();
        ASSERT_EQ(f.open(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        std::multiset<std::string> after;
        int32_t newHead = 0;
        for (const auto& [acc2, bytes] : Walk(f)) {
            if (bytes.rfind("part ", 0) == 0)
                after.insert(bytes);
            if (bytes == "head|")
                newHead = acc2;
        }
        ASSERT_NE(newHead, 0);
        f.Rewind();
        FioRecordOut out;
        for (int32_t a = f.ReadSequential(&out); a != 0; a = f.ReadSequential(&out))
            if (out.accNum == static_cast<uint32_t>(newHead))
                for (const std::string& part : ChainOf(f, a))
                    after.insert(part);
        out.Clear();
        EXPECT_EQ(after, before);
        f.close();
    }
}

}  // namespace
