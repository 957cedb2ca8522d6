#include "core/TextUtil.h"

#include <cstring>

#include "core/CharClass.h"
#include "core/memalloc.h"

char* CopyString(char* destination, const char* source, int size)
{
    if (size < 1)
        return destination;
    // strnlen: the source may be far longer than the field it fills.
    size_t n = strnlen(source, static_cast<size_t>(size - 1));
    std::memmove(destination, source, n);
    destination[n] = 0;
    return destination;
}

int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = kFoldUpper[static_cast<unsigned char>(*a)];
        unsigned char y = kFoldUpper[static_cast<unsigned char>(*b)];
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

bool HasPrefixNoCase(const char* text, const char* word)
{
    if (text == nullptr || word == nullptr)
        return false;
    for (; *word != '\0'; ++text, ++word) {
        // A text shorter than the word meets its terminator here, which folds
        // to itself and differs from every character of the word.
        if (kFoldUpper[static_cast<unsigned char>(*text)] != kFoldUpper[static_cast<unsigned char>(*word)])
            return false;
    }
    return true;
}

// Both sorts are the classic two-phase heap sort over 1-based positions: while
// `left` is above 1 the heap is being built from the middle down; after that the
// top is swapped to position `right`, which then shrinks. Each pass sifts the
// held element `rra` down from `left`, taking the right child when the left one
// compares below it.

void HeapSort(void* array, size_t elementSize, int count, HeapCompare compare)
{
    if (count < 2 || elementSize == 0)
        return;
    char* base = static_cast<char*>(array);
    auto at = [base, elementSize](size_t i) { return base + (i - 1) * elementSize; };
    char* rra = static_cast<char*>(memalloc(elementSize, "sort rra"));
    size_t left = static_cast<size_t>(count) / 2 + 1;
    size_t right = static_cast<size_t>(count);
    for (;;) {
        if (left > 1) {
            --left;
            std::memcpy(rra, at(left), elementSize);
        } else {
            std::memcpy(rra, at(right), elementSize);
            std::memcpy(at(right), at(1), elementSize);
            if (--right == 1) {
                std::memcpy(at(1), rra, elementSize);
                break;
            }
        }
        size_t i = left;
        size_t j = left + left;
        while (j <= right) {
            if (j < right && compare(at(j), at(j + 1)) < 0)
                ++j;
            if (compare(rra, at(j)) < 0) {
                std::memcpy(at(i), at(j), elementSize);
                i = j;
                j += j;
            } else {
                break;
            }
        }
        std::memcpy(at(i), rra, elementSize);
    }
    memfree(rra);
}

void HeapSortPtr(void** array, int count, HeapComparePtr compare, void* user)
{
    if (count < 2)
        return;
    auto ra = [array](size_t i) -> void*& { return array[i - 1]; };
    size_t left = static_cast<size_t>(count) / 2 + 1;
    size_t right = static_cast<size_t>(count);
    for (;;) {
        void* rra;
        if (left > 1) {
            rra = ra(--left);
        } else {
            rra = ra(right);
            ra(right) = ra(1);
            if (--right == 1) {
                ra(1) = rra;
                break;
            }
        }
        size_t i = left;
        size_t j = left + left;
        while (j <= right) {
            if (j < right && compare(ra(j), ra(j + 1), user) < 0)
                ++j;
            if (compare(rra, ra(j), user) < 0) {
                ra(i) = ra(j);
                i = j;
                j += j;
            } else {
                break;
            }
        }
        ra(i) = rra;
    }
}
