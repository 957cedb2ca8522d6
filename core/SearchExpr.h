#pragma once
// SearchExpr: the boolean word filter of the interest groups, the global and
// newsgroup exclusions, the display filters and the message-list searches.
//
// An expression is words, quoted phrases, parentheses and the operators AND,
// OR, NOT, NEAR and BEFORE (NEAR(n) and BEFORE(n) allow n words between, 3 when
// no distance is given). Matching works on words: the text is cut into runs of
// word characters, a search word matches a text word that begins with it (or
// equals it when it was quoted), adjacent search words form a phrase that must
// appear as consecutive text words, and a search word with an upper-case
// letter A-Z is compared case-sensitively (otherwise only A-Z fold).
//
// Parse builds an immutable tree and publishes it whole; searches take their
// own reference to the tree of the moment, so one expression may be searched by
// any number of threads at once, even while it is parsed again. The found flags
// and word positions of a search are scratch of the calling thread, kept from
// one search to the next. No part of parsing or searching recurses, and the
// work of a search grows linearly with the text whatever NEAR and BEFORE
// distances the expression holds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Parse results; GetSearchExprError gives the text shown for each.
constexpr int kSearchExprOk = 0;
constexpr int kSearchExprInvalid = 1;      // "Invalid filter expression"
constexpr int kSearchExprOpenQuote = 2;    // "Quote sign is not terminated"
constexpr int kSearchExprParentheses = 3;  // "Mismatched parentheses"

// The text shown for a parse result, cut to length - 1 characters; any code but
// 2 and 3 gives the invalid-expression text.
void GetSearchExprError(int code, char* buffer, int length);

class SearchExpr
{
public:
    // Characters of a word that take part: of a search word, of a text word in
    // Find and FindText, and of a text word in MarkText.
    static constexpr int kWordLength = 80;
    static constexpr int kMarkWordLength = 79;
    // Deeper parentheses or trees are refused as invalid: they only come from
    // generated or hostile texts.
    static constexpr int kMaxNesting = 256;
    static constexpr int kMaxDepth = 10000;
    // A larger NEAR or BEFORE distance is taken as this one.
    static constexpr int64_t kMaxDistance = 2147483647;

    SearchExpr();
    ~SearchExpr();
    SearchExpr(const SearchExpr&) = delete;
    SearchExpr& operator=(const SearchExpr&) = delete;

    // kSearchExprOk when text is a valid expression, else the error code; on an
    // error the expression has no tree and every search of it is false. An
    // empty text parses and matches nothing; "NOT" alone matches every text.
    [[nodiscard]] int Parse(const char* text);
    bool IsParsed() const;

    // True when the body of message matches. The body is read from its start in
    // blocks (Rewind, then Read until it gives 0) and rewound again; reading
    // stops early once the rest of the body cannot change the result.
    template <class Body>
    requires requires(Body& body, char* buffer)
    {
        body.Rewind();
        body.Read(buffer, int64_t{1});
    }
    bool Find(Body& message) const;
    // A plain text, as FindText.
    bool Find(const char* text) const { return FindText(text); }
    // True when text (null as empty) matches; the same result as Find on a body
    // holding that text.
    bool FindText(const char* text) const;
    bool FindText(const char* text, size_t length) const;

    // True when text matches as marked text: the raw bytes are compared (no
    // plain-text mapping), text words keep kMarkWordLength characters, and a
    // NEAR or BEFORE pair is two different words. When it matches, marks (one
    // byte per character of text) gets bits ORed in over every word that made
    // it match, and over a single blank, apostrophe, hyphen, full stop, slash,
    // at sign or backquote between two marked characters.
    bool MarkText(const char* text, unsigned char* marks, unsigned char bits) const;

    struct Tree;

    // One search over a text given in pieces: the engine of Find and FindText.
    class Scan
    {
    public:
        explicit Scan(const SearchExpr& expr);
        ~Scan();
        Scan(const Scan&) = delete;
        Scan& operator=(const Scan&) = delete;

        bool HasTree() const { return m_tree != nullptr; }
        // Feeds the next bytes; false once further text cannot change the result.
        bool Feed(const char* bytes, size_t count);
        // The result over the text fed so far.
        bool Finish();

    private:
        std::shared_ptr<const Tree> m_tree;
        struct SearchScratch* m_scratch = nullptr;
        bool m_ownScratch = false;
        bool m_finished = false;
    };

private:
    std::atomic<std::shared_ptr<const Tree>> m_tree;
};

template <class Body>
requires requires(Body& body, char* buffer)
{
    body.Rewind();
    body.Read(buffer, int64_t{1});
}
bool SearchExpr::Find(Body& message) const
{
    Scan scan(*this);
    if (!scan.HasTree())
        return false;
    message.Rewind();
    char buffer[8192];
    for (;;) {
        const int64_t got = message.Read(buffer, static_cast<int64_t>(sizeof buffer));
        if (got <= 0 || !scan.Feed(buffer, static_cast<size_t>(got)))
            break;
    }
    message.Rewind();
    return scan.Finish();
}
