#pragma once
// The SMTP client of the e-mail delivery: the connection with its logon, and
// the pieces of a delivery that need no network, kept apart so that they can
// be checked on their own. DeliverEmail, SendEmailMessage and SmtpSend are
// declared in compose/Sending.h.
//
// Encryption: an account's SMTP SSL flag makes the connection TLS from the
// first byte. On a plain connection of an account that logs on, a server that
// offers STARTTLS is asked to encrypt before any logon; a refused upgrade or a
// certificate that does not verify ends the connection. Only a server that
// offers no encryption at all gets a logon in the clear, and the event log
// says so once per account and run.
#include <cstddef>
#include <functional>
#include <string>

#include "compose/EmailAccount.h"

class NntpSession;
class SendLog;
struct DeliveryRecord;

// A failed recipient is given up at this many failed attempts plus one.
constexpr int kMaxEmailAttempts = 3;

// Longest line of mail text SMTP carries, without its CR LF and without the
// full stop doubled for transparency; a longer line is broken at this length.
constexpr size_t kSmtpMaxLine = 998;

// Opens the SMTP connection of account and logs on as the account asks. A
// connected session (owned by the caller, who ends it with SmtpClose), or
// null with the sending error set; unresolvableText is that error when the
// server name does not resolve.
NntpSession* SmtpConnect(const EmailAccount& account, const char* unresolvableText);
// Closes and destroys a session SmtpConnect made; null does nothing.
void SmtpClose(NntpSession* session);

// The logons on a connection whose EHLO offered them: 1 when the server took
// the logon, 0 with the sending error set. The answers are sent as secret
// lines: no log or trace shows them.
int SmtpAuthLogin(NntpSession* session, const EmailAccount& account);
int SmtpAuthCramMd5(NntpSession* session, const EmailAccount& account);
int SmtpAuthPlain(NntpSession* session, const EmailAccount& account);

// What an EHLO reply offers.
struct SmtpOffer
{
    bool auth = false;  // an AUTH line was there
    bool login = false;
    bool cramMd5 = false;
    bool plain = false;
    bool startTls = false;
};
enum class SmtpLogon
{
    kNone,     // no AUTH offered: the mail goes without logon
    kUnknown,  // AUTH offered, but no method we speak
    kLogin,
    kCramMd5,
    kPlain,
};
// Reads one EHLO reply line (after its status code was found to be 250)
// into offer.
void NoteSmtpOffer(const char* line, SmtpOffer* offer);
// The logon to use. Over an encrypted link LOGIN, CRAM-MD5, PLAIN in that
// order; over a plain link CRAM-MD5 first, the one that does not give the
// password away.
SmtpLogon ChooseSmtpLogon(const SmtpOffer& offer, bool encrypted);

// Splits mail text into the lines of a DATA transfer: a line ends at LF, CR
// LF or a lone CR; a line longer than kSmtpMaxLine is broken there; a line
// beginning with "." gets another in front; a NUL byte (which SMTP may not
// carry) travels as a blank. Each line is given to the sink without CR LF;
// a sink returning false stops the split.
class SmtpDataLines
{
public:
    using Sink = std::function<bool(const std::string& line)>;
    explicit SmtpDataLines(Sink sink) : m_sink(std::move(sink)) {}
    // Feeds text: false once the sink refused a line.
    bool Feed(const char* text, size_t length);
    // Gives the last line when the text did not end with a line end.
    bool Finish();

private:
    bool Emit();

    Sink m_sink;
    std::string m_line;
    std::string m_wire;
    bool m_afterCr = false;  // the last byte ended a line with CR: an LF now is that end's
    bool m_pending = false;  // m_line holds a started line (possibly empty after a break)
};

// The custom header lines of a record as they may go into a mail: each kept
// line is "Name: value" (a name of printable characters without ':' or blank)
// and ends with CR LF; a NUL becomes a blank. Other lines are dropped and
// logged.
std::string CleanCustomHeaders(const std::string& lines);
// A header value with CR, LF and NUL made blanks.
std::string BlankedHeaderValue(const std::string& text);
// A display name as a quoted string: blanked, '"' and '\\' escaped.
std::string QuotedDisplayName(const std::string& name);

// The walk over a recipient list (outbox tag 34) of DeliverEmail with the
// sending step given: send(address) is 1 when the mail was taken. An address
// that fails the address check is given up at once with the check's text.
int DeliverEmailWith(const DeliveryRecord& record, std::string* recipients, SendLog* log,
                     const std::function<int(const char* address)>& send);

// The wait between a failure's explanation and the server's own reply line:
// milliseconds; ends early when the program stops. Tests install their own and
// get the previous one back.
using SmtpPause = void (*)(int milliseconds);
SmtpPause SetSmtpPause(SmtpPause pause);
