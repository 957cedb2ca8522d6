/*
 * Tests four small lists that are walked by a cursor: Rewind puts it at the start, and each call
 * for the next entry hands one out until the end is reported. The tests pin down where the lists
 * differ: the order of entries, comparing by address or by text, and whether a cursor at the end
 * notices a later entry. Caller buffers are checked for cutting and for what the end leaves in
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/FileList.h"
#include "core/IdsList.h"
#include "core/NameList.h"
#include "core/VbList.h"

namespace {

TEST(VbList, BlocksFillInOrderAndTheEndStaysTheEnd)
{
    struct Case
    {
        int blockSize;
        int count;
        int blocks;
    };
    // The blocks are the count divided by the block size, rounded up, and at least one: 9 entries
    // in fours need 3, 8 fill exactly 2, and an empty list already has 1. A block size of 0 works
    // as 1.
    const Case cases[] = {{4, 9, 3}, {4, 8, 2}, {4, 0, 1}, {1, 3, 3}, {1000, 1, 1}, {0, 2, 2}};
    for (const Case& c : cases) {
        VbList list(c.blockSize, true);
        // One item more than the count, so the late entry has an address of its own even when the
        // count is 0.
        std::vector<int> items(static_cast<size_t>(c.count) + 1);
        for (int i = 0; i < c.count; ++i)
            list.Add(&items[static_cast<size_t>(i)], i * 10);
        EXPECT_EQ(list.GetBlockCount(), c.blocks) << c.blockSize << "/" << c.count;

        list.Rewind();
        void* pointer;
        int32_t value;
        for (int i = 0; i < c.count; ++i) {
            ASSERT_TRUE(list.Next(&pointer, &value));
            EXPECT_EQ(pointer, &items[static_cast<size_t>(i)]);
            EXPECT_EQ(value, i * 10);
        }
        EXPECT_FALSE(list.Next(&pointer, &value));
        // An entry added after the end is seen only after Rewind.
        list.Add(&items.back(), -1);
        EXPECT_FALSE(list.Next(&pointer, &value));
        list.Rewind();
        int seen = 0;
        while (list.Next(&pointer, nullptr))
            ++seen;
        EXPECT_EQ(seen, c.count + 1);
    }
}

// A list built with false drops the values: Next and Find still succeed but leave the caller's
// variable alone, so it must be set beforehand.
TEST(VbList, ValuesAreKeptOnlyWhenAskedFor)
{
    int x = 0;
    VbList list(2, false);
    list.Add(&x, 55);
    list.Rewind();
    void* pointer = nullptr;
    int32_t value = -7;
    ASSERT_TRUE(list.Next(&pointer, &value));
    EXPECT_EQ(pointer, &x);
    EXPECT_EQ(value, -7);  // not written
    value = -7;
    EXPECT_TRUE(list.Find(&x, &value));
    EXPECT_EQ(value, -7);
}

TEST(VbList, FindComparesPointerValuesNotTexts)
{
    // Arrays, not literals: the compiler may give equal literals one address, and second has to
    // differ from first.
    char first[] = "abc";
    char second[] = "abc";
    char third[] = "xyz";
    VbList list(2, true);
    list.Add(first, 1);
    list.Add(third, 3);
    list.Add(first, 9);  // a later duplicate: the first entry wins
    int32_t value = 0;
    EXPECT_TRUE(list.Find(first, &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(list.Find(third, &value));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(list.Find(second, &value));
    EXPECT_TRUE(list.Find(third));
}

TEST(IdsList, NewestFirstWithCopiedAndPlainValues)
{
    char source[] = "copied text";
    static int plain = 5;
    IdsList list;
    // true copies the text; false keeps the caller's pointer, which Find hands back as it is.
    list.Add("one", source, true);
    list.Add("Two", &plain, false);
    list.Add("three", nullptr, false);
    std::strcpy(source, "changed");  // the copy is independent of the caller's text

    list.Rewind();
    const char* key;
    const void* value;
    std::vector<std::string> keys;
    while (list.Next(&key, &value))
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"three", "Two", "one"}));
    EXPECT_EQ(list.Next(&key), nullptr);

    IdsEntry* entry = list.Find("one", &value);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(static_cast<const char*>(value), "copied text");
    ASSERT_NE(list.Find("Two", &value), nullptr);
    EXPECT_EQ(value, &plain);
    EXPECT_EQ(list.Find("two"), nullptr);  // case counts
    // Part of a key does not match.
    EXPECT_EQ(list.Find("on"), nullptr);

    list.FreeAll();
    list.Rewind();
    EXPECT_EQ(list.Next(&key), nullptr);
    EXPECT_EQ(list.Find("one"), nullptr);
}

TEST(FileList, PathsAreCutToTheCallersBuffer)
{
    std::string longPath(500, 'p');
    int marker = 0;
    FileList list;
    list.Add("/data/folder/file.bin", &marker, 17);
    list.Add(longPath.c_str(), nullptr, -3);
    list.Rewind();

    char small[10];
    void* pointer = nullptr;
    int32_t number = 0;
    ASSERT_TRUE(list.GetNext(small, sizeof small, &pointer, &number));
    EXPECT_STREQ(small, "/data/fol");
    EXPECT_EQ(pointer, &marker);
    EXPECT_EQ(number, 17);

    // Larger than 400, so the 399 characters and the terminator fit when no real size is passed.
    char full[600];
    ASSERT_TRUE(list.GetNext(full, -1, &pointer, &number));  // a negative size means 400
    EXPECT_EQ(std::string(full), std::string(399, 'p'));
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(number, -3);

    // The end clears the text, so a caller no longer sees the previous path.
    std::strcpy(full, "left over");
    EXPECT_FALSE(list.GetNext(full, sizeof full));
    EXPECT_STREQ(full, "");

    list.Clear();
    list.Rewind();
    EXPECT_FALSE(list.GetNext(full, sizeof full));
}

// Follows the next links rather than the cursor, so a check does not move the cursor and sees the
// chain itself.
std::vector<std::string> Names(NameList& list)
{
    std::vector<std::string> names;
    for (NameEntry* e = list.First(); e; e = e->next)
        names.push_back(e->name);
    return names;
}

TEST(NameList, RemoveKeepsCursorAndTailRight)
{
    NameList list;
    NameEntry* a = list.Add("a", nullptr);
    NameEntry* b = list.Add("b", nullptr);
    NameEntry* c = list.Add("c", nullptr);
    char name[8];

    // Cursor on b; removing b moves it to c.
    list.Rewind();
    // Hands out a and leaves the cursor on b, the entry due next.
    ASSERT_TRUE(list.NextName(name, sizeof name));
    list.Remove(b);
    ASSERT_TRUE(list.NextName(name, sizeof name));
    EXPECT_STREQ(name, "c");

    // Removing the tail makes a the tail: a new entry follows a.
    list.Remove(c);
    list.Add("d", nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(list.Count(), 2);

    // Removing the head, and an entry that is not in the list.
    NameList other;
    NameEntry* stranger = other.Add("x", nullptr);
    // stranger belongs to other; the call must change neither list.
    list.Remove(stranger);
    list.Remove(a);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"d"}));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(Names(other), (std::vector<std::string>{"x"}));
}

TEST(NameList, CursorAtTheEndMovesToANewEntry)
{
    int one = 1, two = 2;
    NameList list;
    void* data = &one;
    EXPECT_FALSE(list.NextData(&data));
    EXPECT_EQ(data, nullptr);

    // Unlike VbList, a cursor at the end takes up an entry added later, without Rewind.
    list.Add("first", &one);  // the cursor was at the end
    ASSERT_TRUE(list.NextData(&data));
    EXPECT_EQ(data, &one);
    list.Add("second", &two);
    ASSERT_TRUE(list.NextData(&data));
    EXPECT_EQ(data, &two);

    char name[4] = "zzz";
    EXPECT_FALSE(list.NextName(name, sizeof name));
    EXPECT_STREQ(name, "");
    list.Rewind();
    ASSERT_TRUE(list.NextName(name, sizeof name));
    EXPECT_STREQ(name, "fir");  // bounded, terminated
}

TEST(NameList, MoveToHandsEverythingOver)
{
    NameList source, target;
    source.Add("a", nullptr);
    source.Add("b", nullptr);
    // This entry must be gone afterwards: MoveTo replaces the target's content and does not
    // append.
    target.Add("stale", nullptr);
    source.Rewind();
    char name[8];
    ASSERT_TRUE(source.NextName(name, sizeof name));

    source.MoveTo(target);
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(source.First(), nullptr);
    EXPECT_FALSE(source.NextName(name, sizeof name));
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(target.NextName(name, sizeof name));  // the cursor came along
    EXPECT_STREQ(name, "b");

    source.MoveTo(source);
    target.FreeAll();
    EXPECT_EQ(target.Count(), 0);
    EXPECT_EQ(target.First(), nullptr);
}

}  // namespace
