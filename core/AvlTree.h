#pragma once
// AvlTree: the AVL tree (core/Avl.h) with a lock of its own. Every operation
// takes the tree's NamedLock, named after the tree, for its whole run, the
// callbacks included: a callback must not call back into the same tree.
#include "core/Avl.h"
#include "core/NamedLock.h"

class AvlTree
{
public:
    static constexpr int kNameSize = 20;  // names keep at most 19 characters

    // free may be null: the tree then never releases a payload.
    AvlTree(const char* name, AvlCompare compare, AvlFree free);
    ~AvlTree();
    AvlTree(const AvlTree&) = delete;
    AvlTree& operator=(const AvlTree&) = delete;

    const char* GetName() const { return m_name; }

    // Each operation names its caller in label for the lock report.
    // The payload equal to probe, or null.
    void* Find(const void* probe, const char* label);
    // True when inserted; on an equal key the new payload is released and the result is false.
    bool Insert(void* payload, const char* label);
    // Removes the node equal to probe and releases its payload; nothing when absent.
    void Delete(const void* probe, const char* label);
    // Releases every payload and node.
    void DeleteAll();
    // Shape of the tree, for checks.
    AvlShape Measure(const char* label);

private:
    Avl m_tree;
    char m_name[kNameSize] = {};
    NamedLock m_lock;
};
