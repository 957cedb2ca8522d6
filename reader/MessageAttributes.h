#pragma once
// The attribute vector of a shown message: one byte per stored byte of the
// text (CRs removed) that marks web and news links, e-mail addresses,
// attached-file markers, quoted text and search keywords. Windows colour,
// hit-test and follow clicks from it; the rich-text control's own link
// detection is never used. It works on the stored bytes, whatever their
// encoding: every test looks at ASCII bytes only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SearchExpr;

namespace attr {
constexpr uint8_t kFirst = 0x01;    // first byte of a span
constexpr uint8_t kLast = 0x02;     // last byte of a span
constexpr uint8_t kWeb = 0x04;      // "http://", "https://", "www."
constexpr uint8_t kMarker = 0x08;   // "<< Attached file: ... >>"
constexpr uint8_t kKeyword = 0x10;  // search keyword hit
constexpr uint8_t kEmail = 0x20;    // e-mail address or "mailto:" link
constexpr uint8_t kQuote = 0x40;    // quoted text
constexpr uint8_t kNews = 0x80;     // "news://" link
constexpr uint8_t kKinds = 0xFC;
// Kinds a click acts on (and the pointer turns into an arrow over).
constexpr uint8_t kClickable = kWeb | kMarker | kEmail | kNews;
}  // namespace attr

// The two windows mark a message slightly differently.
enum class AttrVariant
{
    // The main window's message pane: a quote block continues only while its
    // next line (or the one after it) begins with '>'; "mailto:" in any case,
    // with the prefix removed from the text.
    Pane,
    // A reading window: a quote block runs to the next empty or blank line;
    // only lower-case "mailto:" counts, and its prefix is removed likewise.
    ReadingWindow,
};

// Builds the vector over text. The "mailto:" prefixes are removed from text
// (and the vector) in one pass. keywords, when given, marks its matching
// words (the pane's find text or the group's include expression). The
// result holds text.size() + 1 bytes; the last is always 0.
std::vector<uint8_t> BuildAttributes(std::string& text, AttrVariant variant, const SearchExpr* keywords);

// The keyword expression of a find text: its first 17 characters, lower-cased,
// as a phrase. Null when it does not parse.
std::unique_ptr<SearchExpr> MakeFindTextKeywords(const char* findText);

// A span of the vector: [begin, end] inclusive, with the kind bits of its
// last byte.
struct AttrSpan
{
    size_t begin;
    size_t end;
    uint8_t kinds;
};

// Every span in order (bytes whose kind bits are 0 belong to none).
std::vector<AttrSpan> CollectSpans(const std::vector<uint8_t>& attrs, size_t length);

// The span holding position (its first and last byte); false outside spans.
bool SpanAt(const std::vector<uint8_t>& attrs, size_t length, size_t position, size_t* begin, size_t* end);

// Byte offset of the first body line: the first empty line after "\nXref:"
// (ignoring case), or after the start when there is none; the run of line
// breaks after it is skipped. npos when no empty line follows.
size_t FindBodyStart(const char* text, size_t length);
