/*
 * Decides whether a piece of text may go into an NNTP or mail command line, and supplies the
 * message for the user when it may not. CheckNntpArgument measures the text once and hands pointer
 * and length to the checker for its kind; the checkers build on a few small character tests.
 * Nothing is trimmed or rewritten, so what passes is exactly what the caller sends. No state is
 * kept, and IsSafeCommandLine stands apart as a test of a finished line.
 */
#include "transfer/NntpArgs.h"

#include <cstring>

#include "core/TextUtil.h"

namespace {

// Printable ASCII without the blank: the characters a group name or a
// Message-ID may hold on the wire.
bool IsVisibleAscii(unsigned char c) { return c > 0x20 && c < 0x7F; }

// An empty text passes here, so both callers test the length themselves.
bool AllVisible(const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        // Bytes from 0x80 up arrive as 128 to 255 and fail the upper bound, so a name in UTF-8 is
        // refused.
        if (!IsVisibleAscii(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Unlike AllVisible this refuses an empty text. IsRange relies on that to turn down "-5", whose
// part before the dash has length 0.
bool AllDigits(const char* text, size_t length)
{
    if (length == 0) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

bool IsGroupName(const char* text, size_t length)
{
    return length > 0 && length <= static_cast<size_t>(kMaxGroupNameLength) && AllVisible(text, length);
}

bool IsMessageId(const char* text, size_t length)
{
    // "<a>" is the shortest form accepted. Testing the length first also keeps text[0] and
    // text[length - 1] inside the text.
    if (length < 3 || length > static_cast<size_t>(kMaxMessageIdLength)) {
        return false;
    }
    if (text[0] != '<' || text[length - 1] != '>') {
        return false;
    }
    return AllVisible(text, length);
}

bool IsRange(const char* text, size_t length)
{
    const char* dash = static_cast<const char*>(memchr(text, '-', length));
    if (dash == nullptr) {
        return length <= static_cast<size_t>(kMaxArticleDigits) && AllDigits(text, length);
    }
    // For "100-250" the length is 7, first is 3 and second is 7 - 3 - 1 = 3. A further dash would
    // land in the second part, where AllDigits refuses it.
    size_t first = static_cast<size_t>(dash - text);
    size_t second = length - first - 1;
    if (first > static_cast<size_t>(kMaxArticleDigits) || second > static_cast<size_t>(kMaxArticleDigits)) {
        return false;
    }
    // "n-" is open-ended; "-m" and "-" are not ranges.
    return AllDigits(text, first) && (second == 0 || AllDigits(dash + 1, second));
}

bool IsDateTime(const char* text, size_t length)
{
    // yymmdd or yyyymmdd, one blank, hhmmss, optionally " GMT".
    const char* blank = static_cast<const char*>(memchr(text, ' ', length));
    if (blank == nullptr) {
        return false;
    }
    size_t dateLength = static_cast<size_t>(blank - text);
    if ((dateLength != 6 && dateLength != 8) || !AllDigits(text, dateLength)) {
        return false;
    }
    const char* rest = blank + 1;
    // "20240131 235959 GMT" has length 19 and dateLength 8, which leaves 19 - 8 - 1 = 10 for the
    // time and its suffix.
    size_t restLength = length - dateLength - 1;
    if (restLength == 6) {
        return AllDigits(rest, 6);
    }
    // The length test must stay in front: it guarantees the four bytes that memcmp reads.
    return restLength == 10 && AllDigits(rest, 6) && memcmp(rest + 6, " GMT", 4) == 0;
}

// The characters of an unquoted local part besides letters and digits (RFC 5322 atext).
bool IsAtextSpecial(char c) { return c != '\0' && strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr; }

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Words of allowed characters between single dots, no dot at either end.
template <typename Allowed>
bool IsDotSeparated(const char* text, size_t length, Allowed allowed)
{
    if (length == 0 || text[0] == '.' || text[length - 1] == '.') {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '.') {
            // i is at least 1 here, because a leading dot was refused above. "a..b" fails at i =
            // 2.
            if (text[i - 1] == '.') {
                return false;
            }
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool IsDomainLabelList(const char* text, size_t length)
{
    if (!IsDotSeparated(text, length, [](char c) { return IsAsciiAlnum(c) || c == '-'; })) {
        return false;
    }
    // No label begins or ends with '-'.
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '-') {
            continue;
        }
        // The two end tests come before the neighbour tests, so text[i - 1] and text[i + 1] are
        // read only within the length.
        if (i == 0 || i + 1 == length || text[i - 1] == '.' || text[i + 1] == '.') {
            return false;
        }
    }
    return true;
}

// "[192.0.2.1]" or "[IPv6:2001:db8::1]": letters, digits, '.' and ':' inside.
bool IsAddressLiteral(const char* text, size_t length)
{
    if (length < 3 || text[0] != '[' || text[length - 1] != ']') {
        return false;
    }
    for (size_t i = 1; i + 1 < length; i++) {
        char c = text[i];
        if (!IsAsciiAlnum(c) && c != '.' && c != ':') {
            return false;
        }
    }
    return true;
}

bool IsMailAddress(const char* text, size_t length)
{
    if (length == 0 || length > static_cast<size_t>(kMaxMailAddressLength)) {
        return false;
    }
    const char* at = static_cast<const char*>(memchr(text, '@', length));
    if (at == nullptr) {
        return false;
    }
    size_t localLength = static_cast<size_t>(at - text);
    const char* domain = at + 1;
    size_t domainLength = length - localLength - 1;
    if (localLength > static_cast<size_t>(kMaxMailLocalPartLength) ||
        !IsDotSeparated(text, localLength, [](char c) { return IsAsciiAlnum(c) || IsAtextSpecial(c); })) {
        return false;
    }
    return IsDomainLabelList(domain, domainLength) || IsAddressLiteral(domain, domainLength);
}

}  // namespace

bool CheckNntpArgument(NntpArgKind kind, const char* text, char* error, int errorSize)
{
    // A null text skips the switch, so it is refused with the general message.
    size_t length = text != nullptr ? strlen(text) : 0;
    bool ok = false;
    const char* message = "Invalid command argument";
    if (text != nullptr) {
        switch (kind) {
        case NntpArgKind::Group:
            ok = IsGroupName(text, length);
            message = "Invalid newsgroup name";
            break;
        case NntpArgKind::MessageId:
            ok = IsMessageId(text, length);
            message = "Invalid Message-ID";
            break;
        case NntpArgKind::Range:
            ok = IsRange(text, length);
            message = "Invalid article range";
            break;
        case NntpArgKind::Article:
            // The first character picks the rule: '<' means a Message-ID, anything else must be
            // all digits. An empty text goes to the digit rule and fails there.
            ok = (length > 0 && text[0] == '<')
                     ? IsMessageId(text, length)
                     : length <= static_cast<size_t>(kMaxArticleDigits) && AllDigits(text, length);
            message = "Invalid article number or Message-ID";
            break;
        case NntpArgKind::DateTime:
            ok = IsDateTime(text, length);
            message = "Invalid date for new newsgroups";
            break;
        case NntpArgKind::MailAddress:
            ok = IsMailAddress(text, length);
            message = "Invalid e-mail address";
            break;
        }
    }
    if (!ok && error != nullptr && errorSize > 0) {
        CopyString(error, message, errorSize);
    }
    return ok;
}

bool IsSafeCommandLine(const char* line, size_t length)
{
    // The length is passed in rather than measured, so a NUL inside the line is found instead of
    // ending the scan. An empty line passes.
    for (size_t i = 0; i < length; i++) {
        char c = line[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}
