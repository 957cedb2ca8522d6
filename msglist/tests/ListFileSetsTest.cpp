// File sets among the list's rows: the thread collectors, the collector of a
// RAR set by file name with its duplicate rules, the joined name of a split
// set, and what the set commands do with the members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/FileNames.h"
#include "core/Paths.h"
#include "msglist/ListFileSets.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/ListFixture.h"
#include "postproc/RdcSet.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

Header Named(const std::string& subject)
{
    Header h;
    h.subject = subject;
    return h;
}

class ListFileSets : public ListFixture
{
protected:
    // The settings these tests change, restored afterwards.
    static constexpr CfgInt cfgclass::*kTouched[] = {
        &cfgclass::downloadParWithRar, &cfgclass::combineRarSets,   &cfgclass::splitCombineParts,
        &cfgclass::splitDeleteParts,   &cfgclass::splitDownloadPar, &cfgclass::splitAlwaysVerifyPar,
        &cfgclass::tsCombineParts,     &cfgclass::tsDeleteParts,
    };
    void SetUp() override
    {
        ListFixture::SetUp();
        for (auto field : kTouched)
            m_saved.push_back(cfg.*field);
    }
    void TearDown() override
    {
        for (size_t i = 0; i < m_saved.size(); ++i)
            cfg.*kTouched[i] = m_saved[i];
        StopRdcWorkers(5000);
        FreeRdcSets();
        ListFixture::TearDown();
    }

    // A thread of one sender's posts: the first is the root, the others
    // reply to it.
    std::vector<int32_t> StoreSet(igclass* group, const std::string& sender, const std::vector<std::string>& subjects,
                                  double age = 0)
    {
        std::vector<int32_t> records;
        const std::string root = "<" + std::to_string(m_ids + 1) + "@test>";
        for (size_t i = 0; i < subjects.size(); ++i) {
            Header h = Named(subjects[i]);
            h.from = sender;
            h.messageId = "<" + std::to_string(++m_ids) + "@test>";
            if (i > 0)
                h.references = root;
            h.age = age + static_cast<double>(i);
            records.push_back(Store(group, h));
        }
        return records;
    }
    int m_ids = 0;
    std::vector<int32_t> m_saved;

    // Subjects of the filled main and PAR slots as "index:subject".
    static std::vector<std::string> Slots(const std::vector<Md*>& slots)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] == nullptr)
                continue;
            char subject[600];
            slots[i]->GetSubject(subject, false);
            out.push_back(std::to_string(i) + ":" + subject);
        }
        return out;
    }
};

std::string Quoted(const std::string& name) { return "\"" + name + "\" yEnc (1/1)"; }

// One collector per set kind over one thread; rows of another thread with
// matching names never join, and numbers of 1,500 or more are ignored.
TEST_F(ListFileSets, ThreadCollectorsFillSlotsInMemberOrder)
{
    struct Case
    {
        const char* name;
        int kind;  // 0 RAR, 1 split, 2 TS
        std::vector<std::string> files;
        std::vector<std::string> main;
        std::vector<std::string> par;
        int highestMain;
        int highestPar;
        bool numbered;
        bool par2;
    };
    std::vector<std::string> parts;
    for (int i = 1; i <= 12; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "a.part%02d.rar", i);
        parts.push_back(name);
    }
    std::vector<std::string> partSlots;
    for (int i = 1; i <= 12; ++i)
        partSlots.push_back(std::to_string(i) + ":" + Quoted(parts[static_cast<size_t>(i - 1)]));
    const Case cases[] = {
        {"part naming", 0, parts, partSlots, {}, 12, -1, true, false},
        {"old naming with PAR2 volumes in row order",
         0,
         {"b.rar", "b.r00", "b.r01", "b.par2", "b.vol07+08.par2", "b.vol00+01.par2", "b.r1500"},
         {"0:" + Quoted("b.rar"), "1:" + Quoted("b.r00"), "2:" + Quoted("b.r01")},
         {"0:" + Quoted("b.par2"), "1:" + Quoted("b.vol07+08.par2"), "2:" + Quoted("b.vol00+01.par2")},
         2,
         2,
         false,
         true},
        {"split sections",
         1,
         {"x.dat.001", "x.dat.003", "x.dat.par2"},
         {"1:" + Quoted("x.dat.001"), "3:" + Quoted("x.dat.003")},
         {"0:" + Quoted("x.dat.par2")},
         3,
         0,
         false,
         true},
        {"transport-stream sections",
         2,
         {"clip.001.ts", "clip.002.ts", "clip.vol00+01.par2"},
         {"1:" + Quoted("clip.001.ts"), "2:" + Quoted("clip.002.ts")},
         {"1:" + Quoted("clip.vol00+01.par2")},
         2,
         1,
         false,
         true},
    };
    // Every set in one group: Ann's posts, and Bob's of the same names.
    igclass* group = NewGroup(kIgInterest);
    std::vector<int32_t> starts;
    for (const Case& c : cases) {
        std::vector<std::string> subjects;
        for (const std::string& file : c.files)
            subjects.push_back(Quoted(file));
        starts.push_back(StoreSet(group, "Ann <ann@example.com>", subjects, 100)[1]);
        StoreSet(group, "Bob <bob@example.com>", subjects, 1000);
    }
    SetOrder(group, 0, true, true);
    m_core->Marks(group).setGrouping = false;  // threads by References only
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        FileSetCollection set;
        const bool found = c.kind == 0   ? m_core->CollectRarSet(starts[k], &set)
                           : c.kind == 1 ? m_core->CollectSplitSet(starts[k], &set)
                                         : m_core->CollectTsSet(starts[k], &set);
        ASSERT_TRUE(found);
        EXPECT_EQ(c.main, Slots(set.main));
        EXPECT_EQ(c.par, Slots(set.par));
        EXPECT_EQ(c.highestMain, set.highestMain);
        EXPECT_EQ(c.highestPar, set.highestPar);
        EXPECT_EQ(c.numbered, set.numberedFrom1);
        EXPECT_EQ(c.par2, set.par2Present);
        EXPECT_TRUE(set.yenc);
        EXPECT_EQ(m_core->FindRow(starts[k]), set.startRow);
    }
}

// The RAR set of the focus row by file name: another sender's posts never
// join, and of two posts of one volume the one without References wins, then
// the better subject match, then the post closer in time.
TEST_F(ListFileSets, RarSetByNameKeepsTheBetterCopyOfEachVolume)
{
    igclass* group = NewGroup(kIgInterest);
    auto store = [&](const std::string& subject, const std::string& id, double age, const std::string& refs = "",
                     const std::string& from = "Ann <ann@example.com>") {
        Header h = Named(subject);
        h.messageId = id;
        h.age = age;
        h.references = refs;
        h.from = from;
        return Store(group, h);
    };
    const int32_t focus = store("movie - \"movie.part01.rar\" yEnc (1/1)", "<p1@t>", 0);
    const int32_t plain = store("movie - \"movie.part02.rar\" yEnc (1/1)", "<p2a@t>", 10);
    store("movie - \"movie.part02.rar\" yEnc (1/1)", "<p2b@t>", 5, "<p1@t>");
    const int32_t nearer = store("movie - \"movie.part03.rar\" yEnc (1/1)", "<p3a@t>", 20);
    store("movie - \"movie.part03.rar\" yEnc (1/1)", "<p3b@t>", 2000);
    store("movie - \"movie.part04.rar\" yEnc (1/1)", "<p4@t>", 30, "", "Bob <bob@example.com>");
    // Senders that only begin like the focus sender, or that it begins like, are others.
    store("movie - \"movie.part05.rar\" yEnc (1/1)", "<p5a@t>", 31, "", "Ann <ann@example.com>x");
    store("movie - \"movie.part05.rar\" yEnc (1/1)", "<p5b@t>", 32, "", "Ann <ann@example.com");
    const int32_t index = store("movie - \"movie.par2\" yEnc (1/1)", "<x0@t>", 40);
    store("other - \"other.part05.rar\" yEnc (1/1)", "<o5@t>", 50);
    SetOrder(group, 1, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));

    FileSetCollection set;
    ASSERT_TRUE(m_core->CollectRarSetByName(m_core->FindRow(focus), &set));
    EXPECT_TRUE(set.numberedFrom1);
    EXPECT_EQ(3, set.highestMain) << "the volumes of Bob and of the two near senders are no members";
    ASSERT_NE(nullptr, set.main[1]);
    EXPECT_EQ(focus, set.main[1]->record);
    ASSERT_NE(nullptr, set.main[2]);
    EXPECT_EQ(plain, set.main[2]->record) << "the copy without References";
    ASSERT_NE(nullptr, set.main[3]);
    EXPECT_EQ(nearer, set.main[3]->record) << "the copy posted closer in time";
    ASSERT_NE(nullptr, set.par[0]);
    EXPECT_EQ(index, set.par[0]->record);
    EXPECT_TRUE(set.par2Present);

    const ListSetCounts counts = m_core->CountRarSet(set);
    EXPECT_EQ(1, counts.firstIndex);
    EXPECT_EQ(3, counts.members);
    EXPECT_EQ(0, counts.missing);
    EXPECT_EQ(1, counts.parEntries);
    EXPECT_TRUE(counts.somethingToFetch);

    // A name that is no RAR volume or PAR file gives no set.
    const int32_t text = store("just talk", "<talk@t>", 60);
    m_core->RebuildList(false, false, true, false);
    EXPECT_FALSE(m_core->CollectRarSetByName(m_core->FindRow(text), &set));
}

// Results 12 and 13 of a RAR set: "mark for later" tags the header-only
// volumes and leaves stored ones alone (an unavailable one is no member); "delete all" removes
// every volume and PAR file with its row and record.
TEST_F(ListFileSets, MarkAndDeleteActOnTheWholeSet)
{
    struct Case
    {
        const char* name;
        uint32_t result;
        std::vector<uint32_t> flagsAfter;  // per record, 0xFFFFFFFF: gone
        int rowsAfter;
    };
    const uint32_t gone = 0xFFFFFFFFu;
    const Case cases[] = {
        {"tags", kSetMarkForLater, {0x7, 0x1, 0x13, 0x7}, 5},
        {"deletes", kSetDeleteAll, {gone, gone, 0x13, gone}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(kIgInterest);
        const std::vector<uint32_t> flags = {0x3, 0x2001, 0x13, 0x3};
        const std::vector<std::string> names = {"s.part1.rar", "s.part2.rar", "s.part3.rar", "s.par2"};
        std::vector<int32_t> records;
        for (size_t i = 0; i < names.size(); ++i) {
            Header h = Named(Quoted(names[i]));
            h.messageId = "<s" + std::to_string(i) + "@t>";
            h.flags = flags[i];
            h.age = static_cast<double>(i);
            records.push_back(Store(group, h));
        }
        Store(group, Named("unrelated"));
        SetOrder(group, 1, true, false);
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        FileSetCollection set;
        ASSERT_TRUE(m_core->CollectRarSetByName(m_core->FindRow(records[0]), &set));
        const ListSetCounts counts = m_core->CountRarSet(set);
        m_core->ApplyRarSetResult(set, counts, c.result | kSetIncludePar);
        EXPECT_EQ(c.rowsAfter, m_core->GetRowCount());
        for (size_t i = 0; i < records.size(); ++i) {
            if (c.flagsAfter[i] == gone) {
                EXPECT_EQ(-1, m_core->FindRow(records[i])) << names[i];
                MsgBase* base = group->OpenMessageBase(kMbPriority);
                base->MbLock("test");
                EXPECT_FALSE(base->ReadRecord(records[i])) << names[i];
                base->MbUnlock();
            } else {
                EXPECT_NE(-1, m_core->FindRow(records[i])) << names[i];
                EXPECT_EQ(c.flagsAfter[i], StoredFlags(group, records[i]) & 0xFF) << names[i];
            }
        }
        m_core->SetIG(nullptr, false, 0);
    }
}

// The joined name of a split set comes from the first section with a stored
// file, less its number, made safe and kept inside the group's files folder.
TEST_F(ListFileSets, SplitOutputNameStaysInTheFilesFolder)
{
    struct Case
    {
        const char* stored;
        const char* expected;  // file name in the files folder; null: none
    };
    const Case cases[] = {
        {"x.avi.001", "x.avi"},
        {"../../etc/x.avi.002", "x.avi"},
        {"..\\..\\evil.bin.003", "evil.bin"},
        {"..001", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        igclass* group = NewGroup(kIgInterest);
        Header h = Named(Quoted("x.dat.001"));
        h.flags = 0x2000;
        const int32_t record = Store(group, h);
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        ASSERT_TRUE(base->ReadRecord(record));
        ASSERT_TRUE(base->SetFileNames(("|" + std::string(c.stored) + "|").c_str()));
        ASSERT_TRUE(base->RewriteHeader());
        base->MbUnlock();
        SetOrder(group, 0, true, true);
        m_core->Marks(group).setGrouping = false;
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        FileSetCollection set;
        ASSERT_TRUE(m_core->CollectSplitSet(record, &set));
        std::string path;
        const bool made = m_core->SplitSetOutputName(set, set.highestMain + 1, &path);
        if (c.expected == nullptr) {
            EXPECT_FALSE(made) << path;
        } else {
            ASSERT_TRUE(made);
            char folder[kPathSize];
            ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
            EXPECT_EQ(std::string(folder) + c.expected, path);
        }
        m_core->SetIG(nullptr, false, 0);
    }
}

// Without a dialog the settings answer, and a split set whose ".000" section
// is a small index leaves it out unless it is as large as the data.
TEST_F(ListFileSets, DefaultResultsFollowTheSettings)
{
    ListSetCounts counts;
    counts.parEntries = 2;
    cfg.downloadParWithRar = 0;
    cfg.combineRarSets = 1;
    FileSetCollection set;
    EXPECT_EQ(0x2000Bu, m_core->RarSetDefaultResult(set, counts));
    counts.missing = 1;
    EXPECT_EQ(0x3000Bu, m_core->RarSetDefaultResult(set, counts));

    cfg.splitCombineParts = 1;
    cfg.splitDeleteParts = 1;
    cfg.splitDownloadPar = 0;
    cfg.splitAlwaysVerifyPar = 1;
    counts.missing = 0;
    EXPECT_EQ(0xC000Bu, m_core->SectionSetDefaultResult(counts, true));
    counts.missing = 2;
    EXPECT_EQ(0x21000Bu, m_core->SectionSetDefaultResult(counts, true));
    cfg.tsCombineParts = 1;
    cfg.tsDeleteParts = 1;
    counts.missing = 0;
    counts.parEntries = 0;
    EXPECT_EQ(0xC0000Bu, m_core->SectionSetDefaultResult(counts, false));

    igclass* group = NewGroup(kIgInterest);
    Header zero = Named(Quoted("f.avi.000"));
    zero.lines = 2;
    Header one = Named(Quoted("f.avi.001"));
    one.lines = 100;
    zero.messageId = "<zero@t>";
    one.messageId = "<one@t>";
    one.references = "<zero@t>";
    Store(group, zero);
    const int32_t section1 = Store(group, one);
    SetOrder(group, 0, true, true);
    m_core->Marks(group).setGrouping = false;  // threads by References only
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_TRUE(m_core->CollectSplitSet(section1, &set));
    const ListSetCounts split = m_core->CountSectionSet(set, true);
    EXPECT_TRUE(split.hasSection0);
    EXPECT_FALSE(split.section0IsData);
    EXPECT_EQ(0, split.missing);
}

}  // namespace
