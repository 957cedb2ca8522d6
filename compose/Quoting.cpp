// The attribution line and the quoted text of the composer.
#include "compose/Quoting.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "compose/Identity.h"
#include "core/Dates.h"
#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

// Room kept free at the end of the attribution buffer.
constexpr int kAttributionReserve = 25;
// The From text the sender's name is cut from, terminator included.
constexpr size_t kNameSourceSize = 160;

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The sender's name of a From text for %s; empty when the address does not
// occur in it or nothing but the address and punctuation is there.
std::string SenderName(const std::string& from, const std::string& address)
{
    // Only the first 159 characters are searched, so an address that starts later, or is cut in
    // two here, is not found and the name comes back empty.
    std::string copy = from.substr(0, kNameSourceSize - 1);
    const size_t at = address.empty() ? std::string::npos : copy.find(address);
    if (at == std::string::npos)
        return {};
    // With the address gone, "Sales Desk" <> loses its last four characters to the first loop and
    // its opening quote to the second, leaving Sales Desk.
    copy.erase(at, address.size());
    while (!copy.empty() && !IsAlnum(copy.back()))
        copy.pop_back();
    size_t start = 0;
    while (start < copy.size() && !IsAlnum(copy[start]))
        ++start;
    return copy.substr(start);
}

std::string FromAddress(const std::string& from)
{
    char address[kRecipientAddressSize] = {};
    ExtractEmailAddress(from.c_str(), address, sizeof address);
    return address;
}

std::string FormatAttributionDate(double date, int n)
{
    char text[80] = {};
    if (n == 1) {
        FormatDate(text, "%x", date);
        return text;
    }
    if (n == 2) {
        FormatDate(text, "%u", LocalToUtc(date));
        return std::string(text) + " GMT";
    }
    FormatDate(text, "%z", date);
    return text;
}

// The columns of text: characters when it is valid UTF-8, else bytes.
int Columns(const std::string& text)
{
    if (!IsValidUtf8(text.data(), text.size()))
        return static_cast<int>(text.size());
    int columns = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: a two-byte letter
    // followed by "> " is 4 bytes but 3 columns.
    for (char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    return columns;
}

}  // namespace

int ExpandAttributionTemplate(const char* pattern, const AttributionInfo& info, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (!pattern || !*pattern)
        return 0;
    // The closing line breaks and the terminator are written without a check and rely on this
    // reserve: with size 1000 the text ends by 975, two CR LF pairs bring it to 979, and the
    // terminator goes to index 979.
    const int limit = size - kAttributionReserve;
    if (limit <= 0)
        return 0;

    int o = 0;
    // Writes text whole when it fits in the space left (less extra), else nothing.
    auto put = [&](const std::string& text, int extra = 0) {
        if (static_cast<int>(text.size()) + extra <= limit - o) {
            std::memcpy(out + o, text.data(), text.size());
            o += static_cast<int>(text.size());
        }
    };
    for (const char* p = pattern; *p && o < limit;) {
        if (*p != '%') {
            out[o++] = *p++;
            continue;
        }
        ++p;
        int n = 0;
        // Stopping once n reaches 1000 keeps it from overflowing. The next loop drops the digits
        // left over, so that none is taken for the code letter: in %12345s n becomes 1234 and the
        // 5 is skipped.
        while (*p >= '0' && *p <= '9' && n < 1000)
            n = n * 10 + (*p++ - '0');
        while (*p >= '0' && *p <= '9')
            ++p;
        if (!*p)
            break;  // a lone '%' at the end writes nothing
        const char code = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
        switch (code) {
        case '%': put("%"); break;
        case 'a': put(FromAddress(info.from)); break;
        case 'f': put(info.from); break;
        // A date needs room for four characters more than its own: with a limit of 975, an
        // 11-character date is written up to position 960.
        case 'd': put(FormatAttributionDate(info.date, n), 4); break;
        case 'g': put(info.newsgroup); break;
        case 'i': put(info.messageId); break;
        case 'l': put(std::to_string(info.lines)); break;
        case 'n': put("\r\n"); break;
        case 'o': put(info.organization); break;
        case 'r': put(info.replyTo); break;
        case 'u': put(info.subject); break;
        case 's': {
            const std::string address = FromAddress(info.from);
            const std::string name = SenderName(info.from, address);
            if (name.empty()) {
                // The name is also empty when the address lies beyond the searched part of From,
                // so the same 159 characters are tested again before the address is written.
                if (n == 3 && !address.empty() &&
                    info.from.substr(0, kNameSourceSize - 1).find(address) != std::string::npos)
                    put(address);
            } else if (n == 1) {
                put("(" + name + ")");
            } else if (n == 2) {
                put("\"" + name + "\"");
            } else {
                put(name);
            }
            break;
        }
        default: break;
        }
    }

    // Every attribution with text ends in an empty line.
    int tail = o;
    int feeds = 0;
    // Walks back over CR and LF but counts only the feeds: text ending in one CR LF gets one more
    // pair, text without a line end gets two. If tail reaches 0 there are only line breaks, and
    // they stay as they are.
    while (tail > 0 && (out[tail - 1] == '\r' || out[tail - 1] == '\n'))
        feeds += out[--tail] == '\n' ? 1 : 0;
    if (tail > 0) {
        for (; feeds < 2; ++feeds) {
            out[o++] = '\r';
            out[o++] = '\n';
        }
    }
    out[o] = 0;
    return o;
}

int ExpandAttribution(const AttributionInfo& info, char* out, int size)
{
    const Identity* identity = FindIdentity(info.identityName.c_str());
    if (!identity)
        identity = GetDefaultIdentity();
    return ExpandAttributionTemplate(identity ? identity->attribution.c_str() : nullptr, info, out, size);
}

std::string QuoteText(const std::string& text, const std::string& prefix, int wrapColumn,
                      const std::string& attribution)
{
    std::string body;
    // The prefix is added after wrapping, so its width comes off first: column 72 with prefix "> "
    // wraps at 70.
    if (wrapColumn > 0) {
        char* wrapped = WordWrapText(text.c_str(), wrapColumn - Columns(prefix), true, true);
        body = wrapped;
        memfree(wrapped);
    } else {
        body = text.substr(0, std::strlen(text.c_str()));
    }
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
        body.pop_back();
    // Blanks are not skipped here, so an indent on the first line survives this step.
    size_t start = 0;
    while (start < body.size() && (body[start] == '\r' || body[start] == '\n'))
        ++start;

    size_t lines = 1;
    for (size_t i = start; i < body.size(); ++i)
        lines += body[i] == '\n' ? 1 : 0;
    std::string result;
    result.reserve(attribution.size() + 2 + body.size() - start + lines * (prefix.size() + 1) + 4);
    result = attribution.empty() ? std::string("\r\n") : attribution;
    result += prefix;
    for (size_t i = start; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\n' && (i == 0 || body[i - 1] != '\r'))
            result += '\r';
        result += c;
        if (c == '\n' && i + 1 < body.size())
            result += prefix;
    }
    // Matters when body and prefix are both empty: the attribution's own line breaks go, so the
    // result still ends in just one CR LF CR LF.
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    result += "\r\n\r\n";
    return result;
}
