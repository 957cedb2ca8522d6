// Placeholder bodies until the small utilities land.
#include "core/TextUtil.h"

#include <cstring>
#include <vector>

#include "core/CharClass.h"

char* CopyString(char* destination, const char* source, int size)
{
    size_t n = std::strlen(source);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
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

void HeapSort(void* array, size_t elementSize, int count, HeapCompare compare)
{
    char* base = static_cast<char*>(array);
    std::vector<char> tmp(elementSize);
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && compare(base + (j - 1) * elementSize, base + j * elementSize) > 0; --j) {
            std::memcpy(tmp.data(), base + j * elementSize, elementSize);
            std::memcpy(base + j * elementSize, base + (j - 1) * elementSize, elementSize);
            std::memcpy(base + (j - 1) * elementSize, tmp.data(), elementSize);
        }
}

void HeapSortPtr(void** array, int count, HeapComparePtr compare, void* user)
{
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && compare(array[j - 1], array[j], user) > 0; --j) {
            void* t = array[j];
            array[j] = array[j - 1];
            array[j - 1] = t;
        }
}
