/*
 * Gives each outbox test its own outbox in a fresh folder and ways to fill it, read it and alter
 * it without going through the sender. SetUp forgets the outbox of the test before, installs the
 * log and the storage hooks, resets the send status, and then opens the new outbox; TearDown
 * undoes this and closes the message base. The outbox, hooks, send status and log pointer are
 * shared by the whole process, so a step left out here shows up in a later test. Records and
 * EditRecord work on the message base's current record and hold the outbox while they do.
 */
#pragma once
// A fresh data folder with an empty group list, an event log and a fixed
// clock, for the outbox's tests: helpers submit messages, read the outbox's
// records back field by field and change a record's fields in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sender.h"
#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"

namespace outbox_test {

// One outbox record's fields as stored.
struct Stored
{
    // The record number is the place in the file that ReadNext reports and ReadRecord takes. The
    // accession number belongs to the message and leads to its body file through OutboxBodyPath.
    // The two are not interchangeable.
    int32_t record = 0;
    int32_t accession = 0;
    std::string subject, recipients, remaining, all, custom, log;
    int32_t newsPending = 0, emailPending = 0, recipientCount = 0, state = 0, attempts = 0, groupCount = 0,
            attachments = 0, bytes = 0;
    double completed = 0;
};

// Reads from the record the base currently stands on. The buffer has one byte more than the field
// for the terminator GetString writes, and the resize cuts it off again. An empty field gives an
// empty string.
inline std::string Text(MsgBase* base, int tag)
{
    const int length = base->GetFieldLength(tag);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    base->GetString(tag, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

inline int32_t Int(MsgBase* base, int tag)
{
    int32_t value = 0;
    base->GetInt(tag, &value);
    return value;
}

class OutboxFixture : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be asked
        // for here before going on without a usable folder.
        if (HasFatalFailure())
            return;
        ForgetOutbox();
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
        InstallStorageHooks(&m_hooks);
        GetSendStatus().SetSuspended(false);
        GetSendStatus().ClearTexts();
        GetSendStatus().ClearFirstQueued();
        ASSERT_NE(GetOutbox(), nullptr);
    }
    // The hooks are a member of this fixture and have to be uninstalled before it is destroyed.
    // The message base is closed before the outbox is forgotten, and the shared log pointer is
    // cleared before the log is freed.
    void TearDown() override
    {
        InstallOutboxPrompts(nullptr);
        InstallStorageHooks(nullptr);
        SetEventLoggingEnabled(false);
        if (igclass* outbox = GetOutbox())
            outbox->CloseMessageBase();
        ForgetOutbox();
        g_EventLog.store(nullptr);
        m_log.reset();
        IgFixture::TearDown();
    }

    // Every record of the outbox in file order.
    static std::vector<Stored> Records()
    {
        std::vector<Stored> out;
        MsgBase* base = GetOutboxBase();
        // Held for the whole loop: the field reads below depend on the base's current record,
        // which another user of the outbox, such as the send thread, could move.
        const MbHold hold = HoldOutbox("test");
        EXPECT_TRUE(hold);
        base->Rewind();
        int32_t record = 0;
        while (base->ReadNext(&record)) {
            Stored s;
            s.record = record;
            s.accession = static_cast<int32_t>(base->GetAccNum());
            s.subject = Text(base, kObSubject);
            s.recipients = Text(base, kObRecipients);
            s.remaining = Text(base, kObRemainingGroups);
            s.all = Text(base, kObAllGroups);
            s.custom = Text(base, kObCustomHeaders);
            s.log = Text(base, kObSendLog);
            s.newsPending = Int(base, kObNewsPending);
            s.emailPending = Int(base, kObEmailPending);
            s.recipientCount = Int(base, kObRecipientCount);
            s.state = Int(base, kObState);
            s.attempts = Int(base, kObAttempts);
            s.groupCount = Int(base, kObGroupCount);
            s.attachments = Int(base, kObAttachments);
            s.bytes = Int(base, kObBytes);
            base->GetDouble(kObCompleted, &s.completed);
            out.push_back(s);
        }
        return out;
    }

    // Changes fields of a record in place.
    template <class Edit>
    static void EditRecord(int32_t record, Edit edit)
    {
        MsgBase* base = GetOutboxBase();
        const MbHold hold = HoldOutbox("test");
        // A failure here ends EditRecord but not the calling test, which goes on with the record
        // unchanged.
        ASSERT_TRUE(hold);
        ASSERT_TRUE(base->ReadRecord(record));
        edit(base);
        EXPECT_TRUE(base->RewriteHeader());
    }

    static std::string MsgFolder()
    {
        const std::string path = OutboxBodyPath(0);
        return path.substr(0, path.rfind('/'));
    }
    static std::vector<std::string> MsgFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(MsgFolder()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A file of n seeded bytes in the test folder.
    std::string Attachment(const std::string& name, size_t n)
    {
        // The same length gives the same bytes on every run. The product wraps at 32 bits by
        // design: the first x is 3554416254, and its bits 16 to 23 give the byte 0xDC.
        std::string bytes(n, '\0');
        uint32_t x = 12345;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A message to one recipient and one group, stored.
    static SubmitResult SubmitSimple(const char* subject, bool sendNow = false)
    {
        // Leaves both kinds of delivery pending, and the group list is stored as "5,".
        OutgoingMessage m;
        m.SetSubject(subject);
        m.SetText("Hello\r\n");
        m.AddRecipient("a@example.com");
        m.AddNewsgroup(5, 0);
        return m.Submit(sendNow);
    }

    bool LogHas(const std::string& text) const
    {
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char line[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, line, sizeof line, &error);
            // An empty line means that the filled part of the ring has ended.
            if (!*line)
                break;
            if (std::string(line).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // What the program's shell gives the message base of the outbox.
    class Hooks final : public StorageHooks
    {
    public:
        // The leading colons are needed: without them each name would find the member itself and
        // the call would never reach the program's function.
        void ReadOutboxStatus(MsgBase* base, OutboxStatus* status) override { ::ReadOutboxStatus(base, status); }
        const char* GetOutboxEntryText(const OutboxEntry* entry) override { return ::GetOutboxEntryText(entry); }
        void RemovePendingDelivery(int32_t record) override { ::RemovePendingDelivery(record); }
        void EmptyPendingDeliveries() override { ::EmptyPendingDeliveries(); }
    };

    // Owns the log that g_EventLog points to, so it must outlive that pointer.
    std::unique_ptr<evlclass> m_log;
    Hooks m_hooks;
};

}  // namespace outbox_test
