#include "shell/NavTree.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "compose/Outbox.h"
#include "compose/Pop3.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "settings/ProtectionPlaceholders.h"
#include "transfer/sib.h"

namespace {
std::atomic<uint32_t> g_nextNodeId{1};

const char* const kMailRoot = "In-box & Out-box";
const char* const kReceived = "Received messages";
const char* const kOutgoing = "Outgoing messages";
const char* const kInterestRoot = "Gleanor Interest Groups";
const char* const kFolderRoot = "Filing folders";
const char* const kMp3 = "MP3 Files";
const char* const kSearch = "Newsgroup Search";
const char* const kTextSearch = "Text Message Search";

// FNV-1a of the name with ASCII letters folded to lower case.
uint64_t NameHash(const char* text)
{
    uint64_t hash = 1469598103934665603ull;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// Whether a node is known by name (the names Index gave it).
bool KnownAs(const TreeNode* node, const char* name);

bool SameNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

std::string ShortName(const igclass* group, bool full)
{
    char name[240];
    group->GetShortName(name, -1, full);
    return name;
}

// The name the root of a search section is known by.
const char* FixedName(int type)
{
    switch (type) {
    case kNodeMailRoot: return kMailRoot;
    case kNodeReceived: return kReceived;
    case kNodeOutgoing: return kOutgoing;
    case kNodeInterestRoot: return kInterestRoot;
    case kNodeFolderRoot: return kFolderRoot;
    case kNodeMp3: return kMp3;
    case kNodeSearchRoot: return kSearch;
    case kNodeTextSearch: return kTextSearch;
    default: return nullptr;
    }
}

// The text of a search-section root: the group's name, or its text with
// counts when either count is not zero.
std::string SearchRootText(igclass* group)
{
    if (group->newCount.load() != 0 || group->messageCount.load() != 0)
        return GroupCountText(group);
    return group->name;
}

bool IsMp3Alias(const std::string& name, bool forSelection)
{
    if (SameNoCase(name.c_str(), "MP3 Locator"))
        return true;
    return !forSelection &&
           (SameNoCase(name.c_str(), "MP3 Music Locator") || SameNoCase(name.c_str(), "MP3 Music Search"));
}

// Splits text at '|' (empty parts kept).
std::vector<std::string> Split(const char* text)
{
    std::vector<std::string> parts;
    if (text == nullptr)
        return parts;
    std::string part;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(*p);
        }
    }
    parts.push_back(part);
    return parts;
}
}  // namespace

const char* NodeText(const TreeNode* node)
{
    switch (node->type) {
    case kNodeMessages: return "Messages";
    case kNodeGallery: return "Picture gallery";
    case kNodeFiles: return "File attachments";
    case kNodeHtml: return "HTML attachments";
    case kNodeSearch: return kSearch;
    default: return node->text.c_str();
    }
}

namespace {
bool KnownAs(const TreeNode* node, const char* name)
{
    if (const char* fixed = FixedName(node->type))
        return SameNoCase(fixed, name);
    switch (node->type) {
    case kNodeGroup:
        return SameNoCase(node->group->name, name) ||
               (node->group->displayName[0] != '\0' && SameNoCase(node->group->displayName, name));
    case kNodeServer: return SameNoCase(SibDisplayName(node->server), name);
    case kNodeNewsgroup:
        return SameNoCase(node->newsgroupName.c_str(), name) ||
               (node->group->displayName[0] != '\0' && SameNoCase(node->group->displayName, name));
    default: return false;
    }
}
}  // namespace

NavTreeInputs CurrentNavTreeInputs()
{
    NavTreeInputs in;
    in.privileged = IsPrivilegedMode() || !IsProtectionOn();
    in.protectionLocked = IsProtectionOn() && !IsPrivilegedMode();
    in.canOpenInbox = CanOpenInbox();
    in.canOpenOutbox = CanOpenOutbox();
    in.textSearch = cfg.navigationTreeOption.Get() != 0;
    // The received-mail group and the newsgroup-search group are made when
    // missing, so that a fresh home shows their sections; the outbox is
    // shown as it exists.
    in.receivedMail = GetReceivedMailFolder(false);
    in.newsgroupSearch = GetNewsgroupSearchGroup();
    for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
        if (g->kind == kIgOutbox && in.outbox == nullptr)
            in.outbox = g;
    }
    if (in.outbox != nullptr) {
        in.outboxServer = FindSibForHost(cfg.accountField82.Get().c_str());
        in.outboxUnsent = CountOutboxMessages(true);
    }
    return in;
}

std::string GroupCountText(igclass* group)
{
    const std::string name = ShortName(group, false);
    int64_t total = 0;
    int32_t unread = 0;
    {
        CounterLockHold hold;
        total = group->messageCount.load();
        unread = group->newCount.load();
        if (total < unread) {
            unread = static_cast<int32_t>(total);
            group->newCount.store(unread);
            group->changed = true;
        }
    }
    char text[320];
    std::snprintf(text, sizeof text, "%s (%d unread, %d total)", name.c_str(), unread, static_cast<int>(total));
    return text;
}

std::string OutboxCountText(igclass* group, int unsent)
{
    const std::string name = ShortName(group, false);
    char text[320];
    std::snprintf(text, sizeof text, "%s (%d unsent, %d total)", name.c_str(), unsent,
                  static_cast<int>(group->messageCount.load()));
    return text;
}

std::string CutAtParen(const std::string& text)
{
    std::string out = text.substr(0, text.find('('));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

bool NavTree::Hidden(const NavTreeInputs& inputs, const igclass* group, uint32_t entryFlags)
{
    if (!inputs.protectionLocked)
        return false;
    return (group != nullptr && group->IsProtected()) || (entryFlags & 0x20) != 0;
}

void NavTree::Clear()
{
    m_roots.clear();
    m_order.clear();
    m_slots.clear();
    m_byNumber.clear();
    m_names.clear();
    m_namesSorted = true;
    m_storage.clear();
}

TreeNode* NavTree::Add(TreeNode* parent, int type, igclass* group, sib* server, std::string text)
{
    TreeNode* node = &m_storage.emplace_back();
    node->parent = parent;
    node->type = type;
    node->group = group;
    node->server = server;
    node->id = m_firstId + static_cast<uint32_t>(m_slots.size());
    node->text = std::move(text);
    std::vector<TreeNode*>& siblings = parent != nullptr ? parent->children : m_roots;
    node->row = static_cast<int>(siblings.size());
    siblings.push_back(node);
    if (parent != nullptr) {
        node->newsgroupId = parent->newsgroupId;
        if (server == nullptr)
            node->server = parent->server;
    }
    m_order.push_back(node);
    m_slots.push_back(node);
    // A child shows its parent's group: the parent is the group's first node.
    if (group != nullptr && (parent == nullptr || parent->group != group))
        m_byNumber.emplace(group->number, node);
    return node;
}

void NavTree::AddGroupChildren(TreeNode* node, bool html)
{
    Add(node, kNodeMessages, node->group, nullptr, {});
    Add(node, kNodeGallery, node->group, nullptr, {});
    Add(node, kNodeFiles, node->group, nullptr, {});
    if (html)
        Add(node, kNodeHtml, node->group, nullptr, {});
}

void NavTree::Index(TreeNode* node, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return;
    m_names.push_back({NameHash(name), static_cast<uint32_t>(node->id - m_firstId), node});
    m_namesSorted = false;
}

void NavTree::Build(const NavTreeInputs& in)
{
    Clear();
    m_firstId = g_nextNodeId.load();
    // One walk of the group list: the groups of each section and the
    // subscribed newsgroups by (server, newsgroup), the first listed winning.
    std::vector<igclass*> interest;
    std::vector<igclass*> folders;
    igclass* mp3 = nullptr;
    igclass* textSearch = nullptr;
    std::unordered_map<uint64_t, igclass*> subscribed;
    for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
        switch (g->kind) {
        case kIgInterest: interest.push_back(g); break;
        case kIgFileFolder: folders.push_back(g); break;
        case kIgMp3Results:
            if (mp3 == nullptr)
                mp3 = g;
            break;
        case kIgTextResults:
            if (textSearch == nullptr)
                textSearch = g;
            break;
        case kIgSubscribed: {
            const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(g->serverId)) << 32) |
                                 static_cast<uint32_t>(g->newsgroupIndex);
            subscribed.emplace(key, g);
            break;
        }
        default: break;
        }
    }

    // In-box and out-box.
    if (in.privileged || in.canOpenInbox || in.canOpenOutbox) {
        TreeNode* root = Add(nullptr, kNodeMailRoot, nullptr, nullptr, kMailRoot);
        Index(root, kMailRoot);
        if (in.canOpenInbox && in.receivedMail != nullptr && !Hidden(in, in.receivedMail, 0)) {
            CopyString(in.receivedMail->displayName, kReceived, sizeof in.receivedMail->displayName);
            TreeNode* node = Add(root, kNodeReceived, in.receivedMail, nullptr, GroupCountText(in.receivedMail));
            Index(node, kReceived);
            AddGroupChildren(node, in.receivedMail->encryptAttachments == 0);
        }
        if (in.canOpenOutbox && in.outbox != nullptr && !Hidden(in, in.outbox, 0)) {
            CopyString(in.outbox->displayName, kOutgoing, sizeof in.outbox->displayName);
            TreeNode* node =
                Add(root, kNodeOutgoing, in.outbox, in.outboxServer, OutboxCountText(in.outbox, in.outboxUnsent));
            Index(node, kOutgoing);
        }
    }

    // Interest groups and filing folders, sorted by their full short names.
    auto section = [&](int rootType, const char* rootName, std::vector<igclass*>& groups) {
        TreeNode* root = Add(nullptr, rootType, nullptr, nullptr, rootName);
        Index(root, rootName);
        std::vector<std::pair<std::string, igclass*>> sorted;
        for (igclass* g : groups)
            if (!Hidden(in, g, 0))
                sorted.emplace_back(ShortName(g, true), g);
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return CompareNoCase(a.first.c_str(), b.first.c_str()) < 0;
        });
        for (auto& [name, g] : sorted) {
            TreeNode* node = Add(root, kNodeGroup, g, nullptr, GroupCountText(g));
            Index(node, g->name);
            Index(node, g->displayName);
            AddGroupChildren(node, g->encryptAttachments == 0);
        }
    };
    section(kNodeInterestRoot, kInterestRoot, interest);
    section(kNodeFolderRoot, kFolderRoot, folders);

    // The search sections.
    if (in.textSearch && textSearch != nullptr && !Hidden(in, textSearch, 0)) {
        TreeNode* root = Add(nullptr, kNodeTextSearch, textSearch, nullptr, SearchRootText(textSearch));
        Index(root, kTextSearch);
        Add(root, kNodeMessages, textSearch, nullptr, {});
    }
    if (mp3 != nullptr && !Hidden(in, mp3, 0)) {
        TreeNode* root = Add(nullptr, kNodeMp3, mp3, nullptr, SearchRootText(mp3));
        Index(root, kMp3);
        Add(root, kNodeMessages, mp3, nullptr, {});
        Add(root, kNodeFiles, mp3, nullptr, {});
    }
    if (in.newsgroupSearch != nullptr && !Hidden(in, in.newsgroupSearch, 0)) {
        igclass* g = in.newsgroupSearch;
        TreeNode* root = Add(nullptr, kNodeSearchRoot, g, nullptr, SearchRootText(g));
        Index(root, kSearch);
        Add(root, kNodeSearch, g, nullptr, {});
        Add(root, kNodeMessages, g, nullptr, {});
        Add(root, kNodeGallery, g, nullptr, {});
        Add(root, kNodeFiles, g, nullptr, {});
    }

    // The servers, sorted by display name.
    std::vector<sib*> servers;
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        if (s->address[0] != '\0')
            servers.push_back(s);
    std::stable_sort(servers.begin(), servers.end(), [](const sib* a, const sib* b) {
        return CompareNoCase(SibDisplayName(a), SibDisplayName(b)) < 0;
    });
    for (sib* s : servers) {
        TreeNode* serverNode = Add(nullptr, kNodeServer, nullptr, s, SibDisplayName(s));
        s->treeItem = serverNode;
        Index(serverNode, SibDisplayName(s));
        if (s->groupVectorStale.load())
            s->BuildGroupVector();
        for (SibGroupEntry& entry : s->groupVector) {
            entry.treeItem = nullptr;
            const uint64_t key =
                (static_cast<uint64_t>(static_cast<uint32_t>(s->id)) << 32) | static_cast<uint32_t>(entry.newsgroupId);
            auto found = subscribed.find(key);
            if (found == subscribed.end())
                continue;
            igclass* g = found->second;
            if (Hidden(in, g, entry.flags))
                continue;
            TreeNode* node = Add(serverNode, kNodeNewsgroup, g, s, GroupCountText(g));
            node->newsgroupId = entry.newsgroupId;
            node->newsgroupName = entry.name;
            entry.treeItem = node;
            Index(node, entry.name);
            Index(node, g->displayName);
            AddGroupChildren(node, g->encryptAttachments == 0);
        }
    }
    g_nextNodeId.fetch_add(static_cast<uint32_t>(m_slots.size()));
    std::sort(m_names.begin(), m_names.end(), [](const NameKey& a, const NameKey& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    m_namesSorted = true;
}

TreeNode* NavTree::FindNodeByName(const char* name, int serverId) const
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    const uint64_t hash = NameHash(name);
    auto at = std::lower_bound(m_names.begin(), m_names.end(), hash,
                               [](const NameKey& key, uint64_t h) { return key.hash < h; });
    for (; at != m_names.end() && at->hash == hash; ++at) {
        TreeNode* node = at->node;
        if (FindById(node->id) != node || !KnownAs(node, name))
            continue;
        if (node->type == kNodeNewsgroup && serverId != -1 && (node->server == nullptr || node->server->id != serverId))
            continue;
        return node;
    }
    return nullptr;
}

TreeNode* NavTree::FindById(uint32_t id) const
{
    const uint32_t index = id - m_firstId;
    return id >= m_firstId && index < m_slots.size() ? m_slots[index] : nullptr;
}

TreeNode* NavTree::FindByGroup(const igclass* group) const
{
    if (group == nullptr)
        return nullptr;
    TreeNode* node = FindByGroupNumber(group->number);
    return node != nullptr && node->group == group ? node : nullptr;
}

TreeNode* NavTree::FindByGroupNumber(int number) const
{
    auto found = m_byNumber.find(number);
    return found != m_byNumber.end() ? found->second : nullptr;
}

TreeNode* NavTree::FirstOfType(int type) const
{
    for (TreeNode* node : m_order)
        if (node->type == type)
            return node;
    return nullptr;
}

TreeNode* NavTree::RootOf(TreeNode* node)
{
    while (node != nullptr && node->parent != nullptr)
        node = node->parent;
    return node;
}

TreeNode* NavTree::NewsgroupNodeOf(TreeNode* node)
{
    if (node == nullptr)
        return nullptr;
    if (node->type >= kNodeMessages && node->type <= kNodeHtml)
        node = node->parent;
    return node != nullptr && node->type == kNodeNewsgroup ? node : nullptr;
}

void NavTree::Unindex(TreeNode* node)
{
    m_slots[node->id - m_firstId] = nullptr;
    if (node->group != nullptr) {
        auto n = m_byNumber.find(node->group->number);
        if (n != m_byNumber.end() && n->second == node)
            m_byNumber.erase(n);
    }
    if (node->server != nullptr && node->server->treeItem == node)
        node->server->treeItem = nullptr;
    if (node->type == kNodeNewsgroup && node->server != nullptr)
        for (SibGroupEntry& entry : node->server->groupVector)
            if (entry.treeItem == node)
                entry.treeItem = nullptr;
}

void NavTree::Remove(TreeNode* node)
{
    if (node == nullptr)
        return;
    std::vector<TreeNode*> gone{node};
    for (size_t i = 0; i < gone.size(); ++i)
        for (TreeNode* child : gone[i]->children)
            gone.push_back(child);
    std::vector<TreeNode*>& siblings = node->parent != nullptr ? node->parent->children : m_roots;
    siblings.erase(siblings.begin() + node->row);
    for (size_t i = node->row; i < siblings.size(); ++i)
        siblings[i]->row = static_cast<int>(i);
    for (TreeNode* g : gone)
        Unindex(g);
    auto isGone = [&](TreeNode* n) { return std::find(gone.begin(), gone.end(), n) != gone.end(); };
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), isGone), m_order.end());
    // A later node of the same group becomes the group's first node.
    for (TreeNode* g : gone)
        if (g->group != nullptr && m_byNumber.find(g->group->number) == m_byNumber.end())
            for (TreeNode* other : m_order)
                if (other->group == g->group) {
                    m_byNumber.emplace(other->group->number, other);
                    break;
                }
}

void NavTree::UpdateText(TreeNode* node, int outboxUnsent)
{
    if (node == nullptr || node->group == nullptr)
        return;
    switch (node->type) {
    case kNodeReceived:
    case kNodeGroup:
    case kNodeNewsgroup: node->text = GroupCountText(node->group); break;
    case kNodeOutgoing: node->text = OutboxCountText(node->group, outboxUnsent); break;
    case kNodeMp3:
    case kNodeSearchRoot:
    case kNodeTextSearch: node->text = SearchRootText(node->group); break;
    default: break;
    }
}

std::string NavTree::SavedName(const TreeNode* node, bool forSelection)
{
    if (node == nullptr)
        return {};
    if (node->type >= kNodeMessages && node->type <= kNodeHtml && node->parent != nullptr)
        node = node->parent;
    std::string name = CutAtParen(node->text);
    if (IsMp3Alias(name, forSelection))
        name = kMp3;
    return name;
}

std::string NavTree::ExpandedText() const
{
    std::string out;
    for (const TreeNode* node : m_order) {
        if (!node->expanded)
            continue;
        switch (node->type) {
        case kNodeMailRoot:
        case kNodeInterestRoot:
        case kNodeServer:
        case kNodeFolderRoot:
        case kNodeMp3:
        case kNodeSearchRoot:
        case kNodeTextSearch: break;
        default: continue;
        }
        const std::string name = SavedName(node, false);
        const size_t extra = name.size() + (out.empty() ? 0 : 1);
        if (out.size() + extra > 511)
            continue;
        if (!out.empty())
            out.push_back('|');
        out += name;
    }
    return out;
}

std::string NavTree::SelectionText(const TreeNode* node)
{
    if (node == nullptr)
        return {};
    const TreeNode* named =
        node->type >= kNodeMessages && node->type <= kNodeHtml && node->parent ? node->parent : node;
    const int serverId = named->type == kNodeNewsgroup && named->server != nullptr ? named->server->id : -1;
    return SavedName(node, true) + "|" + std::to_string(serverId);
}

NavRestorePlan NavTree::PlanRestore(const char* expanded, const char* selection, const char* rowSelection) const
{
    NavRestorePlan plan;
    for (const std::string& name : Split(expanded))
        if (TreeNode* node = name.empty() ? nullptr : FindNodeByName(name.c_str(), -1))
            plan.expand.push_back(node);

    const std::vector<std::string> row = Split(rowSelection);
    if (row.size() >= 3) {
        const std::string& section = row[0];
        const std::string& group = row[1];
        TreeNode* found = nullptr;
        for (TreeNode* node : m_order) {
            if (section == kInterestRoot || section == kFolderRoot) {
                if (node->type == kNodeGroup && node->group != nullptr &&
                    SameNoCase(node->group->name, group.c_str()) &&
                    std::string(FixedName(RootOf(node)->type)) == section)
                    found = node;
            } else if (section == kMailRoot) {
                if ((node->type == kNodeReceived || node->type == kNodeOutgoing) && node->group != nullptr &&
                    SameNoCase(node->group->name, group.c_str()))
                    found = node;
            } else if (section == kMp3 || section == kSearch || section == kTextSearch) {
                const int type = section == kMp3 ? kNodeMp3 : section == kSearch ? kNodeSearchRoot : kNodeTextSearch;
                if (node->type == type)
                    found = node;
            } else if (node->type == kNodeNewsgroup && node->server != nullptr &&
                       section == SibDisplayName(node->server) &&
                       SameNoCase(node->newsgroupName.c_str(), group.c_str())) {
                found = node;
            }
            if (found != nullptr)
                break;
        }
        if (found != nullptr) {
            plan.recordNode = found;
            plan.record = static_cast<int32_t>(std::strtol(row[2].c_str(), nullptr, 10));
        }
    }

    const std::vector<std::string> sel = Split(selection);
    if (!sel.empty() && !sel[0].empty()) {
        const int serverId = sel.size() >= 2 ? std::atoi(sel[1].c_str()) : -1;
        plan.select = FindNodeByName(sel[0].c_str(), serverId);
    }
    if (plan.select == nullptr)
        plan.select = FirstOfType(kNodeServer);
    return plan;
}
