// A large view groups its file sets on several threads, the sets shared out
// by base name, and registers its Message-IDs on several threads, the IDs
// shared out by hash: the view built that way must equal the one built on
// one thread, row for row (order, depth, flags), for every sort order and
// direction and the set options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/tests/MdListTestSupport.h"

namespace {

// Enough rows for the view to be built on several threads.
constexpr int kRows = 24000;

struct Shape
{
    std::string subject;
    std::string from;
    std::string id;
    std::string references;
    int lines = 10;
    double date = 0;
    uint32_t flags = 0x1;
};

// Threads with replies several deep, orphan replies sharing their missing
// parents, reused Message-IDs, and members of numbered, ".ts" and RAR sets
// with their PAR files, repeated volumes and replies naming PAR files; the
// same base names come from several senders.
std::vector<Shape> MakeMix(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Shape> out;
    out.reserve(kRows);
    char text[400];
    for (int i = 0; i < kRows; ++i) {
        Shape s;
        std::snprintf(text, sizeof text, "<%d@mix>", i);
        s.id = text;
        const int poster = static_cast<int>(rng() % 5);
        std::snprintf(text, sizeof text, "Poster%d <p%d@example.org>", poster, poster);
        s.from = text;
        s.lines = 100 + static_cast<int>(rng() % 4);
        s.date = 1700000000.0 + static_cast<double>(rng() % 500000);
        s.flags = rng() % 3 == 0 ? 0x3u : 0x1u;
        const int set = static_cast<int>(rng() % 300);
        const int volume = static_cast<int>(rng() % 8);
        switch (rng() % 16) {
        case 0:
        case 1:
            std::snprintf(text, sizeof text, "\"movie%03d.mkv.%03d\" yEnc (1/20)", set, volume + 1);
            s.subject = text;
            break;
        case 2:
            std::snprintf(text, sizeof text, "\"clip%03d.%03d.ts\" yEnc (1/9)", set, volume);
            s.subject = text;
            break;
        case 3:
        case 4:
            std::snprintf(text, sizeof text, "Backup - \"files%03d.part%02d.rar\" yEnc (1/50)", set, volume + 1);
            s.subject = text;
            break;
        case 5:
            if (volume == 0)
                std::snprintf(text, sizeof text, "\"arch%03d.rar\" yEnc (1/30)", set);
            else
                std::snprintf(text, sizeof text, "\"arch%03d.r%02d\" yEnc (1/30)", set, volume - 1);
            s.subject = text;
            break;
        case 6:
            if (volume < 3)
                std::snprintf(text, sizeof text, "\"files%03d.par2\" yEnc (1/1)", set);
            else
                std::snprintf(text, sizeof text, "\"files%03d.vol%02d+%02d.par2\" yEnc (1/3)", set, volume, volume);
            s.subject = text;
            break;
        case 7:
            if (i > 0) {
                std::snprintf(text, sizeof text, "Re: \"movie%03d.par2\"", set);
                s.subject = text;
                s.references = out[rng() % out.size()].id;
                break;
            }
            [[fallthrough]];
        case 8:
            // An orphan: its parent and grandparent were never stored.
            std::snprintf(text, sizeof text, "Re: lost %d", set);
            s.subject = text;
            std::snprintf(text, sizeof text, "<gone%d@mix> <gone%d.%d@mix>", set % 40, set % 40, volume % 3);
            s.references = text;
            break;
        case 9:
            // A reused Message-ID, now and then a copy.
            if (i > 0) {
                s.id = out[rng() % out.size()].id;
                s.flags |= rng() % 2 == 0 ? 0x2u : 0u;
            }
            std::snprintf(text, sizeof text, "again %d", i);
            s.subject = text;
            break;
        case 10:
        case 11:
        case 12:
        case 13:
            if (i > 0) {
                const Shape& parent = out[rng() % out.size()];
                s.references = parent.references.empty() ? parent.id : parent.references + " " + parent.id;
                std::snprintf(text, sizeof text, "Re: topic %d", set);
                s.subject = text;
                break;
            }
            [[fallthrough]];
        default:
            std::snprintf(text, sizeof text, "topic %d", set);
            s.subject = text;
            break;
        }
        out.push_back(s);
    }
    return out;
}

struct Options
{
    int order;
    bool ascending;
    bool showIncomplete;
    uint8_t repliesMayNamePar;
    bool showDuplicates = false;
};

// The view's rows, depth first: record, depth and list flags, a
// placeholder by its Message-ID.
// sortedFor: the sort hands its rows to the threading; removed: records
// taken out of the view between the two.
std::vector<std::string> BuiltRows(const std::vector<Shape>& mix, const Options& o, unsigned threads,
                                   bool sortedFor = false, const std::vector<int32_t>& removed = {})
{
    MdList list;
    list.groupSets = true;
    list.showIncompleteSets = o.showIncomplete;
    list.repliesMayNamePar = o.repliesMayNamePar;
    list.showDuplicateVolumes = o.showDuplicates;
    list.buildThreads = threads;
    for (size_t i = 0; i < mix.size(); ++i) {
        MdShape shape;
        shape.subject = mix[i].subject.c_str();
        shape.from = mix[i].from.c_str();
        shape.accNum = static_cast<uint32_t>(i + 1);
        shape.date = mix[i].date;
        shape.lines = mix[i].lines;
        shape.flags = mix[i].flags;
        shape.messageId = mix[i].id.c_str();
        shape.references = mix[i].references.empty() ? nullptr : mix[i].references.c_str();
        list.AddMessageList(MakeMd(&list, shape));
    }
    list.Sort(o.order, o.ascending, 0, sortedFor);
    for (int32_t record : removed)
        list.RemoveRecord(record);
    list.BuildViewTrees();
    std::vector<std::string> rows;
    struct Step
    {
        const Md* md;
        int depth;
    };
    std::vector<Step> stack;
    char text[200];
    for (const Md* root = list.GetViewFirst(); root != nullptr; root = root->viewNext) {
        stack.push_back({root, 0});
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            if ((step.md->listFlags & kMdPlaceholder) != 0)
                std::snprintf(text, sizeof text, "%d [%s] %x", step.depth, step.md->messageId, step.md->listFlags);
            else
                std::snprintf(text, sizeof text, "%d %d %x", step.depth, step.md->record, step.md->listFlags);
            rows.emplace_back(text);
            const size_t mark = stack.size();
            for (const Md* child = step.md->firstChild; child != nullptr; child = child->viewNext)
                stack.push_back({child, step.depth + 1});
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        }
    }
    return rows;
}

TEST(MdThreadShares, ManyThreadsBuildTheViewOfOne)
{
    const std::vector<Shape> mix = MakeMix(2112);
    const Options cases[] = {
        {kMdSortArrival, true, false, 1},      {kMdSortArrival, false, false, 0},
        {kMdSortSubject, true, true, 1},       {kMdSortSubject, false, false, 1},
        {kMdSortDate, true, false, 1},         {kMdSortDateDescending, false, true, 0},
        {kMdSortSender, true, false, 1, true}, {kMdSortLines, true, true, 1, true},
        {kMdSortSavedFiles, true, false, 0},   {kMdSortNewFirst, true, false, 1},
    };
    for (const Options& o : cases) {
        SCOPED_TRACE(testing::Message() << "order " << o.order << (o.ascending ? " up" : " down") << " incomplete "
                                        << o.showIncomplete << " replies name PAR " << int(o.repliesMayNamePar));
        const std::vector<std::string> one = BuiltRows(mix, o, 1);
        const std::vector<std::string> many = BuiltRows(mix, o, 7);
        const std::vector<std::string> handed = BuiltRows(mix, o, 7, true);
        ASSERT_EQ(one.size(), many.size());
        ASSERT_EQ(one.size(), handed.size());
        for (size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(one[i], many[i]) << "row " << i;
            ASSERT_EQ(one[i], handed[i]) << "row " << i;
        }
    }
}

// Rows the sort handed over and that the view no longer holds as sorted
// (first, middle and last row removed) are not used.
TEST(MdThreadShares, ChangedViewIsWalkedAgain)
{
    const std::vector<Shape> mix = MakeMix(99);
    const Options o{kMdSortDate, true, false, 1};
    for (const std::vector<int32_t>& removed : {std::vector<int32_t>{5000}, std::vector<int32_t>{1, kRows}}) {
        const std::vector<std::string> walked = BuiltRows(mix, o, 7, false, removed);
        const std::vector<std::string> handed = BuiltRows(mix, o, 7, true, removed);
        EXPECT_EQ(walked, handed);
        EXPECT_LT(walked.size(), BuiltRows(mix, o, 7).size());
    }
}

// The mix must meet what the shares change: set heads of every kind,
// repeated volumes, placeholders and duplicate Message-IDs.
TEST(MdThreadShares, MixFormsSetsThreadsAndPlaceholders)
{
    const std::vector<Shape> mix = MakeMix(2112);
    const std::vector<std::string> rows = BuiltRows(mix, {kMdSortArrival, true, true, 1, true}, 7);
    int placeholders = 0;
    int deep = 0;
    for (const std::string& row : rows) {
        if (row.find('[') != std::string::npos)
            ++placeholders;
        if (row[0] >= '2')
            ++deep;
    }
    EXPECT_GT(placeholders, 10);
    EXPECT_GT(deep, 100);
    uint32_t seen = 0;
    for (const std::string& row : rows) {
        const uint32_t flags = static_cast<uint32_t>(std::stoul(row.substr(row.rfind(' ') + 1), nullptr, 16));
        seen |= flags;
    }
    EXPECT_NE(seen & kMdNumberedHead, 0u);
    EXPECT_NE(seen & kMdTsHead, 0u);
    EXPECT_NE(seen & kMdSetHead, 0u);
    EXPECT_NE(seen & kMdDuplicateId, 0u);
    EXPECT_NE(seen & kMdBetterCopy, 0u);
}

}  // namespace
