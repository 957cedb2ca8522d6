// Stand-ins until the nzbtool engine lands; delete this file then.
// Owner of every function here: CHAN (i18-chan), nzbtool/NzbRequest.h:
// SendNzbRequest, NzbFileNameFromSubject, NzbStripPartCounter, NzbGetExtension,
// NzbIsRarExtension, NzbIsTsName.
#include <cctype>
#include <string>
#include <string_view>

#include "nzbtool/NzbRequest.h"

namespace {

// The position of a part counter " (n/m)" or " [n/m]" at the end of text
// (trailing blanks and line ends allowed), or npos.
size_t CounterStart(std::string_view text)
{
    // For an empty or all-blank text this is npos, which must be tested before text[end] is read.
    size_t end = text.find_last_not_of(" \r\n");
    if (end == std::string_view::npos || (text[end] != ')' && text[end] != ']'))
        return std::string_view::npos;
    char open = text[end] == ')' ? '(' : '[';
    // Searching backwards finds the last bracket of the same kind, so "[1/3] - x (1/4)" yields the
    // 1/4 counter.
    size_t start = text.rfind(open, end);
    if (start == std::string_view::npos)
        return std::string_view::npos;
    std::string_view inside = text.substr(start + 1, end - start - 1);
    size_t slash = inside.find('/');
    // A slash at either edge means a number is missing, as in "(/5)" or "(5/)".
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == inside.size())
        return std::string_view::npos;
    // Only the first slash is exempt, so "1/2/3" is rejected. The cast matters because isdigit is
    // undefined for negative values.
    for (size_t i = 0; i < inside.size(); ++i)
        if (i != slash && !std::isdigit(static_cast<unsigned char>(inside[i])))
            return std::string_view::npos;
    // The blanks before the bracket count as part of the counter, so callers cut them off too.
    while (start > 0 && text[start - 1] == ' ')
        --start;
    return start;
}

}  // namespace

bool SendNzbRequest(const std::string&, int, std::string& replyText)
{
    replyText = "Unable to connect to Vantle.  Is Vantle running?";
    return false;
}

void NzbFileNameFromSubject(std::string_view subject, std::string& name, int& part, int& total)
{
    name.clear();
    part = total = 1;
    size_t quote = subject.find('"');
    // A lone quote has no partner, so close is npos and the search by words below takes over.
    size_t close = quote == std::string_view::npos ? quote : subject.find('"', quote + 1);
    if (close != std::string_view::npos) {
        name = subject.substr(quote + 1, close - quote - 1);
        return;
    }
    // With the counter cut off, the name is the last word: "for beach.jpg (1/2)" gives
    // "beach.jpg".
    size_t counter = CounterStart(subject);
    std::string_view rest = counter == std::string_view::npos ? subject : subject.substr(0, counter);
    size_t start = rest.find_last_of(' ');
    std::string_view word = start == std::string_view::npos ? rest : rest.substr(start + 1);
    if (word.find('.') != std::string_view::npos)
        name = word;
}

void NzbStripPartCounter(std::string& text)
{
    std::string_view view(text);
    size_t start = CounterStart(view);
    if (start == std::string_view::npos)
        return;
    // Measured before the erase, which makes the view stale. Blanks after the closing bracket stay
    // in the text.
    size_t end = view.find_last_not_of(" \r\n");
    text.erase(start, end + 1 - start);
}

std::string NzbGetExtension(std::string_view name, size_t size, bool normalise)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string_view extension = name.substr(dot + 1);
    bool digits = !extension.empty();
    for (char c : extension)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // A numeric or empty ending gives way to the part before it: "movie.ts.001" yields "ts".
    // "movie.001" has no earlier dot and keeps "001".
    if (digits || extension.empty()) {
        // With the dot at 0, dot - 1 would wrap round and search the whole name.
        size_t before = dot > 0 ? name.rfind('.', dot - 1) : std::string_view::npos;
        if (before != std::string_view::npos)
            extension = name.substr(before + 1, dot - before - 1);
    }
    // One place is reserved for a terminator; size 0 yields an empty text instead of wrapping.
    std::string out(extension.substr(0, size > 0 ? size - 1 : 0));
    if (normalise) {
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The test accepts only three characters, so "rar" never exceeds the size limit.
        if (NzbIsRarExtension(out))
            out = "rar";
    }
    return out;
}

bool NzbIsRarExtension(std::string_view extension)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (extension.size() == 3 && lower(extension[0]) == 'r' && lower(extension[1]) == 'a' && lower(extension[2]) == 'r')
        return true;
    // Volume names run from r00 to z99.
    return extension.size() == 3 && lower(extension[0]) >= 'r' && lower(extension[0]) <= 'z' &&
           std::isdigit(static_cast<unsigned char>(extension[1])) &&
           std::isdigit(static_cast<unsigned char>(extension[2]));
}

bool NzbIsTsName(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view tail = name.substr(dot);
    // The tail includes the dot, so ".tsx" fails on length.
    return tail.size() == 3 && (tail[1] == 't' || tail[1] == 'T') && (tail[2] == 's' || tail[2] == 'S');
}
