// The POP3 dialogue of one account and the receive status.
#include "compose/Pop3.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "compose/EmailAccount.h"
#include "compose/MailIds.h"
#include "compose/PopSession.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/HeaderWords.h"
#include "core/IgBase.h"
#include "core/PlayingFileLog.h"
#include "core/StatusInfo.h"
#include "core/TextConvert.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "interest/BlockDb.h"
#include "interest/GroupLists.h"
#include "interest/IgEvents.h"
#include "interest/PictureServices.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/NntpSession.h"
#include "transfer/TransferHooks.h"

namespace {

// Longest identifier kept from a listing line: far beyond the 70 characters
// the protocol allows, short of anything that could hurt the file.
constexpr size_t kMaxUniqueIdLength = 511;
// Longest message number taken: nine digits always fit the 32-bit numbers
// servers use.
constexpr size_t kMaxMessageNumberDigits = 9;
// Subject kept while reading (the status shows its first 199 characters) and
// sender address kept.
constexpr int kSubjectKeep = 600;
constexpr int kSenderKeep = 100;

evlclass* Log() { return g_EventLog.load(std::memory_order_acquire); }

// Null text becomes an empty string and the copy is always terminated, cut to size - 1 characters.
// Text goes through "%s", so a percent sign in a subject or server reply is copied as it stands.
void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text != nullptr ? text : ""); }

void SetStatus(const char* text) { GetReceiveStatus().SetStatusText(text); }

// Seconds to wait for one read. A configured value of zero or less falls back to 120, so a missing
// setting can't turn into a read that gives up at once.
int IoTimeout()
{
    const int seconds = cfg.ioTimeoutSeconds;
    return seconds > 0 ? seconds : 120;
}

// Held by GetReceivedMailFolder over both its search and its creation, so two callers at the same
// time can't each make a received-mail group.
std::mutex g_folderLock;
// Null until InstallMailTreeRefresh is called; a group made before then simply triggers no
// refresh.
std::atomic<MailTreeRefresh> g_treeRefresh{nullptr};

// Accounts warned in this run that their logon went in the clear.
std::mutex g_warnedLock;
std::set<std::string> g_warnedPlain;

// The length test comes first, so a line shorter than the prefix is turned down without comparing.
// The match covers the colon in the prefix: "subject: x" matches "Subject:", while "Subjects: x"
// does not.
bool StartsWithNoCase(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// The value of a header line after its name and leading blanks.
const char* HeaderValue(const char* line, size_t nameLength)
{
    const char* value = line + nameLength;
    while (*value == ' ' || *value == '\t')
        ++value;
    return value;
}

// Drops the files decoding wrote for a message that is not kept, and the message.
void Discard(Message* decoded)
{
    decoded->AbortMessage();
    MessageRelease(decoded);
}

// The group's own include and exclude filters; the global exclusion comes after.
bool PassesGroupFilters(igclass* group, Message* decoded)
{
    // MakeFilterText may hand back decoded itself or a separate message. Only a separate one is
    // released at the end; releasing decoded here would take it from the caller, who still needs
    // it.
    Message* text = group->MakeFilterText(decoded);
    bool passes = true;
    // The shared pointer keeps this set of filters alive for the whole test, even if the group is
    // given a new set meanwhile.
    const std::shared_ptr<const IgFilters> filters = group->GetFilters();
    // Without an include filter everything goes on to the exclude test. A message that fails the
    // include filter is not tried against the exclude filter, so one refusal raises just one of
    // the two counters.
    if (filters->include && !filters->include->MatchesMessage(text)) {
        LogEvent(Log(), kEventMessage, "Message does not match Include filter");
        g_Statistics.includeFilter.fetch_add(1, std::memory_order_relaxed);
        passes = false;
    } else if (filters->exclude && filters->exclude->MatchesMessage(text)) {
        LogEvent(Log(), kEventMessage, "Message excluded because of exclude filter");
        g_Statistics.excludeFilter.fetch_add(1, std::memory_order_relaxed);
        passes = false;
    }
    if (text != decoded)
        MessageRelease(text);
    return passes;
}

// A message number as the server listed it: digits only, so that nothing but
// a number ever follows "RETR " or "DELE ".
bool IsMessageNumber(const std::string& text)
{
    // "12" passes; "", "12a", "-1" and any text of ten digits do not.
    if (text.empty() || text.size() > kMaxMessageNumberDigits)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One message waiting to be fetched. The number is valid only within this POP3 session and serves
// RETR and DELE; the id is what gets remembered between sessions.
struct Queued
{
    std::string number;
    std::string id;  // empty in LIST mode
};

}  // namespace

// ---- ReceiveStatus ------------------------------------------------------------------------

void ReceiveStatus::SetStatusText(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_status, sizeof m_status, text);
    }
    // Counted after the text is in place and the lock is released, so a reader that sees the new
    // count also finds the new text, or a later one.
    m_changes.fetch_add(1, std::memory_order_release);
}

void ReceiveStatus::SetSubject(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_subject, sizeof m_subject, text);
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

// Runs before anything else happens for an account, so a stop requested during one account does
// not carry over to the next. The status text and the receiving flag are left alone: PopReceive
// sets a new text soon after, and RunDialogue switches the flag itself.
void ReceiveStatus::BeginAccount()
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        m_subject[0] = '\0';
    }
    m_pending.store(0, std::memory_order_relaxed);
    m_received.store(0, std::memory_order_relaxed);
    m_stop.store(false, std::memory_order_release);
    m_changes.fetch_add(1, std::memory_order_release);
}

ReceiveStatusSnapshot ReceiveStatus::Snapshot() const
{
    ReceiveStatusSnapshot s;
    {
        // The lock makes each text whole, never half old and half new. The numbers below are read
        // outside it, so they can be a step apart from the texts and from each other.
        std::lock_guard<std::mutex> hold(m_textLock);
        std::memcpy(s.status, m_status, sizeof s.status);
        std::memcpy(s.subject, m_subject, sizeof s.subject);
    }
    s.pending = m_pending.load(std::memory_order_relaxed);
    s.received = m_received.load(std::memory_order_relaxed);
    s.receiving = m_receiving.load(std::memory_order_acquire);
    s.stopRequested = m_stop.load(std::memory_order_acquire);
    s.changes = m_changes.load(std::memory_order_acquire);
    return s;
}

ReceiveStatus& GetReceiveStatus()
{
    // Created on first use and never deleted, so a thread still running while the program shuts
    // down can go on using it.
    static ReceiveStatus* status = new ReceiveStatus;
    return *status;
}

void OpenReceiveStatus() { SetStatus("Checking for new e-mail"); }

int ReceiveProgress(const ReceiveStatusSnapshot& snapshot)
{
    if (snapshot.pending <= 0)
        return 0;
    // Widened to 64 bits before multiplying, since received × 100 could overflow 32 bits. With 3
    // of 8 received this gives 300 / 8 = 37; the fraction is dropped, and the result is capped at
    // 100.
    const int64_t percent = static_cast<int64_t>(snapshot.received) * 100 / snapshot.pending;
    return static_cast<int>(std::min<int64_t>(percent, 100));
}

bool CanStopReceive(const ReceiveStatusSnapshot& snapshot) { return snapshot.receiving && !snapshot.stopRequested; }

void StopReceive() { GetReceiveStatus().RequestStop(); }

// ---- The received-mail group ------------------------------------------------------------

void InstallMailTreeRefresh(MailTreeRefresh refresh) { g_treeRefresh.store(refresh, std::memory_order_release); }

igclass* GetReceivedMailFolder(bool rebuildTree)
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgEmail) {
            // The walk stops early here, so the group in hand is unlocked before it is returned;
            // the caller gets it without a lock from this search.
            igUnlock(group);
            return group;
        }
    }
    auto created = std::make_unique<igclass>(0);
    created->kind = kIgEmail;
    created->InitNamed("Received messages");
    created->enabled = 1;
    // The group enters the list only after its folder exists. On failure the unique_ptr destroys
    // the unlisted group and the caller gets null.
    if (!created->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(created));
    igCommit(listed);
    WriteGroupList(false);
    if (rebuildTree) {
        // This call runs with g_folderLock held, so the installed function must not call
        // GetReceivedMailFolder itself on this thread: the mutex is not recursive.
        if (MailTreeRefresh refresh = g_treeRefresh.load(std::memory_order_acquire))
            refresh();
    }
    return listed;
}

bool PopDialupOk(const EmailAccount& account, char* text, int size)
{
    // Every connection goes over the network: a check may always run.
    (void)account;
    // Leaves an empty text for a caller that shows it whatever the result.
    if (text != nullptr && size > 0)
        text[0] = '\0';
    return true;
}

// ---- The dialogue -------------------------------------------------------------------------

bool PopReadStatus(NntpSession* session, bool closeOnFailure)
{
    char line[kSessionLineSize];
    // A failed read returns without logging, offering help or disconnecting, even with
    // closeOnFailure. Callers that pass false therefore check IsConnected afterwards to tell a
    // refusal, after which the dialogue can go on, from a lost connection.
    if (session->ReadLine(line, sizeof line, IoTimeout()) != kIoOk)
        return false;
    if (line[0] == '+' && line[1] == 'O')
        return true;
    // A negative reply ends the wait at once: no further status line follows it.
    LogEvent(Log(), kEventError, "%s", line);
    OfferHelp(161, line);
    if (closeOnFailure)
        session->Disconnect(1);
    return false;
}

// Reads up to the terminating "." line while picking out subject, sender and date, then takes the
// message through the block list, decoding, the filters and storage. The cheap sender test comes
// before decoding, because decoding writes files that a refusal would have to remove again. Each
// way out releases the message held at that point.
ReceiveOutcome ReceiveMessage(NntpSession* session, igclass* group)
{
    Message* message = MessageGet(0);
    message->SetFlags(0x1);
    bool inHeader = true;
    bool appendFailed = false;
    double date = -1;
    int64_t lines = 0;
    int64_t bodyLines = 0;
    int64_t bytes = 0;
    char subject[kSubjectKeep] = {};
    char sender[kSenderKeep] = {};
    for (;;) {
        const char* line = nullptr;
        size_t length = 0;
        if (session->ReadDataLine(&line, &length, IoTimeout(), false) != kIoOk) {
            MessageRelease(message);
            return ReceiveOutcome::kBroken;
        }
        // The end marker must be tested before the doubled dot is undone: a text line that is just
        // "." arrives as "..", and once shortened it would look like the end.
        if (length == 1 && line[0] == '.')
            break;
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            ++line;
            --length;
        }
        if (inHeader) {
            if (length == 0) {
                inHeader = false;
            } else {
                // The line comes as a pointer and a length; the copy gives it the terminating zero
                // that HeaderValue and the parsers after it rely on.
                const std::string field(line, length);
                const char* text = field.c_str();
                if (StartsWithNoCase(text, length, "Subject:")) {
                    // The 8 is the length of "Subject:", as the 5 below is that of "From:" and
                    // "Date:". Change the prefix and the number together.
                    CopyText(subject, sizeof subject, HeaderValue(text, 8));
                    DecodeHeaderWords(subject, sizeof subject);
                    GetReceiveStatus().SetSubject(subject);
                } else if (StartsWithNoCase(text, length, "From:")) {
                    char address[kSenderKeep];
                    ExtractEmailAddress(HeaderValue(text, 5), address, sizeof address);
                    DecodeHeaderWords(address, sizeof address);
                    CopyText(sender, sizeof sender, address);
                } else if (StartsWithNoCase(text, length, "Date:")) {
                    date = ParseRfc822Date(HeaderValue(text, 5), -1);
                }
            }
        } else {
            ++bodyLines;
        }
        // Counts header lines and the blank separator as well, unlike bodyLines. Three header
        // lines, the blank and two lines of text give lines = 6 and bodyLines = 2.
        ++lines;
        bytes += static_cast<int64_t>(length);
        // A failed append is only noted and reading goes on to the end marker. Leaving the loop
        // early would let the rest of this message be taken for the reply to the next command.
        if (message->Append(line, static_cast<int64_t>(length)) != 0 || message->Append("\r\n", 2) != 0)
            appendFailed = true;
    }
    message->SetSubject(subject);
    message->SetFrom(sender);
    // A missing date, one that can't be parsed and one that is not positive are all replaced by
    // the current local time.
    message->SetDate(date > 0 ? date : GetLocalNow());
    message->SetLines(static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX)));
    message->SetBytes(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
    message->EndWrite();
    if (appendFailed) {
        LogEvent(Log(), kEventError, "Unable to keep the received message \"%s\" in memory", subject);
        MessageRelease(message);
        return ReceiveOutcome::kFailed;
    }

    // Nothing has been decoded yet, so releasing the message is enough here; after decoding, a
    // refusal must go through Discard to drop the written files too.
    if (BlockDb::IsBlocked(sender)) {
        LogEvent(Log(), kEventBlockedSender, "Discarding message from %s", sender);
        g_Statistics.blockedSender.fetch_add(1, std::memory_order_relaxed);
        MessageRelease(message);
        return ReceiveOutcome::kRefused;
    }

    // An e-mail is always whole: it is never handed to the pending parts, so
    // no decode result means the message could not be read.
    Message* decoded = DecodeMessage(message, group, 0, 1);
    MessageRelease(message);
    if (decoded == nullptr) {
        LogEvent(Log(), kEventError, "Unable to decode the received message \"%s\"", subject);
        return ReceiveOutcome::kFailed;
    }
    // The decoder counts only the lines of the files it wrote (none for a
    // plain body), and a mail has no overview count to fall back on: the row
    // shows the lines of the body as it arrived, as a news server counts them.
    decoded->SetLines(static_cast<int32_t>(std::min<int64_t>(bodyLines, INT32_MAX)));
    // The global exclusion is tried only when the group's own filters let the message pass.
    if (!PassesGroupFilters(group, decoded) || !group->PassesGlobalExclude(decoded)) {
        Discard(decoded);
        return ReceiveOutcome::kRefused;
    }
    // Record 0 means the message was not stored. Thumbnails come after this step because they need
    // the record number.
    const int32_t record = group->AddMessage(decoded, true);
    if (record == 0) {
        LogEvent(Log(), kEventError, "Unable to store message for %s", group->name);
        Discard(decoded);
        return ReceiveOutcome::kFailed;
    }
    if (cfg.generateThumbnails != 0 && decoded->CountAttachedFiles() > 0 && MakeThumbnails(group, decoded, record))
        g_Statistics.thumbnailPictures.fetch_add(1, std::memory_order_relaxed);
    MessageRelease(decoded);
    return ReceiveOutcome::kStored;
}

namespace {

// Asks the server what it can do; true when it offers STLS. A server that
// knows no CAPA offers nothing.
bool OffersStls(NntpSession* session, bool* broken)
{
    *broken = false;
    if (session->WriteLine("CAPA") != kIoOk) {
        *broken = true;
        return false;
    }
    char line[kSessionLineSize];
    if (session->ReadLine(line, sizeof line, IoTimeout()) != kIoOk) {
        *broken = true;
        return false;
    }
    // A refusal leaves *broken false, so the caller goes on to a plain logon instead of ending the
    // dialogue.
    if (line[0] != '+')
        return false;
    bool stls = false;
    for (;;) {
        const char* data = nullptr;
        size_t length = 0;
        if (session->ReadDataLine(&data, &length, IoTimeout(), false) != kIoOk) {
            *broken = true;
            return false;
        }
        // The list is read to its end even after STLS was seen; lines left unread would be taken
        // for the reply to the next command.
        if (length == 1 && data[0] == '.')
            return stls;
        // The keyword must stand alone or be followed by a blank, so a longer word that merely
        // starts with STLS does not count.
        if (length >= 4 && strncasecmp(data, "STLS", 4) == 0 && (length == 4 || data[4] == ' '))
            stls = true;
    }
}

void WarnPlainLogon(const EmailAccount& account)
{
    {
        std::lock_guard<std::mutex> hold(g_warnedLock);
        // insert reports false in second when the name is already there, so each account name is
        // warned about once. The lock covers only the set, not the logging.
        if (!g_warnedPlain.insert(account.name).second)
            return;
    }
    LogEvent(Log(), kEventError, "POP server %s offers no encryption: the logon of account %s is sent unencrypted",
             account.popServer, account.name);
}

// A command could not be written or a reply read before anything was
// fetched: the dialogue ends with no further status text.
int Broken(bool* failed)
{
    *failed = true;
    return kPopFailed;
}

// The dialogue after the connection was made. Returns the messages received,
// or kPopFailed; *failed tells whether the status already says why.
int RunDialogue(NntpSession* session, const EmailAccount& account, igclass* group, bool* failed)
{
    ReceiveStatus& status = GetReceiveStatus();
    *failed = false;
    if (!PopReadStatus(session, true)) {
        LogEvent(Log(), kEventMailIn, "Did not get 220 greeting from server");
        OfferHelp(159, "Did not get 220 greeting from server");
        SetStatus("Did not get 220 greeting from server");
        return Broken(failed);
    }

    // Encryption before any logon byte: implicit by the account's setting,
    // else STLS whenever the server offers it. A failed upgrade ends the
    // connection; only a server offering nothing gets the logon in the clear.
    if (!session->IsTls()) {
        bool broken = false;
        const bool stls = OffersStls(session, &broken);
        // A broken connection must not be read as "no STLS offered", which would lead on to the
        // logon; both it and a stop end the dialogue here.
        if (broken || PopSessionStopped(session))
            return Broken(failed);
        if (stls) {
            if (session->WriteLine("STLS") != kIoOk)
                return Broken(failed);
            // The handshake starts only after the server's positive reply. A refusal and a failed
            // handshake share this path, and neither falls back to an unencrypted logon.
            if (!PopReadStatus(session, true) || session->StartTls() != kIoOk) {
                const char* reason = session->GetErrorText();
                SetStatus(reason[0] != '\0' ? reason : "The POP server refused to encrypt the connection");
                // Logs the text as the status now holds it, so the log and the dialog give the
                // same reason.
                LogEvent(Log(), kEventError, "%s", GetReceiveStatus().Snapshot().status);
                session->Disconnect(1);
                *failed = true;
                return kPopFailed;
            }
        } else {
            WarnPlainLogon(account);
        }
    }

    SetStatus("Logging in to POP server");
    char command[EmailAccount::kTextSize + 16];
    std::snprintf(command, sizeof command, "USER %s", account.popLogon);
    if (session->WriteLine(command) != kIoOk)
        return Broken(failed);
    if (!PopReadStatus(session, true)) {
        *failed = true;
        return kPopFailed;
    }
    std::snprintf(command, sizeof command, "PASS %s", account.popPassword);
    const int written = session->WriteLine(command, true);
    std::memset(command, 0, sizeof command);
    if (written != kIoOk)
        return Broken(failed);
    if (!PopReadStatus(session, true)) {
        SetStatus("POP server rejected your name and password");
        OfferHelp(160, "POP server rejected your name and password");
        *failed = true;
        return kPopFailed;
    }

    SetStatus("Getting list of mail messages...");
    // Unique ids matter only when messages stay on the server. An account that removes them can
    // use the plain LIST, since what was received is deleted.
    bool uidl = account.removeFromServer == 0;
    MailIdList known;
    bool idsLoaded = false;
    if (uidl) {
        if (session->WriteLine("UIDL") != kIoOk)
            return Broken(failed);
        // The connection is kept on a refusal, because LIST can still be tried over it.
        if (PopReadStatus(session, false)) {
            idsLoaded = LoadMailIds(&known);
        } else {
            if (!session->IsConnected())
                return Broken(failed);
            LogEvent(Log(), kEventMailIn, "The POP server does not list unique ids: using LIST");
            uidl = false;
        }
    }
    if (!uidl) {
        if (session->WriteLine("LIST") != kIoOk || !PopReadStatus(session, true))
            return Broken(failed);
    }

    // The listing. Queued messages are fetched in the reverse order of the
    // listing. A stop asked for meanwhile lets the listing end (it is short)
    // and fetches nothing.
    std::deque<Queued> queue;
    // Stays false if the listing breaks off before its "." line; then nothing is fetched, even if
    // some messages were already queued.
    bool complete = false;
    for (;;) {
        const char* data = nullptr;
        size_t length = 0;
        if (session->ReadDataLine(&data, &length, IoTimeout(), false) != kIoOk)
            break;
        if (length == 1 && data[0] == '.') {
            complete = true;
            break;
        }
        const std::string line(data, length);
        const size_t blank = line.find(' ');
        const std::string number = line.substr(0, blank);
        // With no blank the whole line is the number and rest is empty. "7 1204" from LIST gives
        // number "7" and ignores the size; from UIDL, the text after the blank is the id, and a
        // line without one is skipped.
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (!IsMessageNumber(number) || (uidl && (rest.empty() || rest.size() > kMaxUniqueIdLength))) {
            LogEvent(Log(), kEventError, "Ignoring a listing line from the POP server: %.80s", line.c_str());
            continue;
        }
        if (uidl) {
            // A message fetched in an earlier session is neither queued nor counted as pending, so
            // the progress covers just the new ones.
            if (known.MarkKnown(rest))
                continue;
            known.AddNew(rest);
            // Adding at the front turns a listing of 1, 2, 3 into the fetching order 3, 2, 1.
            queue.push_front(Queued{number, rest});
        } else {
            queue.push_front(Queued{number, std::string()});
        }
        status.AddPending();
    }

    int received = 0;
    bool broken = !complete;
    if (complete) {
        SetStatus("Getting new mail messages");
        status.SetReceiving(true);
        for (const Queued& entry : queue) {
            // Tested between messages. A stop request alone does not set broken, so the dialogue
            // still ends with QUIT.
            if (status.IsStopRequested() || PopSessionStopped(session))
                break;
            const std::string retr = "RETR " + entry.number;
            if (session->WriteLine(retr.c_str()) != kIoOk) {
                broken = true;
                break;
            }
            if (!PopReadStatus(session, false)) {
                if (!session->IsConnected()) {
                    broken = true;
                    break;
                }
                // The server refused this one message but the connection holds, so the next is
                // tried. Its id is not marked present.
                LogEvent(Log(), kEventMailIn, "Mail server did not give us a message he said he had");
                OfferHelp(158, "Mail server did not give us a message he said he had");
                continue;
            }
            const ReceiveOutcome outcome = ReceiveMessage(session, group);
            if (outcome == ReceiveOutcome::kBroken) {
                broken = true;
                break;
            }
            if (outcome == ReceiveOutcome::kFailed)
                continue;  // left on the server, its identifier not remembered
            // Refused messages get here as well as stored ones, so they count as received and are
            // deleted or remembered in the same way.
            ++received;
            status.AddReceived();
            g_Statistics.emailReceived.fetch_add(1, std::memory_order_relaxed);
            if (account.removeFromServer != 0) {
                const std::string dele = "DELE " + entry.number;
                if (session->WriteLine(dele.c_str()) != kIoOk) {
                    broken = true;
                    break;
                }
                // A refused DELE is accepted and the loop goes on; only a lost connection ends it.
                if (!PopReadStatus(session, false) && !session->IsConnected()) {
                    broken = true;
                    break;
                }
            }
            // uidl holds only for accounts that leave mail on the server, so a message is either
            // deleted above or marked here, not both.
            if (uidl)
                known.MarkPresent(entry.id);
        }
        status.SetReceiving(false);
    }
    // In POP3 the server carries out the deletions when it gets QUIT. A broken dialogue skips it,
    // so messages marked with DELE may still be on the server next time.
    if (!broken && session->WriteLine("QUIT") == kIoOk)
        PopReadStatus(session, true);
    session->Disconnect(1);

    // Also runs after a break during fetching, so the ids of messages already received are kept.
    // If the stored list could not be loaded it is not written back, which would replace it with
    // an incomplete one.
    if (uidl && idsLoaded && known.IsChanged(complete))
        SaveMailIds(known, complete);
    if (received > 0)
        EventNotify(group, kIgnNewMail, 0, 0, nullptr, 0, 0, 0);
    // A break during fetching still returns the count: if the connection fails on the third of
    // five messages, the result is 2 with *failed set, not kPopFailed.
    if (broken)
        *failed = true;  // ends without a further status text
    return received;
}

}  // namespace

int PopReceive(const EmailAccount& account)
{
    evlclass* log = Log();
    ReceiveStatus& status = GetReceiveStatus();
    LogEvent(log, kEventMailIn, "Getting e-mail for account %s from POP server %s", account.name, account.popServer);
    status.BeginAccount();
    // Stays kPopFailed on each path that never reaches the session: missing account data, no
    // group, or a message base that won't open.
    int result = kPopFailed;
    if (account.popServer[0] == '\0' || account.popLogon[0] == '\0' || account.popPassword[0] == '\0') {
        SetStatus("Required information for getting mail is missing");
        LogEvent(log, kEventError, "Required information for getting mail is missing");
        OfferHelp(157, "Required information for getting mail is missing");
    } else {
        char text[kReceiveTextSize];
        std::snprintf(text, sizeof text, "Getting e-mail from %s", account.popServer);
        SetStatus(text);
        igclass* group = GetReceivedMailFolder(true);
        char folder[kIgFolderSize] = {};
        if (group != nullptr) {
            group->GetFolder(folder, sizeof folder);
            LogEvent(log, kEventMailIn, "Inbox: %s/New.vtl", folder);
        }
        // The message base is opened before connecting, so no mail is fetched that has nowhere to
        // go.
        if (group == nullptr || group->OpenMessageBase(kMbPriority) == nullptr) {
            SetStatus("Unable to create the received messages group");
            LogEvent(log, kEventError, "Unable to create the received messages group");
        } else {
            // RunPopSession supplies the session and the failed flag; the lambda adds the account
            // and the group that RunDialogue needs.
            result = RunPopSession(account, [&](NntpSession* session, bool* failed) {
                return RunDialogue(session, account, group, failed);
            });
        }
    }
    LogEvent(log, kEventMailIn, "Finished getting e-mail for account %s from %s", account.name, account.popServer);
    return result;
}
