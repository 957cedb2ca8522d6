#include "reader/PrintLayout.h"

#include <algorithm>
#include <cstring>

#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

constexpr int kTabStop = 4;
// The stand-in byte for a character outside ASCII while the rewrap, which
// counts bytes, runs: every character then counts as one column.
constexpr char kWideStandIn = '\x80';

// The length of the UTF-8 character at text[at] (1 for a byte that starts no
// valid sequence).
size_t CharLength(std::string_view text, size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (at + length > text.size())
        return 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
            return 1;
    return length;
}

bool IsTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

enum class LineEnd
{
    Feed,  // a line feed
    Form,  // a form feed: the page ends too
    Full,  // the line holds the line length
    Text,  // the end of the text
};

}  // namespace

std::string DecodePrintText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::string line;
    std::string converted;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        // A NUL would end the converter's text; it prints nothing anyway.
        line.assign(bytes.data() + at, end - at);
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (IsValidUtf8(line.data(), line.size())) {
            out += line;
        } else {
            converted.resize(line.size() * 3 + 1);
            const int length = Windows1252ToUtf8(line.c_str(), converted.data(), static_cast<int>(converted.size()));
            out.append(converted.data(), static_cast<size_t>(std::max(length, 0)));
        }
        at = end;
    }
    return out;
}

std::string WrapPrintText(std::string_view utf8, int columns)
{
    // The rewrap never reorders, repeats or drops a character other than
    // blanks, CRs and line feeds, and its quote prefixes are ASCII, so the
    // stand-ins come back in order.
    std::string proxy;
    proxy.reserve(utf8.size());
    std::vector<std::string_view> wide;
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = CharLength(utf8, at);
        const char c = utf8[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            wide.push_back(utf8.substr(at, length));
            proxy += kWideStandIn;
        } else if (c != '\0') {
            proxy += c;
        }
        at += length;
    }
    char* wrapped = WordWrapText(proxy.c_str(), columns, true, false);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16 + 1);
    size_t next = 0;
    for (const char* p = wrapped; *p != '\0'; ++p) {
        if (*p == kWideStandIn && next < wide.size())
            out += wide[next++];
        else
            out += *p;
    }
    memfree(wrapped);
    return out;
}

std::vector<PrintedPage> LayOutPages(std::string_view utf8, int lineLength, int linesPerPage)
{
    const size_t width = static_cast<size_t>(std::max(lineLength, 1));
    const size_t pageLines = static_cast<size_t>(std::max(linesPerPage, 1));
    size_t end = utf8.size();
    while (end > 0 && IsTrailingSpace(utf8[end - 1]))
        --end;
    const std::string_view text = utf8.substr(0, end);

    std::vector<PrintedPage> pages(1);
    size_t at = 0;
    while (at < text.size()) {
        std::string line;
        size_t column = 0;
        LineEnd ended = LineEnd::Text;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\n' || c == '\f') {
                ++at;
                ended = c == '\n' ? LineEnd::Feed : LineEnd::Form;
                break;
            }
            if (c == '\t') {
                const size_t blanks = std::min(kTabStop - column % kTabStop, width - column);
                line.append(blanks, ' ');
                column += blanks;
                ++at;
            } else if (static_cast<unsigned char>(c) < 32) {
                ++at;
                continue;
            } else {
                const size_t length = CharLength(text, at);
                line.append(text.data() + at, length);
                ++column;
                at += length;
            }
            if (column >= width) {
                ended = LineEnd::Full;
                break;
            }
        }
        if (ended == LineEnd::Full) {
            // The line end that follows a full line ends that line: no empty
            // line after it.
            size_t next = at;
            while (next < text.size() && text[next] == '\r')
                ++next;
            if (next < text.size() && (text[next] == '\n' || text[next] == '\f')) {
                ended = text[next] == '\n' ? LineEnd::Feed : LineEnd::Form;
                at = next + 1;
            }
        }
        pages.back().lines.push_back(std::move(line));
        const bool pageDone = ended == LineEnd::Form || pages.back().lines.size() >= pageLines;
        if (pageDone && at < text.size())
            pages.emplace_back();
    }
    return pages;
}

std::string PageHeading(std::string_view title, int page)
{
    std::string heading(title);
    heading += " -- Page ";
    heading += std::to_string(page);
    return heading;
}
