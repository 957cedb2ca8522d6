#pragma once
// The file-set trees of a view being threaded: sets in the order of
// CompareMdRar, each node holding the first bytes of its set's base name so
// that a walk down the tree mostly decides without reading the set.
#include "core/Avl.h"

struct MdRar;

// An empty tree; it never owns its sets (the set lists do).
Avl* MakeSetTree();
// The set equal to key (CompareMdRar), or null.
MdRar* FindSet(const Avl* tree, const MdRar* key);
// Enters set; false when an equal set is there (set is then left to the caller).
bool InsertSet(Avl* tree, MdRar* set);
