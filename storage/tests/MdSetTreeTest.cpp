#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Avl.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/MdRar.h"
#include "storage/MdSetTree.h"

namespace {

int CompareSetsDirectly(const void* probe, const void* payload)
{
    return CompareMdRar(static_cast<const MdRar*>(probe), static_cast<const MdRar*>(payload));
}

std::unique_ptr<MdRar> MakeSet(const std::string& baseName, const char* sender, const char* subject, bool quoted)
{
    auto set = std::make_unique<MdRar>();
    set->baseName = static_cast<char*>(memalloc(baseName.size() + 1, "MdFlName"));
    std::memcpy(set->baseName, baseName.c_str(), baseName.size() + 1);
    set->sender = sender;  // the callers' texts outlive their sets
    set->subject = subject;
    set->quoted = quoted;
    return set;
}

// The set tree answers every insertion and look-up as a tree of the sets
// themselves ordered by CompareMdRar does, over base names that differ
// before, at and after the bytes the tree keeps, bytes above 0x7F, empty
// names and sets told apart only by sender or Subject.
TEST(MdSetTree, AnswersAsATreeOrderedByTheSetComparison)
{
    const std::string longA = "a-very-long-base-name-past-16";
    const std::vector<std::string> names = {"set000001",
                                            "set000002",
                                            "set00000",
                                            "",
                                            longA,
                                            longA + "x",
                                            "a-very-long-base-name-past-15",
                                            "a-very-long-base",
                                            "a-very-long-basf",
                                            "a-very-long-bas",
                                            "\xc3\xa9t\xc3\xa9",
                                            "zeta",
                                            "Zeta",
                                            "set000001a",
                                            "a-very-long-base-name-past-16"};
    const char* senders[] = {"Poster001 <p@x>", "Poster002 <p@x>"};
    const char* subjects[] = {"\"file.r01\" yEnc", "other thing"};

    std::vector<std::unique_ptr<MdRar>> sets;
    for (const std::string& name : names) {
        for (const char* sender : senders) {
            for (int s = 0; s < 2; ++s)
                sets.push_back(MakeSet(name, sender, subjects[s], s == 0));
        }
    }
    Avl* reference = AvlCreate(CompareSetsDirectly, nullptr);
    Avl* tree = MakeSetTree();
    for (const auto& set : sets) {
        SCOPED_TRACE(set->baseName);
        MdRar* before = FindSet(tree, set.get());
        EXPECT_EQ(before, AvlFind(reference, set.get()));
        EXPECT_EQ(InsertSet(tree, set.get()), AvlInsert(reference, set.get()));
    }
    for (const auto& set : sets) {
        const auto probe = MakeSet(set->baseName, set->sender, set->subject, set->quoted);
        EXPECT_EQ(FindSet(tree, probe.get()), AvlFind(reference, probe.get())) << set->baseName;
    }
    const auto absent = MakeSet("a-very-long-base-name-past-16y", senders[0], subjects[1], false);
    EXPECT_EQ(FindSet(tree, absent.get()), nullptr);
    EXPECT_EQ(AvlMeasure(tree).height, AvlMeasure(reference).height);
    EXPECT_EQ(AvlMeasure(tree).count, AvlMeasure(reference).count);
    AvlDestroy(tree, true);
    AvlDestroy(reference, true);
}

}  // namespace
