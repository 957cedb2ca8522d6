// Newsgroup categories from "ng.cat": a small tokenizer, a recursive reader
// that keeps only newsgroups the table knows, and the shown-node rules.
#include "newsgroups/NgCategories.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "newsgroups/NgTable.h"

// Carried by the server in use (defined with the table's queries).
bool NgIsSubscribed(const NgEntry* entry, bool anyServer, bool hideProtected);

namespace {

// The head owns the whole tree. The counter is reset only by a new build, so freeing the tree
// leaves it as it was.
NgCategory* g_head = nullptr;
int g_created = 0;

constexpr int kTopTokenSize = 30;     // top-level tokens keep 29 characters
constexpr int kInnerTokenSize = 100;  // tokens inside a category keep 99

// Accepts an ASCII digit or letter as first character, whatever the locale. Braces and empty
// quoted strings fail, which is how callers notice a misplaced brace.
bool StartsName(const std::string& token)
{
    if (token.empty())
        return false;
    const auto c = static_cast<unsigned char>(token[0]);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tokens are a brace, a quoted string or a run of characters up to a blank or control character. A
// brace counts only at the start of a token: "misc{" is one word, while "misc {" gives two tokens.
class Tokenizer
{
public:
    explicit Tokenizer(std::string text) : m_text(std::move(text)) {}

    // False at the end of the file. size is the buffer the token is read into.
    bool Next(std::string* token, int size)
    {
        if (m_hasPushed) {
            m_hasPushed = false;
            *token = m_pushed.substr(0, static_cast<size_t>(size - 1));
            return true;
        }
        for (;;) {
            while (m_pos < m_text.size() && IsSeparator(m_text[m_pos]))
                ++m_pos;
            if (m_pos >= m_text.size())
                return false;
            // A slash where a token would start makes the rest of the line a comment; inside a
            // word, as in "a/b", it is an ordinary character.
            if (m_text[m_pos] != '/')
                break;
            while (m_pos < m_text.size() && m_text[m_pos] != '\n')
                ++m_pos;
        }
        std::string out;
        const char first = m_text[m_pos];
        if (first == '{' || first == '}') {
            ++m_pos;
            out.assign(1, first);
        } else if (first == '"') {
            ++m_pos;
            bool closed = false;
            while (m_pos < m_text.size()) {
                const char c = m_text[m_pos];
                if (c == '"') {
                    ++m_pos;
                    closed = true;
                    break;
                }
                // A string can't run over a line end. The missing quote is logged and what was
                // read so far still becomes the token.
                if (c == '\r' || c == '\n')
                    break;
                out.push_back(c);
                ++m_pos;
            }
            if (!closed)
                LogEvent(g_EventLog.load(), kEventError, "Unterminated quoted string: %s", out.c_str());
        } else {
            while (m_pos < m_text.size()) {
                const auto c = static_cast<unsigned char>(m_text[m_pos]);
                if (c <= ' ' || c == 127)
                    break;
                out.push_back(static_cast<char>(c));
                ++m_pos;
            }
            if (out.empty()) {
                ++m_pos;  // a control character: skip it rather than stop here
                return Next(token, size);
            }
        }
        // The uncut token is kept, so one pushed back after a short read can be read again at
        // greater length.
        m_last = out;
        *token = out.substr(0, static_cast<size_t>(size - 1));
        return true;
    }

    // Puts the last token back, to be read again (into a buffer of any size).
    void PushBack()
    {
        m_pushed = m_last;
        m_hasPushed = true;
    }

private:
    static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    std::string m_text;
    size_t m_pos = 0;
    std::string m_last;
    std::string m_pushed;
    bool m_hasPushed = false;
};

// Names are cut to 30 characters here, even where the token had up to 99. The node belongs to the
// list it is linked into and is freed by FreeList.
NgCategory* NewNode(const char* name)
{
    auto* node = new NgCategory;
    std::snprintf(node->name, sizeof node->name, "%s", name);
    ++g_created;
    return node;
}

// Siblings are walked and only children recurse, so the stack grows with the depth of the tree,
// not its width. Only the pointer array is freed; the entries belong to the newsgroup table.
void FreeList(NgCategory* node)
{
    while (node != nullptr) {
        NgCategory* next = node->next;
        FreeList(node->child);
        if (node->newsgroups != nullptr)
            memfree(node->newsgroups);
        delete node;
        node = next;
    }
}

// The array is allocated at full size for the first newsgroup, so a node without any takes no
// memory. Newsgroups beyond the limit of 500 are dropped without a message.
void AddNewsgroup(NgCategory* node, NgEntry* entry)
{
    if (node->newsgroupCount >= kNgCategoryMaxNewsgroups)
        return;
    if (node->newsgroups == nullptr) {
        node->newsgroups = static_cast<NgEntry**>(memalloc(sizeof(NgEntry*) * kNgCategoryMaxNewsgroups, "catngvec"));
        if (node->newsgroups == nullptr)
            return;
    }
    node->newsgroups[node->newsgroupCount++] = entry;
}

// Reads one category whose name was read and whose "{" was taken; links it
// through link. False when the file is abandoned (a syntax error).
bool ReadCategory(Tokenizer& tokens, const std::string& name, NgCategory** link)
{
    // The node is linked before its content is read, so when the file is abandoned the part
    // already read hangs in the tree and is freed with it.
    NgCategory* node = NewNode(name.c_str());
    *link = node;
    NgCategory** childLink = &node->child;
    std::string token;
    while (tokens.Next(&token, kInnerTokenSize)) {
        if (token == "}")
            return true;
        if (!StartsName(token)) {
            LogEvent(g_EventLog.load(), kEventError, "Expected category or newsgroup name: %s", token.c_str());
            return false;
        }
        // Only the next token tells a subcategory from a newsgroup. In "a.b x { c.d }" the token
        // after a.b is x, so x is put back and a.b is looked up; x is followed by "{" and is read
        // as a category.
        std::string following;
        if (tokens.Next(&following, kInnerTokenSize)) {
            if (following == "{") {
                if (!ReadCategory(tokens, token, childLink))
                    return false;
                childLink = &(*childLink)->next;
                continue;
            }
            tokens.PushBack();
        }
        if (NgEntry* entry = g_NgTable.FindByName(token.c_str()))
            AddNewsgroup(node, entry);
    }
    // The file ending before "}" is accepted: the category keeps what it has.
    return true;
}

// Children are computed first, and their result becomes the parent's content bits. With two
// carried children the parent gets 1 | 2 = 3; with one it gets 1.
uint32_t ComputeList(NgCategory* first)
{
    int s = 0;
    for (NgCategory* n = first; n != nullptr; n = n->next) {
        n->shown = 0;
        n->content = n->child != nullptr ? ComputeList(n->child) : 0;
        // One carried newsgroup settles the bit, so the node's own list is searched only when no
        // child has set it, and only up to the first hit.
        if ((n->content & kNgCatCarried) == 0) {
            for (int i = 0; i < n->newsgroupCount; ++i) {
                if (NgIsSubscribed(n->newsgroups[i], true, true)) {
                    n->content |= kNgCatCarried;
                    break;
                }
            }
        }
        if ((n->content & kNgCatCarried) != 0)
            ++s;
    }
    // A second pass, because s is final only after the first. A carried node with no carried
    // sibling and no branches stays hidden, as it would offer no choice.
    for (NgCategory* n = first; n != nullptr; n = n->next) {
        if ((n->content & kNgCatCarried) == 0)
            continue;
        if (s >= 2 || (n->content & kNgCatBranches) != 0)
            n->shown = 1;
    }
    return (s > 0 ? kNgCatCarried : 0) | (s >= 2 ? kNgCatBranches : 0);
}

bool ReadWholeFile(const char* path, std::string* text)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    char block[1024];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        text->append(block, n);
    std::fclose(file);
    return true;
}

}  // namespace

NgCategory* NgCategoryHead() { return g_head; }

int NgCategoryCount() { return g_created; }

// Pointers got earlier from NgCategoryHead or taken from the tree are dead after this. Calling it
// with no tree does nothing.
void NgFreeCategories()
{
    FreeList(g_head);
    g_head = nullptr;
}

void NgReadCategories()
{
    char path[kPathSize];
    std::string folder = cfg.programFolder.Get();
    if (folder.empty()) {
        if (!ProgramFilePath("ng.cat", path, sizeof path))
            return;
    } else {
        std::snprintf(path, sizeof path, "%s/ng.cat", folder.c_str());
    }
    NgReadCategoriesFrom(path);
}

void NgReadCategoriesFrom(const char* path)
{
    NgFreeCategories();
    g_created = 0;
    LogEvent(g_EventLog.load(), kEventNote, "%s", "Setting up newsgroup categories");
    // The fixed nodes are made before the file is opened, so a missing file or an empty newsgroup
    // table still leaves a tree of these three.
    g_head = NewNode("All newsgroups");
    g_head->isAll = 1;
    g_head->next = NewNode("New newsgroups");
    g_head->next->isNew = 1;
    g_head->next->next = NewNode("Selected newsgroups");
    g_head->next->next->isSelected = 1;
    NgCategory* last = g_head->next->next;

    std::string text;
    if (!ReadWholeFile(path, &text)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to open category file: %s", path);
        return;
    }
    if (g_NgTable.EntryCount() == 0)
        return;
    // The window thread never waits on a listing: while one runs the tree
    // stays unbuilt (null head) and the next demand tries again.
    NgTable::NameIndexHold hold = NgTable::NameIndexHold::TryTake(g_NgTable);
    if (!hold) {
        NgFreeCategories();
        return;
    }
    Tokenizer tokens(std::move(text));
    std::string token;
    while (tokens.Next(&token, kTopTokenSize)) {
        if (!StartsName(token)) {
            LogEvent(g_EventLog.load(), kEventError, "Invalid character where category name expected: %s",
                     token.c_str());
            break;
        }
        std::string brace;
        if (!tokens.Next(&brace, kTopTokenSize) || brace != "{") {
            LogEvent(g_EventLog.load(), kEventError, "Expected '{' after category name: %s", brace.c_str());
            break;
        }
        // A syntax error ends the reading but not the tree: earlier categories and the unfinished
        // one stay linked.
        if (!ReadCategory(tokens, token, &last->next))
            break;
        last = last->next;
    }
    // The hold may go only now, after the last FindByName of the reading.
    hold.Release();
    LogEvent(g_EventLog.load(), kEventNote, "Finished setting up %d newsgroup categories", g_created);
}

// ComputeList hides a lone carried node, but the top level must still show it: with "comp" the
// only carried category s is 1, and this loop sets its shown flag. The fixed nodes list no
// newsgroups, so they are shown by their own flags.
void NgComputeShownCategories()
{
    ComputeList(g_head);
    for (NgCategory* n = g_head; n != nullptr; n = n->next) {
        if ((n->content & kNgCatCarried) != 0 || n->isAll != 0 || n->isNew != 0 || n->isSelected != 0)
            n->shown = 1;
    }
}

// Entries are compared by address, not by name. withSiblings concerns only the level of node
// itself; below it the recursion passes true, so all children are searched. A null node gives
// false.
bool NgCategoryContains(const NgCategory* node, const NgEntry* entry, bool withSiblings)
{
    for (const NgCategory* n = node; n != nullptr; n = withSiblings ? n->next : nullptr) {
        for (int i = 0; i < n->newsgroupCount; ++i) {
            if (n->newsgroups[i] == entry)
                return true;
        }
        if (n->child != nullptr && NgCategoryContains(n->child, entry, true))
            return true;
    }
    return false;
}
