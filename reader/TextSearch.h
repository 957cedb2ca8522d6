#pragma once
// The find of the message windows over their decoded text (UTF-16, as the
// text controls hold it). Letters are compared without regard to case unless
// the case must match, by the Unicode simple case mapping; a whole-word match
// neither starts after nor ends before a letter or digit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct TextMatch
{
    size_t start = 0;   // first character of the match
    size_t length = 0;  // characters
};

struct TextSearchFlags
{
    bool matchCase = false;
    bool wholeWord = false;
};

// Where a find in a message window looks: the whole text from its start
// ("Find first"), or on from the selection ("Find next"): toward the end from
// one character after the selection start, or toward the start in the text
// before the selection start.
enum class FindFrom
{
    TextStart,
    AfterSelection,
    BeforeSelection,
};

// The first match of needle in text within [begin, end), or with up the last
// one. An empty needle never matches.
std::optional<TextMatch> SearchText(std::u16string_view text, std::u16string_view needle, TextSearchFlags flags,
                                    size_t begin, size_t end, bool up);

// The message windows' rule: the match of needle that a find from `from`
// selects, given the selection start.
std::optional<TextMatch> FindInText(std::u16string_view text, std::u16string_view needle, TextSearchFlags flags,
                                    FindFrom from, size_t selectionStart);

// UTF-8 (as FindOptions keeps it) to UTF-16; a byte that is not part of a
// valid sequence is read as Windows-1252.
std::u16string FindTextToUtf16(std::string_view utf8);
