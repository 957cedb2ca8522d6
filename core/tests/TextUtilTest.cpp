/*
 * Tests a bounded string copy, a caseless comparison and two heap sorts by comparing their results
 * with literal tables or with std::sort. The sort tests draw keys from fixed seeds, run the sort
 * on one copy and std::sort on another, and compare the key order. They then check that the
 * elements themselves survived, since equal keys may end up in either order. The comparison
 * callbacks carry part of the checking: one sees only the key of a record, the other gets a user
 * value through which the test sets the direction and counts calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/TextUtil.h"

namespace {

TEST(CopyString, CopiesAtMostSizeMinusOneCharacters)
{
    struct Case
    {
        const char* source;
        int size;
        const char* expected;
    };
    // The size counts the terminator: size 5 keeps "abcd" plus the NUL, and size 1 leaves room for
    // the NUL alone.
    const Case cases[] = {
        {"abcdefg", 5, "abcd"}, {"abcdefg", 1, ""}, {"abcd", 5, "abcd"},
        {"abc", 400, "abc"},    {"", 10, ""},       {"abcdefg", 8, "abcdefg"},
    };
    for (const Case& c : cases) {
        char out[400];
        // Filling with 'X' makes a missing terminator visible, because the string would then run
        // on into the filler.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(CopyString(out, c.source, c.size), out);
        EXPECT_STREQ(out, c.expected) << c.source << " size " << c.size;
    }
}

TEST(CopyString, ReadsNoFurtherThanTheFieldItFills)
{
    // An unterminated source is fine as long as it holds size - 1 bytes: the
    // sanitizer run catches a read past them.
    std::vector<char> source(5, 'q');
    char out[6];
    CopyString(out, source.data(), 6);
    EXPECT_STREQ(out, "qqqqq");

    // A size of 0 has no room even for a terminator, so the destination must stay as it was.
    char untouched[2] = {'Z', 0};
    CopyString(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], 'Z');
}

TEST(CompareNoCase, FoldsLettersToUpperCaseAndComparesUnsigned)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // '_' (0x5F) lies between 'Z' (0x5A) and 'a' (0x61), so "a_" is greater than "az" only when
    // letters fold to upper case. "\xe9" is above "z" only as an unsigned byte, and "file10"
    // precedes "FILE9" because digits compare as characters.
    const Case cases[] = {
        {"abc", "ABD", -1}, {"abc", "ABC", 0}, {"ab", "abc", -1}, {"a_", "az", 1},
        {"A_", "AZ", 1},    {"A_", "Aa", 1},   {"a`", "aZ", 1},   {"a[", "az", 1},
        {"", "", 0},        {"", "a", -1},     {"\xe9", "z", 1},  {"file10", "FILE9", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must give the exact negative, so results are -1, 0 or 1 and not
        // just any signed number.
        EXPECT_EQ(CompareNoCase(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// An element whose size is not a multiple of any word size, so that the sort
// must move whole elements byte by byte.
struct Record
{
    int key;
    char tag[3];
};

// Looks at the key alone, so records with different tags can tie. Comparing instead of subtracting
// avoids overflow for keys far apart.
int CompareRecords(const void* x, const void* y)
{
    int a = static_cast<const Record*>(x)->key;
    int b = static_cast<const Record*>(y)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

TEST(HeapSort, GivesTheKeyOrderOfStdSort)
{
    std::mt19937 random(12345);
    for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 100, 1000, 4097}) {
        for (int range : {3, 1000000}) {  // many equal keys, then nearly all distinct
            std::vector<Record> items(static_cast<size_t>(count));
            for (size_t i = 0; i < items.size(); ++i) {
                // Range 3 gives the keys -1, 0 and 1; the large range gives -500000 to 499999, so
                // negative keys occur in both.
                items[i].key = static_cast<int>(random() % static_cast<unsigned>(range)) - range / 2;
                // The tag holds the starting index in three bytes, low byte first, which makes it
                // unique: index 4097 becomes 1, 16, 0.
                items[i].tag[0] = static_cast<char>(i);
                items[i].tag[1] = static_cast<char>(i >> 8);
                items[i].tag[2] = static_cast<char>(i >> 16);
            }
            auto expected = items;
            std::sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return a.key < b.key; });

            HeapSort(items.data(), sizeof(Record), count, CompareRecords);

            std::vector<int> keys, expectedKeys;
            for (size_t i = 0; i < items.size(); ++i) {
                keys.push_back(items[i].key);
                expectedKeys.push_back(expected[i].key);
            }
            EXPECT_EQ(keys, expectedKeys) << "count " << count << " range " << range;
            // Not stable, but no element is lost or duplicated: every tag survives.
            auto byTag = [](const Record& a, const Record& b) { return std::memcmp(a.tag, b.tag, 3) < 0; };
            // Unique tags allow one order only, so both vectors line up again and a key parted
            // from its tag shows as a difference.
            std::sort(items.begin(), items.end(), byTag);
            std::sort(expected.begin(), expected.end(), byTag);
            for (size_t i = 0; i < items.size(); ++i)
                ASSERT_EQ(std::memcmp(&items[i], &expected[i], sizeof(Record)), 0);
        }
    }
}

TEST(HeapSort, LeavesFewerThanTwoElementsAlone)
{
    Record one{5, {'a', 'b', 'c'}};
    HeapSort(&one, sizeof one, 1, CompareRecords);
    HeapSort(nullptr, sizeof one, 0, CompareRecords);
    EXPECT_EQ(one.key, 5);
    EXPECT_EQ(one.tag[2], 'c');
}

struct Direction
{
    int sign;
    int calls;
};

// Receives the stored pointers themselves, not the addresses of the array slots holding them, so
// one cast reaches the int.
int CompareInts(const void* x, const void* y, void* user)
{
    auto* direction = static_cast<Direction*>(user);
    ++direction->calls;
    int a = *static_cast<const int*>(x);
    int b = *static_cast<const int*>(y);
    return direction->sign * (a < b ? -1 : a > b ? 1 : 0);
}

TEST(HeapSortPtr, SortsPointersByTheirObjectsPassingTheUserValue)
{
    std::mt19937 random(777);
    for (int count : {0, 1, 2, 3, 10, 257, 5000}) {
        for (int sign : {1, -1}) {
            std::vector<int> values(static_cast<size_t>(count));
            for (int& v : values)
                v = static_cast<int>(random() % 50);
            std::vector<void*> pointers;
            // The pointers refer into values, which must not be resized while they are in use.
            for (int& v : values)
                pointers.push_back(&v);

            Direction direction{sign, 0};
            HeapSortPtr(pointers.data(), count, CompareInts, &direction);

            std::vector<int> sorted;
            for (void* p : pointers)
                sorted.push_back(*static_cast<int*>(p));
            auto expected = values;
            if (sign > 0)
                std::sort(expected.begin(), expected.end());
            else
                std::sort(expected.begin(), expected.end(), std::greater<int>());
            EXPECT_EQ(sorted, expected) << "count " << count << " sign " << sign;
            // The same objects, each exactly once.
            std::sort(pointers.begin(), pointers.end());
            // After sorting, a pointer stored twice would sit next to its twin.
            EXPECT_EQ(std::adjacent_find(pointers.begin(), pointers.end()), pointers.end());
            if (count >= 2) {
                EXPECT_GT(direction.calls, 0);
            }
        }
    }
}

}  // namespace
