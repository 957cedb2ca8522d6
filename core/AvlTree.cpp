/*
 * Wraps the plain Avl functions around the embedded m_tree: each operation first takes m_lock
 * through a NamedLockHold, whose scope covers the call and its result.
 */
#include "core/AvlTree.h"

#include "core/NamedLockHold.h"
#include "core/TextUtil.h"

AvlTree::AvlTree(const char* name, AvlCompare compare, AvlFree free)
{
    CopyString(m_name, name ? name : "", kNameSize);
    // Needs m_name filled first, so that the lock gets the possibly shortened name.
    m_lock.SetName(m_name);
    m_tree.compare = compare;
    m_tree.freePayload = free;
}

AvlTree::~AvlTree() { DeleteAll(); }

void* AvlTree::Find(const void* probe, const char* label)
{
    NamedLockHold hold(m_lock, label);
    return AvlFind(&m_tree, probe);
}

bool AvlTree::Insert(void* payload, const char* label)
{
    NamedLockHold hold(m_lock, label);
    return AvlInsert(&m_tree, payload);
}

void AvlTree::Delete(const void* probe, const char* label)
{
    NamedLockHold hold(m_lock, label);
    AvlDelete(&m_tree, probe);
}

void AvlTree::DeleteAll()
{
    NamedLockHold hold(m_lock, "DeleteAll");
    // m_tree is a member, not a record from AvlCreate, so false keeps AvlDestroy from freeing it.
    AvlDestroy(&m_tree, false);
}

AvlShape AvlTree::Measure(const char* label)
{
    NamedLockHold hold(m_lock, label);
    return AvlMeasure(&m_tree);
}
