#pragma once
// Newsgroup categories: a tree of topics read from "ng.cat" in the program
// folder, each node listing newsgroups of the table that exist. Three fixed
// nodes come first: "All newsgroups", "New newsgroups", "Selected newsgroups".
// Built and used on the window thread; building holds the newsgroup table's
// name index for the whole reading.
#include <cstdint>

struct NgEntry;

constexpr int kNgCategoryNameSize = 31;  // 30 characters and the terminator
constexpr int kNgCategoryMaxNewsgroups = 500;

// Content bits of a node.
constexpr uint32_t kNgCatCarried = 1;   // the node or a descendant lists a carried newsgroup
constexpr uint32_t kNgCatBranches = 2;  // below this node the carried newsgroups lie in two or more branches

struct NgCategory
{
    char name[kNgCategoryNameSize] = {};
    NgCategory* next = nullptr;      // next sibling
    NgCategory* child = nullptr;     // first child
    NgEntry** newsgroups = nullptr;  // memory type "catngvec"
    int newsgroupCount = 0;
    void* treeItem = nullptr;  // kept by the window that shows the tree
    int32_t isAll = 0;
    int32_t isNew = 0;
    int32_t isSelected = 0;
    int32_t shown = 0;
    uint32_t content = 0;
};

// Builds the tree from "ng.cat" of the program folder (replacing any tree).
// While a newsgroup listing holds the table the tree stays unbuilt (null
// head): callers try again on their next showing.
void NgReadCategories();
// As NgReadCategories from a given file (tests).
void NgReadCategoriesFrom(const char* path);
// Frees the whole tree and forgets the head.
void NgFreeCategories();
// Computes content bits and shown flags; callers run it before each showing.
void NgComputeShownCategories();
// Whether entry is listed in node or its descendants (and, with withSiblings,
// in the node's following siblings and theirs).
bool NgCategoryContains(const NgCategory* node, const NgEntry* entry, bool withSiblings);
// The head of the top-level list ("All newsgroups"), null while not built.
NgCategory* NgCategoryHead();
// Nodes created by the last build (the fixed nodes count).
int NgCategoryCount();
