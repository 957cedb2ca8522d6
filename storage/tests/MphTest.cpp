#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/IgBase.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"
#include "storage/tests/MdListTestSupport.h"

namespace {

constexpr double kDay = 63800000000.0;

struct EntryView
{
    int32_t record;
    uint32_t status;
    int64_t article;
    uint32_t accNum;
    double date;
    int32_t lines;
    bool operator==(const EntryView&) const = default;
};

std::map<int, EntryView> Entries(const Mph* mph)
{
    std::map<int, EntryView> out;
    mph->ForEachEntry([&](int n, const Mpe& e) {
        if (e.record != 0)
            out[n] = EntryView{e.record, e.status, e.articleNumber, e.accNum, e.date, e.lines};
    });
    return out;
}

std::vector<int> Numbers(const Mph* mph)
{
    std::vector<int> out;
    for (const auto& [n, e] : Entries(mph))
        out.push_back(n);
    return out;
}

class MultipartGrouping : public ListBaseFixture
{
protected:
    void SetUp() override
    {
        ListBaseFixture::SetUp();
        m_savedAnalyse = cfg.analyseAmbiguousParts.Get();
        cfg.analyseAmbiguousParts = 0;
    }
    void TearDown() override
    {
        cfg.analyseAmbiguousParts = m_savedAnalyse;
        ListBaseFixture::TearDown();
    }
    int m_savedAnalyse = 0;
};

// Subject forms of real posts: every part of one post lands in one head with
// exactly its entries; the refused ones are dropped or, when only the pass
// can refuse them, deleted.
TEST_F(MultipartGrouping, SubjectFormsGroupIntoHeads)
{
    struct Post
    {
        const char* subject;
        const char* from;
    };
    const Post posts[] = {
        {"\"name.mkv\" yEnc (01/25)", "A <a@x>"},
        {"\"name.mkv\" yEnc (02/25)", "A <a@x>"},
        {"\"name.mkv\" yEnc (03/25)", "A <a@x>"},
        {"[01/25] - \"docs.zip\" yEnc (1/40)", "A <a@x>"},
        {"[01/25] - \"docs.zip\" yEnc (2/40)", "A <a@x>"},
        {"[02/25] - \"more.zip\" yEnc (1/40)", "A <a@x>"},
        {"debian.iso [01/25]", "B <b@x>"},
        {"debian.iso [02/25]", "B <b@x>"},
        {"Backup - files.part01.rar (1/50)", "B <b@x>"},
        {"Backup - files.part01.rar (2/50)", "B <b@x>"},
        {"Backup - files.vol03+04.par2 (1/5)", "B <b@x>"},
        {"film.avi.001 (1/10)", "C <c@x>"},
        {"film.avi.001 (2/10)", "C <c@x>"},
        // One post whether the counter has leading zeros or not.
        {"song.mp3 (1/25)", "C <c@x>"},
        {"song.mp3 (02/25)", "C <c@x>"},
        // Two senders, two heads.
        {"song.mp3 (03/25)", "D <d@x>"},
        // Part 0 (a description) takes entry 0 and is not counted present.
        {"pics.zip (0/20)", "E <e@x>"},
        {"pics.zip (5/20)", "E <e@x>"},
        {"pics.zip (7/20)", "E <e@x>"},
        // Refused by the pass: above the total, and a repost of a held part.
        {"pics.zip (21/25)", "E <e@x>"},
        {"pics.zip (5/20)", "E <e@x>"},
    };
    MdList list(&m_group);
    std::vector<int32_t> records;
    int taken = 0;
    for (size_t i = 0; i < std::size(posts); ++i) {
        const int32_t r =
            StoreHeader(posts[i].subject, posts[i].from, kDay + static_cast<double>(i), 100 + static_cast<int>(i));
        records.push_back(r);
        if (Offer(&list, r) == kMdTaken)
            ++taken;
    }
    // A total of 9000 is refused at once.
    const int32_t huge = StoreHeader("big.bin (1/9000)", "E <e@x>", kDay, 10);
    EXPECT_EQ(kMdDropped, Offer(&list, huge));
    EXPECT_EQ(static_cast<int>(std::size(posts)), taken);
    EXPECT_EQ(static_cast<int>(std::size(posts)), list.CountPendingParts());

    TaskStatus status;
    list.ProcessPendingParts(&status);
    EXPECT_EQ(0, list.CountPendingParts());
    char text[kTaskTextSize];
    status.GetText(text, sizeof text);
    EXPECT_STREQ("Storing combined multipart records (100%)", text);
    EXPECT_GT(m_group.countsPosted.load(), 0);

    struct Head
    {
        const char* subject;
        const char* from;
        int total;
        std::vector<int> numbers;
        int present;
    };
    const Head heads[] = {
        {"\"name.mkv\" yEnc", "A <a@x>", 25, {1, 2, 3}, 3},
        {"[01/25] - \"docs.zip\" yEnc", "A <a@x>", 40, {1, 2}, 2},
        {"[02/25] - \"more.zip\" yEnc", "A <a@x>", 40, {1}, 1},
        {"debian.iso", "B <b@x>", 25, {1, 2}, 2},
        {"Backup - files.part01.rar", "B <b@x>", 50, {1, 2}, 2},
        {"Backup - files.vol03+04.par2", "B <b@x>", 5, {1}, 1},
        {"film.avi.001", "C <c@x>", 10, {1, 2}, 2},
        {"song.mp3", "C <c@x>", 25, {1, 2}, 2},
        {"song.mp3", "D <d@x>", 25, {3}, 1},
        {"pics.zip", "E <e@x>", 20, {0, 5, 7}, 2},
    };
    int headCount = 0;
    for (Mph* m = list.GetMphList(); m != nullptr; m = m->next)
        ++headCount;
    EXPECT_EQ(static_cast<int>(std::size(heads)), headCount);
    for (const Head& h : heads) {
        SCOPED_TRACE(h.subject);
        Mph* mph = list.FindMph(h.subject, h.from);
        ASSERT_NE(nullptr, mph);
        EXPECT_EQ(h.total, mph->partsExpected);
        EXPECT_EQ(h.numbers, Numbers(mph));
        EXPECT_EQ(h.present, mph->partsPresent);
        EXPECT_NE(0, mph->headRecord);
        EXPECT_EQ(0u, mph->flags & kMphChanged);
        // The stored head reads back with the same vector.
        Mph* loaded = Mph::Find(&m_group, mph->headRecord, 0);
        ASSERT_NE(nullptr, loaded);
        EXPECT_EQ(Entries(mph), Entries(loaded));
        EXPECT_EQ(h.present, loaded->partsPresent);
        Mph::Free(loaded);
    }
    // Refused parts of the pass lost their records; the part 0 is no present part.
    // (A freed record's place may hold a new head by now.)
    for (int i : {19, 20}) {
        char subject[600] = "";
        if (m_base->ReadRecord(records[static_cast<size_t>(i)]))
            m_base->GetSubject(subject, sizeof subject);
        EXPECT_STRNE(posts[i].subject, subject) << i;
    }
    Mph* pics = list.FindMph("pics.zip", "E <e@x>");
    EXPECT_EQ(kMpeMissingStatus, pics->GetPartStatus(1));
    EXPECT_EQ(kMpeMissingStatus, pics->GetPartStatus(21));
    EXPECT_EQ(0, pics->GetPartRecord(-1));
    EXPECT_NE(0, pics->GetPartRecord(0));
}

// Three files posted by uuenview in yEnc, 1000 lines a part, through a
// capture script standing in for inews: the Subject and From lines it wrote,
// met interleaved as a server lists them, make three complete heads.
TEST_F(MultipartGrouping, UuenviewPostsGroupIntoCompleteHeads)
{
    if (access("/usr/bin/uuenview", X_OK) != 0)
        FAIL() << "uuenview (Debian uudeview) is not installed";
    const std::string captured = Path("captured.txt");
    const std::string script = Path("inews.sh");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\ncat >> '" << captured << "'\nprintf '\\n.END-OF-ARTICLE.\\n' >> '" << captured << "'\n";
    }
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    SetVariable("INEWS", script.c_str());
    struct Post
    {
        const char* file;
        size_t bytes;
        const char* from;
        const char* subject;
        int parts;  // 1000 yEnc lines of 128 characters a part
    };
    const Post posts[] = {
        {"holiday.avi", 520000, "Jo <jo@example.org>", "Holiday film", 5},
        {"notes.zip", 300000, "Jo <jo@example.org>", "Notes", 3},
        {"song.flac", 200000, "Ann <ann@example.net>", "A song", 2},
    };
    std::mt19937 rng(5);
    for (const Post& p : posts) {
        std::string bytes(p.bytes, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        std::ofstream(Path(p.file), std::ios::binary) << bytes;
        const std::string command = "cd '" + Path("") + "' && uuenview -y -1000 -p alt.binaries.test -f '" + p.from +
                                    "' -s '" + p.subject + "' " + p.file + " >/dev/null 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
    }

    // Each captured article's Subject and From, in posting order per file.
    std::vector<std::vector<std::pair<std::string, std::string>>> articles(std::size(posts));
    {
        std::ifstream in(captured);
        std::string line;
        std::string subject;
        std::string from;
        bool header = true;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == ".END-OF-ARTICLE.") {
                for (size_t i = 0; i < std::size(posts); ++i) {
                    if (subject.find(posts[i].file) != std::string::npos)
                        articles[i].emplace_back(subject, from);
                }
                subject.clear();
                from.clear();
                header = true;
            } else if (header && line.empty()) {
                header = false;
            } else if (header && line.rfind("Subject: ", 0) == 0) {
                subject = line.substr(9);
            } else if (header && line.rfind("From: ", 0) == 0) {
                from = line.substr(6);
            }
        }
    }
    for (size_t i = 0; i < std::size(posts); ++i)
        ASSERT_EQ(static_cast<size_t>(posts[i].parts), articles[i].size()) << posts[i].file;

    // Interleaved as a server lists parts of posts sent together.
    MdList list(&m_group);
    int offered = 0;
    for (size_t round = 0; round < 5; ++round) {
        for (size_t i = 0; i < std::size(posts); ++i) {
            if (round >= articles[i].size())
                continue;
            const auto& [subject, from] = articles[i][round];
            EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(subject.c_str(), from.c_str(), kDay + offered, 1000)))
                << subject;
            ++offered;
        }
    }
    list.ProcessPendingParts(nullptr);
    EXPECT_EQ(0, list.CountPendingParts());
    int heads = 0;
    for (Mph* m = list.GetMphList(); m != nullptr; m = m->next)
        ++heads;
    EXPECT_EQ(3, heads);
    for (size_t i = 0; i < std::size(posts); ++i) {
        SCOPED_TRACE(posts[i].file);
        const Mph* found = nullptr;
        for (Mph* m = list.GetMphList(); m != nullptr; m = m->next) {
            if (std::strstr(m->subject, posts[i].file) != nullptr)
                found = m;
        }
        ASSERT_NE(nullptr, found);
        EXPECT_STREQ(posts[i].from, found->sender);
        EXPECT_EQ(posts[i].parts, found->partsExpected);
        EXPECT_EQ(posts[i].parts, found->partsPresent);
        std::vector<int> all;
        for (int n = 1; n <= posts[i].parts; ++n)
            all.push_back(n);
        EXPECT_EQ(all, Numbers(found));
        EXPECT_NE(0, found->headRecord);
    }
}

// A head made for a search result carries the result's fields in its record
// besides the usual head fields, and its part listing reads back whole.
TEST_F(MultipartGrouping, HeadStoredWithSearchHit)
{
    MdList list(&m_group);
    for (int n = 1; n <= 3; ++n) {
        const std::string subject = "\"found.mkv\" yEnc (" + std::to_string(n) + "/3)";
        EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(subject.c_str(), "A <a@x>", kDay + n, 100 * n)));
    }
    list.ProcessPendingPartsInMemory();
    Mph* mph = list.FindMph("\"found.mkv\" yEnc", "A <a@x>");
    ASSERT_NE(nullptr, mph);
    ASSERT_EQ(0, mph->headRecord);

    SearchHit hit;
    hit.flags = 0x40000;
    hit.value = 12.5;
    hit.integer = 42;
    std::snprintf(hit.text1, sizeof hit.text1, "%s", std::string(99, 'q').c_str());
    std::snprintf(hit.text2, sizeof hit.text2, "second text");
    hit.idList1 = "<a@x> <b@x>";
    hit.idList2 = "<c@x>";
    ASSERT_EQ(1, mph->Store(&list, &hit));
    ASSERT_NE(0, mph->headRecord);
    EXPECT_EQ(0u, mph->flags & kMphChanged);
    ASSERT_NE(nullptr, mph->owner);
    EXPECT_EQ(mph, mph->owner->mph);

    Message* m = m_base->LoadMessage(mph->headRecord, false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0x40000u, m->GetFlags() & 0x40000u);
    EXPECT_EQ(kMbHasParts, m->GetFlags() & kMbHasParts);
    EXPECT_DOUBLE_EQ(12.5, m->GetSearchDouble());
    EXPECT_EQ(42, m->GetSearchInteger());
    EXPECT_EQ(std::string(99, 'q'), m->SearchText1());
    EXPECT_STREQ("second text", m->SearchText2());
    ASSERT_NE(nullptr, m->GetMessageIdList());
    EXPECT_STREQ("<a@x> <b@x>", m->GetMessageIdList());
    ASSERT_NE(nullptr, m->GetMessageIdList2());
    EXPECT_STREQ("<c@x>", m->GetMessageIdList2());
    char subject[600];
    m->GetSubject(subject, sizeof subject);
    EXPECT_STREQ("\"found.mkv\" yEnc", subject);
    MessageRelease(m);

    Mph* loaded = Mph::Find(&m_group, mph->headRecord, 0);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(Entries(mph), Entries(loaded));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Numbers(loaded));
    EXPECT_EQ(3, loaded->partsPresent);
    Mph::Free(loaded);
}

// A new head of a long post (its listing lives in a body file): its parts lie
// in "MpData.vtl", the chain runs through them in part order and names the
// head, the listing gives them where they are, and the one body file is the
// head's, with nothing left beside it.
TEST_F(MultipartGrouping, ALongPostsNewHeadListsItsLinkedPartsWhereTheyAre)
{
    constexpr int kParts = 1000;
    MdList list(&m_group);
    for (int n = 1; n <= kParts; ++n) {
        const std::string subject =
            "\"big.part01.rar\" yEnc (" + std::to_string(n) + "/" + std::to_string(kParts) + ")";
        EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(subject.c_str(), "A <a@x>", kDay + n, 3000)));
    }
    list.ProcessPendingPartsInMemory();
    Mph* mph = list.FindMph("\"big.part01.rar\" yEnc", "A <a@x>");
    ASSERT_NE(nullptr, mph);
    ASSERT_EQ(1, mph->Store(&list));
    const int32_t head = mph->headRecord;
    ASSERT_GT(head, 0);
    ASSERT_TRUE(m_base->ReadRecord(head));
    EXPECT_NE(0u, m_base->GetFlags() & kMbBodyInFile);
    const uint32_t headAcc = m_base->GetAccNum(head);

    std::vector<int32_t> expected;
    for (int n = 1; n <= kParts; ++n) {
        expected.push_back(mph->GetPartRecord(n));
        EXPECT_LT(expected.back(), 0) << "part " << n;
    }
    std::vector<int32_t> chain;
    for (int32_t p = m_base->GetMpHead(head); p != 0 && chain.size() <= kParts; p = m_base->GetMpLink(p))
        chain.push_back(p);
    EXPECT_EQ(expected, chain);
    FioRecordOut out;
    ASSERT_EQ(1, m_base->GetFio()->ReadRec(expected[0], &out));
    EXPECT_EQ(static_cast<int32_t>(headAcc), out.owner);
    out.Clear();

    char body[kMbPathSize];
    ASSERT_TRUE(m_base->GetBodyPath(headAcc, "tmp", body, sizeof body));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(body).parent_path()))
        files.push_back(entry.path().string());
    EXPECT_EQ(std::vector<std::string>{body}, files);

    Mph* loaded = Mph::Find(&m_group, head, 0);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(Entries(mph), Entries(loaded));
    Mph::Free(loaded);
}

// A write failing anywhere while a new head is stored (as a crash there would
// stop it) loses no part stored before: once the base is reopened (and
// rebuilt), each part is there exactly once, under a head or on its own.
TEST_F(MultipartGrouping, AFailedWriteWhileStoringANewHeadLosesNoPart)
{
    // A short listing stays in the head's record; a long one goes to a body file.
    for (int kParts : {40, 1000})
        for (int failAfter : {0, 1, 2, 3, 4, 5, 6, 8, 10, 14, 20, 40}) {
            SCOPED_TRACE(std::to_string(kParts) + " parts, failing after " + std::to_string(failAfter) + " writes");
            m_group.messageBase = nullptr;
            m_base.reset();
            std::filesystem::remove_all(m_folder + "/Projects/7");
            m_base = std::make_unique<MsgBase>(&m_group);
            m_group.messageBase = m_base.get();
            ASSERT_TRUE(m_base->Create(&m_group, kGroup, "New", "alt.test", false));
            {
                MdList list(&m_group);
                for (int n = 1; n <= kParts; ++n) {
                    const std::string subject =
                        "\"f.rar\" yEnc (" + std::to_string(n) + "/" + std::to_string(kParts) + ")";
                    EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(subject.c_str(), "A <a@x>", kDay + n, 100)));
                }
                list.ProcessPendingPartsInMemory();
                ASSERT_TRUE(m_base->Flush());
                Mph* mph = list.FindMph("\"f.rar\" yEnc", "A <a@x>");
                ASSERT_NE(nullptr, mph);
                SetFioWriteFailAfter(failAfter);
                mph->Store(&list);
                SetFioWriteFailAfter(-1);
            }
            m_base->Close();
            ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
            std::multiset<std::string> subjects;
            std::vector<int32_t> heads;
            char subject[kMbSubjectSize];
            m_base->Rewind();
            for (int32_t address = 0; m_base->ReadNext(&address);) {
                if ((m_base->GetFlags() & kMbHasParts) != 0)
                    heads.push_back(address);
                else if (m_base->GetSubject(subject, sizeof subject))
                    subjects.insert(subject);
            }
            for (int32_t head : heads)
                for (int32_t p = m_base->GetMpHead(head); p != 0 && subjects.size() <= static_cast<size_t>(kParts);
                     p = m_base->GetMpLink(p))
                    if (m_base->ReadRecord(p) && m_base->GetSubject(subject, sizeof subject))
                        subjects.insert(subject);
            std::multiset<std::string> expected;
            for (int n = 1; n <= kParts; ++n)
                expected.insert("\"f.rar\" yEnc (" + std::to_string(n) + "/" + std::to_string(kParts) + ")");
            EXPECT_EQ(expected, subjects);
        }
}

// A long post's head whose body file cannot be written is not stored; the
// parts moved ahead of it come back as records of their own at the next open.
TEST_F(MultipartGrouping, AHeadNotStoredLeavesItsMovedPartsToTheNextOpen)
{
    constexpr int kParts = 1000;
    {
        MdList list(&m_group);
        for (int n = 1; n <= kParts; ++n) {
            const std::string subject = "\"lost.rar\" yEnc (" + std::to_string(n) + "/1000)";
            EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(subject.c_str(), "A <a@x>", kDay + n, 3000)));
        }
        list.ProcessPendingPartsInMemory();
        Mph* mph = list.FindMph("\"lost.rar\" yEnc", "A <a@x>");
        ASSERT_NE(nullptr, mph);
        // A file where the body folder belongs: the head's listing has nowhere to go.
        std::filesystem::remove_all(m_folder + "/Projects/7/Msg");
        std::ofstream(m_folder + "/Projects/7/Msg") << "not a folder";
        EXPECT_EQ(0, mph->Store(&list));
        EXPECT_EQ(0, mph->headRecord);
    }
    m_base->Close();
    std::filesystem::remove(m_folder + "/Projects/7/Msg");
    ASSERT_TRUE(m_base->Open(&m_group, kGroup, "New", "alt.test", false));
    int parts = 0;
    char subject[kMbSubjectSize];
    m_base->Rewind();
    for (int32_t address = 0; m_base->ReadNext(&address);)
        if (m_base->GetSubject(subject, sizeof subject) && std::strncmp(subject, "\"lost.rar\"", 10) == 0)
            ++parts;
    EXPECT_EQ(kParts, parts);
}

// Parts whose head already exists go straight into it; those met before it
// wait for the pass. Out-of-range and repeated parts are dropped at once.
TEST_F(MultipartGrouping, PartsJoinAListedHead)
{
    MdList first(&m_group);
    EXPECT_EQ(kMdTaken, Offer(&first, StoreHeader("a.rar (1/3)", "A", kDay, 10)));
    first.ProcessPendingParts(nullptr);
    Mph* stored = first.FindMph("a.rar", "A");
    ASSERT_NE(nullptr, stored);
    const int32_t head = stored->headRecord;

    MdList list(&m_group);
    EXPECT_EQ(kMdListed, Offer(&list, head));
    EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader("a.rar (2/3)", "A", kDay + 1, 10)));
    EXPECT_EQ(kMdDropped, Offer(&list, StoreHeader("a.rar (2/3)", "A", kDay + 2, 10)));
    EXPECT_EQ(kMdDropped, Offer(&list, StoreHeader("a.rar (4/5)", "A", kDay + 3, 10)));
    // A second head record of the same post is not shown.
    Message* copy = m_base->LoadMessage(head, true);
    ASSERT_NE(nullptr, copy);
    copy->SetAccessionToAssign(0);
    copy->SetMultipartLink(0);
    ASSERT_TRUE(m_base->AddMessage(copy, false));
    const int32_t second = copy->GetRecord();
    MessageRelease(copy);
    EXPECT_EQ(kMdDropped, Offer(&list, second));
    EXPECT_EQ(0, list.CountPendingParts());
    Mph* mph = list.FindMph("a.rar", "A");
    ASSERT_NE(nullptr, mph);
    EXPECT_EQ((std::vector<int>{1, 2}), Numbers(mph));
    EXPECT_NE(0u, mph->flags & kMphChanged);
    list.ProcessPendingParts(nullptr);
    Mph* again = Mph::Find(&m_group, head, 3);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(Entries(mph), Entries(again));
    Mph::Free(again);
}

// Two counters: with the analysis off the second numbers the parts; the head
// remembers it, so that rebuilding it from its part records reads the same
// counter.
TEST_F(MultipartGrouping, SecondCounterWithoutAnalysisAndRebuild)
{
    MdList list(&m_group);
    std::vector<int32_t> parts;
    for (int n : {7, 8, 9})
        parts.push_back(
            StoreHeader(("\"album.rar\" (3/12) (" + std::to_string(n) + "/40)").c_str(), "A", kDay + n, 50 + n));
    for (int32_t r : parts)
        EXPECT_EQ(kMdTaken, Offer(&list, r));
    list.ProcessPendingParts(nullptr);
    Mph* mph = list.GetMphList();
    ASSERT_NE(nullptr, mph);
    EXPECT_EQ(nullptr, mph->next);
    EXPECT_EQ(40, mph->partsExpected);
    EXPECT_EQ((std::vector<int>{7, 8, 9}), Numbers(mph));
    EXPECT_NE(0u, mph->flags & kMphSecondCounter);
    const int32_t head = mph->headRecord;
    ASSERT_TRUE(m_base->ReadRecord(head));
    EXPECT_NE(0u, m_base->GetFlags() & kMbSecondCounter);

    EXPECT_EQ(1, UpdateMultipartHead(&m_group, head));
    Mph* rebuilt = Mph::Find(&m_group, head, 0);
    ASSERT_NE(nullptr, rebuilt);
    EXPECT_EQ((std::vector<int>{7, 8, 9}), Numbers(rebuilt));
    EXPECT_EQ(3, rebuilt->partsPresent);
    Mph::Free(rebuilt);

    // Parts 7 and 8 gone from the chain: the head is rebuilt without them.
    m_base->SetMpHead(head, mph->GetPartRecord(9));
    EXPECT_EQ(1, UpdateMultipartHead(&m_group, head));
    rebuilt = Mph::Find(&m_group, head, 0);
    ASSERT_NE(nullptr, rebuilt);
    EXPECT_EQ((std::vector<int>{9}), Numbers(rebuilt));
    EXPECT_EQ(1, rebuilt->partsPresent);
    Mph::Free(rebuilt);

    // Every part gone: the head goes too.
    m_base->SetMpHead(head, 0);
    EXPECT_EQ(2, UpdateMultipartHead(&m_group, head));
    EXPECT_FALSE(m_base->ReadRecord(head));
    EXPECT_EQ(0, UpdateMultipartHead(&m_group, head));
}

// With the analysis on, the posting dates decide which counter numbers the
// parts: dates rising along the second counter within each file pick it;
// dates rising along the first pick the first.
TEST_F(MultipartGrouping, AmbiguousPartsFollowThePostingOrder)
{
    cfg.analyseAmbiguousParts = 1;
    struct Case
    {
        const char* name;
        bool postedBySecond;  // all parts of file 1, then of file 2 ...
        int expectTotal;
    };
    const Case cases[] = {{"second", true, 6}, {"first", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MdList list(&m_group);
        const std::string from = std::string("P ") + c.name;
        double t = kDay;
        if (c.postedBySecond) {
            for (int file = 1; file <= 3; ++file)
                for (int part = 1; part <= 6; ++part)
                    Offer(
                        &list,
                        StoreHeader(
                            ("\"album.rar\" (" + std::to_string(file) + "/3) (" + std::to_string(part) + "/6)").c_str(),
                            from.c_str(), t += 10, 10));
        } else {
            for (int part = 1; part <= 6; ++part)
                for (int file = 1; file <= 3; ++file)
                    Offer(
                        &list,
                        StoreHeader(
                            ("\"album.rar\" (" + std::to_string(file) + "/3) (" + std::to_string(part) + "/6)").c_str(),
                            from.c_str(), t += 10, 10));
        }
        EXPECT_EQ(18, list.CountAmbiguousParts());
        TaskStatus status;
        list.AnalyzeAmbiguousParts(&status);
        EXPECT_EQ(0, list.CountAmbiguousParts());
        EXPECT_EQ(18, list.CountPendingParts());
        int placed = 0;
        for (const PendingPart* p = list.GetPendingFirst(); p != nullptr; p = p->next) {
            EXPECT_EQ(c.expectTotal, p->total);
            EXPECT_EQ(c.postedBySecond, (p->flags & kMbSecondCounter) != 0);
            ++placed;
        }
        EXPECT_EQ(18, placed);
    }
}

// One-part ambiguous sets: a total of 1 decides; otherwise the set stays
// ordinary messages.
TEST_F(MultipartGrouping, SingleAmbiguousParts)
{
    cfg.analyseAmbiguousParts = 1;
    MdList list(&m_group);
    Offer(&list, StoreHeader("x.bin (1/1) (3/9)", "A", kDay, 10));
    Offer(&list, StoreHeader("y.bin (2/5) (1/1)", "A", kDay, 10));
    Offer(&list, StoreHeader("z.bin (2/5) (3/9)", "A", kDay, 10));
    const int posted = m_group.countsPosted.load();
    list.AnalyzeAmbiguousParts(nullptr);
    std::map<std::string, std::pair<int, int>> decided;
    for (const PendingPart* p = list.GetPendingFirst(); p != nullptr; p = p->next)
        decided[p->subject] = {p->number, p->total};
    EXPECT_EQ(2u, decided.size());
    EXPECT_EQ((std::pair<int, int>{1, 1}), decided["x.bin"]);
    EXPECT_EQ((std::pair<int, int>{1, 1}), decided["y.bin"]);
    EXPECT_EQ(posted + 1, m_group.countsPosted.load());
}

// The sparse walk over filled cells gives the dense matrix's steps, sums and
// decisions.
TEST(AmbiguousAnalysis, SparseWalkEqualsDenseMatrix)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        const int t1 = 1 + static_cast<int>(rng() % 50);
        const int t2 = 1 + static_cast<int>(rng() % 50);
        const int parts = 2 + static_cast<int>(rng() % 80);
        std::vector<AmbiguousCell> cells;
        for (int i = 0; i < parts; ++i) {
            // Some zero dates, some repeated cells.
            const double date = rng() % 7 == 0 ? 0.0 : static_cast<double>(rng() % 1000);
            cells.push_back(
                AmbiguousCell{static_cast<int>(rng() % (t1 + 1)), static_cast<int>(rng() % (t2 + 1)), date});
        }
        std::vector<double> dense(static_cast<size_t>((t1 + 1) * (t2 + 1)), 0.0);
        for (const AmbiguousCell& c : cells)
            dense[static_cast<size_t>(c.number2 * (t1 + 1) + c.number1)] = c.date;
        AmbiguousWalk ref;
        for (int r = 0; r <= t2; ++r) {
            double prev = 0;
            bool have = false;
            for (int c = 0; c <= t1; ++c) {
                const double d = dense[static_cast<size_t>(r * (t1 + 1) + c)];
                if (d == 0)
                    continue;
                if (have && d >= prev) {
                    ++ref.rowSteps;
                    ref.rowSum += d - prev;
                }
                prev = d;
                have = true;
            }
        }
        for (int c = 0; c <= t1; ++c) {
            double prev = 0;
            bool have = false;
            for (int r = 0; r <= t2; ++r) {
                const double d = dense[static_cast<size_t>(r * (t1 + 1) + c)];
                if (d == 0)
                    continue;
                if (have && d >= prev) {
                    ++ref.columnSteps;
                    ref.columnSum += d - prev;
                }
                prev = d;
                have = true;
            }
        }
        const double ra = ref.rowSteps > 1 ? ref.rowSum / static_cast<double>(ref.rowSteps) : ref.rowSum;
        const double ca = ref.columnSteps > 1 ? ref.columnSum / static_cast<double>(ref.columnSteps) : ref.columnSum;
        const int expected = (ref.columnSteps > 0 && ref.rowSteps == 0) || (ra > 0 && ca > 0 && ra > ca) ? 2 : 1;
        AmbiguousWalk walk;
        const int decision = DecideAmbiguousSet(cells, t1, t2, &walk);
        ASSERT_EQ(ref.rowSteps, walk.rowSteps) << round;
        ASSERT_EQ(ref.columnSteps, walk.columnSteps) << round;
        ASSERT_DOUBLE_EQ(ref.rowSum, walk.rowSum) << round;
        ASSERT_DOUBLE_EQ(ref.columnSum, walk.columnSum) << round;
        ASSERT_EQ(expected, decision) << round;
    }
    EXPECT_EQ(0, DecideAmbiguousSet({{1, 1, 5}, {2, 2, 6}}, 9001, 5));
}

// Peak resident growth, in bytes, of running fn in a child process.
template <typename Fn>
long ChildPeakGrowth(Fn fn)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        fn();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
        // The growth travels back as the exit status, in megabytes (capped).
        _exit(static_cast<int>(std::min<long>(grown / (1024 * 1024), 250)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<long>(WEXITSTATUS(status)) * 1024 * 1024 : -1;
}

// Two crafted parts announcing 9000 parts per counter: a dense matrix would
// take about 650 MB; the walk takes what its cells take.
TEST(AmbiguousAnalysis, HugeTotalsStaySmall)
{
    const long grown = ChildPeakGrowth([] {
        std::vector<AmbiguousCell> cells = {{9000, 1, 100}, {1, 9000, 200}, {4500, 4500, 300}};
        volatile int d = DecideAmbiguousSet(cells, 9000, 9000);
        (void)d;
    });
    ASSERT_GE(grown, 0);
    EXPECT_LT(grown, 8L * 1024 * 1024);
}

// A one-part post announcing 8999 parts costs what its part costs: 100,000
// of them stay under 4 KB each (descriptors, heads, vectors and texts).
// A head and the descriptor shown for it point at each other; whichever goes
// first is forgotten by the other, so a reused descriptor slot or a freed head
// is never reached through a stale pointer.
TEST(HeadOwner, ReleaseForgetsTheOtherSide)
{
    MdList list;
    MdShape shape;
    shape.subject = "\"film.mkv\" yEnc";
    shape.flags = kMbHasParts | 0x1;
    Md* md = MakeMd(&list, shape);
    md->recordParts = 4;
    // Made for the descriptor, which the caller keeps out of the list.
    Mph* mph = list.AddMph(md, shape.subject, shape.from, false);
    ASSERT_NE(nullptr, mph);
    ASSERT_EQ(md, mph->owner);
    ASSERT_EQ(mph, md->mph);
    MdRelease(md);
    EXPECT_EQ(nullptr, mph->owner);
    // The slot comes back for another row, which the head does not name.
    Md* again = MdGet(&list);
    EXPECT_EQ(nullptr, again->mph);
    EXPECT_EQ(nullptr, mph->owner);

    Mph* temporary = Mph::CreateTemporary();
    temporary->owner = again;
    again->mph = temporary;
    Mph::Free(temporary);
    EXPECT_EQ(nullptr, again->mph);
    MdRelease(again);
}

TEST(PartVector, SparseHeadsCostTheirParts)
{
    constexpr int kPosts = 100000;
    const long grown = ChildPeakGrowth([] {
        MdList list;
        for (int i = 0; i < kPosts; ++i) {
            const std::string subject = "post" + std::to_string(i) + ".bin (8999/8999)";
            MdShape s;
            s.subject = subject.c_str();
            s.accNum = static_cast<uint32_t>(i + 1);
            Md* md = MakeMd(&list, s);
            if (list.AddToList(md) != kMdListed)
                MdRelease(md);
        }
        list.ProcessPendingPartsInMemory();
    });
    ASSERT_GE(grown, 0);
    EXPECT_LT(grown / kPosts, 4096);
}

TEST(PartVector, EntriesAndBounds)
{
    Mph* mph = Mph::CreateTemporary();
    EXPECT_FALSE(mph->AllocParts(9000));
    EXPECT_EQ(0, mph->partsExpected);
    EXPECT_FALSE(mph->AllocParts(-1));
    ASSERT_TRUE(mph->AllocParts(8999));
    EXPECT_EQ(0u, mph->GetVectorBytes());
    Mpe* last = mph->TouchEntry(8999);
    ASSERT_NE(nullptr, last);
    last->record = 5;
    last->lines = 77;
    EXPECT_EQ(nullptr, mph->TouchEntry(9000));
    EXPECT_EQ(nullptr, mph->TouchEntry(-1));
    EXPECT_EQ(77, mph->GetLastPartLines());
    EXPECT_EQ(5, mph->GetPartRecord(8999));
    EXPECT_EQ(0, mph->GetPartRecord(1));
    EXPECT_EQ(kMpeMissingStatus, mph->GetPartStatus(1));
    EXPECT_LT(mph->GetVectorBytes(), 4096u);
    EXPECT_EQ(0x1000002u, mph->ComputePartFlags() & 0x1000002u);
    Mph::Free(mph);
}

// Negative part numbers (an overflowing counter) are refused, never used as
// an index before the vector.
TEST(PartVector, NegativeNumbersRefused)
{
    MdList list;
    MdShape s;
    s.subject = "a.bin (1/3)";
    s.accNum = 1;
    Md* md = MakeMd(&list, s);
    EXPECT_EQ(0, list.AddMpeMd(md, "a.bin (1/3)", "Jo", -5, 3));
    EXPECT_EQ(0, list.AddMpeMd2(md, "a.bin (1/3) (2/3)", "Jo", 1, 3, -2, 3));
    EXPECT_EQ(1, list.AddMpeMd(md, "a.bin (1/3)", "Jo", 1, 3));
    list.ProcessPendingPartsInMemory();
    Mph* mph = list.FindMph("a.bin", "Jo");
    ASSERT_NE(nullptr, mph);
    EXPECT_EQ(0, list.AddMpeMd(md, "a.bin (1/3)", "Jo", -1, 3));
    EXPECT_EQ((std::vector<int>{1}), Numbers(mph));
    MdRelease(md);
}

// A listing written from the tag table decodes as expected; every cut of it
// and garbled copies give 0 or a bounded result, never a read outside it.
TEST(PartListing, HandBuiltTruncatedAndGarbled)
{
    std::vector<unsigned char> bytes;
    auto put = [&](std::initializer_list<int> b) {
        for (int x : b)
            bytes.push_back(static_cast<unsigned char>(x));
    };
    put({10, 1, 3});  // parts expected 3
    put({11, 1, 9});  // newest part 9
    // Part 2: tag 102 (0x66), length of the inner list.
    const std::vector<unsigned char> inner = {10, 1, 42,                            // record 42
                                              11, 1, 0x03,                          // status
                                              16, 1, 9,                             // accession 9
                                              17, 5, 0x00, 0x00, 0x00, 0x00, 0x01,  // article 2^32
                                              12, 1, 0,                             // low 32 bits
                                              15, 1, 12,                            // lines
                                              0};
    bytes.push_back(102);
    bytes.push_back(static_cast<unsigned char>(inner.size()));
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    // Tag 104 (part 4 of a 3-part listing) is ignored.
    bytes.push_back(104);
    bytes.push_back(static_cast<unsigned char>(inner.size()));
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    bytes.push_back(0);

    Mph* mph = Mph::CreateTemporary();
    ASSERT_EQ(1, mph->ParseParts(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(3, mph->partsExpected);
    EXPECT_EQ((std::vector<int>{2}), Numbers(mph));
    const Mpe* e = mph->GetEntry(2);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(42, e->record);
    EXPECT_EQ(3u, e->status);
    EXPECT_EQ(9u, e->accNum);
    EXPECT_EQ(int64_t{1} << 32, e->articleNumber);
    EXPECT_EQ(12, e->lines);
    EXPECT_EQ(1, mph->partsPresent);
    EXPECT_EQ(9u, mph->newestPart);

    // The listing the head writes reads back the same.
    size_t length = 0;
    char* encoded = mph->BuildPartList(&length);
    std::string decoded(encoded, length);
    memfree(encoded);
    const size_t n = NullDecode(decoded.data());
    Mph* back = Mph::CreateTemporary();
    ASSERT_EQ(1, back->ParseParts(reinterpret_cast<const unsigned char*>(decoded.data()), static_cast<int>(n)));
    EXPECT_EQ(Entries(mph), Entries(back));
    Mph::Free(back);

    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
        Mph* m = Mph::CreateTemporary();
        EXPECT_EQ(0, m->ParseParts(part.data(), static_cast<int>(part.size()))) << cut;
        Mph::Free(m);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<unsigned char> garbled = bytes;
        for (int k = 0; k < 3; ++k)
            garbled[rng() % garbled.size()] = static_cast<unsigned char>(rng());
        Mph* m = Mph::CreateTemporary();
        const int r = m->ParseParts(garbled.data(), static_cast<int>(garbled.size()));
        if (r == 1) {
            EXPECT_LE(m->partsExpected, kMphMaxParts);
            m->ForEachEntry([&](int k, const Mpe&) { EXPECT_LE(k, m->partsExpected); });
        }
        Mph::Free(m);
    }
    // Announcing 9000 parts, or a negative count, is refused.
    const unsigned char tooMany[] = {10, 2, 0x28, 0x23, 0};
    EXPECT_EQ(0, mph->ParseParts(tooMany, sizeof tooMany));
    const unsigned char negative[] = {10, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(0, mph->ParseParts(negative, sizeof negative));
    Mph::Free(mph);
}

}  // namespace

// A rebuild renumbers records (in accession order), so a head's stored
// listing can name records that now hold other parts. Until the heads are
// remade, a loaded head finds its parts again by their Subject counters.
TEST_F(MultipartGrouping, HeadLoadedAfterARebuildNamesEachPartsOwnRecord)
{
    MdList list(&m_group);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(kMdTaken, Offer(&list, StoreHeader(("\"kill.bin\" yEnc (" + std::to_string(n) + "/4)").c_str(), "A",
                                                     kDay + n, 1000)));
    list.ProcessPendingParts(nullptr);
    Mph* mph = list.GetMphList();
    ASSERT_NE(nullptr, mph);
    const int32_t head = mph->headRecord;

    m_base->Rebuild();
    ASSERT_NE(0u, m_base->GetFileFlags() & kFioRelinked);
    int32_t headNow = 0;
    m_base->Rewind();
    for (int32_t address = 0; m_base->ReadNext(&address);)
        if ((m_base->GetFlags() & kMbHasParts) != 0)
            headNow = address;
    ASSERT_NE(0, headNow) << "head was " << head;
    Mph* loaded = Mph::Find(&m_group, headNow, 4);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Numbers(loaded));
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(m_base->ReadRecord(loaded->GetPartRecord(n))) << n;
        char subject[kMbSubjectSize];
        m_base->GetSubject(subject, sizeof subject);
        EXPECT_EQ("\"kill.bin\" yEnc (" + std::to_string(n) + "/4)", std::string(subject)) << n;
    }
    Mph::Free(loaded);
}
