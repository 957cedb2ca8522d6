#include "core/SearchExpr.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/TextUtil.h"

// How it works.
//
// Parsing reads tokens and keeps one frame per open parenthesis (OR terms, AND
// terms, a pending NOT, a NEAR-level left operand and a pending NEAR), so no
// call recurses. Every word or phrase of the tree is a leaf naming a distinct
// phrase (a list of distinct search words); every NEAR or BEFORE naming the
// same two phrases with the same distance is one distinct pair. AND and OR
// chains are single nodes with many children.
//
// Searching cuts the text into words and looks every text word up in a trie
// of the distinct search words (keyed on folded letters): the walk meets every
// search word that is a prefix of the text word, so one text word costs its
// length plus its matches, however many words the expression has. A match sets
// the search word's found flag and, where a phrase or a NEAR needs it, appends
// the word index to the word's sorted position list. Phrases and pairs are
// then decided once each by walking position lists in step; the tree is
// evaluated in post-order from an array, and marking passes the "mark" mode
// down from the root in the reverse order.

namespace {

// ---- Characters --------------------------------------------------------------------------------

// Bytes above 127 that are word characters besides '#', '$', '+', digits and letters.
constexpr unsigned char kHighWordBytes[] = {133, 135, 136, 149, 157, 159, 160, 173, 177, 181, 183, 184, 185, 186, 188,
                                            197, 202, 205, 207, 208, 210, 211, 212, 221, 223, 225, 226, 229, 237, 239,
                                            240, 241, 242, 243, 244, 245, 246, 247, 249, 251, 252, 253, 254};

constexpr std::array<bool, 256> kWordByte = [] {
    std::array<bool, 256> word{};
    for (int c = '0'; c <= '9'; ++c)
        word[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        word[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        word[c] = true;
    word['#'] = word['$'] = word['+'] = true;
    for (unsigned char c : kHighWordBytes)
        word[c] = true;
    return word;
}();

// Message text read for a search: control characters become blanks and
// accented Latin letters plain ones.
constexpr std::array<unsigned char, 256> kPlainTextMap = [] {
    std::array<unsigned char, 256> map{};
    for (int c = 0; c < 256; ++c)
        map[c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 32; ++c)
        map[c] = ' ';
    auto range = [&map](int from, int to, char plain) {
        for (int c = from; c <= to; ++c)
            map[c] = static_cast<unsigned char>(plain);
    };
    range(128, 128, 'C');
    range(162, 162, 'c');
    range(165, 165, 'y');
    range(167, 167, 'S');
    range(181, 181, 'u');
    range(185, 185, 'i');
    range(191, 191, '?');
    range(192, 197, 'A');
    range(198, 198, 'E');
    range(199, 199, 'C');
    range(200, 203, 'E');
    range(204, 207, 'l');
    range(208, 208, 'D');
    range(209, 209, 'N');
    range(210, 214, 'O');
    range(215, 215, 'x');
    range(216, 216, 'O');
    range(217, 220, 'U');
    range(221, 221, 'Y');
    range(222, 222, 'P');
    range(223, 223, 'B');
    range(224, 229, 'a');
    range(230, 230, ' ');
    range(231, 231, 'c');
    range(232, 235, 'e');
    range(236, 239, 'i');
    range(240, 240, 'o');
    range(241, 241, 'n');
    range(242, 246, 'o');
    range(247, 247, '-');
    range(248, 248, 'o');
    range(249, 252, 'u');
    range(253, 253, 'y');
    range(254, 254, 'b');
    range(255, 255, 'y');
    return map;
}();

// A text byte as a word byte of Find (mapped) or of MarkText (raw); 0 for a
// separator, which no word byte is.
constexpr std::array<unsigned char, 256> kFindWordByte = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = kWordByte[kPlainTextMap[c]] ? kPlainTextMap[c] : 0;
    return table;
}();

constexpr std::array<unsigned char, 256> kRawWordByte = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = kWordByte[c] ? static_cast<unsigned char>(c) : 0;
    return table;
}();

constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> fold{};
    for (int c = 0; c < 256; ++c)
        fold[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return fold;
}();

bool IsWordByte(char c) { return kWordByte[static_cast<unsigned char>(c)]; }

// Bytes that a marked gap of one character may be.
bool IsGapByte(unsigned char c)
{
    return c == ' ' || c == '\'' || c == '-' || c == '.' || c == '/' || c == '@' || c == '`';
}

}  // namespace

// ---- The parsed tree ---------------------------------------------------------------------------

namespace {

enum class NodeKind : uint8_t
{
    kPhrase,  // a word or phrase: leaf names a phrase
    kAnd,     // every child
    kOr,      // any child
    kNear,    // NEAR or BEFORE of two phrases: leaf names a pair
    kNot,     // the negation of its one child
    kEnd,     // the end of the text as an operand: never matches
};

struct SearchNode
{
    NodeKind kind = NodeKind::kEnd;
    int32_t leaf = -1;
    std::vector<int32_t> children;
};

struct SearchWord
{
    std::string word;            // at most kWordLength bytes
    bool quoted = false;         // whole-word match
    bool caseSensitive = false;  // holds an upper-case letter A-Z
    bool needsPositions = false;
};

struct SearchPair
{
    int32_t left = -1;  // phrases
    int32_t right = -1;
    int64_t distance = 3;
    bool before = false;
};

struct TrieNode
{
    std::vector<std::pair<unsigned char, int32_t>> children;  // sorted by folded byte
    std::vector<int32_t> words;                               // search words ending here
};

}  // namespace

struct SearchExpr::Tree
{
    std::vector<SearchWord> words;
    std::vector<std::vector<int32_t>> phrases;  // search words, head first
    std::vector<SearchPair> pairs;
    std::vector<SearchNode> nodes;
    std::vector<int32_t> order;  // post-order from the root, which comes last
    std::vector<TrieNode> trie;  // trie[0] is the root
    std::array<int32_t, 256> rootChild{};
    bool anyPositions = false;  // some search word needs positions in Find

    int32_t Root() const { return order.back(); }
};

namespace {

using Tree = SearchExpr::Tree;

// ---- Tokens ------------------------------------------------------------------------------------

enum class TokenType
{
    kWords,
    kOpen,
    kClose,
    kAnd,
    kOr,
    kNot,
    kNear,
    kEnd,
    kNothing,  // only double quotes and separators up to the end of the text
};

struct TokenWord
{
    const char* begin;
    size_t length;
    bool quoted;
};

struct Token
{
    TokenType type = TokenType::kEnd;
    std::vector<TokenWord> words;
    int64_t distance = 3;
    bool before = false;
};

bool EqualsNoCase(const char* a, size_t length, const char* b)
{
    if (std::strlen(b) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (kFold[static_cast<unsigned char>(a[i])] != kFold[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

// ---- Parser ------------------------------------------------------------------------------------

class Parser
{
public:
    Parser(const char* text, Tree& tree) : m_text(text), m_length(std::strlen(text)), m_tree(tree) {}

    int Run();

private:
    struct Frame
    {
        std::vector<int32_t> orTerms;
        std::vector<int32_t> andTerms;
        bool notPending = false;
        int32_t nearLeft = -1;
        bool nearPending = false;
        int64_t distance = 3;
        bool before = false;
    };

    Token Next();
    void PushBack(Token token)
    {
        m_pushed = std::move(token);
        m_hasPushed = true;
    }
    void ReadDistance(Token& token);
    int TestRest();

    int32_t AddNode(NodeKind kind, int32_t leaf, std::vector<int32_t> children);
    int32_t AddPhrase(const Token& token);
    int32_t AddNear(int32_t left, int32_t right, int64_t distance, bool before);
    int32_t AddChain(NodeKind kind, const std::vector<int32_t>& terms);
    int Finish(int32_t root);
    void BuildTrie();

    const char* m_text;
    size_t m_length;
    size_t m_pos = 0;
    bool m_inQuotes = false;
    Token m_pushed;
    bool m_hasPushed = false;
    Tree& m_tree;
    std::unordered_map<std::string, int32_t> m_wordIds;
    std::map<std::vector<int32_t>, int32_t> m_phraseIds;
    std::map<std::tuple<int32_t, int32_t, int64_t, bool>, int32_t> m_pairIds;
};

void Parser::ReadDistance(Token& token)
{
    size_t p = m_pos;
    while (p < m_length && (m_text[p] == ' ' || m_text[p] == '\t'))
        ++p;
    m_pos = p;
    if (p + 1 < m_length && m_text[p] == '(' && m_text[p + 1] >= '0' && m_text[p + 1] <= '9') {
        int64_t n = 0;
        for (p = p + 1; p < m_length && m_text[p] >= '0' && m_text[p] <= '9'; ++p)
            n = std::min<int64_t>(n * 10 + (m_text[p] - '0'), SearchExpr::kMaxDistance);
        while (p < m_length && m_text[p] != ')')
            ++p;
        m_pos = p < m_length ? p + 1 : m_length;
        token.distance = n;
    }
}

Token Parser::Next()
{
    if (m_hasPushed) {
        m_hasPushed = false;
        return std::move(m_pushed);
    }
    Token token;
    while (m_pos < m_length) {
        const char c = m_text[m_pos];
        if (IsWordByte(c) || c == '"' || c == '(' || c == ')')
            break;
        ++m_pos;
    }
    if (m_pos >= m_length) {
        token.type = TokenType::kEnd;
        return token;
    }
    if (m_text[m_pos] == '(' || m_text[m_pos] == ')') {
        token.type = m_text[m_pos] == '(' ? TokenType::kOpen : TokenType::kClose;
        ++m_pos;
        return token;
    }
    // A word or phrase: words with only separators and quotes between them.
    token.type = TokenType::kWords;
    while (m_pos < m_length) {
        const char c = m_text[m_pos];
        if (c == '"') {
            m_inQuotes = !m_inQuotes;
            ++m_pos;
            continue;
        }
        if (!m_inQuotes && (c == '(' || c == ')'))
            break;
        if (!IsWordByte(c)) {
            ++m_pos;
            continue;
        }
        const size_t start = m_pos;
        while (m_pos < m_length && IsWordByte(m_text[m_pos]))
            ++m_pos;
        const char* word = m_text + start;
        const size_t length = m_pos - start;
        if (!m_inQuotes) {
            TokenType op = TokenType::kWords;
            if (EqualsNoCase(word, length, "AND"))
                op = TokenType::kAnd;
            else if (EqualsNoCase(word, length, "OR"))
                op = TokenType::kOr;
            else if (EqualsNoCase(word, length, "NOT"))
                op = TokenType::kNot;
            else if (EqualsNoCase(word, length, "NEAR") || EqualsNoCase(word, length, "BEFORE"))
                op = TokenType::kNear;
            if (op != TokenType::kWords) {
                if (!token.words.empty()) {
                    m_pos = start;  // read again as the next token
                    return token;
                }
                token.type = op;
                if (op == TokenType::kNear) {
                    token.before = length == 6;
                    ReadDistance(token);
                }
                return token;
            }
        }
        token.words.push_back({word, std::min<size_t>(length, SearchExpr::kWordLength), m_inQuotes});
    }
    if (token.words.empty()) {
        if (m_pos < m_length) {
            // Stopped at a parenthesis after quotes alone.
            token.type = m_text[m_pos] == '(' ? TokenType::kOpen : TokenType::kClose;
            ++m_pos;
        } else {
            token.type = TokenType::kNothing;
        }
    }
    return token;
}

int32_t Parser::AddNode(NodeKind kind, int32_t leaf, std::vector<int32_t> children)
{
    SearchNode node;
    node.kind = kind;
    node.leaf = leaf;
    node.children = std::move(children);
    m_tree.nodes.push_back(std::move(node));
    return static_cast<int32_t>(m_tree.nodes.size() - 1);
}

int32_t Parser::AddPhrase(const Token& token)
{
    std::vector<int32_t> ids;
    ids.reserve(token.words.size());
    for (const TokenWord& w : token.words) {
        std::string key(w.begin, w.length);
        key.push_back(w.quoted ? '\1' : '\0');
        auto [it, added] = m_wordIds.try_emplace(std::move(key), static_cast<int32_t>(m_tree.words.size()));
        if (added) {
            SearchWord word;
            word.word.assign(w.begin, w.length);
            word.quoted = w.quoted;
            word.caseSensitive =
                std::any_of(word.word.begin(), word.word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            m_tree.words.push_back(std::move(word));
        }
        ids.push_back(it->second);
    }
    if (ids.size() > 1)
        for (int32_t id : ids)
            m_tree.words[id].needsPositions = true;
    auto [it, added] = m_phraseIds.try_emplace(ids, static_cast<int32_t>(m_tree.phrases.size()));
    if (added)
        m_tree.phrases.push_back(std::move(ids));
    return AddNode(NodeKind::kPhrase, it->second, {});
}

int32_t Parser::AddNear(int32_t left, int32_t right, int64_t distance, bool before)
{
    const SearchNode& l = m_tree.nodes[left];
    const SearchNode& r = m_tree.nodes[right];
    if (l.kind != NodeKind::kPhrase || r.kind != NodeKind::kPhrase)
        return AddChain(NodeKind::kAnd, {left, right});
    const auto key = std::make_tuple(l.leaf, r.leaf, distance, before);
    auto [it, added] = m_pairIds.try_emplace(key, static_cast<int32_t>(m_tree.pairs.size()));
    if (added) {
        m_tree.pairs.push_back({l.leaf, r.leaf, distance, before});
        m_tree.words[m_tree.phrases[l.leaf].front()].needsPositions = true;
        m_tree.words[m_tree.phrases[r.leaf].front()].needsPositions = true;
    }
    return AddNode(NodeKind::kNear, it->second, {});
}

// An AND or OR of terms, with terms of the same kind merged in (both are
// associative), so a chain of any length stays one level deep.
int32_t Parser::AddChain(NodeKind kind, const std::vector<int32_t>& terms)
{
    if (terms.size() == 1)
        return terms.front();
    std::vector<int32_t> children;
    for (int32_t term : terms) {
        if (m_tree.nodes[term].kind == kind) {
            const std::vector<int32_t>& inner = m_tree.nodes[term].children;
            children.insert(children.end(), inner.begin(), inner.end());
        } else {
            children.push_back(term);
        }
    }
    return AddNode(kind, -1, std::move(children));
}

// Blanks, CR, LF and double quotes may follow the expression; any other
// character is an error.
int Parser::TestRest()
{
    for (; m_pos < m_length; ++m_pos) {
        const char c = m_text[m_pos];
        if (c == '"')
            m_inQuotes = !m_inQuotes;
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return kSearchExprInvalid;
    }
    return m_inQuotes ? kSearchExprOpenQuote : kSearchExprOk;
}

int Parser::Run()
{
    enum class State
    {
        kNotLevel,  // a NOT-level expression starts
        kPrimary,   // a word, phrase, "(" or the end is due
        kOperand,   // an operand has been read: combine it and see what follows
    };
    std::vector<Frame> frames(1);
    State state = State::kNotLevel;
    int32_t operand = -1;
    for (;;) {
        Frame& frame = frames.back();
        if (state == State::kNotLevel) {
            Token token = Next();
            if (token.type == TokenType::kNot)
                frame.notPending = true;
            else
                PushBack(std::move(token));
            state = State::kPrimary;
            continue;
        }
        if (state == State::kPrimary) {
            Token token = Next();
            switch (token.type) {
            case TokenType::kWords:
                operand = AddPhrase(token);
                state = State::kOperand;
                break;
            case TokenType::kEnd:
                operand = AddNode(NodeKind::kEnd, -1, {});
                state = State::kOperand;
                break;
            case TokenType::kOpen:
                if (static_cast<int>(frames.size()) > SearchExpr::kMaxNesting)
                    return kSearchExprInvalid;
                frames.emplace_back();
                state = State::kNotLevel;
                break;
            case TokenType::kNothing: return m_inQuotes ? kSearchExprOpenQuote : kSearchExprInvalid;
            default: return kSearchExprInvalid;
            }
            continue;
        }
        // An operand ends a primary: it completes a pending NEAR or starts the NEAR level.
        if (frame.nearPending) {
            operand = AddNear(frame.nearLeft, operand, frame.distance, frame.before);
            frame.nearPending = false;
        }
        frame.nearLeft = operand;
        Token token = Next();
        if (token.type == TokenType::kNear) {
            frame.nearPending = true;
            frame.distance = token.distance;
            frame.before = token.before;
            state = State::kPrimary;
            continue;
        }
        int32_t term = frame.nearLeft;
        if (frame.notPending) {
            term = AddNode(NodeKind::kNot, -1, {term});
            frame.notPending = false;
        }
        frame.andTerms.push_back(term);
        if (token.type == TokenType::kAnd) {
            state = State::kNotLevel;
            continue;
        }
        frame.orTerms.push_back(AddChain(NodeKind::kAnd, frame.andTerms));
        frame.andTerms.clear();
        if (token.type == TokenType::kOr) {
            state = State::kNotLevel;
            continue;
        }
        const int32_t expression = AddChain(NodeKind::kOr, frame.orTerms);
        if (frames.size() > 1) {
            if (token.type != TokenType::kClose)
                return kSearchExprParentheses;
            frames.pop_back();
            operand = expression;
            state = State::kOperand;
            continue;
        }
        // The token that ended the expression is consumed. A surplus ")" or a
        // final NOT is dropped; a word or "(" there needs an operator.
        if (token.type == TokenType::kWords || token.type == TokenType::kOpen)
            return kSearchExprInvalid;
        const int rest = TestRest();
        if (rest != kSearchExprOk)
            return rest;
        return Finish(expression);
    }
}

// Orders the nodes for evaluation and checks the depth.
int Parser::Finish(int32_t root)
{
    std::vector<int32_t> depth(m_tree.nodes.size(), 0);
    std::vector<std::pair<int32_t, size_t>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const std::vector<int32_t>& children = m_tree.nodes[node].children;
        if (next < children.size()) {
            const int32_t child = children[next++];
            stack.emplace_back(child, 0);
            continue;
        }
        int32_t d = 0;
        for (int32_t child : children)
            d = std::max(d, depth[child]);
        depth[node] = d + 1;
        if (depth[node] > SearchExpr::kMaxDepth)
            return kSearchExprInvalid;
        m_tree.order.push_back(node);
        stack.pop_back();
    }
    for (const SearchWord& word : m_tree.words)
        m_tree.anyPositions = m_tree.anyPositions || word.needsPositions;
    BuildTrie();
    return kSearchExprOk;
}

void Parser::BuildTrie()
{
    m_tree.trie.assign(1, TrieNode());
    m_tree.rootChild.fill(-1);
    for (size_t id = 0; id < m_tree.words.size(); ++id) {
        const std::string& word = m_tree.words[id].word;
        int32_t node = 0;
        for (size_t i = 0; i < word.size(); ++i) {
            const unsigned char c = kFold[static_cast<unsigned char>(word[i])];
            auto& children = m_tree.trie[node].children;
            auto it = std::lower_bound(
                children.begin(), children.end(), c,
                [](const std::pair<unsigned char, int32_t>& a, unsigned char b) { return a.first < b; });
            if (it != children.end() && it->first == c) {
                node = it->second;
                continue;
            }
            const int32_t child = static_cast<int32_t>(m_tree.trie.size());
            children.insert(it, {c, child});
            m_tree.trie.emplace_back();
            node = child;
        }
        m_tree.trie[node].words.push_back(static_cast<int32_t>(id));
    }
    for (const auto& [c, child] : m_tree.trie[0].children)
        m_tree.rootChild[c] = child;
}

}  // namespace

// ---- Search scratch -----------------------------------------------------------------------------

struct SearchScratch
{
    // Per search word: all clear between searches.
    std::vector<uint8_t> found;
    std::vector<std::vector<int32_t>> positions;
    std::vector<int32_t> touched;
    int32_t unfound = 0;
    bool allPositions = false;  // MarkText: every word records its positions

    // The text word being read.
    unsigned char word[SearchExpr::kWordLength];
    int wordLength = 0;
    bool inWord = false;
    bool skipWord = false;  // no search word begins with its first letter
    int32_t wordIndex = 0;
    bool done = false;

    // Evaluation.
    std::vector<uint8_t> phraseValue;
    std::vector<uint8_t> pairValue;
    std::vector<uint8_t> nodeValue;
    std::vector<size_t> cursor;

    // MarkText.
    std::vector<size_t> tokenStart;
    std::vector<size_t> tokenEnd;
    std::vector<uint8_t> tokenMark;
    std::vector<uint8_t> nodeMark;

    bool busy = false;
};

namespace {

thread_local SearchScratch t_scratch;

// Positions a list keeps room for between searches (a megabyte): what texts of
// a few hundred thousand words need.
constexpr size_t kKeptPositions = 262144;

void Begin(SearchScratch& s, const Tree& tree, bool allPositions)
{
    const size_t n = tree.words.size();
    if (s.found.size() < n) {
        s.found.resize(n, 0);
        s.positions.resize(n);
    }
    s.touched.clear();
    s.unfound = static_cast<int32_t>(n);
    s.allPositions = allPositions;
    s.wordLength = 0;
    s.inWord = false;
    s.wordIndex = 0;
    s.done = false;
}

// Leaves every found flag clear and every position list empty (capacity kept).
void End(SearchScratch& s)
{
    for (int32_t id : s.touched) {
        s.found[id] = 0;
        std::vector<int32_t>& list = s.positions[id];
        // A list grown by an unusually long text is given back rather than kept by the thread.
        if (list.capacity() > kKeptPositions)
            std::vector<int32_t>().swap(list);
        else
            list.clear();
    }
    s.touched.clear();
    if (s.tokenStart.capacity() > kKeptPositions) {
        std::vector<size_t>().swap(s.tokenStart);
        std::vector<size_t>().swap(s.tokenEnd);
        std::vector<uint8_t>().swap(s.tokenMark);
    }
}

// Word indexes stop at the largest position a list holds; a text of that many
// words is far beyond any message.
void NextWordIndex(SearchScratch& s)
{
    if (s.wordIndex < INT32_MAX)
        ++s.wordIndex;
}

// Records the text word word[0..length) (already cut to its kept length) at
// s.wordIndex against every search word it matches.
void MatchWord(SearchScratch& s, const Tree& tree, const unsigned char* word, int length)
{
    int32_t node = tree.rootChild[kFold[word[0]]];
    for (int depth = 1; node >= 0; ++depth) {
        const TrieNode& t = tree.trie[node];
        for (int32_t id : t.words) {
            const SearchWord& w = tree.words[id];
            if (w.quoted && depth != length)
                continue;
            if (w.caseSensitive && std::memcmp(w.word.data(), word, static_cast<size_t>(depth)) != 0)
                continue;
            if (!s.found[id]) {
                s.found[id] = 1;
                s.touched.push_back(id);
                --s.unfound;
            }
            if (w.needsPositions || s.allPositions)
                s.positions[id].push_back(s.wordIndex);
        }
        if (depth >= length)
            break;
        const unsigned char c = kFold[word[depth]];
        const auto& children = t.children;
        node = -1;
        for (const auto& [key, child] : children) {
            if (key >= c) {
                if (key == c)
                    node = child;
                break;
            }
        }
    }
}

// The phrase's head positions where the whole phrase follows, in order; stops
// at the first when firstOnly.
bool PhraseRuns(SearchScratch& s, const Tree& tree, int32_t phrase, bool firstOnly, std::vector<int32_t>* heads)
{
    const std::vector<int32_t>& ids = tree.phrases[phrase];
    if (!s.found[ids.front()])
        return false;
    if (ids.size() == 1) {
        if (heads)
            *heads = s.positions[ids.front()];
        return true;
    }
    s.cursor.assign(ids.size(), 0);
    bool any = false;
    for (int32_t p : s.positions[ids.front()]) {
        bool whole = true;
        for (size_t k = 1; k < ids.size(); ++k) {
            const std::vector<int32_t>& list = s.positions[ids[k]];
            size_t& i = s.cursor[k];
            const int64_t want = static_cast<int64_t>(p) + static_cast<int64_t>(k);
            while (i < list.size() && list[i] < want)
                ++i;
            if (i == list.size())
                return any;
            if (list[i] != want) {
                whole = false;
                break;
            }
        }
        if (whole) {
            any = true;
            if (firstOnly)
                return true;
            if (heads)
                heads->push_back(p);
        }
    }
    return any;
}

// For each x of from (sorted), whether to (sorted) holds a y in [x + lo, x + hi]
// other than x itself when distinct; stops at the first when hits is null.
bool Partners(const std::vector<int32_t>& from, const std::vector<int32_t>& to, int64_t lo, int64_t hi, bool distinct,
              std::vector<int32_t>* hits)
{
    size_t j = 0;
    bool any = false;
    for (int32_t x : from) {
        const int64_t low = x + lo;
        const int64_t high = x + hi;
        while (j < to.size() && to[j] < low)
            ++j;
        size_t k = j;
        if (distinct && k < to.size() && to[k] == x)
            ++k;
        if (k < to.size() && to[k] <= high) {
            any = true;
            if (!hits)
                return true;
            hits->push_back(x);
        }
    }
    return any;
}

// Whether the pair holds. Find lets a word be its own partner; MarkText
// (distinct) needs two different words.
bool PairHolds(SearchScratch& s, const Tree& tree, int32_t pair, bool distinct)
{
    const SearchPair& p = tree.pairs[pair];
    if (!s.phraseValue[p.left] || !s.phraseValue[p.right])
        return false;
    const std::vector<int32_t>& left = s.positions[tree.phrases[p.left].front()];
    const std::vector<int32_t>& right = s.positions[tree.phrases[p.right].front()];
    const int64_t reach = p.distance + 1;
    return Partners(left, right, p.before ? 0 : -reach, reach, distinct, nullptr);
}

bool Evaluate(SearchScratch& s, const Tree& tree, bool distinct)
{
    s.phraseValue.resize(tree.phrases.size());
    for (size_t i = 0; i < tree.phrases.size(); ++i)
        s.phraseValue[i] = PhraseRuns(s, tree, static_cast<int32_t>(i), true, nullptr);
    s.pairValue.resize(tree.pairs.size());
    for (size_t i = 0; i < tree.pairs.size(); ++i)
        s.pairValue[i] = PairHolds(s, tree, static_cast<int32_t>(i), distinct);
    s.nodeValue.resize(tree.nodes.size());
    for (int32_t id : tree.order) {
        const SearchNode& node = tree.nodes[id];
        uint8_t value = 0;
        switch (node.kind) {
        case NodeKind::kPhrase: value = s.phraseValue[node.leaf]; break;
        case NodeKind::kNear: value = s.pairValue[node.leaf]; break;
        case NodeKind::kEnd: value = 0; break;
        case NodeKind::kNot: value = !s.nodeValue[node.children.front()]; break;
        case NodeKind::kAnd:
            value = 1;
            for (int32_t child : node.children)
                value = value && s.nodeValue[child];
            break;
        case NodeKind::kOr:
            for (int32_t child : node.children)
                value = value || s.nodeValue[child];
            break;
        }
        s.nodeValue[id] = value;
    }
    return s.nodeValue[tree.Root()] != 0;
}

// Marks the tokens of every true word, phrase and pair that the root's match
// rests on: the mark passes from a true AND or OR to its children, never
// through NOT.
void MarkTokens(SearchScratch& s, const Tree& tree)
{
    s.nodeMark.assign(tree.nodes.size(), 0);
    s.nodeMark[tree.Root()] = 1;
    std::vector<uint8_t> phraseMarked(tree.phrases.size(), 0);
    std::vector<uint8_t> pairMarked(tree.pairs.size(), 0);
    std::vector<int32_t> hits;
    for (auto it = tree.order.rbegin(); it != tree.order.rend(); ++it) {
        const int32_t id = *it;
        const SearchNode& node = tree.nodes[id];
        if (!s.nodeMark[id] || !s.nodeValue[id])
            continue;
        switch (node.kind) {
        case NodeKind::kAnd:
        case NodeKind::kOr:
            for (int32_t child : node.children)
                s.nodeMark[child] = 1;
            break;
        case NodeKind::kPhrase:
            if (!phraseMarked[node.leaf]) {
                phraseMarked[node.leaf] = 1;
                const int32_t length = static_cast<int32_t>(tree.phrases[node.leaf].size());
                hits.clear();
                PhraseRuns(s, tree, node.leaf, false, &hits);
                for (int32_t head : hits)
                    for (int32_t k = 0; k < length; ++k)
                        s.tokenMark[head + k] = 1;
            }
            break;
        case NodeKind::kNear:
            if (!pairMarked[node.leaf]) {
                pairMarked[node.leaf] = 1;
                const SearchPair& p = tree.pairs[node.leaf];
                const std::vector<int32_t>& left = s.positions[tree.phrases[p.left].front()];
                const std::vector<int32_t>& right = s.positions[tree.phrases[p.right].front()];
                const int64_t reach = p.distance + 1;
                hits.clear();
                Partners(left, right, p.before ? 0 : -reach, reach, true, &hits);
                for (int32_t c : hits)
                    s.tokenMark[c] = 1;
                // A right word is marked when a left word lies within reach of it.
                hits.clear();
                Partners(right, left, -reach, p.before ? 0 : reach, true, &hits);
                for (int32_t c : hits)
                    s.tokenMark[c] = 1;
            }
            break;
        case NodeKind::kNot:
        case NodeKind::kEnd: break;
        }
    }
}

}  // namespace

// ---- SearchExpr ---------------------------------------------------------------------------------

void GetSearchExprError(int code, char* buffer, int length)
{
    const char* text = code == kSearchExprOpenQuote     ? "Quote sign is not terminated"
                       : code == kSearchExprParentheses ? "Mismatched parentheses"
                                                        : "Invalid filter expression";
    if (buffer && length > 0)
        CopyString(buffer, text, length);
}

SearchExpr::SearchExpr() = default;
SearchExpr::~SearchExpr() = default;

int SearchExpr::Parse(const char* text)
{
    auto tree = std::make_shared<Tree>();
    Parser parser(text ? text : "", *tree);
    const int result = parser.Run();
    m_tree.store(result == kSearchExprOk ? std::move(tree) : nullptr);
    return result;
}

bool SearchExpr::IsParsed() const { return m_tree.load() != nullptr; }

SearchExpr::Scan::Scan(const SearchExpr& expr) : m_tree(expr.m_tree.load())
{
    if (!m_tree)
        return;
    if (t_scratch.busy) {
        m_scratch = new SearchScratch();
        m_ownScratch = true;
    } else {
        m_scratch = &t_scratch;
    }
    m_scratch->busy = true;
    Begin(*m_scratch, *m_tree, false);
}

SearchExpr::Scan::~Scan()
{
    if (!m_scratch)
        return;
    End(*m_scratch);
    m_scratch->busy = false;
    if (m_ownScratch)
        delete m_scratch;
}

bool SearchExpr::Scan::Feed(const char* bytes, size_t count)
{
    if (!m_scratch || m_scratch->done)
        return false;
    SearchScratch& s = *m_scratch;
    const Tree& tree = *m_tree;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + count;
    for (;;) {
        if (!s.inWord) {
            while (p < end && kFindWordByte[*p] == 0)
                ++p;
            if (p == end)
                return true;
            s.inWord = true;
            s.wordLength = 0;
            // A word whose first letter begins no search word is only counted.
            s.skipWord = tree.rootChild[kFold[kFindWordByte[*p]]] < 0;
        }
        if (s.skipWord) {
            while (p < end && kFindWordByte[*p] != 0)
                ++p;
        } else {
            // A local length: stores into the word bytes could alias the scratch's field.
            int length = s.wordLength;
            for (unsigned char b; p < end && (b = kFindWordByte[*p]) != 0; ++p)
                if (length < kWordLength)
                    s.word[length++] = b;
            s.wordLength = length;
        }
        if (p == end)
            return true;  // the word may go on in the next block
        s.inWord = false;
        if (!s.skipWord) {
            MatchWord(s, tree, s.word, s.wordLength);
            // Once every word is found and no position matters, the rest of the text changes nothing.
            if (s.unfound == 0 && !tree.anyPositions) {
                s.done = true;
                return false;
            }
        }
        NextWordIndex(s);
    }
}

bool SearchExpr::Scan::Finish()
{
    if (!m_scratch)
        return false;
    SearchScratch& s = *m_scratch;
    if (!m_finished && s.inWord) {
        if (!s.skipWord)
            MatchWord(s, *m_tree, s.word, s.wordLength);
        NextWordIndex(s);
        s.inWord = false;
        s.wordLength = 0;
    }
    m_finished = true;
    return Evaluate(s, *m_tree, false);
}

bool SearchExpr::FindText(const char* text) const { return FindText(text, text ? std::strlen(text) : 0); }

bool SearchExpr::FindText(const char* text, size_t length) const
{
    Scan scan(*this);
    if (!scan.HasTree())
        return false;
    if (text && length > 0)
        scan.Feed(text, length);
    return scan.Finish();
}

bool SearchExpr::MarkText(const char* text, unsigned char* marks, unsigned char bits) const
{
    const std::shared_ptr<const Tree> tree = m_tree.load();
    if (!tree || !text)
        return false;
    SearchScratch* s = &t_scratch;
    std::unique_ptr<SearchScratch> own;
    if (s->busy) {
        own = std::make_unique<SearchScratch>();
        s = own.get();
    }
    s->busy = true;
    Begin(*s, *tree, true);
    s->tokenStart.clear();
    s->tokenEnd.clear();
    const size_t length = std::strlen(text);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char word[kMarkWordLength];
    for (size_t i = 0; i < length;) {
        if (kRawWordByte[bytes[i]] == 0) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < length && kRawWordByte[bytes[i]] != 0)
            ++i;
        const int kept = static_cast<int>(std::min<size_t>(i - start, kMarkWordLength));
        std::memcpy(word, bytes + start, static_cast<size_t>(kept));
        MatchWord(*s, *tree, word, kept);
        s->tokenStart.push_back(start);
        s->tokenEnd.push_back(i);
        NextWordIndex(*s);
    }
    const bool matched = Evaluate(*s, *tree, true);
    if (matched && marks) {
        s->tokenMark.assign(s->tokenStart.size(), 0);
        MarkTokens(*s, *tree);
        for (size_t t = 0; t < s->tokenMark.size(); ++t)
            if (s->tokenMark[t])
                for (size_t c = s->tokenStart[t]; c < s->tokenEnd[t]; ++c)
                    marks[c] |= bits;
        // One blank or joining character between two marked characters is marked too.
        for (size_t i = 0; i + 4 <= length; ++i) {
            if ((marks[i] & bits) == bits && (marks[i + 2] & bits) == bits && (marks[i + 1] & bits) != bits &&
                IsGapByte(bytes[i + 1]))
                marks[i + 1] |= bits;
        }
    }
    End(*s);
    s->busy = false;
    return matched;
}
