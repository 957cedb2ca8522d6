#pragma once
// Bounded copy, ASCII case-insensitive order and the two heap sorts.
#include <cstddef>

// Copies min(strlen(source), size - 1) characters and a terminator; size >= 1.
// A size below 1 writes nothing. Returns destination.
char* CopyString(char* destination, const char* source, int size);
// Byte order after folding a-z to A-Z; returns -1, 0 or 1.
int CompareNoCase(const char* a, const char* b);
// True when text begins with word, letters compared through the folding table;
// an empty word is a prefix of every text, a null text or word of none.
bool HasPrefixNoCase(const char* text, const char* word);

using HeapCompare = int (*)(const void* x, const void* y);
using HeapComparePtr = int (*)(const void* x, const void* y, void* user);
// Sorts count elements of elementSize bytes in place, ascending by compare. Not stable.
void HeapSort(void* array, size_t elementSize, int count, HeapCompare compare);
// Sorts an array of pointers; compare receives the pointed-to objects and user.
void HeapSortPtr(void** array, int count, HeapComparePtr compare, void* user);
