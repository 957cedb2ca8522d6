/*
 * Turns one outbox record into a mail to a remailer and sends it by SMTP. SendViaRemailer obtains
 * the message, lets BuildRemailerMail fill it and sends it only when that succeeds. The builder
 * sets the remailer, recipient, newsgroup, subject and references before it calls Build, then
 * writes the head and appends the body file, in that order. Progress and errors go to the shared
 * send status.
 */
#include "compose/RemailerSend.h"

#include <string>

#include "compose/EncodeMessageBody.h"
#include "compose/HeaderWords.h"
#include "compose/NewsPost.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Remailer.h"
#include "core/cfgclass.h"
#include "storage/Message.h"

bool BuildRemailerMail(const DeliveryRecord& record, const char* recipient, const char* newsgroup,
                       const char* references, Message* mail, std::string* to)
{
    SendStatus& status = GetSendStatus();
    // The status shows the recipient when there is one, else the newsgroup; either pointer may be
    // null.
    const char* target = recipient != nullptr && recipient[0] != '\0' ? recipient : newsgroup;
    status.SetTarget(BlankedHeaderValue(target != nullptr ? target : "").c_str());
    SetSendStatusText("Preparing message");
    status.SetBusy(true);

    RemailerMessage built;
    if (!built.SetRemailer(record.remailerName.c_str())) {
        SetSendError("Specified remailer has been removed");
        return false;
    }
    // Placeholder values reach header lines: one line each, References only
    // Message-IDs.
    built.SetRecipient(BlankedHeaderValue(recipient != nullptr ? recipient : "").c_str());
    built.SetNewsgroup(BlankedHeaderValue(newsgroup != nullptr ? newsgroup : "").c_str());
    // A subject holding a byte above 127 goes out as encoded words, on one
    // line: it also fills the remailer's command lines, which are not folded.
    std::string subject = EncodeHeaderWords(BlankedHeaderValue(record.subject), 9, HeaderWordUse::Text);
    // Only the line break of a fold is erased: the blank after it stays and still separates the
    // encoded words.
    for (size_t fold = subject.find("\r\n "); fold != std::string::npos; fold = subject.find("\r\n ", fold))
        subject.erase(fold, 2);
    built.SetSubject(subject.c_str());
    built.SetReferences(MessageIdsOnly(references != nullptr ? references : "", false).c_str());
    built.Build();

    // Attachments sent as MIME need the multipart head; failing that, a body with eight-bit text
    // gets the UTF-8 lines, and other bodies get no extra lines.
    std::string mimeLines;
    if (cfg.emailAttachmentEncoding == kEncodeMime && record.attachments > 0)
        mimeLines =
            std::string("Mime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"") + kMimeBoundary + "\"\r\n";
    else if (BodyTextHasEightBit(OutboxBodyPath(record.accession).c_str(), record.encrypt))
        mimeLines = kUtf8TextHeaderLines;
    built.WriteMailHead(mail, record.account, mimeLines.empty() ? nullptr : mimeLines.c_str());
    if (!AppendBodyFile(mail, record.accession, record.encrypt)) {
        status.SetBusy(false);
        return false;
    }
    mail->EndWrite();
    *to = built.GetToAddress();
    return true;
}

int SendViaRemailer(const DeliveryRecord& record, const char* recipient, const char* newsgroup, const char* references)
{
    Message* mail = MessageGet(0);
    std::string to;
    int result = 0;
    if (BuildRemailerMail(record, recipient, newsgroup, references, mail, &to))
        result = SmtpSend(record.account, "Unable to translate remailer name, check spelling.", to.c_str(), mail);
    // Released on both paths; result is still 0 when the mail could not be built.
    MessageRelease(mail);
    return result;
}
