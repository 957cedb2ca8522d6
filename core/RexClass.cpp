#include "core/RexClass.h"

#include <cstring>

#include "core/CharClass.h"
#include "core/NamedLockHold.h"
#include "core/memalloc.h"

namespace {

constexpr int32_t kUnlimited = 65534;  // a maximum of this value has no limit
constexpr int32_t kLargestFiniteMaximum = 65533;
constexpr int32_t kMaxCount = 1000000000;  // minimum counts saturate here instead of overflowing
constexpr int32_t kMaxQuoted = 9999;
constexpr int32_t kMaxSetMembers = 128;
// Merging a fixed run of literals into one text only saves calls; a run that
// would build a longer text stays as it is, which matches the same subjects.
constexpr int64_t kMaxMergedText = 65536;
// Matching recurses once per alternation, conjunction, group and repetition
// on the way down the pattern, never per subject character. These bounds keep
// that recursion far inside a worker thread's stack.
constexpr int kMaxDepth = 200;
constexpr int kMaxStructure = 4096;
// A repetition whose count can vary by less than this takes its turns one by
// one; a wider one walks its whole chain once and remembers it.
constexpr int64_t kShortWalk = 64;
// What a memo entry holds about its item at its position.
constexpr uint32_t kItemAnswer = 0;   // where a group, alternation or conjunction ends
constexpr uint32_t kChainAnswer = 1;  // a wide repetition: where its rest first matches, and how many turns away
constexpr uint32_t kLazyAnswer = 2;   // a narrow repetition: where it and its rest end
constexpr uint32_t kSlotKinds = 3;
// Subjects are read up to this length.
constexpr size_t kMaxSubject = 0x3FFFFFF0;
// Match storage larger than this is returned after the call.
constexpr uint32_t kKeepMemo = 1u << 13;
constexpr uint32_t kKeepWalk = 1u << 13;

// How the calls of one rex_cmp can reach an item. Only an item reached from
// several paths can be asked twice about one position, and only its answers
// are worth remembering.
enum Reach : uint8_t
{
    kReachAny,     // from several paths: answers are remembered
    kReachOnce,    // at most once in all
    kReachUnique,  // at most once per position
};

enum ItemKind : uint8_t
{
    kCharItem,         // one character, case ignored
    kTextItem,         // literal text, case ignored
    kAlternationItem,  // the first operand that matches, else the second
    kConjunctionItem,  // both operands from the same start; continues after the second
    kSetItem,          // one character that is a member
    kClassItem,        // one character of a class, "$", or a balanced bracket group
    kGroupItem,        // a sequence as content
};

const char* const kErrorTexts[] = {
    "Syntax error in regular expression",
    "Regular expression string is too long",
    "Syntax error in regular expression pattern",
    "Invalid repetition range in regular expression",
    "Mismatched parentheses in regular expression",
    "Invalid character class specification in regular expression",
    "Invalid character set specification in regular expression",
    "Regular expression is improperly terminated",
    "Unterminated string in regular expression",
    "Regular expression character set contains too many characters",
    "Operator character appears in regular expression character set",
    "No regular expression has been specified",
};

bool IsOperatorChar(char c) { return c != 0 && std::strchr("\".,!#^~$[]*+?%{}|&()<>@", c) != nullptr; }

bool IsClassLetter(char c) { return c != 0 && std::strchr("ACDHLNPQTUWX([{<", c) != nullptr; }

bool IsBracketClass(char c) { return c == '(' || c == '[' || c == '{' || c == '<'; }

int BracketIndex(char open)
{
    switch (open) {
    case '(': return 0;
    case '[': return 1;
    case '{': return 2;
    default: return 3;
    }
}

char ClosingBracket(char open)
{
    switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return '>';
    }
}

// Membership of byte c in the class named by letter ("#" for a blank).
bool InClass(char letter, int c)
{
    switch (letter) {
    case 'A': return IsLetterChar(static_cast<char>(c));
    case 'C': return (c < 32 && c != 4 && c != 9 && c != 10 && c != 13 && c != 25) || c >= 127;
    case 'D': return IsDigitChar(static_cast<char>(c));
    case 'H': return IsHexChar(static_cast<char>(c));
    case 'L': return c >= 'a' && c <= 'z';
    case 'N': return IsAlnumChar(static_cast<char>(c));
    case 'P': return (c >= 32 && c <= 126) || c == '\t';
    case 'Q': return c == '"';
    case 'T': return c != 4 && c != 25;
    case 'U': return c >= 'A' && c <= 'Z';
    case 'W': return c == ' ' || c == '\t';
    case 'X': return c != 25;
    case '#': return c == ' ' || c == 4;
    case '$': return c == 4 || c == 25;  // away from the start of the text
    default: return false;
    }
}

// The allocator reports a null block as a fault, so optional blocks go through here.
void FreeBlock(void* block)
{
    if (block)
        memfree(block);
}

}  // namespace

struct RexItem
{
    RexItem* m_allNext;  // list of all items of the pattern
    RexItem* m_allPrev;
    RexItem* m_next;    // next item of its sequence
    RexItem* m_first;   // first operand, or a group's content
    RexItem* m_second;  // second operand
    bool m_negated;
    uint8_t m_kind;
    char m_char;       // the single character (folded to upper case), or the class letter
    int32_t m_length;  // literal text length or number of set members
    int32_t m_minimum;
    int32_t m_maximum;      // kUnlimited: no limit
    char* m_text;           // literal text (folded to upper case, as it is compared) or set members
    uint32_t m_slot;        // number of the item in the memo keys
    uint8_t m_reach;        // how one call can reach the item (Reach)
    uint8_t m_members[32];  // sets and classes: one bit per byte value that is a member

    bool HasMember(char c) const
    {
        const auto b = static_cast<uint8_t>(c);
        return (m_members[b >> 3] >> (b & 7)) & 1;
    }
    void AddMember(uint8_t b) { m_members[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }
    bool IsFixedOnce() const { return m_minimum == 1 && m_maximum == 1; }
    bool HasChoice() const { return m_maximum == kUnlimited || m_minimum < m_maximum; }
};

struct RexMemoEntry
{
    uint32_t m_generation;  // the rex_cmp call that wrote it; others are empty
    uint32_t m_slot;
    int32_t m_pos;
    int32_t m_end;
    int32_t m_steps;
};

struct RexClass::Token
{
    enum Kind
    {
        kEnd,
        kLiteral,
        kOperator,
        kError,
    };
    Kind m_kind;
    char m_char;
    bool m_escaped;

    bool IsOperator(char c) const { return m_kind == kOperator && m_char == c; }
};

RexClass::RexClass() : m_lock("RexClass") {}

RexClass::~RexClass()
{
    FreePattern();
    ReleaseMatchStorage();
    FreeBlock(m_memo);
    FreeBlock(m_walk);
}

const char* RexClass::ErrorText(int code) const
{
    if (code < 0)
        code = m_lastError.load();
    if (code >= 1 && code <= kRexNoExpression)
        return kErrorTexts[code];
    return kErrorTexts[0];
}

void RexClass::FreePattern()
{
    while (m_items)
        DeleteItem(m_items);
    m_root = nullptr;
    m_literal = false;
    m_itemCount = 0;
}

// ---------------------------------------------------------------------------
// Compiling

int RexClass::rex_parse(const char* pattern)
{
    NamedLockHold hold(m_lock, "rex_parse");
    FreePattern();
    m_parseError = kRexOk;
    if (PrepareWork(pattern ? pattern : "")) {
        m_parse = m_work;
        RexItem* root = ParseAlternative(0);
        if (m_parseError == kRexOk) {
            const Token end = NextToken();
            if (end.m_kind != Token::kEnd && m_parseError == kRexOk)
                m_parseError = kRexSyntax;
        }
        if (m_parseError == kRexOk) {
            m_root = root;
            FinishPattern();
        } else {
            FreePattern();
        }
    }
    FreeBlock(m_work);
    m_work = nullptr;
    m_parse = m_tokenStart = nullptr;
    m_lastError.store(m_parseError);
    return m_parseError;
}

// Copies the pattern into the work buffer so that a pattern typed over several
// lines reads as one line: a line break goes with the blanks before it, and
// trailing blanks go. Returns false when nothing is left.
bool RexClass::PrepareWork(const char* pattern)
{
    const size_t length = std::strlen(pattern);
    m_work = static_cast<char*>(memalloc(length + 1, "rexlocal"));
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = pattern[i];
        if (c == '\r' || c == '\n') {
            while (out > 0 && m_work[out - 1] == ' ')
                --out;
            continue;
        }
        m_work[out++] = c;
    }
    while (out > 0 && m_work[out - 1] == ' ')
        --out;
    m_work[out] = 0;
    return out > 0;
}

RexClass::Token RexClass::NextToken()
{
    m_tokenStart = m_parse;
    const char c = *m_parse;
    if (c == 0)
        return {Token::kEnd, 0, false};
    if (c == '\\') {
        if (m_parse[1] == 0) {
            m_parseError = kRexBadEnd;
            return {Token::kError, 0, false};
        }
        m_parse += 2;
        return {Token::kLiteral, m_parse[-1], true};
    }
    ++m_parse;
    return {IsOperatorChar(c) ? Token::kOperator : Token::kLiteral, c, false};
}

RexItem* RexClass::NewItem(int kind)
{
    auto* item = static_cast<RexItem*>(memcalloc(sizeof(RexItem), "rexitem"));
    item->m_kind = static_cast<uint8_t>(kind);
    item->m_minimum = 1;
    item->m_maximum = 1;
    item->m_allNext = m_items;
    if (m_items)
        m_items->m_allPrev = item;
    m_items = item;
    if (kind == kAlternationItem || kind == kConjunctionItem || kind == kGroupItem)
        ++m_itemCount;
    return item;
}

void RexClass::DeleteItem(RexItem* item)
{
    if (item->m_allPrev)
        item->m_allPrev->m_allNext = item->m_allNext;
    else
        m_items = item->m_allNext;
    if (item->m_allNext)
        item->m_allNext->m_allPrev = item->m_allPrev;
    FreeBlock(item->m_text);
    memfree(item);
}

RexItem* RexClass::ParseAlternative(int depth)
{
    RexItem* left = ParseConjunction(depth);
    while (m_parseError == kRexOk) {
        const Token token = NextToken();
        if (!token.IsOperator('|')) {
            PutBack();
            return left;
        }
        RexItem* right = ParseConjunction(depth);
        if (m_parseError != kRexOk)
            break;
        RexItem* item = NewItem(kAlternationItem);
        item->m_first = left;
        item->m_second = right;
        left = item;
    }
    return nullptr;
}

RexItem* RexClass::ParseConjunction(int depth)
{
    RexItem* left = ParseSequence(depth);
    while (m_parseError == kRexOk) {
        const Token token = NextToken();
        if (!token.IsOperator('&')) {
            PutBack();
            return left;
        }
        RexItem* right = ParseSequence(depth);
        if (m_parseError != kRexOk)
            break;
        RexItem* item = NewItem(kConjunctionItem);
        item->m_first = left;
        item->m_second = right;
        left = item;
    }
    return nullptr;
}

RexItem* RexClass::ParseSequence(int depth)
{
    RexItem* head = nullptr;
    RexItem* tail = nullptr;
    for (;;) {
        RexItem* item = ParseRepeated(depth);
        if (m_parseError != kRexOk)
            return nullptr;
        if (!item)
            break;
        if (tail)
            tail->m_next = item;
        else
            head = item;
        tail = item;
    }
    if (!head) {
        // Nothing that starts an item: an empty operand or group, or a stray
        // operator. Running out of pattern inside parentheses is the missing ")".
        const bool atEnd = *m_parse == 0;
        m_parseError = atEnd && depth > 0 ? kRexParentheses : kRexSyntax;
    }
    if (m_itemCount > kMaxStructure && m_parseError == kRexOk)
        m_parseError = kRexTooLong;
    return head;
}

RexItem* RexClass::ParseRepeated(int depth)
{
    Token token = NextToken();
    if (token.m_kind == Token::kError)
        return nullptr;
    bool negated = false;
    if (token.IsOperator('~')) {
        negated = true;
        token = NextToken();
        if (token.m_kind == Token::kError)
            return nullptr;
    }
    RexItem* item = ParseItem(token, depth);
    if (m_parseError != kRexOk)
        return nullptr;
    if (!item) {
        if (negated)
            m_parseError = kRexSyntax;
        return nullptr;
    }
    // A set written "[^...]" is already negated; "~" in front negates it back.
    item->m_negated = item->m_negated != negated;

    const Token quantifier = NextToken();
    if (quantifier.m_kind == Token::kError)
        return nullptr;
    if (quantifier.m_kind != Token::kOperator) {
        PutBack();
        return item;
    }
    switch (quantifier.m_char) {
    case '*': item->m_minimum = 0, item->m_maximum = kUnlimited; break;
    case '+': item->m_minimum = 1, item->m_maximum = kUnlimited; break;
    case '?': item->m_minimum = 0, item->m_maximum = 1; break;
    case '{':
        if (!ParseBounds(item))
            return nullptr;
        break;
    default: PutBack(); break;
    }
    if (item->m_minimum != 1 || item->m_maximum != 1)
        ++m_itemCount;
    return item;
}

RexItem* RexClass::ParseItem(const Token& token, int depth)
{
    if (token.m_kind == Token::kLiteral) {
        RexItem* item = NewItem(kCharItem);
        item->m_char = FoldUpper(token.m_char);
        return item;
    }
    if (token.m_kind != Token::kOperator) {
        PutBack();
        return nullptr;
    }
    switch (token.m_char) {
    case '"': return ParseQuoted();
    case '[': return ParseSet();
    case '%': return ParseClass();
    case '.':
    case '#':
    case '$': {
        RexItem* item = NewItem(kClassItem);
        item->m_char = token.m_char == '.' ? 'X' : token.m_char;
        for (int c = 0; c < 256; ++c)
            if (InClass(item->m_char, c))
                item->AddMember(static_cast<uint8_t>(c));
        return item;
    }
    case '(': {
        if (depth >= kMaxDepth) {
            m_parseError = kRexTooLong;
            return nullptr;
        }
        RexItem* content = ParseAlternative(depth + 1);
        if (m_parseError != kRexOk)
            return nullptr;
        const Token close = NextToken();
        if (close.m_kind == Token::kError)
            return nullptr;
        if (!close.IsOperator(')')) {
            m_parseError = close.m_kind == Token::kEnd ? kRexParentheses : kRexSyntax;
            return nullptr;
        }
        RexItem* group = NewItem(kGroupItem);
        group->m_first = content;
        return group;
    }
    default: PutBack(); return nullptr;
    }
}

RexItem* RexClass::ParseQuoted()
{
    const char* start = m_parse;
    const char* end = std::strchr(start, '"');
    if (!end) {
        m_parseError = kRexUnterminated;
        return nullptr;
    }
    const auto length = static_cast<size_t>(end - start);
    if (length > static_cast<size_t>(kMaxQuoted)) {
        m_parseError = kRexTooLong;
        return nullptr;
    }
    RexItem* item = NewItem(kTextItem);
    item->m_text = static_cast<char*>(memalloc(length + 1, "rexitem"));
    for (size_t i = 0; i < length; ++i)
        item->m_text[i] = FoldUpper(start[i]);
    item->m_text[length] = 0;
    item->m_length = static_cast<int32_t>(length);
    m_parse = end + 1;
    return item;
}

bool RexClass::AddSetMember(RexItem* item, uint8_t c)
{
    if (item->m_length >= kMaxSetMembers) {
        m_parseError = kRexSetTooLarge;
        return false;
    }
    item->m_text[item->m_length++] = static_cast<char>(c);
    item->AddMember(c);
    item->AddMember(static_cast<uint8_t>(FoldUpper(static_cast<char>(c))));
    item->AddMember(static_cast<uint8_t>(FoldLower(static_cast<char>(c))));
    return true;
}

RexItem* RexClass::ParseSet()
{
    RexItem* item = NewItem(kSetItem);
    item->m_text = static_cast<char*>(memcalloc(kMaxSetMembers + 1, "rexitem"));
    Token token = NextToken();
    if (token.IsOperator('^') || token.IsOperator('~'))
        item->m_negated = true;
    else
        PutBack();
    for (;;) {
        token = NextToken();
        switch (token.m_kind) {
        case Token::kError: return nullptr;
        case Token::kEnd: m_parseError = kRexBadSet; return nullptr;
        case Token::kOperator:
            if (token.m_char == ']')
                return item;
            if (token.m_char == '$') {
                if (!AddSetMember(item, 4))
                    return nullptr;
            } else if (token.m_char == '#') {
                if (!AddSetMember(item, ' ') || !AddSetMember(item, 4))
                    return nullptr;
            } else {
                m_parseError = kRexOperatorInSet;
                return nullptr;
            }
            break;
        case Token::kLiteral: {
            // A range is two literal characters with an unescaped hyphen between them.
            const char* afterFirst = m_parse;
            const Token dash = NextToken();
            if (dash.m_kind == Token::kError)
                return nullptr;
            if (dash.m_kind == Token::kLiteral && dash.m_char == '-' && !dash.m_escaped) {
                const Token last = NextToken();
                if (last.m_kind == Token::kError)
                    return nullptr;
                if (last.m_kind == Token::kLiteral) {
                    const auto from = static_cast<uint8_t>(token.m_char);
                    const auto to = static_cast<uint8_t>(last.m_char);
                    if (to < from) {
                        m_parseError = kRexBadSet;
                        return nullptr;
                    }
                    for (int c = from; c <= to; ++c)
                        if (!AddSetMember(item, static_cast<uint8_t>(c)))
                            return nullptr;
                    break;
                }
            }
            m_parse = afterFirst;
            if (!AddSetMember(item, static_cast<uint8_t>(token.m_char)))
                return nullptr;
            break;
        }
        }
    }
}

RexItem* RexClass::ParseClass()
{
    const char letter = FoldUpper(*m_parse);
    if (!IsClassLetter(letter)) {
        m_parseError = kRexBadClass;
        return nullptr;
    }
    ++m_parse;
    RexItem* item = NewItem(kClassItem);
    item->m_char = letter;
    for (int c = 0; c < 256; ++c)
        if (InClass(letter, c))
            item->AddMember(static_cast<uint8_t>(c));
    return item;
}

// Reads "m}" or "m,n}" after "{"; a missing number counts as 0.
bool RexClass::ParseBounds(RexItem* item)
{
    auto readNumber = [this]() {
        int64_t value = 0;
        while (IsDigitChar(*m_parse)) {
            value = value * 10 + (*m_parse++ - '0');
            if (value > kMaxCount)
                value = kMaxCount;
        }
        return static_cast<int32_t>(value);
    };
    const int32_t minimum = readNumber();
    int32_t maximum = minimum;
    if (*m_parse == ',') {
        ++m_parse;
        maximum = readNumber();
    }
    if (*m_parse != '}') {
        m_parseError = kRexBadRange;
        return false;
    }
    ++m_parse;
    item->m_minimum = minimum;
    item->m_maximum = maximum >= kUnlimited ? kUnlimited : maximum;
    return true;
}

namespace {

int32_t MultiplyMinimum(int32_t a, int32_t b)
{
    const int64_t product = static_cast<int64_t>(a) * b;
    return product > kMaxCount ? kMaxCount : static_cast<int32_t>(product);
}

int32_t MultiplyMaximum(int32_t a, int32_t b)
{
    const int64_t product = static_cast<int64_t>(a) * b;
    return product > kLargestFiniteMaximum ? kUnlimited : static_cast<int32_t>(product);
}

bool IsMergeable(const RexItem* item)
{
    return (item->m_kind == kCharItem || item->m_kind == kTextItem) && !item->m_negated &&
           item->m_minimum == item->m_maximum && item->m_maximum != kUnlimited;
}

}  // namespace

// One pass of the rewrites over a sequence and everything inside it, innermost
// first. Returns whether anything changed, so the caller repeats until stable.
bool RexClass::OptimiseSequence(RexItem** head)
{
    bool changed = false;
    RexItem** link = head;
    while (*link) {
        RexItem* item = *link;
        if (item->m_first)
            changed |= OptimiseSequence(&item->m_first);
        if (item->m_second)
            changed |= OptimiseSequence(&item->m_second);
        // Not (a or b) is (not a) and (not b), and the reverse, for single-item operands.
        if ((item->m_kind == kAlternationItem || item->m_kind == kConjunctionItem) && item->m_negated &&
            !item->m_first->m_next && !item->m_second->m_next) {
            item->m_kind = item->m_kind == kAlternationItem ? kConjunctionItem : kAlternationItem;
            item->m_negated = false;
            item->m_first->m_negated = !item->m_first->m_negated;
            item->m_second->m_negated = !item->m_second->m_negated;
            changed = true;
        }
        // A group around one item is that item, with the counts multiplied.
        if (item->m_kind == kGroupItem && !item->m_first->m_next) {
            RexItem* inner = item->m_first;
            inner->m_next = item->m_next;
            inner->m_minimum = MultiplyMinimum(item->m_minimum, inner->m_minimum);
            inner->m_maximum = MultiplyMaximum(item->m_maximum, inner->m_maximum);
            inner->m_negated = inner->m_negated != item->m_negated;
            *link = inner;
            DeleteItem(item);
            changed = true;
            continue;  // the replacement may be rewritten in turn
        }
        link = &item->m_next;
    }
    changed |= MergeLiteralRuns(head);
    return changed;
}

// Replaces each run of plain literals with fixed counts by one literal text,
// each part repeated its count, when the counts add up to two or more.
bool RexClass::MergeLiteralRuns(RexItem** head)
{
    bool changed = false;
    for (RexItem** link = head; *link;) {
        RexItem* start = *link;
        if (!IsMergeable(start)) {
            link = &start->m_next;
            continue;
        }
        int64_t count = 0;
        int64_t textLength = 0;
        RexItem* last = start;
        for (RexItem* it = start; it && IsMergeable(it); it = it->m_next) {
            count += it->m_minimum;
            textLength += static_cast<int64_t>(it->m_kind == kTextItem ? it->m_length : 1) * it->m_minimum;
            last = it;
        }
        if (count < 2 || textLength > kMaxMergedText) {
            link = &last->m_next;
            continue;
        }
        char* text = static_cast<char*>(memalloc(static_cast<size_t>(textLength) + 1, "rexitem"));
        char* out = text;
        RexItem* after = last->m_next;
        for (RexItem* it = start; it != after; it = it->m_next)
            for (int32_t n = 0; n < it->m_minimum; ++n) {
                if (it->m_kind == kTextItem) {
                    std::memcpy(out, it->m_text, static_cast<size_t>(it->m_length));
                    out += it->m_length;
                } else {
                    *out++ = it->m_char;
                }
            }
        *out = 0;
        for (RexItem* it = start->m_next; it != after;) {
            RexItem* next = it->m_next;
            DeleteItem(it);
            it = next;
        }
        FreeBlock(start->m_text);
        start->m_kind = kTextItem;
        start->m_text = text;
        start->m_length = static_cast<int32_t>(textLength);
        start->m_minimum = start->m_maximum = 1;
        start->m_next = after;
        changed = true;
        link = &start->m_next;
    }
    return changed;
}

namespace {

// Whether one turn of the item always moves the same distance, so that
// different starts give different ends.
bool IsFixedWidth(const RexItem* item)
{
    switch (item->m_kind) {
    case kCharItem:
    case kTextItem:
    case kSetItem: return true;
    case kClassItem: return item->m_char != '$' && !IsBracketClass(item->m_char);
    default: return false;
    }
}

// Marks how the items of a sequence are reached when the sequence is entered
// as reach says. The items of a sequence entered once are tried once each up
// to its first repetition; the turns of that repetition and what follows it
// are tried at different positions; anything after a second source of
// different paths may meet the same position twice.
void MarkReach(RexItem* head, Reach reach)
{
    for (RexItem* item = head; item; item = item->m_next) {
        item->m_reach = reach;
        const Reach spread = reach == kReachOnce ? kReachUnique : kReachAny;
        if (item->IsFixedOnce()) {
            if (item->m_first)
                MarkReach(item->m_first, reach);
            if (item->m_second)
                MarkReach(item->m_second, reach);
            if (reach == kReachUnique && !IsFixedWidth(item))
                reach = kReachAny;
        } else {
            if (item->m_first)
                MarkReach(item->m_first, spread);
            if (item->m_second)
                MarkReach(item->m_second, spread);
            reach = spread;
        }
    }
}

}  // namespace

void RexClass::FinishPattern()
{
    while (OptimiseSequence(&m_root)) {
    }
    // A pattern that is one item alone must match that item at least once, and
    // a plain group alone is its content.
    while (m_root && !m_root->m_next) {
        if (m_root->m_minimum == 0)
            m_root->m_minimum = 1;
        if (m_root->m_kind != kGroupItem || m_root->m_negated || m_root->m_minimum != 1)
            break;
        RexItem* content = m_root->m_first;
        DeleteItem(m_root);
        m_root = content;
    }
    m_literal = m_root && !m_root->m_next && m_root->m_kind == kTextItem && !m_root->m_negated && m_root->IsFixedOnce();
    MarkReach(m_root, kReachOnce);
    uint32_t slot = 0;
    for (RexItem* item = m_items; item; item = item->m_allNext)
        item->m_slot = slot++;
}

// ---------------------------------------------------------------------------
// Matching
//
// Matching never goes back into an item it has passed: a repetition is lazy
// and an alternation keeps its first operand that matches. So whether the rest
// of a sequence from a given item matches at a given subject position, and
// where it ends, depends on nothing but that item and that position, and a
// result can be remembered and reused exactly. The results kept, keyed by
// item and position, are the outcome of a group, alternation or conjunction,
// and the outcome of a repetition's lazy turns. With those, every item is
// tried at most a few times per subject position, however the repetitions nest.

bool RexClass::rex_cmp(const char* text)
{
    if (!text)
        return false;
    NamedLockHold hold(m_lock, "rex_cmp");
    if (!m_root)
        return false;
    if (m_literal) {
        const char* literal = m_root->m_text;
        for (int32_t i = 0; i < m_root->m_length; ++i)
            if (text[i] == 0 || FoldUpper(text[i]) != literal[i])
                return false;
        return true;
    }
    size_t length = std::strlen(text);
    if (length > kMaxSubject)
        length = kMaxSubject;
    m_subject = text;
    m_length = static_cast<int32_t>(length);
    m_memoCount = 0;
    if (++m_generation == 0) {
        // Entries of four billion calls ago would look current again.
        for (uint32_t i = 0; i < m_memoCapacity; ++i)
            m_memo[i].m_generation = 0;
        m_generation = 1;
    }
    const bool matched = MatchSequence(m_root, 0) >= 0;
    ReleaseMatchStorage();
    m_subject = nullptr;
    return matched;
}

// The rest of the sequence from item, at pos.
int32_t RexClass::MatchSequence(const RexItem* item, int32_t pos)
{
    for (; item; item = item->m_next) {
        if (item->IsFixedOnce()) {
            pos = MatchOnce(item, pos);
            if (pos < 0)
                return -1;
            continue;
        }
        for (int32_t count = 0; count < item->m_minimum; ++count) {
            const int32_t end = MatchOnce(item, pos);
            if (end < 0)
                return -1;
            if (end == pos)
                break;  // every further turn would match here again, consuming nothing
            pos = end;
        }
        if (!item->m_next)
            return pos;
        return MatchLazy(item, pos);
    }
    return pos;
}

// A repetition that has had its minimum, and the rest of its sequence: the rest
// is tried; while it fails, the item is matched once more, until the maximum,
// a failure, or a turn that consumed nothing (the rest failed there already).
// The answer depends only on the item and pos, so it is remembered.
//
// A narrow range, or a repetition tried only once, simply takes its turns. For
// a wide or unlimited one the
// turns from pos visit a chain of positions, and the answer is the first
// position on it where the rest matches. Chains from different starts merge,
// so each position's answer (the end, and how many turns away it is) is
// remembered for the whole walk, and a later walk stops at the first position
// it finds answered.
int32_t RexClass::MatchLazy(const RexItem* item, int32_t pos)
{
    const RexItem* rest = item->m_next;
    if (!item->HasChoice())
        return MatchSequence(rest, pos);
    int32_t end = -1;
    int32_t steps = 0;
    const int64_t allowed = item->m_maximum == kUnlimited
                                ? INT64_MAX
                                : (item->m_maximum > item->m_minimum ? item->m_maximum - item->m_minimum : 0);
    const bool remember = item->m_reach != kReachOnce;
    if (allowed < kShortWalk || !remember) {
        const uint32_t slot = item->m_slot * kSlotKinds + kLazyAnswer;
        if (remember && MemoFind(slot, pos, &end, &steps))
            return end;
        int32_t x = pos;
        for (int64_t turns = 0;; ++turns) {
            end = MatchSequence(rest, x);
            if (end >= 0 || turns == allowed)
                break;
            const int32_t next = MatchOnce(item, x);
            if (next <= x)
                break;
            x = next;
        }
        if (remember)
            MemoStore(slot, pos, end, 0);
        return end;
    }

    const uint32_t slot = item->m_slot * kSlotKinds + kChainAnswer;
    const uint32_t base = m_walkSize;
    int32_t x = pos;
    for (;;) {
        if (MemoFind(slot, x, &end, &steps))
            break;
        end = MatchSequence(rest, x);
        if (end >= 0) {
            MemoStore(slot, x, end, 0);
            break;
        }
        const int32_t next = MatchOnce(item, x);
        if (next <= x) {
            MemoStore(slot, x, -1, 0);
            break;
        }
        PushWalk(x);
        x = next;
    }
    while (m_walkSize > base) {
        if (end >= 0)
            ++steps;
        MemoStore(slot, m_walk[--m_walkSize], end, steps);
    }
    return end >= 0 && steps <= allowed ? end : -1;
}

bool RexClass::StartsWith(const RexItem* item, int32_t pos) const
{
    if (m_length - pos < item->m_length)
        return false;
    const char* subject = m_subject + pos;
    for (int32_t i = 0; i < item->m_length; ++i)
        if (FoldUpper(subject[i]) != item->m_text[i])
            return false;
    return true;
}

// One turn of item at pos, negation included. At the end of the subject no
// item that reads a character matches, negated or not.
int32_t RexClass::MatchOnce(const RexItem* item, int32_t pos)
{
    const bool negated = item->m_negated;
    switch (item->m_kind) {
    case kCharItem:
        if (pos >= m_length)
            return -1;
        return (FoldUpper(m_subject[pos]) == item->m_char) != negated ? pos + 1 : -1;
    case kTextItem:
        if (StartsWith(item, pos))
            return negated ? -1 : pos + item->m_length;
        return negated && pos < m_length ? pos + 1 : -1;
    case kSetItem:
        if (pos >= m_length)
            return -1;
        return item->HasMember(m_subject[pos]) != negated ? pos + 1 : -1;
    case kClassItem:
        if (item->m_char == '$' && pos == 0)
            return negated ? -1 : 0;
        if (IsBracketClass(item->m_char))
            return MatchBalanced(item, pos);
        if (pos >= m_length)
            return -1;
        return item->HasMember(m_subject[pos]) != negated ? pos + 1 : -1;
    default: break;
    }

    const uint32_t slot = item->m_slot * kSlotKinds + kItemAnswer;
    int32_t end = -1;
    int32_t steps = 0;
    const bool remember = item->m_reach == kReachAny;
    if (remember && MemoFind(slot, pos, &end, &steps))
        return end;
    end = MatchSequence(item->m_first, pos);
    if (item->m_kind == kAlternationItem && end < 0)
        end = MatchSequence(item->m_second, pos);
    else if (item->m_kind == kConjunctionItem && end >= 0)
        end = MatchSequence(item->m_second, pos);
    if (negated)
        end = end < 0 ? pos : -1;
    if (remember)
        MemoStore(slot, pos, end, 0);
    return end;
}

// The balanced group: the opening bracket, then everything up to the bracket
// that closes it, nested pairs of the same kind counted.
int32_t RexClass::MatchBalanced(const RexItem* item, int32_t pos)
{
    if (pos >= m_length)
        return -1;
    const bool negated = item->m_negated;
    const char open = item->m_char;
    if (m_subject[pos] != open)
        return negated ? pos + 1 : -1;
    const char close = ClosingBracket(open);
    int32_t closeAt = -1;
    if (item->m_reach == kReachOnce && item->IsFixedOnce()) {
        // One look at one position: scan for the closing bracket.
        int32_t depth = 0;
        for (int32_t i = pos; i < m_length; ++i) {
            if (m_subject[i] == open) {
                ++depth;
            } else if (m_subject[i] == close && --depth == 0) {
                closeAt = i;
                break;
            }
        }
    } else {
        // Many positions may be asked about: pair every bracket once. While
        // building, an open bracket's entry links to the open bracket below it.
        int32_t*& table = m_close[BracketIndex(open)];
        if (!table) {
            table = static_cast<int32_t*>(memalloc(sizeof(int32_t) * static_cast<size_t>(m_length), "rexlocal"));
            int32_t top = -1;
            for (int32_t i = 0; i < m_length; ++i) {
                if (m_subject[i] == open) {
                    table[i] = top;
                    top = i;
                } else if (m_subject[i] == close && top >= 0) {
                    const int32_t below = table[top];
                    table[top] = i;
                    top = below;
                }
            }
            while (top >= 0) {
                const int32_t below = table[top];
                table[top] = -1;
                top = below;
            }
        }
        closeAt = table[pos];
    }
    if (closeAt >= 0)
        return negated ? -1 : closeAt + 1;
    return negated ? pos + 1 : -1;
}

namespace {

uint32_t MemoHash(uint32_t slot, int32_t pos)
{
    const uint64_t key = (static_cast<uint64_t>(slot) << 32) | static_cast<uint32_t>(pos);
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

bool RexClass::MemoFind(uint32_t slot, int32_t pos, int32_t* end, int32_t* steps) const
{
    if (m_memoCount == 0)
        return false;
    const uint32_t mask = m_memoCapacity - 1;
    for (uint32_t i = MemoHash(slot, pos) & mask;; i = (i + 1) & mask) {
        const RexMemoEntry& entry = m_memo[i];
        if (entry.m_generation != m_generation)
            return false;
        if (entry.m_slot == slot && entry.m_pos == pos) {
            *end = entry.m_end;
            *steps = entry.m_steps;
            return true;
        }
    }
}

void RexClass::MemoStore(uint32_t slot, int32_t pos, int32_t end, int32_t steps)
{
    if ((m_memoCount + 1) * 2 > m_memoCapacity)
        MemoGrow();
    const uint32_t mask = m_memoCapacity - 1;
    uint32_t i = MemoHash(slot, pos) & mask;
    while (m_memo[i].m_generation == m_generation && (m_memo[i].m_slot != slot || m_memo[i].m_pos != pos))
        i = (i + 1) & mask;
    RexMemoEntry& entry = m_memo[i];
    if (entry.m_generation != m_generation)
        ++m_memoCount;
    entry = {m_generation, slot, pos, end, steps};
}

void RexClass::MemoGrow()
{
    const uint32_t capacity = m_memoCapacity ? m_memoCapacity * 2 : 1024;
    auto* table = static_cast<RexMemoEntry*>(memcalloc(sizeof(RexMemoEntry) * capacity, "rexlocal"));
    const uint32_t mask = capacity - 1;
    for (uint32_t j = 0; j < m_memoCapacity; ++j) {
        const RexMemoEntry& entry = m_memo[j];
        if (entry.m_generation != m_generation)
            continue;
        uint32_t i = MemoHash(entry.m_slot, entry.m_pos) & mask;
        while (table[i].m_generation == m_generation)
            i = (i + 1) & mask;
        table[i] = entry;
    }
    FreeBlock(m_memo);
    m_memo = table;
    m_memoCapacity = capacity;
}

void RexClass::PushWalk(int32_t pos)
{
    if (m_walkSize == m_walkCapacity) {
        const uint32_t capacity = m_walkCapacity ? m_walkCapacity * 2 : 256;
        auto* walk = static_cast<int32_t*>(memalloc(sizeof(int32_t) * capacity, "rexlocal"));
        if (m_walkSize)
            std::memcpy(walk, m_walk, sizeof(int32_t) * m_walkSize);
        FreeBlock(m_walk);
        m_walk = walk;
        m_walkCapacity = capacity;
    }
    m_walk[m_walkSize++] = pos;
}

void RexClass::ReleaseMatchStorage()
{
    for (int32_t*& table : m_close) {
        FreeBlock(table);
        table = nullptr;
    }
    if (m_memoCapacity > kKeepMemo) {
        FreeBlock(m_memo);
        m_memo = nullptr;
        m_memoCapacity = 0;
    }
    if (m_walkCapacity > kKeepWalk) {
        FreeBlock(m_walk);
        m_walk = nullptr;
        m_walkCapacity = 0;
    }
    m_memoCount = 0;
    m_walkSize = 0;
}
