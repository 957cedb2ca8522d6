#pragma once
// The file-set trees of a view being threaded: sets in the order of
// CompareMdRar, each node holding the first bytes of its set's base name so
// that a walk down the tree mostly decides without reading the set.
#include <cstddef>

#include "core/Avl.h"

struct MdRar;

// An empty tree; it never owns its sets (the set lists do).
Avl* MakeSetTree();
// The set equal to key (CompareMdRar), or null.
MdRar* FindSet(const Avl* tree, const MdRar* key);
// Enters set; false when an equal set is there (set is then left to the caller).
bool InsertSet(Avl* tree, MdRar* set);

// The set rules a row's file name can meet, tried in this order.
enum MdSetKind : int
{
    kSetNone = 0,
    kSetPar = 1,  // a PAR file: grouped after the others
    kSetNumbered = 2,
    kSetTs = 3,
    kSetRar = 4,
};

// The base name (kFileNameSize) and member number of a file name under each
// rule; false when the rule does not take it.
bool NumberedSetKey(const char* fileName, char* base, int* number);
bool TsSetKey(const char* fileName, char* base, int* number);
bool RarSetKey(const char* fileName, const char* extension, char* base, int* number);
// Which of shares set shares holds the sets of a base name.
size_t SetShareOf(const char* base, size_t shares);
