#pragma once
// RexClass: the program's own regular-expression engine for include and exclude
// filters. A pattern is compiled once with rex_parse and then tested against
// many subjects with rex_cmp. Matching is anchored at the first character of
// the subject and need not reach its end; letters in literals and sets are
// compared without regard to ASCII case.
//
// The syntax: operators are single punctuation characters (" . , ! # ^ ~ $ [ ]
// * + ? % { } | & ( ) < > @), a backslash makes the next character literal,
// "%" and a letter name a character class, quoted text is literal and "~"
// negates the item after it.
#include <atomic>
#include <cstdint>

#include "core/NamedLock.h"

// rex_parse results; every non-zero code leaves no pattern compiled, and the
// caller shows ErrorText(code) to the user.
constexpr int kRexOk = 0;
constexpr int kRexTooLong = 1;      // a quoted text over 9,999 characters, over 4,096 operators, or over 200 nested "("
constexpr int kRexSyntax = 2;       // text left over, "~" without an item, an empty operand
constexpr int kRexBadRange = 3;     // "{" not closed by "}" after m or m,n
constexpr int kRexParentheses = 4;  // "(" without ")"
constexpr int kRexBadClass = 5;     // unknown letter after "%"
constexpr int kRexBadSet = 6;       // "[" without "]", or a range ending below its start
constexpr int kRexBadEnd = 7;       // a backslash at the end
constexpr int kRexUnterminated = 8;    // a quote without its closing quote
constexpr int kRexSetTooLarge = 9;     // a set of more than 128 members
constexpr int kRexOperatorInSet = 10;  // an operator other than "$", "#" and "]" inside a set
constexpr int kRexNoExpression = 11;   // never raised by the compiler; for callers without a pattern
constexpr int kRexOtherError = 12;     // shows the general syntax text

struct RexItem;
struct RexMemoEntry;

class RexClass
{
public:
    RexClass();
    ~RexClass();
    RexClass(const RexClass&) = delete;
    RexClass& operator=(const RexClass&) = delete;

    // Compiles pattern (null counts as empty), freeing any previous pattern.
    // An empty pattern compiles to nothing, and nothing matches it.
    [[nodiscard]] int rex_parse(const char* pattern);
    // The user text of an error code; a negative code means this object's last error.
    const char* ErrorText(int code) const;
    // True when the compiled pattern matches a prefix of text; false when no
    // pattern is compiled. Safe to call from several threads on one object.
    bool rex_cmp(const char* text);

private:
    struct Token;

    // Drops the compiled pattern and every item with it.
    void FreePattern();

    // Compiling.
    bool PrepareWork(const char* pattern);
    Token NextToken();
    void PutBack() { m_parse = m_tokenStart; }
    RexItem* NewItem(int kind);
    void DeleteItem(RexItem* item);
    RexItem* ParseAlternative(int depth);
    RexItem* ParseConjunction(int depth);
    RexItem* ParseSequence(int depth);
    RexItem* ParseRepeated(int depth);
    RexItem* ParseItem(const Token& token, int depth);
    RexItem* ParseQuoted();
    RexItem* ParseSet();
    RexItem* ParseClass();
    bool ParseBounds(RexItem* item);
    bool AddSetMember(RexItem* item, uint8_t c);
    bool OptimiseSequence(RexItem** head);
    bool MergeLiteralRuns(RexItem** head);
    void FinishPattern();

    // Matching. A result is the subject position after the match, or -1.
    int32_t MatchSequence(const RexItem* item, int32_t pos);
    int32_t MatchLazy(const RexItem* item, int32_t pos);
    int32_t MatchOnce(const RexItem* item, int32_t pos);
    int32_t MatchBalanced(const RexItem* item, int32_t pos);
    bool StartsWith(const RexItem* item, int32_t pos) const;
    bool MemoFind(uint32_t slot, int32_t pos, int32_t* end, int32_t* steps) const;
    void MemoStore(uint32_t slot, int32_t pos, int32_t end, int32_t steps);
    void MemoGrow();
    void PushWalk(int32_t pos);
    void ReleaseMatchStorage();

    // The subject of the current rex_cmp call and its length.
    const char* m_subject = nullptr;
    int32_t m_length = 0;
    // The last rex_parse result, read by ErrorText(-1) without the lock.
    std::atomic<int> m_lastError{0};
    // The work buffer of rex_parse, its parse cursor, the start of the last
    // token read (for putting it back) and the error found so far.
    char* m_work = nullptr;
    const char* m_parse = nullptr;
    const char* m_tokenStart = nullptr;
    int m_parseError = 0;
    int m_itemCount = 0;
    // The compiled pattern: the root sequence, and whether it is one literal
    // text compared with the start of the subject.
    RexItem* m_root = nullptr;
    bool m_literal = false;
    // Every item of the compiled pattern, for freeing them together.
    RexItem* m_items = nullptr;
    NamedLock m_lock;

    // Per-call match storage, kept between calls: the memo table (entries of
    // an older call carry an older generation), the stack of positions of the
    // lazy-repetition walks, and the closing-bracket tables of balanced groups.
    RexMemoEntry* m_memo = nullptr;
    uint32_t m_memoCapacity = 0;
    uint32_t m_memoCount = 0;
    uint32_t m_generation = 0;
    int32_t* m_walk = nullptr;
    uint32_t m_walkSize = 0;
    uint32_t m_walkCapacity = 0;
    int32_t* m_close[4] = {};
};
