#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdRar.h"
#include "storage/tests/MdListTestSupport.h"

namespace {

struct FileRow
{
    const char* subject;
    int lines;
};

struct ListOptions
{
    bool showIncomplete = false;
    bool showDuplicates = false;
    uint8_t parFlag = 0;
};

// Top-level rows, each with its children, in a form independent of the
// row order of the view: children keep their order within a set.
std::vector<std::string> BuildSets(const std::vector<FileRow>& rows, int order, const ListOptions& options,
                                   std::vector<uint32_t>* incomplete = nullptr)
{
    MdList list;
    list.groupSets = true;
    list.showIncompleteSets = options.showIncomplete;
    list.showDuplicateVolumes = options.showDuplicates;
    list.repliesMayNamePar = options.parFlag;
    uint32_t acc = 0;
    for (const FileRow& r : rows) {
        MdShape s;
        s.subject = r.subject;
        s.from = "Poster <p@x>";
        s.accNum = ++acc;
        s.date = 1000.0 - acc;
        s.lines = r.lines;
        const std::string id = "<" + std::to_string(acc) + "@x>";
        s.messageId = id.c_str();
        list.AddMessageList(MakeMd(&list, s));
    }
    list.Sort(order, true, 0);
    list.BuildViewTrees();
    std::vector<std::string> out;
    for (const Md* md = list.GetViewFirst(); md != nullptr; md = md->viewNext) {
        char subject[600];
        std::string row = md->GetSubject(subject, false);
        for (const Md* c = md->firstChild; c != nullptr; c = c->viewNext)
            row += std::string(" > ") + c->GetSubject(subject, false);
        if ((md->listFlags & kMdSetIncomplete) != 0)
            row += " (incomplete)";
        out.push_back(row);
        if (incomplete != nullptr && (md->listFlags & kMdSetIncomplete) != 0)
            incomplete->push_back(md->accNum);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same sets whatever order the view was sorted in.
TEST(FileSets, TableUnderAllEightOrders)
{
    struct Case
    {
        const char* name;
        std::vector<FileRow> rows;
        ListOptions options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"rar volumes in order",
         {{"\"movie.r01\" yEnc", 10},
          {"\"movie.rar\" yEnc", 10},
          {"\"movie.r02\" yEnc", 10},
          {"\"movie.r00\" yEnc", 10}},
         {},
         {"\"movie.rar\" yEnc > \"movie.r00\" yEnc > \"movie.r01\" yEnc > \"movie.r02\" yEnc"}},
        {"a missing volume removes the set",
         {{"\"movie.rar\" yEnc", 10}, {"\"movie.r00\" yEnc", 10}, {"\"movie.r02\" yEnc", 10}, {"other", 1}},
         {},
         {"other"}},
        {"a missing volume is marked when shown",
         {{"\"movie.rar\" yEnc", 10}, {"\"movie.r00\" yEnc", 10}, {"\"movie.r02\" yEnc", 10}},
         {true, false, 0},
         {"\"movie.rar\" yEnc > \"movie.r00\" yEnc > \"movie.r02\" yEnc (incomplete)"}},
        {"a recovery volume makes up for it",
         {{"\"movie.rar\" yEnc", 10},
          {"\"movie.r00\" yEnc", 10},
          {"\"movie.r02\" yEnc", 10},
          {"\"movie.vol00+01.par2\" yEnc", 2}},
         {},
         {"\"movie.rar\" yEnc > \"movie.r00\" yEnc > \"movie.r02\" yEnc > \"movie.vol00+01.par2\" yEnc"}},
        {"part-named volumes without the first",
         {{"\"show.part2.rar\" yEnc", 10}, {"\"show.part3.rar\" yEnc", 10}, {"\"show.part4.rar\" yEnc", 10}},
         {true, false, 0},
         {"\"show.part2.rar\" yEnc > \"show.part3.rar\" yEnc > \"show.part4.rar\" yEnc (incomplete)"}},
        {"a worse copy is hidden",
         {{"\"disk.rar\" yEnc", 10}, {"\"disk.r00\" yEnc", 5}, {"\"disk.r00\" yEnc", 9}},
         {},
         {"\"disk.rar\" yEnc > \"disk.r00\" yEnc"}},
        {"a worse copy is shown with duplicates",
         {{"\"disk.rar\" yEnc", 10}, {"\"disk.r00\" yEnc", 5}, {"\"disk.r00\" yEnc", 9}},
         {false, true, 0},
         {"\"disk.r00\" yEnc", "\"disk.rar\" yEnc > \"disk.r00\" yEnc"}},
        {"a PAR2-only set is removed", {{"\"lone.par2\" yEnc", 1}, {"\"lone.vol00+01.par2\" yEnc", 2}}, {}, {}},
        {"a PAR2-only set stays with the PAR flag",
         {{"\"lone.par2\" yEnc", 1}, {"\"lone.vol00+01.par2\" yEnc", 2}},
         {false, false, 1},
         {"\"lone.par2\" yEnc > \"lone.vol00+01.par2\" yEnc"}},
        {"a small piece 0 stays a row of its own",
         {{"\"f.avi.000\" yEnc", 1}, {"\"f.avi.001\" yEnc", 100}, {"\"f.avi.002\" yEnc", 100}},
         {},
         {"\"f.avi.000\" yEnc", "\"f.avi.001\" yEnc > \"f.avi.002\" yEnc"}},
        {"ts sections form a set",
         {{"\"clip.002.ts\" yEnc", 10}, {"\"clip.001.ts\" yEnc", 10}, {"\"clip.003.ts\" yEnc", 10}},
         {},
         {"\"clip.001.ts\" yEnc > \"clip.002.ts\" yEnc > \"clip.003.ts\" yEnc"}},
    };
    for (const Case& c : cases) {
        for (int order = 0; order <= 7; ++order) {
            SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
            EXPECT_EQ(c.expected, BuildSets(c.rows, order, c.options));
        }
    }
}

// Recovery files of a "par2 create" set join the RAR set of their name; a
// vol file met before the index keeps both (the index alone is number 0).
TEST(FileSets, Par2IndexAndVolumesJoinTheirRarSet)
{
    const std::vector<FileRow> rows = {
        {"\"data.vol00+01.par2\" yEnc", 2}, {"\"data.par2\" yEnc", 1},          {"\"data.rar\" yEnc", 10},
        {"\"data.r00\" yEnc", 10},          {"\"data.vol01+02.par2\" yEnc", 3},
    };
    for (int order = 0; order <= 7; ++order) {
        SCOPED_TRACE(order);
        const std::vector<std::string> sets = BuildSets(rows, order, {});
        ASSERT_EQ(1u, sets.size());
        for (const FileRow& r : rows)
            EXPECT_NE(std::string::npos, sets[0].find(r.subject)) << r.subject;
        EXPECT_EQ(0u, sets[0].find("\"data.rar\" yEnc > \"data.r00\" yEnc > \"data.par2\" yEnc"));
    }
}

// The names a real "par2 create" writes join the
// RAR set of their data files under every order, the index after the volumes.
TEST(FileSets, NamesFromARealPar2CreateSetJoinTheirRarSet)
{
    char folder[] = "/tmp/vantle-par2-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string dir = folder;
    for (const char* name : {"data.rar", "data.r00"}) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        for (int i = 0; i < 40000; ++i)
            out.put(static_cast<char>((i * 131 + name[6]) & 0xFF));
    }
    const std::string command =
        "cd '" + dir + "' && par2 create -q -s4096 -c7 -n3 data.par2 data.rar data.r00 >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << "par2 (package par2) must be installed";
    std::vector<std::string> par2;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".par2")
            par2.push_back(entry.path().filename().string());
    std::filesystem::remove_all(dir);
    std::sort(par2.begin(), par2.end(), std::greater<>());  // volumes before the index
    ASSERT_EQ(4u, par2.size());
    std::vector<std::string> subjects;
    for (const std::string& name : par2)
        subjects.push_back("\"" + name + "\" yEnc");
    subjects.push_back("\"data.rar\" yEnc");
    subjects.push_back("\"data.r00\" yEnc");
    std::vector<FileRow> rows;
    for (size_t i = 0; i < subjects.size(); ++i)
        rows.push_back(FileRow{subjects[i].c_str(), i < par2.size() ? static_cast<int>(i) + 1 : 10});
    for (int order = 0; order <= 7; ++order) {
        SCOPED_TRACE(order);
        const std::vector<std::string> sets = BuildSets(rows, order, {});
        ASSERT_EQ(1u, sets.size());
        for (const FileRow& r : rows)
            EXPECT_NE(std::string::npos, sets[0].find(r.subject)) << r.subject;
        EXPECT_EQ(0u, sets[0].find("\"data.rar\" yEnc > \"data.r00\" yEnc > \"data.par2\" yEnc")) << sets[0];
    }
}

TEST(FileSets, MembersAndCompleteness)
{
    MdList list;
    MdShape s;
    s.subject = "x";
    Md* a = MakeMd(&list, s);
    Md* b = MakeMd(&list, s);
    Md* c = MakeMd(&list, s);
    MdRar set;
    set.AddMember(a, 1, false, 10);
    set.AddMember(b, 0, true, 10);
    set.AddMember(c, 1, false, 10);  // equal lines: the first met stays
    EXPECT_EQ(2, set.CountMembers());
    EXPECT_NE(0u, c->listFlags & kMdBetterCopy);
    EXPECT_EQ(a, set.members->md);
    EXPECT_FALSE(set.IsCompleteRar());  // volume 0 missing
    Md* d = MakeMd(&list, s);
    set.AddMember(d, 3, true, 10);
    EXPECT_TRUE(set.IsCompleteRar());  // recovery 3 above 0 makes up for it
    EXPECT_TRUE(set.IsCompleteNumbered());
    MdRar pieces;
    pieces.AddMember(a, 2, false, 1);
    EXPECT_FALSE(pieces.IsCompleteNumbered());
}

// Members stay in order and copies are settled the same whatever order they
// come in and whether the set's memory is pooled: checked against a plain
// ordered map over volumes in order, reversed, interleaved with recovery
// files, and with copies of more, equal and fewer lines.
TEST(FileSets, MembersInAnyOrderMatchAnOrderedMap)
{
    struct Add
    {
        int number;
        bool recovery;
        int64_t lines;
    };
    std::vector<std::vector<Add>> cases;
    std::vector<Add> ascending;
    for (int i = 0; i < 40; ++i)
        ascending.push_back({i, false, 100});
    cases.push_back(ascending);
    cases.push_back(std::vector<Add>(ascending.rbegin(), ascending.rend()));
    std::vector<Add> mixed;
    for (int i = 0; i < 30; ++i) {
        mixed.push_back({i, false, 100});
        if (i % 4 == 0)
            mixed.push_back({i / 4, true, 10});
        if (i % 5 == 3)
            mixed.push_back({i - 2, false, 100 + i % 3 - 1});  // a copy: more, equal or fewer lines
    }
    mixed.push_back({-1, false, 5});
    mixed.push_back({0, true, 11});
    mixed.push_back({35, false, 100});
    mixed.push_back({31, false, 100});
    cases.push_back(mixed);
    std::vector<Add> shuffled = mixed;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    cases.push_back(shuffled);

    for (size_t c = 0; c < cases.size(); ++c) {
        for (bool pooled : {false, true}) {
            SCOPED_TRACE(std::to_string(c) + (pooled ? " pooled" : " own"));
            MdList list;
            MdSetPool pool;
            MdRar own;
            MdRar* set = pooled ? pool.NewSet() : &own;
            std::map<std::pair<bool, int>, std::pair<Md*, int64_t>> expected;
            std::vector<Md*> mds;
            std::vector<Md*> losers;
            for (const Add& a : cases[c]) {
                MdShape shape;
                shape.subject = "x";
                Md* md = MakeMd(&list, shape);
                mds.push_back(md);
                const auto key = std::make_pair(a.recovery, a.number);
                auto found = expected.find(key);
                if (found == expected.end()) {
                    expected[key] = {md, a.lines};
                } else if (a.lines > found->second.second) {
                    losers.push_back(found->second.first);
                    found->second = {md, a.lines};
                } else {
                    losers.push_back(md);
                }
                EXPECT_EQ(expected[key].first, set->AddMember(md, a.number, a.recovery, a.lines)->md);
            }
            std::vector<std::pair<bool, int>> order;
            for (const MdRarMember* m = set->members; m != nullptr; m = m->next) {
                order.emplace_back(m->recovery, m->number);
                EXPECT_EQ(expected[order.back()].first, m->md);
            }
            std::vector<std::pair<bool, int>> want;
            for (const auto& [key, kept] : expected)
                want.push_back(key);
            EXPECT_EQ(want, order);
            for (Md* md : mds) {
                const bool lost = std::find(losers.begin(), losers.end(), md) != losers.end();
                EXPECT_EQ(lost, (md->listFlags & kMdBetterCopy) != 0);
            }
            // The first member dropped, a member past the last still goes at the end.
            set->DropFirstMember();
            MdShape shape;
            shape.subject = "x";
            Md* extra = MakeMd(&list, shape);
            set->AddMember(extra, 1000, true, 1);
            const MdRarMember* last = set->members;
            while (last->next != nullptr)
                last = last->next;
            EXPECT_EQ(extra, last->md);
            EXPECT_EQ(static_cast<int>(want.size()), set->CountMembers());
        }
    }
}

}  // namespace
