/*
 * Checks how AfdList turns a field of file names into a linked list of entries, then ranks, sorts,
 * selects and frees them. Most tests run a table of cases: a field string goes through
 * AddFromField, and the helpers Names and Selected turn the resulting chain into vectors that can
 * be compared whole. Ranking and folder extraction are tested as free functions beside the list.
 * The order of calls matters for selection: the tests sort first and then call SelectBestRank.
 * Failure messages carry the field or name, so a broken table row can be told from its neighbours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/AfdList.h"

namespace {

// Walks from First through Next and copies the names into strings, so the result no longer depends
// on the list and can be compared after the entries change.
std::vector<std::string> Names(const AfdList& list)
{
    std::vector<std::string> out;
    for (const AfdEntry* e = list.First(); e != nullptr; e = e->Next())
        out.emplace_back(e->name);
    return out;
}

// Same walk as Names, but keeps entries with a nonzero selected field. The list order is kept, so
// the expected vectors must be in sorted order.
std::vector<std::string> Selected(const AfdList& list)
{
    std::vector<std::string> out;
    for (const AfdEntry* e = list.First(); e != nullptr; e = e->Next()) {
        if (e->selected != 0)
            out.emplace_back(e->name);
    }
    return out;
}

TEST(AfdList, FieldsSplitAtTheirSeparator)
{
    struct Case
    {
        const char* field;
        std::vector<std::string> names;
    };
    // A leading '|' makes '|' the separator, otherwise it is ','. In "a,,b" the first comma ends
    // "a", and the second is taken unchecked as the first character of the next name, giving ",b".
    // In "||x|" the first bar picks the separator and the second starts the name "|x".
    const Case cases[] = {
        {"|/data/files/a/x.avi|/data/files/a/y.jpg|", {"/data/files/a/x.avi", "/data/files/a/y.jpg"}},
        {"/data/a/p1.jpg,/data/a/p2.jpg", {"/data/a/p1.jpg", "/data/a/p2.jpg"}},
        // With '|' separating, a ',' is part of the name, and the other way round.
        {"|/data/a,b.jpg|", {"/data/a,b.jpg"}},
        {"/data/a|b.jpg,/c.jpg,", {"/data/a|b.jpg", "/c.jpg"}},
        // The first character of a name is always taken, so no name is empty.
        {"a,,b", {"a", ",b"}},
        {"||x|", {"|x"}},
        {"|", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        AfdList list;
        // The return value is the number of names added, which for a new list equals Count.
        EXPECT_EQ(static_cast<int>(c.names.size()), list.AddFromField(c.field, nullptr, -1, nullptr)) << c.field;
        EXPECT_EQ(c.names, Names(list)) << c.field;
        EXPECT_EQ(static_cast<int>(c.names.size()), list.Count()) << c.field;
    }
    AfdList list;
    EXPECT_EQ(0, list.AddFromField(nullptr, nullptr, -1, nullptr));
}

TEST(AfdList, EntriesCarryTheMessageAndAppendInOrder)
{
    AfdList list;
    // No Md object exists at this address. The test works as long as the list stores the pointer
    // and does not follow it.
    Md* row = reinterpret_cast<Md*>(0x1000);
    list.AddFromField("|/f/sub/a.jpg|/f/sub/b.jpg|", "sub", 7, row);
    list.AddFromField("/f/c.rar", "", 9, nullptr);
    EXPECT_EQ((std::vector<std::string>{"/f/sub/a.jpg", "/f/sub/b.jpg", "/f/c.rar"}), Names(list));
    const AfdEntry* a = list.First();
    ASSERT_NE(nullptr, a->subfolder);
    EXPECT_STREQ("sub", a->subfolder);
    EXPECT_NE(a->subfolder, a->Next()->subfolder);  // each entry owns its copy
    EXPECT_EQ(7, a->rowIndex);
    EXPECT_EQ(row, a->row);
    const AfdEntry* c = a->Next()->Next();
    // An empty subfolder argument is stored as a null pointer, not as an empty string.
    EXPECT_EQ(nullptr, c->subfolder);
    EXPECT_EQ(9, c->rowIndex);
    // The OR is zero exactly when all three fields are zero, so one check covers them.
    EXPECT_EQ(0, c->selected | c->marked | c->extensionRank);

    // Push puts the entry at the front, unlike AddFromField, which appends. The test hands over an
    // entry made with new and does not delete it itself. Its rowIndex shows the default, -1.
    auto* pushed = new AfdEntry;
    pushed->SetName("/f/first.nzb");
    list.Push(pushed);
    EXPECT_EQ("/f/first.nzb", Names(list).front());
    EXPECT_EQ(-1, pushed->rowIndex);

    list.First()->marked = 1;
    EXPECT_EQ(1, list.CountMarked());
    list.ClearMarks();
    EXPECT_EQ(0, list.CountMarked());
    // The entry pointers taken above must not be used past this call.
    list.FreeAll();
    EXPECT_EQ(nullptr, list.First());
    EXPECT_EQ(0, list.GetCount());
}

TEST(AfdList, NamesAreCutAt399Characters)
{
    const std::string longName = "/f/" + std::string(500, 'n') + ".jpg";
    AfdList list;
    list.AddFromField(("|" + longName + "|/f/b.jpg|").c_str(), nullptr, -1, nullptr);
    // The long name has 3 + 500 + 4 = 507 characters, of which 399 are kept. The rest is still
    // consumed up to the next '|', so the second entry is "/f/b.jpg" and not the cut-off tail.
    EXPECT_EQ(longName.substr(0, 399), list.First()->name);
    EXPECT_STREQ("/f/b.jpg", list.First()->Next()->name);

    AfdEntry entry;
    entry.SetName(longName.c_str());
    EXPECT_EQ(399u, std::string(entry.name).size());
    char out[10];
    // The size includes the terminator: 10 bytes hold "/f/" and six 'n', nine characters in all.
    entry.CopyName(out, sizeof out);
    EXPECT_STREQ("/f/nnnnnn", out);
    entry.SetName(nullptr);
    EXPECT_STREQ("", entry.name);
}

TEST(AfdList, ExtensionRanks)
{
    struct Case
    {
        const char* name;
        int rank;
    };
    // Case does not matter, and blanks or tabs around the extension are ignored. What follows the
    // last dot counts, so "x.avi.txt" ranks as txt. A file name without a dot is looked up whole,
    // which is why "avi" gets 10.
    const Case cases[] = {
        {"/f/x.avi", 10},
        {"/f/x.Mpg ", 10},
        {"/f/x. \tmpeg", 10},
        {"/f/x.mkv", 9},
        {"/f/x.flac", 8},
        {"/f/x.epub", 7},
        {"/f/x.JPE", 6},
        {"/f/x.png", 5},
        {"/f/x.htm", -1},
        {"/f/.DS_Store", -2},
        {"/f/setup.exe", -10},
        {"/f/x.vbs", -10},
        {"/f/x.rar", 0},
        {"/f/x.avi.txt", 0},
        {"/f/x.", 0},
        {"/f/x.aviavi", 0},
        // The extension comes from the file's own name, never a folder's.
        {"/f/v1.avi/readme", 0},
        {"/f/v1.d/x.jpg", 6},
        {"avi", 10},
        {"/f/avi", 10},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rank, AfdExtensionRank(c.name)) << c.name;
}

TEST(AfdList, SortAndSelectBestRank)
{
    struct Case
    {
        const char* field;
        std::vector<std::string> sorted;
        std::vector<std::string> selected;
    };
    // Sorting puts higher ranks first and orders equal ranks by name without regard to case:
    // "a.jpg" comes before "Z.JPG", although 'Z' is the smaller character code. Selection then
    // marks the entries that share the best rank. With setup.exe at -10 and readme.htm at -1 the
    // best rank stays at 0, so nothing is selected.
    const Case cases[] = {
        {"|/d/a/y.jpg|/d/a/x.avi|", {"/d/a/x.avi", "/d/a/y.jpg"}, {"/d/a/x.avi"}},
        {"|/d/setup.exe|/d/readme.htm|", {"/d/readme.htm", "/d/setup.exe"}, {}},
        // Unknown types rank 0, which is the floor of the best rank.
        {"|/d/b.rar|/d/A.rar|/d/c.exe|", {"/d/A.rar", "/d/b.rar", "/d/c.exe"}, {"/d/A.rar", "/d/b.rar"}},
        {"|/d/Z.JPG|/d/a.jpg|/d/m.png|", {"/d/a.jpg", "/d/Z.JPG", "/d/m.png"}, {"/d/a.jpg", "/d/Z.JPG"}},
        {"|/d/only.exe|", {"/d/only.exe"}, {}},
    };
    for (const Case& c : cases) {
        AfdList list;
        list.AddFromField(c.field, nullptr, -1, nullptr);
        list.Sort();
        EXPECT_EQ(c.sorted, Names(list)) << c.field;
        list.SelectBestRank();
        EXPECT_EQ(c.selected, Selected(list)) << c.field;
        EXPECT_EQ(static_cast<int>(c.selected.size()), list.CountSelected()) << c.field;
    }
    AfdList one;
    one.AddFromField("/d/x.mp3", nullptr, -1, nullptr);
    AfdEntry* first = one.First();
    one.Sort();
    // Sorting a single entry keeps the same node but must still leave its rank filled in, here 8
    // for mp3.
    EXPECT_EQ(first, one.First());
    EXPECT_EQ(8, first->extensionRank);
    AfdList empty;
    empty.Sort();
    empty.SelectBestRank();
    EXPECT_EQ(0, empty.CountSelected());
}

TEST(AfdList, FolderOfTheFirstFile)
{
    struct Case
    {
        const char* field;
        int size;
        const char* folder;
    };
    // The folder keeps its closing slash, and just the first name of the field counts: "x.rar" has
    // no folder, even though "/d/y.rar" follows it.
    const Case cases[] = {
        {"|/d/a/b/x.rar|", 400, "/d/a/b/"},
        {"/d/a/x.rar,/e/y.rar", 400, "/d/a/"},
        {"|x.rar|/d/y.rar|", 400, ""},
        {"|/x.rar|", 400, "/"},
        {"", 400, ""},
        {"|/d/a/b/x.rar|", 7, ""},  // "/d/a/b/" needs 8 bytes: a cut folder is none
        {"|/d/a/b/x.rar|", 8, "/d/a/b/"},
    };
    for (const Case& c : cases) {
        // Starting from "junk" proves that a failed call still leaves an empty string in the
        // buffer.
        char out[400] = "junk";
        EXPECT_EQ(c.folder[0] != '\0', GetAfdFolderFromField(c.field, out, c.size)) << c.field;
        EXPECT_STREQ(c.folder, out) << c.field;
    }
    // A first name past 399 characters is cut before its folder is taken.
    const std::string deep = "|/" + std::string(398, 'd') + "/x.rar|";
    char out[400];
    EXPECT_FALSE(GetAfdFolderFromField(deep.c_str(), out, sizeof out));
    EXPECT_FALSE(GetAfdFolderFromField(nullptr, out, sizeof out));
}

}  // namespace
