#pragma once
// What the steps of sending share: the writers of the sending status, the
// progress of a transfer, the send log of an outbox record, the record's
// delivery fields as the sender reads them, and the sender's one news task.
//
// The sender thread (compose/Sender.cpp) reads a record under the outbox lock
// into a DeliveryRecord, releases the lock and hands the record to the
// deliveries: news (compose/NewsPost.cpp), e-mail (compose/Smtp.cpp) and the
// remailer (compose/RemailerSend.cpp). They run on the sender thread only.
#include <cstdint>
#include <string>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "core/Bitvec.h"

class Message;
class Nntp;

// The status text (cut to 199 characters), the sending task line with it.
void SetSendStatusText(const char* text);
// A failure: the status text, the busy flag cleared, the task line's final
// error text, and the text logged as an error.
void SetSendError(const char* text);
// Progress of a transfer: bytes done of total; done = -1 when everything is
// written and the server's answer is awaited. Fits NntpPostProgress (the
// context is not used).
void ReportSendProgress(int64_t done, int64_t total, void* context = nullptr);

// The send log of an outbox record (tag 27): lines of the local date "%E",
// a colon, the event text and CR LF.
class SendLog
{
public:
    SendLog() = default;
    explicit SendLog(std::string text) : m_text(std::move(text)) {}
    void Add(const char* event);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// One outbox record's delivery as the sender read it. The account is a copy
// taken for this delivery: Wipe clears its passwords after use.
struct DeliveryRecord
{
    int32_t accession = 0;               // names the body file
    bool encrypt = false;                // the outbox keeps its bodies enciphered
    std::string subject;                 // tag 10
    std::string sender;                  // tag 13, a From override (cancel messages)
    std::string references;              // tag 12
    std::string customHeaders;           // tag 43, whole "Name: value" CR LF lines
    double submitted = 0;                // tag 14, local time of submission
    int32_t attachments = 0;             // tag 30
    int32_t postingServer = 0;           // tag 21
    int32_t stateBits = 0;               // tag 42
    uint8_t remailerFlags = 0;           // tag 40
    std::string remailerName;            // tag 41
    const Identity* identity = nullptr;  // never null once read
    EmailAccount account;                // copy of the sending account

    void Wipe();
    ~DeliveryRecord() { Wipe(); }
};

// The news task the sender posts through for the whole run. Its connection
// is reused across posts to one server and closed at the end of each pass.
Nntp* GetSenderTask();

// ---- News (compose/NewsPost.cpp) -----------------------------------------
// Posts record to the groups set in remaining, grouped into articles by the
// cross-post limit, directly or through the remailer. Clears in remaining the
// groups of every post that succeeded; logs into log. 1 when every group was
// posted.
int PostNewsMessage(const DeliveryRecord& record, Bitvec* remaining, SendLog* log);
// Builds one article (newsgroupsLine is the whole "Newsgroups: ..." CR LF
// line) and posts it through the sender's task. 1 when the server took it.
int PostArticle(const DeliveryRecord& record, const char* newsgroupsLine);

// ---- Remailer (compose/RemailerSend.cpp) ---------------------------------
// Sends the record's body through the named remailer to one recipient (e-mail)
// or one newsgroup (news). 1 when the SMTP server took the remailer mail; 0
// on failure, also when the remailer no longer exists.
int SendViaRemailer(const DeliveryRecord& record, const char* recipient, const char* newsgroup, const char* references);

// ---- E-mail (compose/Smtp.cpp) -------------------------------------------
// Sends to each recipient of the list (tag 34, changed in place) not yet sent
// or given up. 1 when none is left for a later pass.
int DeliverEmail(const DeliveryRecord& record, std::string* recipients, SendLog* log);
// One mail to one recipient over its own SMTP connection. 1 when accepted.
int SendEmailMessage(const DeliveryRecord& record, const char* recipient);
// Transfers the prepared message to recipient over a new SMTP connection
// and says goodbye. 1 when accepted.
int SmtpSend(const EmailAccount& account, const char* unresolvableText, const char* recipient, Message* message);
