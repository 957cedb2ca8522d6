#include "compose/OutgoingMessage.h"

#include <algorithm>
#include <cstring>

#include "shell/newsgroups/NgTable.h"

namespace {

std::string Bounded(const char* text, size_t max)
{
    if (text == nullptr)
        return std::string();
    return std::string(text, strnlen(text, max));
}

void CopyText(char* out, size_t size, const char* text)
{
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

OutgoingMessage::OutgoingMessage()
{
    const int32_t known = std::max<int32_t>(g_NgTable.EntryCount(), g_NgTable.HighestIndex() + 1);
    m_newsgroups.Create(std::max<int32_t>(known, 0) + 1);
}

void OutgoingMessage::SetIdentity(const char* name) { m_identity = Bounded(name, kOutNameMax); }

void OutgoingMessage::SetEmailAccount(const char* name) { m_emailAccount = Bounded(name, kOutNameMax); }

void OutgoingMessage::SetSubject(const char* text)
{
    m_hasSubject = text != nullptr;
    m_subject = text ? text : "";
}

void OutgoingMessage::SetReferences(const char* text)
{
    m_hasReferences = text != nullptr;
    m_references = text ? text : "";
}

void OutgoingMessage::SetSender(const char* text)
{
    m_hasSender = text != nullptr;
    m_sender = text ? text : "";
}

void OutgoingMessage::SetText(const char* text)
{
    m_hasText = text != nullptr;
    m_text = text ? text : "";
}

void OutgoingMessage::AddAttachment(const char* path, bool storedEncrypted)
{
    m_attachments.push_back(OutgoingAttachment{Bounded(path, kOutAttachmentMax), storedEncrypted});
}

void OutgoingMessage::AddCustomHeaders(const char* text, bool noArchive)
{
    const bool hasText = text != nullptr && text[0] != '\0';
    if (!hasText && !noArchive)
        return;
    m_hasCustomHeaders = true;
    m_customHeaders = noArchive ? "X-No-Archive: Yes\r\n" : "";
    if (hasText)
        m_customHeaders += text;
}

void OutgoingMessage::AddRecipient(const char* address) { m_recipients.push_back(Bounded(address, kOutRecipientMax)); }

void OutgoingMessage::AddNewsgroup(int32_t index, int32_t serverId)
{
    if (index < 0)
        return;
    m_newsgroups.SetGrow(index, 1);
    m_newsgroupCount++;
    m_highestNewsgroup = std::max(m_highestNewsgroup, index);
    m_postingServer = serverId;
}

void OutgoingMessage::SetRemailer(bool email, bool news, const char* name)
{
    m_remailerFlags = static_cast<uint8_t>((m_remailerFlags & ~(kRemailEmail | kRemailNews)) |
                                           (email ? kRemailEmail : 0) | (news ? kRemailNews : 0));
    m_remailer = Bounded(name, kOutRemailerMax);
}

void SendStatus::SetStatusText(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_status, sizeof m_status, text);
    }
    m_task.SetText(text ? text : "");
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::SetSubject(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_subject, sizeof m_subject, text);
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::SetTarget(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_target, sizeof m_target, text);
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::ClearTexts()
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        m_status[0] = m_subject[0] = m_target[0] = '\0';
    }
    m_task.SetText("");
    m_total.store(0, std::memory_order_relaxed);
    m_part.store(0, std::memory_order_relaxed);
    m_changes.fetch_add(1, std::memory_order_release);
}

SendStatusSnapshot SendStatus::Snapshot() const
{
    SendStatusSnapshot s;
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        std::memcpy(s.status, m_status, sizeof s.status);
        std::memcpy(s.subject, m_subject, sizeof s.subject);
        std::memcpy(s.target, m_target, sizeof s.target);
    }
    s.totalParts = m_total.load(std::memory_order_relaxed);
    s.part = m_part.load(std::memory_order_relaxed);
    s.busy = m_busy.load(std::memory_order_acquire);
    s.suspended = m_suspended.load(std::memory_order_acquire);
    s.firstQueued = m_firstQueued.load(std::memory_order_acquire);
    s.changes = m_changes.load(std::memory_order_acquire);
    return s;
}

SendStatus& GetSendStatus()
{
    static SendStatus status;
    return status;
}
