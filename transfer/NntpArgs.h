#pragma once
// The one check for text that goes into an NNTP (or mail) command line.
// Newsgroup names and Message-IDs come from servers, .nzb files and search
// results; a CR or LF inside one would end our command early and start another
// of the sender's choosing. Every command routine checks its argument here
// before anything is sent, and a refused argument sends nothing.
#include <cstddef>

enum class NntpArgKind
{
    Group,      // a newsgroup name: printable ASCII, no blanks, at most kMaxGroupNameLength characters
    MessageId,  // "<...>": printable ASCII without blanks, at most kMaxMessageIdLength characters
    Range,      // an article number or range: digits, at most one '-' ("n", "n-", "n-m")
    Article,    // what ARTICLE, HEAD and BODY take: an article number or a Message-ID
    DateTime,   // the NEWGROUPS time: "yymmdd hhmmss" or "yyyymmdd hhmmss", optionally " GMT"
    // An e-mail address as MAIL FROM, RCPT TO and the "To:" line take it, without
    // the angle brackets: "local@domain", the local part a dot-atom (letters,
    // digits and !#$%&'*+-/=?^_`{|}~ between single dots), the domain host-name
    // labels or an address literal "[...]". No CR, LF, NUL, blanks, '<', '>',
    // ',' or a second '@': nothing that could end the command or add a recipient.
    MailAddress,
};

// Longest newsgroup name the session keeps as its current group. A longer name
// is refused, never cut: a cut name would select another group.
constexpr int kMaxGroupNameLength = 99;
// The longest Message-ID that NNTP allows.
constexpr int kMaxMessageIdLength = 250;
// Longest article number, in digits (a 64-bit value).
constexpr int kMaxArticleDigits = 20;
// Longest e-mail address and local part (RFC 5321: a path of 256 with its
// brackets, a local part of 64).
constexpr int kMaxMailAddressLength = 254;
constexpr int kMaxMailLocalPartLength = 64;

// True when text is acceptable as an argument of the given kind. Otherwise
// false, with a text for the user ("Invalid newsgroup name", ...) in error when
// one is given (cut to errorSize - 1 characters).
[[nodiscard]] bool CheckNntpArgument(NntpArgKind kind, const char* text, char* error = nullptr, int errorSize = 0);

// True when a command line may be sent as one line: no CR, LF or NUL within
// its length.
[[nodiscard]] bool IsSafeCommandLine(const char* line, size_t length);
