// E-mail delivery of an outbox record: one mail per recipient, each over its
// own SMTP connection (connect, logon, MAIL FROM, RCPT TO, DATA, QUIT). Runs on
// the sender thread with the outbox unlocked; one connection exists at a time.
#include "compose/Smtp.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "compose/EncodeMessageBody.h"
#include "compose/HeaderWords.h"
#include "compose/MailIds.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sending.h"
#include "core/Dates.h"
#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "storage/Message.h"
#include "transfer/NntpArgs.h"
#include "transfer/NntpSession.h"
#include "transfer/sib.h"

namespace {

constexpr const char* kUnresolvedSmtpText = "Unable to translate SMTP server name, check spelling.";
constexpr const char* kSentText = "Successfully sent mail message";
// Setting tag 53's value for MIME attachments.
constexpr int kMimeEncoding = 2;
// The wait between a failure's explanation and the server's own words.
constexpr int kFailurePauseMs = 3000;
// A server that keeps prompting is not answered for ever.
constexpr int kMaxLogonPrompts = 4;

// Sleeps in steps of 50 ms, so that a shutdown ends the wait early instead of holding up the
// sender thread for the full time. The steady clock keeps the length right when the system time is
// changed.
void DefaultPause(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!IsShuttingDown() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// SetSmtpPause can swap this function while the sender thread is reading it, hence the atomic.
std::atomic<SmtpPause> g_pause{DefaultPause};

void Pause() { g_pause.load()(kFailurePauseMs); }

int ReplyTimeout()
{
    // A setting of zero or less stands for 120 seconds, so a silent server cannot block a read
    // without limit.
    const int seconds = cfg.ioTimeoutSeconds;
    return seconds > 0 ? seconds : 120;
}

int StatusCode(const char* line)
{
    // The tests stop at the first byte that is no digit, so a line shorter than three characters
    // is not read past its NUL. The result 0 means that the line carries no code.
    if (line[0] < '0' || line[0] > '9' || line[1] < '0' || line[1] > '9' || line[2] < '0' || line[2] > '9')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// "250-SIZE" is followed by more lines, "250 OK" ends the reply. A line without a code also ends
// it, so stray text cannot keep ReadReply looping. Reading line[3] is within the string because
// three digits come before it.
bool IsContinued(const char* line) { return StatusCode(line) != 0 && line[3] == '-'; }

// The text after a reply line's code and separator.
const char* ReplyText(const char* line)
{
    if (StatusCode(line) == 0)
        return line;
    const char* p = line + 3;
    return *p == ' ' || *p == '-' ? p + 1 : p;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return strncasecmp(text, prefix, n) == 0;
}

// True when one of lines (whole "Name: value" CR LF lines) is the field name,
// in any letter case.
bool HasHeaderField(const std::string& lines, const char* name)
{
    // The name is compared only at the start of a line and must be followed directly by the colon.
    // With "Message-ID" as the name, neither "X-Old: Message-ID: 1" nor "Message-ID-Old: 1"
    // counts.
    const size_t length = std::strlen(name);
    size_t at = 0;
    while (at < lines.size()) {
        if (strncasecmp(lines.c_str() + at, name, length) == 0 && at + length < lines.size() &&
            lines[at + length] == ':')
            return true;
        const size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// A text from the server for the user and the log: control bytes become '?'.
std::string Printable(const char* text, size_t length)
{
    // Bytes above 127 stay as they are, so UTF-8 text remains readable. Without the cast to
    // unsigned they could compare as negative numbers and turn into '?' as well.
    std::string out(text, length);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out;
}

void Wipe(std::string* secret)
{
    // Clearing a string only sets its length and leaves the characters in memory, so they are
    // overwritten first.
    if (!secret->empty())
        explicit_bzero(secret->data(), secret->size());
    secret->clear();
}

// Sends a secret answer in Base64; the clear and encoded forms are wiped.
bool SendSecret(NntpSession* session, std::string* answer)
{
    char encoded[1024];
    Base64Encode(answer->data(), answer->size(), encoded, sizeof encoded);
    // The clear text is wiped before the line is written, so it is gone whether the write succeeds
    // or not. The answer is empty for the caller afterwards.
    Wipe(answer);
    const bool ok = session->WriteLine(encoded, true) == kIoOk;
    explicit_bzero(encoded, sizeof encoded);
    return ok;
}

// The last line of a reply into line; its status code, -1 when the read failed.
int ReadReply(NntpSession* session, char* line, int size)
{
    // Each line of a reply overwrites the one before, so the caller sees only the last. Callers
    // tell three cases apart: -1 for a lost connection, 0 for a line without a code, and otherwise
    // the code, with the server's words still in line.
    do {
        if (session->ReadLine(line, size, ReplyTimeout()) != kIoOk)
            return -1;
    } while (IsContinued(line));
    return StatusCode(line);
}

void FailRead(NntpSession* session)
{
    // Serves failed writes and a failed TLS start too, since the session keeps the reason for
    // those as well. It must run before SmtpClose, which deletes the session.
    const char* why = session->GetErrorText();
    SetSendError(why[0] != '\0' ? why : "Network Read Error from the SMTP server");
}

// Sends EHLO and reads what the reply offers; false when the read failed.
bool Ehlo(NntpSession* session, const char* domain, SmtpOffer* offer)
{
    *offer = SmtpOffer{};
    char command[kSessionLineSize];
    std::snprintf(command, sizeof command, "EHLO %s", domain);
    if (session->WriteLine(command) != kIoOk)
        return false;
    char line[kSessionLineSize];
    do {
        if (session->ReadLine(line, sizeof line, ReplyTimeout()) != kIoOk)
            return false;
        // Only lines with code 250 add to the offer. A server that refuses EHLO therefore still
        // gives true, with nothing offered; false is kept for a broken connection.
        if (StatusCode(line) == 250)
            NoteSmtpOffer(ReplyText(line), offer);
    } while (IsContinued(line));
    return true;
}

// Asks for STARTTLS and encrypts; false with the sending error set.
bool UpgradeToTls(NntpSession* session)
{
    char line[kSessionLineSize];
    if (session->WriteLine("STARTTLS") != kIoOk) {
        FailRead(session);
        return false;
    }
    const int code = ReadReply(session, line, sizeof line);
    if (code < 0) {
        FailRead(session);
        return false;
    }
    // Only 220 lets the TLS handshake start. After any other reply the logon ends here with the
    // server's own words, and does not go on in clear text.
    if (code != 220) {
        SetSendError(line);
        return false;
    }
    if (session->StartTls() != kIoOk) {
        FailRead(session);
        return false;
    }
    return true;
}

// Each account is warned once per run that its logon goes in the clear.
void WarnClearLogon(const EmailAccount& account)
{
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        std::lock_guard<std::mutex> hold(lock);
        // insert reports false in second when the account is already in the set. The lock covers
        // only the set, not the writing of the log.
        if (!warned.insert(account.name).second)
            return;
    }
    LogEvent(g_EventLog.load(), kEventNote,
             "SMTP server %s offers no encryption: the logon of e-mail account %s goes unencrypted", account.smtpServer,
             account.name);
}

// The name both greetings give: the domain of the account's address (the
// text after its last at sign, or the whole address without one). A checked
// address has a domain name or an address literal there, the two forms a
// greeting may carry; a logon name such as "ann@example.org" or "Ann Walker"
// is neither, and strict servers refuse such a greeting.
std::string GreetingName(const EmailAccount& account)
{
    const char* at = std::strrchr(account.address, '@');
    const std::string name = at != nullptr ? at + 1 : account.address;
    // The name is empty when the address is empty or ends in an at sign; a fixed word then stands
    // in, since the greeting needs an argument.
    return name.empty() ? "Vantle" : name;
}

// Logs on as the account asks after EHLO (and STARTTLS where offered).
bool LogOn(NntpSession* session, const EmailAccount& account)
{
    SetSendStatusText("Logging onto SMTP mail server");
    const std::string name = GreetingName(account);
    const char* domain = name.c_str();
    SmtpOffer offer;
    if (!Ehlo(session, domain, &offer)) {
        FailRead(session);
        return false;
    }
    if (!session->IsTls() && offer.startTls) {
        if (!UpgradeToTls(session))
            return false;
        // What a server offers before encryption does not hold after it, and many offer AUTH only
        // then. The second EHLO starts from an empty offer, so nothing from the first one is
        // carried over.
        if (!Ehlo(session, domain, &offer)) {
            FailRead(session);
            return false;
        }
    }
    const bool encrypted = session->IsTls();
    const SmtpLogon logon = ChooseSmtpLogon(offer, encrypted);
    // A server that offers no AUTH is used without a logon. If it wants one after all, its answer
    // to MAIL FROM shows that in SmtpSend.
    if (logon == SmtpLogon::kNone)
        return true;
    if (logon == SmtpLogon::kUnknown) {
        SetSendError("SMTP server cannot do our type of logon authentication");
        return false;
    }
    if (!encrypted)
        WarnClearLogon(account);
    switch (logon) {
    case SmtpLogon::kLogin: return SmtpAuthLogin(session, account) == 1;
    case SmtpLogon::kCramMd5: return SmtpAuthCramMd5(session, account) == 1;
    default: return SmtpAuthPlain(session, account) == 1;
    }
}

// The greeting for accounts that do not log on; SmtpConnect chooses between this and LogOn. The
// sending error is set whenever it returns false, so the caller only has to close the session.
bool Helo(NntpSession* session, const EmailAccount& account)
{
    char command[kSessionLineSize];
    std::snprintf(command, sizeof command, "HELO %s", GreetingName(account).c_str());
    if (session->WriteLine(command) != kIoOk) {
        FailRead(session);
        return false;
    }
    char line[kSessionLineSize];
    const int code = ReadReply(session, line, sizeof line);
    if (code < 0) {
        FailRead(session);
        return false;
    }
    if (code == 250 || code == 220)
        return true;
    const std::string text = "Unexpected logon prompt from server: \"" + std::string(line) + "\"";
    SetSendError(text.c_str());
    return false;
}

// The reply to the last line of a logon: 1 on 235 or 250.
int LogonResult(NntpSession* session)
{
    char line[kSessionLineSize];
    const int code = ReadReply(session, line, sizeof line);
    if (code < 0) {
        FailRead(session);
        return 0;
    }
    if (code == 235 || code == 250)
        return 1;
    SetSendError(line);
    return 0;
}

void UnexpectedPrompt(const std::string& prompt)
{
    const std::string text = "Unexpected logon prompt from server: \"" + prompt + "\"";
    SetSendError(text.c_str());
}

// The answer AUTH LOGIN owes the server; kOther ends the logon, because neither the name nor the
// password is sent to a prompt that was not recognised.
enum class LoginPrompt
{
    kUser,
    kPassword,
    kOther,
};

// What a decoded AUTH LOGIN prompt asks for. Servers word it "Username:",
// "User Name" or "Password", some with a NUL at the end: case, a final ':',
// NULs and blanks do not count.
LoginPrompt ReadLoginPrompt(const char* prompt, int length)
{
    // A failed decode gives a negative length, which counts as empty. The ten bytes "Username:"
    // plus NUL lose the NUL and then the colon, which leaves "Username".
    std::string text(prompt, static_cast<size_t>(std::max(length, 0)));
    while (!text.empty() && (text.back() == '\0' || text.back() == ':' || text.back() == ' '))
        text.pop_back();
    // strcasecmp stops at the first NUL, so "Username", NUL, "xyz" would pass as equal. Comparing
    // the sizes, 12 against 8, makes it kOther.
    if (strcasecmp(text.c_str(), "Username") == 0 || strcasecmp(text.c_str(), "User Name") == 0)
        return text.size() == std::strlen(text.c_str()) ? LoginPrompt::kUser : LoginPrompt::kOther;
    if (strcasecmp(text.c_str(), "Password") == 0)
        return text.size() == std::strlen(text.c_str()) ? LoginPrompt::kPassword : LoginPrompt::kOther;
    return LoginPrompt::kOther;
}

// The text a mail address check gives, or empty when the address passes.
std::string AddressProblem(const char* address)
{
    char error[200] = {};
    if (CheckNntpArgument(NntpArgKind::MailAddress, address, error, sizeof error))
        return {};
    // Callers take an empty result as a pass, so a failed check must give a text even when it
    // wrote none.
    return error[0] != '\0' ? std::string(error) : std::string("Invalid e-mail address");
}

// One command of the mail transfer and its reply's code; -1 when the
// connection failed (sending error set).
int Command(NntpSession* session, const char* command, char* line, int size)
{
    if (session->WriteLine(command) != kIoOk) {
        FailRead(session);
        return -1;
    }
    const int code = ReadReply(session, line, size);
    if (code < 0)
        FailRead(session);
    return code;
}

// Opens an AUTH exchange: true when the server asks for the answer (334);
// otherwise the sending error is set.
bool StartAuth(NntpSession* session, const char* command, char* line, int size)
{
    // On success line still holds the 334 reply, from which SmtpAuthCramMd5 takes its challenge.
    const int code = Command(session, command, line, size);
    if (code < 0)
        return false;
    if (code != 334) {
        UnexpectedPrompt(line);
        return false;
    }
    return true;
}

// Sends the secret answer that ends a logon and reads its result: 1 when accepted.
int AnswerLogon(NntpSession* session, std::string* answer)
{
    if (!SendSecret(session, answer)) {
        FailRead(session);
        return 0;
    }
    return LogonResult(session);
}

// A refusal during the transfer: our explanation, then a moment later the
// server's own reply line.
int Refused(NntpSession* session, const char* explanation, const char* reply)
{
    // Each SetSendError replaces the status text, so without the pause the explanation could not
    // be read. The session is deleted here and the caller must not touch it again; returning 0
    // lets SmtpSend pass the result straight on. The reply lives in the caller's buffer and not in
    // the session.
    SetSendError(explanation);
    Pause();
    SetSendError(reply);
    SmtpClose(session);
    return 0;
}

// Sends the message's text as DATA lines with progress.
bool SendText(NntpSession* session, Message* message)
{
    const int64_t total = message->GetSize();
    int64_t sent = 0;
    // Feed only reports that it stopped, so the sink records a failed write here. Finish may write
    // one more line, which is why the flag is tested again after it.
    bool failed = false;
    SmtpDataLines lines([&](const std::string& line) {
        // Mail text is not logged: it may carry a remailer's password line.
        if (session->WriteLine(line.c_str(), true) != kIoOk) {
            failed = true;
            return false;
        }
        return true;
    });
    message->Rewind();
    char block[64 * 1024];
    for (;;) {
        const int64_t got = message->Read(block, sizeof block);
        if (got <= 0)
            break;
        if (!lines.Feed(block, static_cast<size_t>(got)))
            break;
        // Counts bytes of the message rather than bytes on the wire, so added dots and changed
        // line ends do not push the progress past the total.
        sent += got;
        ReportSendProgress(sent, total);
    }
    if (!failed)
        lines.Finish();
    if (failed)
        FailRead(session);
    return !failed;
}

}  // namespace

// Returns the function that was set before, so a caller can put it back afterwards; null selects
// DefaultPause.
SmtpPause SetSmtpPause(SmtpPause pause) { return g_pause.exchange(pause != nullptr ? pause : DefaultPause); }

// ---- The pieces without network ----------------------------------------------------

void NoteSmtpOffer(const char* text, SmtpOffer* offer)
{
    // The character after the keyword must be a blank, the '=' of an older spelling or the end, so
    // "AUTHX" is not taken for it. Reading text[4] is within the string because four characters
    // have matched.
    if (StartsWithNoCase(text, "AUTH") && (text[4] == ' ' || text[4] == '=' || text[4] == '\0')) {
        offer->auth = true;
        std::string words(text + 4);
        for (char& c : words)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        size_t at = 0;
        // The methods are looked for inside each word, which copes with the leading '='.
        // "AUTH=LOGIN PLAIN" leaves "=LOGIN PLAIN" and sets both login and plain. Flags are only
        // set here, so several AUTH lines in one reply add up.
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos)
                end = words.size();
            const std::string word = words.substr(at, end - at);
            if (word.find("CRAM-MD5") != std::string::npos)
                offer->cramMd5 = true;
            if (word.find("LOGIN") != std::string::npos)
                offer->login = true;
            if (word.find("PLAIN") != std::string::npos)
                offer->plain = true;
            at = end + 1;
        }
        return;
    }
    std::string word(text);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
        word.pop_back();
    if (strcasecmp(word.c_str(), "STARTTLS") == 0)
        offer->startTls = true;
}

SmtpLogon ChooseSmtpLogon(const SmtpOffer& offer, bool encrypted)
{
    // The order decides what is exposed. In clear text CRAM-MD5 comes first because it does not
    // send the password itself, whereas LOGIN and PLAIN do so in mere Base64. Once encrypted,
    // LOGIN comes first. A server offering both LOGIN and CRAM-MD5 thus gets CRAM-MD5 unencrypted
    // and LOGIN under TLS.
    if (!offer.auth)
        return SmtpLogon::kNone;
    if (!encrypted && offer.cramMd5)
        return SmtpLogon::kCramMd5;
    if (offer.login)
        return SmtpLogon::kLogin;
    if (offer.cramMd5)
        return SmtpLogon::kCramMd5;
    if (offer.plain)
        return SmtpLogon::kPlain;
    return SmtpLogon::kUnknown;
}

bool SmtpDataLines::Emit()
{
    const std::string* out = &m_line;
    // A line holding a single dot ends the mail in SMTP, and the server removes one leading dot
    // from other lines. So "." goes out as ".." and ".profile" as "..profile", and both arrive
    // unchanged.
    if (!m_line.empty() && m_line[0] == '.') {
        m_wire.assign(1, '.');
        m_wire += m_line;
        out = &m_wire;
    }
    const bool ok = m_sink(*out);
    m_line.clear();
    m_pending = false;
    return ok;
}

bool SmtpDataLines::Feed(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // CR, LF and CR LF each end one line. The flag is a member because a block may end between
        // CR and LF: with "a\r" in one call and "\nb" in the next, the LF is swallowed here and no
        // empty line appears.
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = false;
        if (c == '\r' || c == '\n') {
            m_afterCr = c == '\r';
            if (!Emit())
                return false;
            continue;
        }
        // The cut is made only when one more character arrives, so a line of exactly kSmtpMaxLine
        // characters followed by its line end is not followed by an empty one. The rest goes out
        // as a line of its own and gets its extra dot if it starts with one.
        if (m_line.size() == kSmtpMaxLine && !Emit())
            return false;
        // SendText hands the line on as a C string, which a NUL would cut short.
        m_line.push_back(c == '\0' ? ' ' : c);
        m_pending = true;
    }
    return true;
}

bool SmtpDataLines::Finish()
{
    m_afterCr = false;
    // Sends a last line that had no line end. After a complete line nothing is pending, so no
    // empty line is added to the mail.
    return m_pending ? Emit() : true;
}

std::string BlankedHeaderValue(const std::string& text)
{
    std::string out(text);
    // A line break in a value would start a header line of its own. Each byte is replaced by one
    // blank, so the length stays and CR LF becomes two blanks.
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return out;
}

std::string QuotedDisplayName(const std::string& name)
{
    std::string out = "\"";
    for (char c : BlankedHeaderValue(name)) {
        // Quotes and backslashes would end or alter the quoted string, so Ann "Red" Lee becomes
        // "Ann \"Red\" Lee".
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string CleanCustomHeaders(const std::string& lines)
{
    std::string out;
    size_t at = 0;
    while (at < lines.size()) {
        // Cutting at either character makes a lone CR end a line too, and leaves an empty piece
        // between CR and LF, which is skipped below.
        size_t end = lines.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = lines.size();
        std::string line = lines.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        const size_t colon = line.find(':');
        // The name must be at least one character long, all of them printable ASCII without
        // blanks. A folded line, which begins with a blank, therefore fails and is dropped, as
        // does a line without a colon.
        bool ok = colon != std::string::npos && colon > 0;
        for (size_t i = 0; ok && i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            ok = c > 32 && c < 127;
        }
        if (!ok) {
            LogEvent(g_EventLog.load(), kEventError, "Custom header line dropped: %s",
                     Printable(line.data(), line.size()).c_str());
            continue;
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

// ---- The recipient list ---------------------------------------------------------------

int DeliverEmailWith(const DeliveryRecord& /*record*/, std::string* recipients, SendLog* log,
                     const std::function<int(const char* address)>& send)
{
    int result = 1;
    std::string& list = *recipients;
    size_t at = 0;
    while (at < list.size()) {
        const size_t comma = list.find(',', at);
        // A last piece without a comma or without a status ends the walk and is not sent to.
        if (comma == std::string::npos || comma + 1 >= list.size())
            break;
        const size_t statusAt = comma + 1;
        const char status = list[statusAt];
        const std::string address = list.substr(at, comma - at);
        at = statusAt + 1;
        // Recipients settled in an earlier pass are passed over, so a retry for one does not mail
        // the others again.
        if (status == 'S' || status == 'F')
            continue;
        const std::string shown = Printable(address.data(), address.size());
        log->Add(("Attempt delivery to " + shown).c_str());
        const std::string problem = AddressProblem(address.c_str());
        if (!problem.empty()) {
            // An address no server may be given: trying again cannot help.
            log->Add(problem.c_str());
            log->Add("Failed");
            // The result is left alone: 1 means that nothing waits for a later pass, not that
            // every mail was accepted.
            list[statusAt] = 'F';
            SetSendError(problem.c_str());
            LogEvent(g_EventLog.load(), kEventError, "Unable to send, giving up!");
            continue;
        }
        if (send(address.c_str()) == 1) {
            list[statusAt] = 'S';
            log->Add("Succeeded");
            continue;
        }
        log->Add("Failed");
        // A digit counts the failed attempts so far, and any other status counts as none. After
        // '2' the new count is 3, stored as '3' while it does not exceed kMaxEmailAttempts. That
        // limit must stay below 10, because the count has one character.
        const int tries = (status >= '0' && status <= '9' ? status - '0' : 0) + 1;
        if (tries > kMaxEmailAttempts) {
            list[statusAt] = 'F';
            LogEvent(g_EventLog.load(), kEventError, "Unable to send, giving up!");
            log->Add("Maximum tries reached");
        } else {
            list[statusAt] = static_cast<char>('0' + tries);
            log->Add("Retry is scheduled");
            LogEvent(g_EventLog.load(), kEventError, "Unable to send, will retry later");
            result = 0;
        }
    }
    return result;
}

int DeliverEmail(const DeliveryRecord& record, std::string* recipients, SendLog* log)
{
    return DeliverEmailWith(record, recipients, log, [&record](const char* address) {
        // The lowest flag bit sends this record through the remailer. The null newsgroup marks the
        // request as e-mail.
        if ((record.remailerFlags & 1) != 0)
            return SendViaRemailer(record, address, nullptr, nullptr);
        return SendEmailMessage(record, address);
    });
}

// ---- One mail -------------------------------------------------------------------------

int SendEmailMessage(const DeliveryRecord& record, const char* recipient)
{
    SendStatus& status = GetSendStatus();
    status.SetTarget(recipient);
    SetSendStatusText("Preparing message");
    status.SetBusy(true);

    const EmailAccount& account = record.account;
    // Both addresses go into the From and To lines as they are, so they are checked before the
    // header is built.
    for (const char* address : {static_cast<const char*>(account.address), recipient}) {
        const std::string problem = AddressProblem(address);
        if (!problem.empty()) {
            SetSendError(problem.c_str());
            return 0;
        }
    }
    Message* message = MessageGet(0);
    if (message == nullptr) {
        SetSendError("Error opening message file");
        return 0;
    }
    // Values holding a byte above 127 go out as encoded words.
    std::string head;
    // The From line has three forms: the address alone without a name, an encoded name when it
    // holds bytes above 127, and otherwise a quoted one. The number given to the encoders equals
    // the length of the field name with its colon and blank: 6 for "From: ", 10 for "Reply-to: ",
    // 9 for "Subject: ".
    const std::string name = BlankedHeaderValue(account.senderName);
    const std::string angleAddress = std::string("<") + account.address + ">";
    if (name.empty())
        head = "From: " + angleAddress + "\r\n";
    else if (HasEightBitBytes(name))
        head = "From: " + EncodedMailbox(name, angleAddress, 6) + "\r\n";
    else
        head = "From: " + QuotedDisplayName(account.senderName) + " " + angleAddress + "\r\n";
    if (account.replyTo[0] != '\0')
        head += "Reply-to: " + EncodeAddressValue(BlankedHeaderValue(account.replyTo), 10) + "\r\n";
    head += std::string("To: <") + recipient + ">\r\n";
    head += "Subject: " + EncodeHeaderWords(BlankedHeaderValue(record.subject), 9, HeaderWordUse::Text) + "\r\n";
    char date[64];
    // The text gets a fixed " GMT" behind it, so the time must be taken in UTC.
    FormatDate(date, "%u", GetUtcNow());
    head += std::string("Date: ") + date + " GMT\r\n";
    // The lines are cleaned before the search for a Message-ID; otherwise a line that is then
    // dropped could suppress the generated one.
    const std::string custom = CleanCustomHeaders(record.customHeaders);
    // A mail carries one Message-ID: one given in the custom lines stands.
    if (!HasHeaderField(custom, "Message-ID"))
        head += "Message-ID: " + MailMessageId(record.accession, record.submitted, account.address) + "\r\n";
    head += custom;
    if (cfg.emailAttachmentEncoding == kMimeEncoding && record.attachments > 0)
        head += "Mime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"----------------Vantle042856\"\r\n";
    else if (BodyTextHasEightBit(OutboxBodyPath(record.accession).c_str(), record.encrypt))
        head += kUtf8TextHeaderLines;
    message->AppendString(head.c_str());
    message->AddXMailer();
    // The empty line ends the header, so every header line, the X-Mailer included, must be
    // appended before it.
    message->AppendString("\r\n");
    // A missing or short body file fails the attempt: never an empty mail.
    if (!AppendBodyFile(message, record.accession, record.encrypt)) {
        MessageRelease(message);
        return 0;
    }
    // Writing ends before SmtpSend takes the size and reads the text back.
    message->EndWrite();
    const int sent = SmtpSend(account, kUnresolvedSmtpText, recipient, message);
    MessageRelease(message);
    // Done with this mail, sent or not: nothing is left to stop.
    status.SetBusy(false);
    return sent;
}

// ---- The connection -------------------------------------------------------------------

NntpSession* SmtpConnect(const EmailAccount& account, const char* unresolvableText)
{
    // On success the caller owns the session and must end it with SmtpClose. On failure the
    // session is already closed, the sending error is set and null is returned.
    TaskStatus& task = GetSendStatus().GetTaskStatus();
    sib* server = FindSibForHost(account.smtpServer);
    auto* session = new NntpSession(account.smtpServer, account.smtpPort, server, &task, 0, nullptr);
    session->SetSend(true);
    session->SetConnectionType(account.smtpSsl != 0 ? kTransportSsl : kTransportPlain);
    LogEvent(g_EventLog.load(), kEventEmail, "Connecting to e-mail SMTP server %s, port %d", account.smtpServer,
             account.smtpPort);
    SetSendStatusText("Connecting to mail server...");
    task.SetActive(kTaskLevelScanner);

    const int rc = session->Connect_SMTP(account.smtpPort);
    // A name that cannot be resolved gets the caller's own text, since the remedy is the spelling
    // in the settings; other failures show the session's reason.
    if (rc == kConnectUnresolved) {
        SetSendError(unresolvableText);
        SmtpClose(session);
        return nullptr;
    }
    if (rc != kConnectOk) {
        LogEvent(g_EventLog.load(), kEventEmail, "SMTP connection to %s failed", account.smtpServer);
        SetSendError(session->GetErrorText());
        SmtpClose(session);
        return nullptr;
    }
    SetSendStatusText("Sending message control information");
    const bool ok =
        account.smtpLogonNeeded != 0 && account.smtpLogon[0] != '\0' ? LogOn(session, account) : Helo(session, account);
    if (!ok) {
        SmtpClose(session);
        return nullptr;
    }
    return session;
}

void SmtpClose(NntpSession* session)
{
    if (session == nullptr)
        return;
    // Also deletes the session, so the pointer is dead afterwards. Null is accepted and does
    // nothing.
    session->Disconnect(1);
    delete session;
}

int SmtpAuthLogin(NntpSession* session, const EmailAccount& account)
{
    if (session->WriteLine("AUTH LOGIN") != kIoOk) {
        FailRead(session);
        return 0;
    }
    // The server leads: each prompt is decoded and answered with what it asks for, in whatever
    // order. A usual logon takes three rounds, for the name, the password and the 235. The loop
    // allows five, after which the logon fails.
    for (int prompts = 0; prompts <= kMaxLogonPrompts; ++prompts) {
        char line[kSessionLineSize];
        const int code = ReadReply(session, line, sizeof line);
        if (code < 0) {
            FailRead(session);
            return 0;
        }
        if (code == 235 || code == 250)
            return 1;
        if (code != 334) {
            SetSendError(line);
            return 0;
        }
        char decoded[200] = {};
        // One byte is held back, so the zero-filled buffer stays terminated. The length is kept
        // apart because a prompt may contain NULs, and the printable copy is used only for the
        // error text.
        const int n = Base64Decode(ReplyText(line), decoded, sizeof decoded - 1);
        const std::string prompt = Printable(decoded, static_cast<size_t>(std::max(n, 0)));
        std::string answer;
        const LoginPrompt asked = ReadLoginPrompt(decoded, n);
        if (asked == LoginPrompt::kUser) {
            answer = account.smtpLogon;
        } else if (asked == LoginPrompt::kPassword) {
            answer = account.smtpPassword;
        } else {
            UnexpectedPrompt(prompt);
            return 0;
        }
        if (!SendSecret(session, &answer)) {
            FailRead(session);
            return 0;
        }
    }
    SetSendError("SMTP server repeats its logon prompts");
    return 0;
}

int SmtpAuthCramMd5(NntpSession* session, const EmailAccount& account)
{
    char line[kSessionLineSize];
    if (!StartAuth(session, "AUTH CRAM-MD5", line, sizeof line))
        return 0;
    char challenge[600] = {};
    // A challenge that cannot be decoded counts as empty. Trailing line ends are taken off so that
    // they do not enter the digest.
    int n = std::max(Base64Decode(ReplyText(line), challenge, sizeof challenge - 1), 0);
    while (n > 0 && (challenge[n - 1] == '\r' || challenge[n - 1] == '\n'))
        --n;
    unsigned char digest[Md5DigestSize];
    // The password is the key and the challenge the message, so only a digest goes over the wire.
    // The answer is the logon name, a blank and 32 hexadecimal digits.
    hmac_md5(challenge, n, account.smtpPassword, static_cast<int>(std::strlen(account.smtpPassword)), digest);
    std::string answer = account.smtpLogon;
    while (!answer.empty() && answer.back() == ' ')
        answer.pop_back();
    answer += ' ';
    for (unsigned char byte : digest) {
        char hex[3];
        // Two digits for each byte keep leading zeros: 10 becomes "0a". Without them the digest
        // would come out too short and the server would refuse it.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        answer += hex;
    }
    explicit_bzero(digest, sizeof digest);
    return AnswerLogon(session, &answer);
}

int SmtpAuthPlain(NntpSession* session, const EmailAccount& account)
{
    char line[kSessionLineSize];
    if (!StartAuth(session, "AUTH PLAIN", line, sizeof line))
        return 0;
    // Room for the whole answer first: no growth leaves a copy behind.
    std::string answer;
    answer.reserve(2 * EmailAccount::kTextSize + 2);
    // The answer is an empty identity, the name and the password, separated by NULs: "ann" with
    // "pw" makes 1 + 3 + 1 + 2 = 7 bytes. The NULs need push_back, because appending "\0" as a C
    // string adds nothing.
    answer.push_back('\0');
    answer += account.smtpLogon;
    answer.push_back('\0');
    answer += account.smtpPassword;
    return AnswerLogon(session, &answer);
}

// ---- The transfer ---------------------------------------------------------------------

int SmtpSend(const EmailAccount& account, const char* unresolvableText, const char* recipient, Message* message)
{
    // Checked before anything is sent: an address holding a line break or a
    // second recipient would write commands of its own.
    for (const char* address : {static_cast<const char*>(account.address), recipient}) {
        const std::string problem = AddressProblem(address);
        if (!problem.empty()) {
            SetSendError(problem.c_str());
            return 0;
        }
    }
    NntpSession* session = SmtpConnect(account, unresolvableText);
    if (session == nullptr)
        return 0;
    const int64_t total = message->GetSize();
    char command[kSessionLineSize];
    char line[kSessionLineSize];

    std::snprintf(command, sizeof command, "MAIL FROM:<%s>", account.address);
    int code = Command(session, command, line, sizeof line);
    if (code < 0) {
        SmtpClose(session);
        return 0;
    }
    // These two codes are reported as a missing logon instead of with the server's reply, and the
    // pause leaves the text readable before the session closes.
    if (code == 505 || code == 451) {
        SetSendError("SMTP server requires logon authentication.");
        Pause();
        SmtpClose(session);
        return 0;
    }
    if (code != 250)
        return Refused(session, "Mail server cannot accept our message:", line);

    std::snprintf(command, sizeof command, "RCPT TO:<%s>", recipient);
    code = Command(session, command, line, sizeof line);
    if (code < 0) {
        SmtpClose(session);
        return 0;
    }
    // 251 also accepts the recipient: the server will forward the mail.
    if (code != 250 && code != 251)
        return Refused(session, "Mail server won't take this message:", line);

    code = Command(session, "DATA", line, sizeof line);
    if (code < 0) {
        SmtpClose(session);
        return 0;
    }
    if (code != 354)
        return Refused(session, "Mail server won't take this message:", line);

    SetSendStatusText("Sending text of message");
    TaskStatus& task = GetSendStatus().GetTaskStatus();
    // The task line counts in 32 bits, so a larger size is capped here just as ReportSendProgress
    // caps the bytes done.
    task.SetTotal(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
    if (!SendText(session, message)) {
        SmtpClose(session);
        return 0;
    }
    // This dot ends the mail, so it is written directly; SmtpDataLines would double it. SendText
    // has already sent any unfinished last line, so the dot stands on a line of its own.
    if (session->WriteLine(".") != kIoOk) {
        FailRead(session);
        SmtpClose(session);
        return 0;
    }
    SetSendStatusText("Message transmitted. Waiting for server to accept it.");
    // The server takes the mail only with this 250. If the reply is lost the attempt counts as
    // failed, and DeliverEmailWith sees to a retry.
    code = ReadReply(session, line, sizeof line);
    if (code < 0) {
        FailRead(session);
        SmtpClose(session);
        return 0;
    }
    if (code != 250)
        return Refused(session, "Mail server can't store message:", line);

    (void)session->WriteLine("QUIT");
    // The mail is already accepted at this point, so whether QUIT got through does not change the
    // result.
    SetSendStatusText(kSentText);
    task.SetDone(task.GetTotal());
    task.SetFinal(kSentText, kTaskCompleted);
    SmtpClose(session);
    LogEvent(g_EventLog.load(), kEventEmail, "Completed e-mail message send");
    return 1;
}
