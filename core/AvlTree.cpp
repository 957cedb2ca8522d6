#include "core/AvlTree.h"

#include "core/TextUtil.h"

namespace {

class TreeLock
{
public:
    TreeLock(NamedLock& lock, const char* label) : m_lock(lock) { m_lock.Lock(label); }
    ~TreeLock() { m_lock.Unlock(); }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    NamedLock& m_lock;
};

}  // namespace

AvlTree::AvlTree(const char* name, AvlCompare compare, AvlFree free)
{
    CopyString(m_name, name ? name : "", kNameSize);
    m_lock.SetName(m_name);
    m_tree.compare = compare;
    m_tree.freePayload = free;
}

AvlTree::~AvlTree() { DeleteAll(); }

void* AvlTree::Find(const void* probe, const char* label)
{
    TreeLock hold(m_lock, label);
    return AvlFind(&m_tree, probe);
}

bool AvlTree::Insert(void* payload, const char* label)
{
    TreeLock hold(m_lock, label);
    return AvlInsert(&m_tree, payload);
}

void AvlTree::Delete(const void* probe, const char* label)
{
    TreeLock hold(m_lock, label);
    AvlDelete(&m_tree, probe);
}

void AvlTree::DeleteAll()
{
    TreeLock hold(m_lock, "DeleteAll");
    AvlDestroy(&m_tree, false);
}

AvlShape AvlTree::Measure(const char* label)
{
    TreeLock hold(m_lock, label);
    return AvlMeasure(&m_tree);
}
