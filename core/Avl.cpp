/*
 * Keeps opaque payload pointers in a height-balanced search tree, ordered by the caller's compare
 * function. Insertion and deletion recurse down through the address of each child pointer, so a
 * new subtree root can be stored in place without parent links. On the way back a flag tells each
 * ancestor whether the subtree below changed height; the ancestor adjusts its balance, right
 * height minus left height, and rotates at -2 or +2. The tree releases payloads through its free
 * callback, if it has one. No lock is taken, so callers must serialise changes.
 */
#include "core/Avl.h"

#include <new>

namespace {

void Release(const Avl* tree, void* payload)
{
    if (tree->freePayload)
        tree->freePayload(payload);
}

// The rotations keep the balances right for any balance of the rotated node,
// including the transient -2 and +2, so insertion and deletion share them.
AvlNode* RotateLeft(AvlNode* node)
{
    AvlNode* right = node->right;
    node->right = right->left;
    right->left = node;
    // The node's balance comes first because the new top's balance depends on it. With node +2 and
    // right +1 both end at 0; with right 0 they end at +1 and -1.
    int nodeBalance = node->balance - 1 - (right->balance > 0 ? right->balance : 0);
    int rightBalance = right->balance - 1 + (nodeBalance < 0 ? nodeBalance : 0);
    node->balance = static_cast<int8_t>(nodeBalance);
    right->balance = static_cast<int8_t>(rightBalance);
    return right;
}

AvlNode* RotateRight(AvlNode* node)
{
    AvlNode* left = node->left;
    node->left = left->right;
    left->right = node;
    int nodeBalance = node->balance + 1 - (left->balance < 0 ? left->balance : 0);
    int leftBalance = left->balance + 1 + (nodeBalance > 0 ? nodeBalance : 0);
    node->balance = static_cast<int8_t>(nodeBalance);
    left->balance = static_cast<int8_t>(leftBalance);
    return left;
}

// Restores a node whose balance reached -2 or +2: a single rotation when the
// heavy child leans the same way (or not at all), else a double rotation.
void Restore(AvlNode** link)
{
    AvlNode* node = *link;
    if (node->balance < 0) {
        // A left child leaning right must be turned first: rotating -2 over +1 directly would give
        // -1 and +2, still out of balance.
        if (node->left->balance > 0)
            node->left = RotateLeft(node->left);
        *link = RotateRight(node);
    } else {
        if (node->right->balance < 0)
            node->right = RotateRight(node->right);
        *link = RotateLeft(node);
    }
}

// After a subtree grew by one level: grew stays true while this subtree grew too.
void AfterGrowth(AvlNode** link, bool leftSide, bool* grew)
{
    AvlNode* node = *link;
    node->balance = static_cast<int8_t>(node->balance + (leftSide ? -1 : 1));
    // Zero means the shorter side caught up, so the height is unchanged. A result of -1 or +1 came
    // from 0, so the subtree is taller and grew stays true.
    if (node->balance == 0) {
        *grew = false;
    } else if (node->balance == 2 || node->balance == -2) {
        Restore(link);
        *grew = false;
    }
}

// After a subtree lost one level: shorter stays true while this subtree lost one too.
void AfterShrink(AvlNode** link, bool leftSide, bool* shorter)
{
    AvlNode* node = *link;
    node->balance = static_cast<int8_t>(node->balance + (leftSide ? 1 : -1));
    // The node was level before, and its other side still holds the height. A balance of 0 instead
    // means the taller side shrank, so the loss passes upward.
    if (node->balance == 1 || node->balance == -1) {
        *shorter = false;
    } else if (node->balance == 2 || node->balance == -2) {
        // A rotation over a level child keeps the subtree's height.
        AvlNode* heavy = node->balance > 0 ? node->right : node->left;
        // Read before Restore, which rewrites the balances.
        bool levelChild = heavy->balance == 0;
        Restore(link);
        *shorter = !levelChild;
    }
}

enum class InsertResult
{
    kInserted,
    kDuplicate,
    kNoMemory
};

// A duplicate or failed allocation leaves the tree untouched and grew false, so no ancestor
// rebalances.
InsertResult InsertAt(AvlNode** link, void* payload, AvlCompare compare, bool* grew)
{
    AvlNode* node = *link;
    if (!node) {
        node = new (std::nothrow) AvlNode{nullptr, nullptr, payload, 0};
        if (!node)
            return InsertResult::kNoMemory;
        *link = node;
        *grew = true;
        return InsertResult::kInserted;
    }
    int order = compare(payload, node->payload);
    if (order == 0)
        return InsertResult::kDuplicate;
    bool leftSide = order < 0;
    InsertResult result = InsertAt(leftSide ? &node->left : &node->right, payload, compare, grew);
    if (result == InsertResult::kInserted && *grew)
        AfterGrowth(link, leftSide, grew);
    return result;
}

// Unlinks the rightmost node of a subtree, frees it and returns its payload.
void* TakeRightmost(AvlNode** link, bool* shorter)
{
    AvlNode* node = *link;
    if (node->right) {
        void* payload = TakeRightmost(&node->right, shorter);
        if (*shorter)
            AfterShrink(link, false, shorter);
        return payload;
    }
    // The rightmost node may still have a left child, which moves up into its place.
    void* payload = node->payload;
    *link = node->left;
    delete node;
    *shorter = true;
    return payload;
}

bool DeleteAt(Avl* tree, AvlNode** link, const void* probe, bool* shorter)
{
    AvlNode* node = *link;
    if (!node)
        return false;
    int order = tree->compare(probe, node->payload);
    if (order != 0) {
        bool leftSide = order < 0;
        if (!DeleteAt(tree, leftSide ? &node->left : &node->right, probe, shorter))
            return false;
        if (*shorter)
            AfterShrink(link, leftSide, shorter);
        return true;
    }
    // The probe is not read after this point, so it may be the stored payload itself.
    Release(tree, node->payload);
    // With at most one child, that child or null replaces the node, and the subtree is one level
    // lower.
    if (!node->left || !node->right) {
        *link = node->left ? node->left : node->right;
        delete node;
        *shorter = true;
        return true;
    }
    // Two children: this node keeps its place and takes the in-order
    // predecessor's payload; the predecessor's node is the one freed.
    node->payload = TakeRightmost(&node->left, shorter);
    // The predecessor came out of the left subtree, so the left side is the one that shrank.
    if (*shorter)
        AfterShrink(link, true, shorter);
    return true;
}

// Children before their parent.
void DestroyNodes(const Avl* tree, AvlNode* node)
{
    if (!node)
        return;
    DestroyNodes(tree, node->left);
    DestroyNodes(tree, node->right);
    Release(tree, node->payload);
    delete node;
}

struct MeasureWalk
{
    AvlShape shape;
    AvlCompare compare;
    const void* previous = nullptr;
    // Tells "no node visited yet" apart from a null payload.
    bool hasPrevious = false;
};

// Walks in order and returns the real height, computed from the children rather than from stored
// balances.
int MeasureNode(MeasureWalk& walk, const AvlNode* node)
{
    if (!node)
        return 0;
    int leftHeight = MeasureNode(walk, node->left);
    // Equal neighbours count as faults too, since insertion refuses duplicates.
    if (walk.hasPrevious && walk.compare(walk.previous, node->payload) >= 0)
        ++walk.shape.orderFaults;
    walk.previous = node->payload;
    walk.hasPrevious = true;
    ++walk.shape.nodes;
    int rightHeight = MeasureNode(walk, node->right);
    if (node->balance < -1 || node->balance > 1 || node->balance != rightHeight - leftHeight)
        ++walk.shape.balanceFaults;
    return 1 + (leftHeight > rightHeight ? leftHeight : rightHeight);
}

}  // namespace

// Returns null when memory runs out. Without a free callback, payloads are never released by the
// tree.
Avl* AvlCreate(AvlCompare compare, AvlFree free)
{
    Avl* tree = new (std::nothrow) Avl;
    if (tree) {
        tree->compare = compare;
        tree->freePayload = free;
    }
    return tree;
}

// Takes over the payload even on failure: a duplicate or a failed allocation releases it before
// false is returned, so with a free callback the caller must not touch it afterwards.
bool AvlInsert(Avl* tree, void* payload)
{
    bool grew = false;
    InsertResult result = InsertAt(&tree->root, payload, tree->compare, &grew);
    if (result != InsertResult::kInserted) {
        Release(tree, payload);
        return false;
    }
    ++tree->count;
    return true;
}

// The result still belongs to the tree; deleting its entry releases it.
void* AvlFind(const Avl* tree, const void* probe)
{
    const AvlNode* node = tree->root;
    while (node) {
        int order = tree->compare(probe, node->payload);
        if (order == 0)
            return node->payload;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

void AvlDelete(Avl* tree, const void* probe)
{
    bool shorter = false;
    if (DeleteAt(tree, &tree->root, probe, &shorter))
        --tree->count;
}

// With freeTree false the tree stays usable: it is empty but keeps its compare and free callbacks.
void AvlDestroy(Avl* tree, bool freeTree)
{
    if (!tree)
        return;
    DestroyNodes(tree, tree->root);
    tree->root = nullptr;
    tree->count = 0;
    if (freeTree)
        delete tree;
}

AvlShape AvlMeasure(const Avl* tree)
{
    MeasureWalk walk;
    walk.compare = tree->compare;
    walk.shape.height = MeasureNode(walk, tree->root);
    // This is the running counter, while shape.nodes was counted during the walk; a difference
    // between them shows that the bookkeeping has drifted.
    walk.shape.count = tree->count;
    return walk.shape;
}
