#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/Avl.h"
#include "core/AvlTree.h"

namespace {

struct Item
{
    int key;
};

// The callbacks are plain function pointers: what they saw goes to file-wide records.
int g_compares = 0;
std::vector<const Item*> g_freed;

int CompareItems(const void* probe, const void* payload)
{
    ++g_compares;
    int a = static_cast<const Item*>(probe)->key;
    int b = static_cast<const Item*>(payload)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

void FreeItem(void* payload)
{
    g_freed.push_back(static_cast<const Item*>(payload));
    delete static_cast<Item*>(payload);
}

class AvlPlainTree : public testing::Test
{
protected:
    void SetUp() override
    {
        g_compares = 0;
        g_freed.clear();
        m_tree = AvlCreate(CompareItems, FreeItem);
        ASSERT_NE(m_tree, nullptr);
    }
    void TearDown() override { AvlDestroy(m_tree, true); }

    Item* Add(int key)
    {
        auto* item = new Item{key};
        EXPECT_TRUE(AvlInsert(m_tree, item)) << "key " << key;
        return item;
    }
    const Item* Find(int key)
    {
        Item probe{key};
        return static_cast<const Item*>(AvlFind(m_tree, &probe));
    }
    void Remove(int key)
    {
        Item probe{key};
        AvlDelete(m_tree, &probe);
    }

    Avl* m_tree = nullptr;
};

// An AVL tree of n nodes is never taller than 1.44 log2(n + 2).
void ExpectBalanced(const AvlShape& shape, size_t expectedCount)
{
    EXPECT_EQ(shape.balanceFaults, 0);
    EXPECT_EQ(shape.orderFaults, 0);
    EXPECT_EQ(shape.nodes, static_cast<int>(expectedCount));
    EXPECT_EQ(shape.count, static_cast<int>(expectedCount));
    EXPECT_LE(shape.height, 1.44 * std::log2(static_cast<double>(expectedCount) + 2)) << "nodes " << expectedCount;
}

TEST_F(AvlPlainTree, SortedInsertionsStayBalanced)
{
    for (int key = 1; key <= 1000; ++key)
        Add(key);
    AvlShape shape = AvlMeasure(m_tree);
    ExpectBalanced(shape, 1000);
    EXPECT_LE(shape.height, 1.44 * std::log2(1000.0));
    for (int key = 2000; key > 1000; --key)
        Add(key);
    ExpectBalanced(AvlMeasure(m_tree), 2000);
    for (int key = 1; key <= 2000; ++key)
        ASSERT_EQ(Find(key)->key, key);
    EXPECT_EQ(Find(0), nullptr);
    EXPECT_EQ(Find(2001), nullptr);
    EXPECT_TRUE(g_freed.empty());
}

TEST_F(AvlPlainTree, DuplicateInsertReleasesTheNewPayload)
{
    Item* stored = Add(7);
    Add(3);
    auto* duplicate = new Item{7};
    EXPECT_FALSE(AvlInsert(m_tree, duplicate));
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], duplicate);
    EXPECT_EQ(Find(7), stored);
    EXPECT_EQ(m_tree->count, 2);
    ExpectBalanced(AvlMeasure(m_tree), 2);
}

TEST_F(AvlPlainTree, DeletingTheRootOfTwoNodesLeavesTheOther)
{
    for (bool smallerFirst : {true, false}) {
        SCOPED_TRACE(smallerFirst ? "child on the right" : "child on the left");
        Item* root = Add(smallerFirst ? 1 : 2);
        Item* other = Add(smallerFirst ? 2 : 1);
        ASSERT_EQ(m_tree->root->payload, root);
        Remove(root->key);
        ASSERT_NE(m_tree->root, nullptr);
        EXPECT_EQ(m_tree->root->payload, other);
        EXPECT_EQ(m_tree->root->balance, 0);
        EXPECT_EQ(m_tree->root->left, nullptr);
        EXPECT_EQ(m_tree->root->right, nullptr);
        EXPECT_EQ(m_tree->count, 1);
        Remove(other->key);
        EXPECT_EQ(m_tree->root, nullptr);
        EXPECT_EQ(m_tree->count, 0);
    }
}

TEST_F(AvlPlainTree, DeletingANodeWithTwoChildrenTakesItsPredecessor)
{
    // 1..7 in order make a full tree with 4 at the root.
    std::map<int, Item*> items;
    for (int key = 1; key <= 7; ++key)
        items[key] = Add(key);
    ASSERT_EQ(m_tree->root->payload, items[4]);

    Remove(4);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], items[4]);
    // The predecessor's payload moved up, not a copy of it.
    EXPECT_EQ(m_tree->root->payload, items[3]);
    EXPECT_EQ(Find(3), items[3]);
    ExpectBalanced(AvlMeasure(m_tree), 6);

    Remove(6);  // two children again, deeper down
    EXPECT_EQ(Find(5), items[5]);
    EXPECT_EQ(Find(7), items[7]);
    EXPECT_EQ(Find(6), nullptr);
    ExpectBalanced(AvlMeasure(m_tree), 5);
}

TEST_F(AvlPlainTree, MissesChangeNothing)
{
    EXPECT_EQ(Find(5), nullptr);
    EXPECT_EQ(g_compares, 0);  // an empty tree never calls the comparison
    Remove(5);
    for (int key : {10, 20, 30})
        Add(key);
    Remove(25);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(m_tree->count, 3);
}

TEST_F(AvlPlainTree, DestroyReleasesChildrenBeforeTheirParent)
{
    std::mt19937 random(7);
    std::set<int> keys;
    while (keys.size() < 200) {
        int key = static_cast<int>(random() % 10000);
        if (keys.insert(key).second)
            Add(key);
    }
    std::map<const void*, const void*> parentOf;
    std::vector<const AvlNode*> pending{m_tree->root};
    while (!pending.empty()) {
        const AvlNode* node = pending.back();
        pending.pop_back();
        for (const AvlNode* child : {node->left, node->right}) {
            if (child) {
                parentOf[child->payload] = node->payload;
                pending.push_back(child);
            }
        }
    }

    AvlDestroy(m_tree, false);
    EXPECT_EQ(m_tree->root, nullptr);
    EXPECT_EQ(m_tree->count, 0);
    ASSERT_EQ(g_freed.size(), keys.size());
    std::map<const void*, size_t> position;
    for (size_t i = 0; i < g_freed.size(); ++i)
        position[g_freed[i]] = i;
    for (const auto& [child, parent] : parentOf)
        EXPECT_LT(position[child], position[parent]);

    // The emptied tree is still usable.
    Add(1);
    EXPECT_NE(Find(1), nullptr);
}

// Random inserts and deletes against std::set, checking the shape after every step.
TEST_F(AvlPlainTree, RandomOperationsMatchASet)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::set<int> model;
        int range = seed % 2 ? 300 : 3000;
        for (int step = 0; step < 6000; ++step) {
            int key = static_cast<int>(random() % range);
            // Phases that grow and shrink the tree, so deletions also reach small trees.
            bool grow = (step / 1500) % 2 == 0;
            size_t freedBefore = g_freed.size();
            if (random() % 10 < (grow ? 7u : 3u)) {
                auto* item = new Item{key};
                bool inserted = AvlInsert(m_tree, item);
                ASSERT_EQ(inserted, model.insert(key).second);
                ASSERT_EQ(g_freed.size(), freedBefore + (inserted ? 0 : 1));
                if (!inserted) {
                    ASSERT_EQ(g_freed.back(), item);
                }
            } else {
                const Item* present = Find(key);
                Remove(key);
                bool erased = model.erase(key) == 1;
                ASSERT_EQ(present != nullptr, erased);
                ASSERT_EQ(g_freed.size(), freedBefore + (erased ? 1 : 0));
                if (erased) {
                    ASSERT_EQ(g_freed.back(), present);
                }
            }
            ASSERT_EQ(Find(key) != nullptr, model.count(key) == 1);
            ExpectBalanced(AvlMeasure(m_tree), model.size());
            ASSERT_FALSE(HasFailure()) << "step " << step << " key " << key;
        }
        for (int key = 0; key < range; ++key) {
            const Item* found = Find(key);
            ASSERT_EQ(found != nullptr, model.count(key) == 1) << "key " << key;
            if (found) {
                ASSERT_EQ(found->key, key);
            }
        }
        AvlDestroy(m_tree, false);
    }
}

TEST(AvlTree, NameIsCutTo19Characters)
{
    AvlTree tree("MddlAVL", CompareItems, nullptr);
    EXPECT_STREQ(tree.GetName(), "MddlAVL");
    AvlTree longName("abcdefghijklmnopqrstuvwxyz", CompareItems, nullptr);
    EXPECT_STREQ(longName.GetName(), "abcdefghijklmnopqrs");
}

TEST(AvlTree, WithoutAFreeCallbackPayloadsStayWithTheCaller)
{
    // Payloads on the stack: any release by the tree would be caught by the sanitizer.
    Item items[50];
    {
        AvlTree tree("NoFree", CompareItems, nullptr);
        for (int i = 0; i < 50; ++i) {
            items[i].key = i;
            ASSERT_TRUE(tree.Insert(&items[i], "test"));
        }
        Item duplicate{10};
        EXPECT_FALSE(tree.Insert(&duplicate, "test"));
        EXPECT_EQ(tree.Find(&duplicate, "test"), &items[10]);
        tree.Delete(&duplicate, "test");
        EXPECT_EQ(tree.Find(&duplicate, "test"), nullptr);
        ExpectBalanced(tree.Measure("test"), 49);
        tree.DeleteAll();
        ExpectBalanced(tree.Measure("test"), 0);
        tree.Insert(&items[0], "test");
    }
    EXPECT_EQ(items[0].key, 0);
}

TEST(AvlTree, ReleasesPayloadsOnDeleteAndDestruction)
{
    g_freed.clear();
    {
        AvlTree tree("Owned", CompareItems, FreeItem);
        for (int key = 0; key < 100; ++key)
            ASSERT_TRUE(tree.Insert(new Item{key}, "test"));
        auto* duplicate = new Item{5};
        EXPECT_FALSE(tree.Insert(duplicate, "test"));
        ASSERT_EQ(g_freed.size(), 1u);
        EXPECT_EQ(g_freed[0], duplicate);
        Item probe{40};
        tree.Delete(&probe, "test");
        EXPECT_EQ(g_freed.size(), 2u);
        ExpectBalanced(tree.Measure("test"), 99);
    }
    EXPECT_EQ(g_freed.size(), 101u);
}

TEST(AvlTree, ConcurrentCallersKeepTheTreeSound)
{
    AvlTree tree("Shared", CompareItems, FreeItem);
    constexpr int kThreads = 4;
    constexpr int kKeys = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&tree, t] {
            for (int i = 0; i < kKeys; ++i) {
                int key = i * kThreads + t;
                tree.Insert(new Item{key}, "insert");
                if (i % 3 == 0) {
                    Item probe{key};
                    tree.Delete(&probe, "delete");
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ExpectBalanced(tree.Measure("test"), kThreads * (kKeys - (kKeys + 2) / 3));
}

}  // namespace
