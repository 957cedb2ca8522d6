/*
 * Gives every byte of a message text an attribute byte telling whether it lies in a quote, link,
 * attachment marker or keyword hit, and where such a span begins and ends. BuildAttributes runs
 * Builder's passes in a fixed order over one shared vector; later passes heed earlier marks, and
 * the mailto pass also shortens the caller's text. CollectSpans and SpanAt read the finished
 * vector back as spans with inclusive ends, relying on the edge flags that the last pass
 * completes. MakeFindTextKeywords turns a find text into a keyword expression, and FindBodyStart
 * finds the text behind the first empty line.
 */
#include "reader/MessageAttributes.h"

#include <cctype>
#include <cstring>

#include "core/SearchExpr.h"
#include "core/TextConvert.h"

namespace {

// The cast matters for bytes from 0x80 up: as a signed char they would be negative, and isalnum is
// not defined for such values.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Characters of an address's local part and domain.
bool IsAddressWordChar(char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; }
// Characters that, right before or after an address, show it is not one.
bool IsAddressStopChar(char c) { return c != '\0' && std::strchr("$%!@#^&*+=~\\|`", c) != nullptr; }

// Reads at most remaining bytes of text, so a rest shorter than word is simply no match.
bool StartsWithNoCase(const char* text, size_t remaining, const char* word)
{
    const size_t length = std::strlen(word);
    if (remaining < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

bool StartsWith(const char* text, size_t remaining, const char* word)
{
    const size_t length = std::strlen(word);
    return remaining >= length && std::memcmp(text, word, length) == 0;
}

// Good for a single Run: it edits the caller's string through m_text, moves m_attrs out at the end
// and leaves m_line holding offsets of that text.
class Builder
{
public:
    Builder(std::string& text, AttrVariant variant) : m_text(text), m_variant(variant) {}

    std::vector<uint8_t> Run(const SearchExpr* keywords)
    {
        // One byte more than the text. The passes mark only up to Size(), so this last byte stays
        // zero.
        m_attrs.assign(m_text.size() + 1, 0);
        MarkQuotes();
        MarkUrls();
        // Must come before MarkAddresses, whose line cache holds offsets that removing prefixes
        // would shift. Quote and URL marks made earlier stay right because the vector is compacted
        // together with the text.
        MarkMailto();
        MarkMarkers();
        MarkAddresses();
        MarkWww();
        if (keywords != nullptr)
            MarkKeywords(*keywords);
        Normalise();
        return std::move(m_attrs);
    }

private:
    size_t Size() const { return m_text.size(); }
    const char* Data() const { return m_text.data(); }

    // End of the line holding position (the '\n' or the text end).
    size_t LineEnd(size_t position) const
    {
        const void* hit = std::memchr(Data() + position, '\n', Size() - position);
        return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - Data()) : Size();
    }
    // First non-blank of the line starting at position.
    size_t SkipBlanks(size_t position) const
    {
        while (position < Size() && IsBlank(Data()[position]))
            ++position;
        return position;
    }
    bool LineIsBlank(size_t start) const
    {
        // The text end counts as a blank line, so callers need no separate test for it.
        const size_t first = SkipBlanks(start);
        return first >= Size() || Data()[first] == '\n';
    }
    bool LineBeginsWithQuote(size_t start) const
    {
        const size_t first = SkipBlanks(start);
        return first < Size() && Data()[first] == '>';
    }

    void MarkRange(size_t begin, size_t end, uint8_t kind)
    {
        for (size_t i = begin; i < end; ++i)
            m_attrs[i] |= kind;
    }

    // A quote block starts at a line whose first non-blank is '>' or ":>".
    // In the pane it goes on over the next line when that line begins with
    // '>', or when the line after it does; in a reading window it goes on to
    // the next empty or blank line.
    void MarkQuotes()
    {
        size_t position = 0;
        while (position < Size()) {
            const void* hit = std::memchr(Data() + position, '\n', Size() - position);
            if (hit == nullptr)
                return;
            // A block can only open after a line break, so the first line of the text never starts
            // one. The loop below also passes over empty lines and indentation, which leaves the
            // mark starting at the '>' or ':' itself.
            size_t start = static_cast<size_t>(static_cast<const char*>(hit) - Data()) + 1;
            while (start < Size() && (IsBlank(Data()[start]) || Data()[start] == '\n'))
                ++start;
            if (start >= Size())
                return;
            const char c = Data()[start];
            if (c != '>' && !(c == ':' && start + 1 < Size() && Data()[start + 1] == '>')) {
                position = start;
                continue;
            }
            size_t end = LineEnd(start);
            for (;;) {
                if (end >= Size())
                    break;
                const size_t next = end + 1;
                if (next >= Size() || LineIsBlank(next))
                    break;
                if (m_variant == AttrVariant::ReadingWindow || LineBeginsWithQuote(next)) {
                    end = LineEnd(next);
                    continue;
                }
                // Pane only: one unquoted line between two quoted ones is taken in, as with a
                // wrapped line. In "> a", "b", "> c" the block covers all three lines; with two
                // such lines in between it ends after the first.
                const size_t nextEnd = LineEnd(next);
                if (nextEnd < Size() && nextEnd + 1 < Size() && LineBeginsWithQuote(nextEnd + 1)) {
                    end = LineEnd(nextEnd + 1);
                    continue;
                }
                break;
            }
            MarkRange(start, end, attr::kQuote);
            m_attrs[start] |= attr::kFirst;
            if (end > start)
                m_attrs[end - 1] |= attr::kLast;
            // end is the line break after the block or the text end, so the next search finds that
            // same break and can open another block right behind it.
            position = end;
        }
    }

    // Marks the run of address characters from position on; trailing
    // characters of strip are left out again. Returns the end (exclusive).
    size_t MarkLinkTail(size_t begin, size_t position, uint8_t kind, const char* strip)
    {
        size_t end = position;
        while (end < Size() && IsAddressChar(Data()[end]))
            ++end;
        while (end > position && std::strchr(strip, Data()[end - 1]) != nullptr)
            --end;
        MarkRange(begin, end, kind);
        m_attrs[begin] |= attr::kFirst;
        m_attrs[end - 1] |= attr::kLast;
        return end;
    }

    // "http://", "https://" (web) and "news://" (news), found from their
    // "://" so that the scan jumps between colons.
    void MarkUrls()
    {
        // A link must start more than 8 bytes before the text end; in a text of 8 bytes or fewer
        // limit is 0 and none is marked.
        const size_t limit = Size() > 8 ? Size() - 8 : 0;
        size_t position = 0;
        while (position < Size()) {
            const void* hit = std::memchr(Data() + position, ':', Size() - position);
            if (hit == nullptr)
                return;
            const size_t colon = static_cast<size_t>(static_cast<const char*>(hit) - Data());
            position = colon + 1;
            if (colon + 2 >= Size() || Data()[colon + 1] != '/' || Data()[colon + 2] != '/')
                continue;
            size_t start = 0;
            uint8_t kind = 0;
            if (colon >= 5 && std::memcmp(Data() + colon - 5, "https", 5) == 0) {
                start = colon - 5;
                kind = attr::kWeb;
            } else if (colon >= 4 && std::memcmp(Data() + colon - 4, "http", 4) == 0) {
                start = colon - 4;
                kind = attr::kWeb;
            } else if (colon >= 4 && std::memcmp(Data() + colon - 4, "news", 4) == 0) {
                start = colon - 4;
                kind = attr::kNews;
            } else {
                continue;
            }
            if (start >= limit)
                continue;
            // Going on behind the link means a colon within its tail does not open a second one.
            // Stripping ".,?" leaves the punctuation that ends a sentence out of the link.
            position = MarkLinkTail(start, colon + 3, kind, ".,?");
        }
    }

    // "mailto:" links: the address (and a "?subject=" with its subject) is
    // marked and the seven prefix characters go from text and vector. The
    // prefixes are found and the addresses marked first; one compaction then
    // moves every byte once.
    void MarkMailto()
    {
        const bool anyCase = m_variant == AttrVariant::Pane;
        const size_t limit = Size() > 8 ? Size() - 8 : 0;
        std::vector<size_t> prefixes;
        size_t position = 0;
        while (position < limit) {
            const void* hit = std::memchr(Data() + position, ':', Size() - position);
            if (hit == nullptr)
                break;
            const size_t colon = static_cast<size_t>(static_cast<const char*>(hit) - Data());
            position = colon + 1;
            if (colon < 6)
                continue;
            const size_t start = colon - 6;
            // Keeps each prefix clear of the one before. The compaction below needs this, as its
            // lengths are differences of unsigned offsets and would wrap if prefixes overlapped.
            if (start >= limit || (!prefixes.empty() && start < prefixes.back() + 7))
                continue;
            const bool found = anyCase ? StartsWithNoCase(Data() + start, 7, "mailto:")
                                       : std::memcmp(Data() + start, "mailto:", 7) == 0;
            if (!found)
                continue;
            // Recorded before the address is looked at, so the prefix is removed from the text
            // even when no address follows and nothing gets marked.
            prefixes.push_back(start);
            position = MarkMailAddress(start + 7);
        }
        if (prefixes.empty())
            return;
        size_t out = prefixes[0];
        for (size_t k = 0; k < prefixes.size(); ++k) {
            const size_t from = prefixes[k] + 7;
            const size_t to = k + 1 < prefixes.size() ? prefixes[k + 1] : Size() + 1;  // with the vector's last byte
            const size_t textTo = std::min(to, Size());
            std::memmove(m_text.data() + out, m_text.data() + from, textTo - from);
            std::memmove(m_attrs.data() + out, m_attrs.data() + from, to - from);
            out += to - from;
        }
        m_text.resize(out - 1);
        m_attrs.resize(out);
    }

    // The address after a "mailto:"; returns where the scan goes on.
    size_t MarkMailAddress(size_t begin)
    {
        size_t end = begin;
        while (end < Size() && (IsAddressWordChar(Data()[end]) || Data()[end] == '@'))
            ++end;
        if (end < Size() && StartsWithNoCase(Data() + end, Size() - end, "?subject=")) {
            const size_t subject = end + 9;
            // The subject is followed for at most 100 bytes, which bounds the work on a long line.
            const size_t window = std::min(Size(), subject + 100);
            size_t close = subject;
            while (close < window && Data()[close] != '>' && Data()[close] != '\n')
                ++close;
            if (close < window && Data()[close] == '>') {
                end = close;
            } else {
                end = subject;
                while (end < window && !IsBlank(Data()[end]) && Data()[end] != '\n')
                    ++end;
            }
        }
        if (end > begin && Data()[end - 1] == '.')
            --end;
        if (end > begin) {
            MarkRange(begin, end, attr::kEmail);
            m_attrs[begin] |= attr::kFirst;
            m_attrs[end - 1] |= attr::kLast;
        }
        return std::max(end, begin);
    }

    // "<< Attached file: name  (n bytes) >>", as the decoder writes it. Every
    // test is bounded by what remains of the text; a marker cut short by the
    // line or text end is closed there.
    void MarkMarkers()
    {
        static constexpr char kPrefix[] = "<< Attached file: ";
        static constexpr size_t kPrefixLength = sizeof kPrefix - 1;
        const size_t margin = m_variant == AttrVariant::Pane ? 26 : 8;
        const size_t limit = Size() > margin ? Size() - margin : 0;
        size_t position = 0;
        while (position < limit) {
            const void* hit = std::memchr(Data() + position, '<', limit - position);
            if (hit == nullptr)
                return;
            const size_t start = static_cast<size_t>(static_cast<const char*>(hit) - Data());
            position = start + 1;
            if (!StartsWith(Data() + start, Size() - start, kPrefix))
                continue;
            const size_t lineEnd = LineEnd(start);
            size_t end = lineEnd;
            // The first " >>" on the line closes the marker and is included in it. Without one,
            // end stays at the line end, which lies behind the matched prefix, so end - 1 below is
            // valid.
            for (size_t i = start + kPrefixLength; i + 3 <= lineEnd; ++i) {
                if (Data()[i] == ' ' && Data()[i + 1] == '>' && Data()[i + 2] == '>') {
                    end = i + 3;
                    break;
                }
            }
            MarkRange(start, end, attr::kMarker);
            m_attrs[start] |= attr::kFirst;
            m_attrs[end - 1] |= attr::kLast;
            position = end;
        }
    }

    // Line facts of bare addresses, kept for the line of the last '@'.
    struct LineCache
    {
        size_t start = 0;
        size_t end = 0;  // exclusive; 0 before the first use
        bool refused = false;
    };

    bool LineRefusesAddresses(size_t at)
    {
        // Several '@'s on one line share one test. This relies on MarkAddresses asking in
        // ascending order, because a new line is only searched for from the previous line's end
        // onward.
        if (m_line.end != 0 && at >= m_line.start && at < m_line.end)
            return m_line.refused;
        // The '@'s come in order: the line starts after the last line break
        // between the previous line's end and this '@'.
        const size_t from = m_line.end;
        const void* back = memrchr(Data() + from, '\n', at - from);
        m_line.start = back != nullptr ? static_cast<size_t>(static_cast<const char*>(back) - Data()) + 1 : from;
        m_line.end = LineEnd(at);
        size_t first = m_line.start;
        // Quote signs, blanks and ')' before the header name are passed over, so a quoted ">
        // References:" line is refused as well.
        while (first < Size() && (IsBlank(Data()[first]) || Data()[first] == ')' || Data()[first] == '>'))
            ++first;
        const size_t remaining = Size() - first;
        m_line.refused = StartsWithNoCase(Data() + first, remaining, "Message-ID:") ||
                         StartsWithNoCase(Data() + first, remaining, "References:") ||
                         StartsWithNoCase(Data() + first, remaining, "Cache-Post-");
        return m_line.refused;
    }

    // The word before the address: attribution lines name article
    // identifiers ("In <id@host>", "message <id@host>").
    bool FollowsIdentifierWord(size_t localStart) const
    {
        // Steps back over blanks and opening brackets or quotes, then over the letters before
        // them. Line breaks are not stepped over, so the word must stand on the same line as the
        // address.
        size_t i = localStart;
        while (i > 0 && (IsBlank(Data()[i - 1]) || Data()[i - 1] == '<' || Data()[i - 1] == '"' ||
                         Data()[i - 1] == '(' || Data()[i - 1] == '\''))
            --i;
        size_t wordEnd = i;
        while (i > 0 && std::isalpha(static_cast<unsigned char>(Data()[i - 1])))
            --i;
        const size_t length = wordEnd - i;
        if (length == 7)
            return StartsWithNoCase(Data() + i, 7, "message") || StartsWithNoCase(Data() + i, 7, "article");
        return length == 2 && StartsWithNoCase(Data() + i, 2, "in");
    }

    void MarkAddresses()
    {
        if (Size() < 8)
            return;
        // The scan starts at 1 and stops here so that the bytes on both sides of an '@' exist. An
        // '@' needs at least six bytes behind it to be tried.
        const size_t last = Size() - 7;
        size_t position = 1;
        while (position <= last) {
            const void* hit = std::memchr(Data() + position, '@', last + 1 - position);
            if (hit == nullptr)
                return;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - Data());
            position = at + 1;
            if (m_attrs[at] != 0 || !IsAlnum(Data()[at - 1]) || !IsAlnum(Data()[at + 1]))
                continue;
            // The domain must reach an inner '.' within 24 characters.
            bool dotted = false;
            const size_t window = std::min(Size(), at + 1 + 24);
            for (size_t i = at + 1; i < window && IsAddressWordChar(Data()[i]); ++i) {
                if (Data()[i] == '.' && IsAlnum(Data()[i - 1]) && i + 1 < Size() && IsAlnum(Data()[i + 1])) {
                    dotted = true;
                    break;
                }
            }
            if (!dotted)
                continue;
            size_t local = at;
            while (local > 0 && IsAddressWordChar(Data()[local - 1]))
                --local;
            if (local > 0 && IsAddressStopChar(Data()[local - 1]))
                continue;
            size_t begin = local;
            // Leading dots, dashes and underscores are left out. The loop stops before the '@'
            // because the byte right before it is known to be a letter or digit.
            while (begin < at && !IsAlnum(Data()[begin]))
                ++begin;
            size_t end = at + 1;
            while (end < Size() && IsAddressWordChar(Data()[end]))
                ++end;
            const size_t after = end;
            while (end > at + 1 && !IsAlnum(Data()[end - 1]))
                --end;
            position = after;
            if (IsAddressStopChar(Data()[end]))
                continue;
            if (end - begin > 80 || FollowsIdentifierWord(local) || LineRefusesAddresses(at))
                continue;
            bool marked = false;
            // An earlier link can overlap the address without covering its '@', so the whole range
            // is checked before marking.
            for (size_t i = begin; i < end && !marked; ++i)
                marked = m_attrs[i] != 0;
            if (marked)
                continue;
            MarkRange(begin, end, attr::kEmail);
            m_attrs[begin] |= attr::kFirst;
            m_attrs[end - 1] |= attr::kLast;
        }
    }

    // "www." (any case) followed by a letter or digit, outside earlier links.
    void MarkWww()
    {
        const size_t limit = Size() > 8 ? Size() - 8 : 0;
        size_t position = 3;
        while (position < Size()) {
            const void* hit = std::memchr(Data() + position, '.', Size() - position);
            if (hit == nullptr)
                return;
            const size_t dot = static_cast<size_t>(static_cast<const char*>(hit) - Data());
            position = dot + 1;
            if (dot < 3)
                continue;
            const size_t start = dot - 3;
            if (start >= limit || !StartsWithNoCase(Data() + start, 4, "www.") || !IsAlnum(Data()[dot + 1]) ||
                m_attrs[start] != 0)
                continue;
            size_t end = start + 7;
            while (end < Size() && IsAddressChar(Data()[end]))
                ++end;
            while (end > start + 7 && std::strchr(".,;?", Data()[end - 1]) != nullptr)
                --end;
            MarkRange(start, end, attr::kWeb);
            m_attrs[start] |= attr::kFirst;
            m_attrs[end - 1] |= attr::kLast;
            position = end;
        }
    }

    void MarkKeywords(const SearchExpr& keywords)
    {
        // The hits go to a vector of their own, so that they can be checked against the links
        // before any of them reaches m_attrs.
        std::vector<unsigned char> marks(Size() + 1, 0);
        if (!keywords.MarkText(m_text.c_str(), marks.data(), attr::kKeyword))
            return;
        const uint8_t links = attr::kWeb | attr::kMarker | attr::kEmail | attr::kNews;
        bool inRun = false;
        for (size_t i = 0; i < Size(); ++i) {
            // Links win over keywords, so a hit that runs into a link is closed before it. Quotes
            // are not in links, so a byte can be both quote and keyword. Hits that touch each
            // other become one run.
            const bool keyword = (marks[i] & attr::kKeyword) != 0 && (m_attrs[i] & links) == 0;
            if (keyword) {
                m_attrs[i] |= attr::kKeyword;
                if (!inRun)
                    m_attrs[i] |= attr::kFirst;
            } else if (inRun) {
                m_attrs[i - 1] |= attr::kLast;
            }
            inRun = keyword;
        }
        if (inRun)
            m_attrs[Size() - 1] |= attr::kLast;
    }

    void Normalise()
    {
        const uint8_t links = attr::kWeb | attr::kMarker | attr::kEmail | attr::kNews;
        const size_t size = Size();
        uint8_t* a = m_attrs.data();
        for (size_t i = 0; i < size; ++i) {
            if ((a[i] & links) != 0)
                a[i] &= static_cast<uint8_t>(~attr::kKeyword);
        }
        // Wherever the kinds of two neighbours differ, the left one is closed and the right one
        // opened. A quote block with a web link in the middle thus becomes three spans: quote,
        // quote with web, and quote. Bytes that are zero have no kind and get no flag.
        for (size_t i = 1; i < size; ++i) {
            if (((a[i] ^ a[i - 1]) & attr::kKinds) == 0)
                continue;
            if (a[i - 1] != 0)
                a[i - 1] |= attr::kLast;
            if (a[i] != 0)
                a[i] |= attr::kFirst;
        }
        if (size > 0 && a[size - 1] != 0)
            a[size - 1] |= attr::kLast;
    }

    std::string& m_text;
    AttrVariant m_variant;
    std::vector<uint8_t> m_attrs;
    LineCache m_line;
};

}  // namespace

// The offsets in the result refer to text as it is after the call, when "mailto:" prefixes are
// gone; offsets taken before may no longer fit.
std::vector<uint8_t> BuildAttributes(std::string& text, AttrVariant variant, const SearchExpr* keywords)
{
    return Builder(text, variant).Run(keywords);
}

std::unique_ptr<SearchExpr> MakeFindTextKeywords(const char* findText)
{
    if (findText == nullptr || findText[0] == '\0')
        return nullptr;
    // Puts quotes around the lower-cased text, so that "Two Words" is parsed as the phrase "two
    // words". Only the first 17 bytes are used, and a phrase that Parse refuses gives null, just
    // as an empty text does.
    std::string phrase = "\"";
    for (size_t i = 0; i < 17 && findText[i] != '\0'; ++i)
        phrase += static_cast<char>(std::tolower(static_cast<unsigned char>(findText[i])));
    phrase += '"';
    auto expr = std::make_unique<SearchExpr>();
    if (expr->Parse(phrase.c_str()) != kSearchExprOk)
        return nullptr;
    return expr;
}

// length is the size of the text, not of attrs, and must not exceed the latter. Bytes with first,
// middle and last quote marks at 1, 2 and 3 give one span from 1 to 3.
std::vector<AttrSpan> CollectSpans(const std::vector<uint8_t>& attrs, size_t length)
{
    std::vector<AttrSpan> spans;
    size_t i = 0;
    while (i < length) {
        if ((attrs[i] & attr::kKinds) == 0) {
            ++i;
            continue;
        }
        const size_t begin = i;
        while (i < length && (attrs[i] & attr::kLast) == 0)
            ++i;
        // Without a last flag the span closes at the final byte. The kind is read from the end
        // byte, which works because Normalise splits spans wherever the kind changes.
        const size_t end = i < length ? i : length - 1;
        spans.push_back({begin, end, static_cast<uint8_t>(attrs[end] & attr::kKinds)});
        i = end + 1;
    }
    return spans;
}

// position may be anywhere in the span. begin and end are written only when the result is true,
// and end is the last byte itself, not the one after it.
bool SpanAt(const std::vector<uint8_t>& attrs, size_t length, size_t position, size_t* begin, size_t* end)
{
    if (position >= length || (attrs[position] & attr::kKinds) == 0)
        return false;
    size_t b = position;
    // Stops at a first flag or behind a byte without any kind, so touching spans are kept apart by
    // their flags.
    while (b > 0 && (attrs[b] & attr::kFirst) == 0 && (attrs[b - 1] & attr::kKinds) != 0)
        --b;
    size_t e = position;
    while (e + 1 < length && (attrs[e] & attr::kLast) == 0)
        ++e;
    *begin = b;
    *end = e;
    return true;
}

// Returns npos when there is no empty line, and length when only line breaks follow it. In "A:
// 1\nXref: x\n\nHi" the Xref break is at 4, the empty line is found at 12, and the result is 14.
size_t FindBodyStart(const char* text, size_t length)
{
    size_t from = 0;
    for (size_t i = 0; i + 6 <= length; ++i) {
        if (text[i] == '\n' && StartsWithNoCase(text + i, length - i, "\nXref:")) {
            from = i;
            break;
        }
    }
    // Starting at the Xref line passes over any empty line that comes before it; without such a
    // line the search covers the whole text.
    for (size_t i = from; i + 1 < length; ++i) {
        if (text[i] == '\n' && text[i + 1] == '\n') {
            size_t start = i + 1;
            while (start < length && text[start] == '\n')
                ++start;
            return start;
        }
    }
    return std::string::npos;
}
