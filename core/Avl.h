#pragma once
// The plain AVL tree: a height-balanced binary search tree of payload
// pointers, ordered by the caller's comparison callback and owning its
// payloads through the caller's free callback. It has no lock: each owner
// holds its own lock around every call. AvlTree (core/AvlTree.h) is the
// locked variant built on the same nodes.
#include <cstdint>

// Returns < 0 when probe (a key, or a payload being inserted) sorts before
// payload, 0 when they are equal, > 0 when it sorts after. Keys are unique.
using AvlCompare = int (*)(const void* probe, const void* payload);
// Releases a payload the tree drops.
using AvlFree = void (*)(void* payload);

struct AvlNode
{
    AvlNode* left;
    AvlNode* right;
    void* payload;
    int8_t balance;  // height of the right subtree minus that of the left: -1, 0 or +1
};

struct Avl
{
    AvlNode* root = nullptr;
    int32_t count = 0;
    AvlCompare compare = nullptr;
    AvlFree freePayload = nullptr;  // may be null: payloads are then never released
};

// A new empty tree; null only when no memory is left.
Avl* AvlCreate(AvlCompare compare, AvlFree free);
// True when inserted. When a payload with an equal key is stored the tree is
// unchanged, the new payload is released through the free callback and the
// result is false (as it is, with the payload released, when no node can be allocated).
bool AvlInsert(Avl* tree, void* payload);
// The payload equal to probe, or null.
void* AvlFind(const Avl* tree, const void* probe);
// Removes the node equal to probe and releases its payload; nothing when absent.
void AvlDelete(Avl* tree, const void* probe);
// Releases every payload and node and empties the tree; with freeTree also
// frees the tree record from AvlCreate.
void AvlDestroy(Avl* tree, bool freeTree);

// Shape of a tree, for checks: a sound tree has no faults and nodes == count.
struct AvlShape
{
    int height = 0;         // levels on the longest path from the root (0 for an empty tree)
    int nodes = 0;          // nodes reached from the root
    int count = 0;          // the tree's own count
    int balanceFaults = 0;  // nodes whose balance is outside -1..1 or differs from their subtrees' heights
    int orderFaults = 0;    // in-order neighbours that the comparison does not put strictly in order
};
AvlShape AvlMeasure(const Avl* tree);
