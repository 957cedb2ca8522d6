#pragma once
// The navigation tree's nodes without the window: the node list built from
// the groups and servers (sections, visibility under protection, sorting),
// the item texts with counts, the names the tree saves across runs ("ngtexp",
// "ngtsel", "ngtrowsel"), finding a node by name and the restore plan. The
// window (ui/shell/CNGTView) shows the nodes as rows and keeps the expansion.
//
// Window thread only: groups are read through the finders' bare pointers.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class igclass;
class sib;

// Node types.
enum TreeNodeType : int
{
    kNodeMailRoot = 1,      // "In-box & Out-box"
    kNodeReceived = 2,      // "Received messages" with counts
    kNodeOutgoing = 3,      // "Outgoing messages" with the outbox counts
    kNodeInterestRoot = 4,  // "Gleanor Interest Groups"
    kNodeGroup = 5,         // an interest group (kind 1) or a file folder (kind 4)
    kNodeServer = 6,        // a news server
    kNodeNewsgroup = 7,     // a subscribed newsgroup (kind 8)
    kNodeMessages = 8,      // "Messages"
    kNodeGallery = 9,       // "Picture gallery"
    kNodeFiles = 10,        // "File attachments"
    kNodeHtml = 11,         // "HTML attachments"
    kNodeFolderRoot = 12,   // "Filing folders"
    kNodeMp3 = 13,          // the MP3 search-result group
    kNodeSearchRoot = 17,   // the newsgroup-search group
    kNodeSearch = 18,       // "Newsgroup Search"
    kNodeTextSearch = 20,   // the text-search group
};

// One item of the tree. The tree owns it; children are kept in order.
struct TreeNode
{
    TreeNode* parent = nullptr;
    std::vector<TreeNode*> children;
    int row = 0;      // position among the parent's children (or the roots)
    uint32_t id = 0;  // unique within the run; posts name a node by it
    sib* server = nullptr;
    igclass* group = nullptr;
    int32_t newsgroupId = -1;  // the server's subscribed newsgroup (types 7 to 11 under a server)
    int type = 0;
    int32_t record = 0;         // the message to focus when opened: 0 none, -1 the next unread
    bool expanded = false;      // kept by the window
    std::string text;           // the item text
    std::string newsgroupName;  // type 7: the newsgroup's name
};

// The text a node shows.
const char* NodeText(const TreeNode* node);

// What the sections depend on besides the group list and the servers.
struct NavTreeInputs
{
    bool protectionLocked = false;  // protection on and the privileged mode locked
    bool privileged = true;         // the privileged mode is unlocked
    bool canOpenInbox = true;
    bool canOpenOutbox = true;
    bool textSearch = false;  // the text-search feature (configuration tag 237)
    igclass* receivedMail = nullptr;
    igclass* outbox = nullptr;
    sib* outboxServer = nullptr;
    int outboxUnsent = 0;
    igclass* newsgroupSearch = nullptr;
};

// The program's inputs of the moment: protection, tag 237, the mail groups
// and the newsgroup-search group (the first of each kind; none is made).
NavTreeInputs CurrentNavTreeInputs();

// "<short name> (<unread> unread, <total> total)"; an unread count above the
// total is lowered to the total and stored back, under the counter lock.
std::string GroupCountText(igclass* group);
// The outbox: "<short name> (<unsent> unsent, <total> total)".
std::string OutboxCountText(igclass* group, int unsent);
// Item text cut at the first "(" without the blanks before it.
std::string CutAtParen(const std::string& text);

// The restore of a build: what to expand, which node gets a remembered
// record, which node to open and select.
struct NavRestorePlan
{
    std::vector<TreeNode*> expand;
    TreeNode* recordNode = nullptr;
    int32_t record = 0;
    TreeNode* select = nullptr;
};

class NavTree
{
public:
    NavTree() = default;
    NavTree(const NavTree&) = delete;
    NavTree& operator=(const NavTree&) = delete;

    // Frees every node and builds the sections again.
    void Build(const NavTreeInputs& inputs);
    void Clear();

    const std::vector<TreeNode*>& Roots() const { return m_roots; }
    // Every node in creation order.
    const std::vector<TreeNode*>& Nodes() const { return m_order; }
    size_t Size() const { return m_order.size(); }

    // Finding nodes.
    TreeNode* FindNodeByName(const char* name, int serverId) const;
    TreeNode* FindById(uint32_t id) const;
    // The first node whose group is group (number: the group's number).
    TreeNode* FindByGroup(const igclass* group) const;
    TreeNode* FindByGroupNumber(int number) const;
    TreeNode* FirstOfType(int type) const;
    // The section root a node belongs to (itself for a root).
    static TreeNode* RootOf(TreeNode* node);
    // The newsgroup node of a newsgroup node or of its children 8 to 11.
    static TreeNode* NewsgroupNodeOf(TreeNode* node);

    // Unlinks and frees node and its children.
    void Remove(TreeNode* node);
    // Computes a node's item text again (its counts changed).
    void UpdateText(TreeNode* node, int outboxUnsent = 0);

    // The saved texts.
    // The name a node is saved under (item text cut at "(", the MP3 names
    // written as "MP3 Files"); parent's for types 8 to 11.
    static std::string SavedName(const TreeNode* node, bool forSelection);
    std::string ExpandedText() const;
    static std::string SelectionText(const TreeNode* node);
    // Reads the three texts (any may be null) into a plan.
    NavRestorePlan PlanRestore(const char* expanded, const char* selection, const char* rowSelection) const;

    // Whether a group or newsgroup entry is hidden by protection.
    static bool Hidden(const NavTreeInputs& inputs, const igclass* group, uint32_t entryFlags);

private:
    TreeNode* Add(TreeNode* parent, int type, igclass* group, sib* server, std::string text);
    void AddGroupChildren(TreeNode* node, bool html);
    void Index(TreeNode* node, const char* name);
    void Unindex(TreeNode* node);

    // Nodes live in chunks until the next build; a removed node stays there
    // unlinked. Ids of a build are m_firstId onwards, in creation order.
    std::deque<TreeNode> m_storage;
    std::vector<TreeNode*> m_order;  // creation order, removed nodes left out
    std::vector<TreeNode*> m_slots;  // by id - m_firstId; null once removed
    uint32_t m_firstId = 0;
    std::vector<TreeNode*> m_roots;
    std::unordered_map<int, TreeNode*> m_byNumber;  // a group's first node
    // (case-blind hash of a name, creation index, node), sorted once per build.
    struct NameKey
    {
        uint64_t hash;
        uint32_t index;
        TreeNode* node;
    };
    std::vector<NameKey> m_names;
    bool m_namesSorted = true;
};
