/*
 * Sends the waiting outbox records from a worker thread. RequestSendPass raises flags and wakes
 * the thread, which runs ProcessOutbox once it is neither suspended, paused nor shutting down. A
 * pass walks the pending list, runs the e-mail and then the news delivery of each record and
 * stores what is left, so that a later pass can go on from there. The outbox lock is held during a
 * pass except while a delivery runs; after each delivery the record has to be read again before it
 * is written. The worker's own state is shared through one SenderState, with its mutex and
 * condition variable.
 */
#include "compose/Sender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "compose/Outbox.h"
#include "compose/OutboxFields.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sending.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/WorkerThread.h"
#include "core/eioclass.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "platform/Threads.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"

namespace {

// The outbox store's flags and the worker's state. Lives for the whole
// process: a worker left running after a missed join never reaches freed
// memory.
struct SenderState
{
    std::atomic<bool> wake{false};     // woken; also set while a pass runs
    std::atomic<bool> request{false};  // a pass is asked for
    std::atomic<bool> passRunning{false};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> passes{0};
    std::mutex lock;
    std::condition_variable cv;
    WorkerThread thread;
    // Guarded by lock, as is ended: running holds from a successful start until the join, and
    // ended is set by the worker as its last act.
    bool running = false;
    bool ended = false;
};

SenderState& State()
{
    static SenderState* state = new SenderState;
    return *state;
}

constexpr auto kWaitStep = std::chrono::milliseconds(250);

// Null means the real delivery. Atomic, because the worker thread reads what another thread may
// set.
std::atomic<EmailDeliveryFn> g_deliverEmail{nullptr};
std::atomic<NewsDeliveryFn> g_postNews{nullptr};

// A result other than 0 means the delivery is complete; recipients comes back changed and is
// stored in either case.
int RunEmailDelivery(const DeliveryRecord& record, std::string* recipients, SendLog* log)
{
    EmailDeliveryFn fn = g_deliverEmail.load();
    return fn != nullptr ? fn(record, recipients, log) : DeliverEmail(record, recipients, log);
}

int RunNewsDelivery(const DeliveryRecord& record, Bitvec* remaining, SendLog* log)
{
    NewsDeliveryFn fn = g_postNews.load();
    return fn != nullptr ? fn(record, remaining, log) : PostNewsMessage(record, remaining, log);
}

bool OnlinePaused() { return IsUserDownloadPaused(); }

// Asked before each record and again between its two deliveries, so a stop takes effect there
// without dropping the result of a delivery that has just ended.
bool PassMayGoOn() { return !IsShuttingDown() && !State().stop.load() && !OnlinePaused(); }

// The body file can be opened: a delivery without it would send an empty body.
bool BodyReadable(int32_t accession, bool encrypt)
{
    const std::string path = OutboxBodyPath(accession);
    eioclass file;
    return !path.empty() && file.Open(path.c_str(), "rb", encrypt);
}

// Both deliveries are done: the record becomes sent and leaves the list.
void FinishRecord(MsgBase* base, int32_t record)
{
    // Changes only the waiting and done bits and leaves the other state bits as they are. The
    // fields reach the store with the RewriteHeader that StoreAttempt calls next.
    base->SetInt(kObState, (FieldInt(base, kObState) & ~kOutboxWaiting) | kOutboxDone);
    base->SetDouble(kObCompleted, GetLocalNow());
    RemovePendingDelivery(record);
}

void NotifyChanged(igclass* group, int32_t record)
{
    EventNotify(group, kIgnMessageChanged, record, 0, nullptr, 0, 0, 0);
    PgNotify(group, kPgnMessageChanged, record, 0, nullptr);
}

// Takes the outbox lock back after a delivery ran without it and reads the
// record again: false when the record is gone or has left the list meanwhile.
bool RelockRecord(MbHold& hold, const char* lockName, int32_t record)
{
    // The lock is held again on both results, so the caller's loop can go on. Reading the record
    // makes it the base's current one again, which the field writes after this call depend on. On
    // false the callers skip those writes, and the attempt's outcome is not stored.
    hold.Retake(lockName);
    MsgBase* base = hold.GetBase();
    if (!base->ReadRecord(record)) {
        RemovePendingDelivery(record);
        return false;
    }
    return FindPendingDeliveryByRecord(record, nullptr);
}

// Stores an attempt's log; with both deliveries done the record becomes sent.
void StoreAttempt(igclass* group, MsgBase* base, int32_t record, const SendLog& log, bool finished)
{
    // The log and the final state are set before the header is written, and the change is
    // announced last, so that listeners find the stored values.
    base->SetString(kObSendLog, log.Text().c_str());
    if (finished)
        FinishRecord(base, record);
    base->RewriteHeader();
    if (finished)
        NotifyChanged(group, record);
}

// Reads what the deliveries need of the current record.
void ReadDelivery(MsgBase* base, int32_t accession, DeliveryRecord* record)
{
    record->accession = accession;
    record->encrypt = base->IsProtected();
    record->subject = FieldText(base, kObSubject, kMbSubjectSize - 1);
    record->sender = FieldText(base, kObSender, 149);
    record->references = FieldText(base, kObReferences, 799);
    record->customHeaders = FieldText(base, kObCustomHeaders);
    record->submitted = FieldDouble(base, kObSubmitted);
    record->attachments = FieldInt(base, kObAttachments);
    record->postingServer = FieldInt(base, kObServer);
    record->stateBits = FieldInt(base, kObState);
    record->remailerFlags = static_cast<uint8_t>(FieldInt(base, kObRemailerFlags));
    record->remailerName = FieldText(base, kObRemailer);
    const std::string identity = FieldText(base, kObIdentity);
    // An identity or account that is no longer known by its name is replaced by the default
    // identity or the sending account.
    record->identity = FindIdentity(identity.c_str());
    if (record->identity == nullptr)
        record->identity = GetDefaultIdentity();
    const std::string accountName = FieldText(base, kObAccount);
    const EmailAccount* account = FindEmailAccount(accountName.c_str());
    if (account == nullptr)
        account = GetSendingEmailAccount();
    if (account != nullptr)
        record->account = *account;
}

void SetPartsFromSubject(const std::string& subject)
{
    char name[kFileNameSize];
    int part = 0, total = 0;
    // A subject without a file name and part number resets the counters, which would otherwise
    // still show the previous message's parts.
    if (SubjectFileName(subject.c_str(), name, &part, &total))
        GetSendStatus().SetParts(part, total);
    else
        GetSendStatus().SetParts(0, 0);
}

void SendThreadBody()
{
    SetCurrentThreadPriority(ThreadPriority::Normal);
    SenderState& s = State();
    SendStatus& status = GetSendStatus();
    for (;;) {
        // Clearing wake here loses no request: one made during the pass has also set request,
        // which is tested below and starts another pass.
        s.wake.store(false);
        std::unique_lock<std::mutex> hold(s.lock);
        for (;;) {
            // Returning releases the lock, which the thread's closing steps in StartSendThread
            // take again to set ended.
            if (s.stop.load())
                return;
            const bool asked = s.wake.load() || s.request.load();
            if (asked && !OnlinePaused() && !IsShuttingDown() && !status.IsSuspended())
                break;
            if (status.IsSuspended()) {
                const SendStatusSnapshot now = status.Snapshot();
                // This branch runs at each wait step, so the texts are rewritten only when
                // something other than the suspended state is showing.
                if (std::strcmp(now.status, "Suspended by you") != 0 || now.subject[0] != '\0' ||
                    now.target[0] != '\0' || now.totalParts != 0) {
                    status.ClearTexts();
                    status.SetStatusText("Suspended by you");
                }
            }
            // The wait is timed because the pause, shutdown and suspend flags can change without a
            // notification; they are noticed within about 250 ms.
            s.cv.wait_for(hold, kWaitStep);
        }
        // The pass runs without the mutex, so that requests and joins are not held up by it.
        hold.unlock();
        // Cleared before the pass starts: a request that comes in while it runs stays set and
        // leads to a further pass.
        s.request.store(false);
        s.wake.store(true);
        s.passRunning.store(true);
        ProcessOutbox();
        s.passRunning.store(false);
        {
            // Counted under the mutex, so that WaitForSendPasses cannot miss the notification
            // between its test and its wait. passRunning is already false when the count rises.
            std::lock_guard<std::mutex> counted(s.lock);
            s.passes.fetch_add(1);
        }
        s.cv.notify_all();
        // A pass cut short by the pause runs again once it is lifted.
        if (OnlinePaused() && !GetPendingDeliveries().empty())
            s.request.store(true);
    }
}

}  // namespace

bool StartSendThread()
{
    SenderState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.running)
        return false;
    s.stop.store(false);
    s.ended = false;
    // The lambda sets ended under the mutex after the loop has returned, which is what
    // JoinSendThread waits for. When the thread cannot be started, running stays false and a later
    // call may try again.
    if (!s.thread.Start("SendThread", [] {
            SendThreadBody();
            SenderState& self = State();
            std::lock_guard<std::mutex> done(self.lock);
            self.ended = true;
            self.cv.notify_all();
        }))
        return false;
    s.running = true;
    return true;
}

// Sets no flag, so it asks for no pass: it only makes the worker look at its conditions at once.
void WakeSendThread()
{
    SenderState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.cv.notify_all();
}

bool JoinSendThread(unsigned timeoutMs)
{
    SenderState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!s.running)
        return true;
    s.stop.store(true);
    s.cv.notify_all();
    // Waits for ended and not for the thread itself, which makes the timeout possible. The wait
    // gives up the mutex, which the worker needs to set ended.
    const bool ended = s.cv.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return s.ended; });
    // Moved out of the shared state, so that the join happens after the mutex is released. On a
    // timeout the thread is detached and stop stays set for it.
    WorkerThread thread = std::move(s.thread);
    s.running = false;
    // A worker that ended leaves nothing to stop: a pass run directly goes on.
    if (ended)
        s.stop.store(false);
    hold.unlock();
    if (ended)
        thread.Join();
    else
        thread.Detach();
    return ended;
}

void RequestSendPass()
{
    SenderState& s = State();
    s.wake.store(true);
    s.request.store(true);
    // The flags are set before the mutex is taken: a worker that tested them too early is by now
    // in its wait and receives the notification.
    std::lock_guard<std::mutex> hold(s.lock);
    s.cv.notify_all();
}

// Unlike PassMayGoOn, this leaves out the online pause.
bool IsSenderStopRequested() { return State().stop.load() || IsShuttingDown(); }

void SetSenderDeliveriesForTest(EmailDeliveryFn email, NewsDeliveryFn news)
{
    g_deliverEmail.store(email);
    g_postNews.store(news);
}

void SuspendSending() { GetSendStatus().SetSuspended(true); }

bool IsSendPassRunning() { return State().passRunning.load(); }

unsigned GetSendPassCount() { return State().passes.load(); }

bool WaitForSendPasses(unsigned count, unsigned timeoutMs)
{
    SenderState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    // count is a total since the process began, not a number of further passes. After
    // GetSendPassCount gave 4, waiting for the next pass means passing 5.
    return s.cv.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return s.passes.load() >= count; });
}

bool IsSending() { return State().passRunning.load(); }

void ResumeSending()
{
    SendStatus& status = GetSendStatus();
    // A running pass is showing its own message in these texts, so they are cleared only between
    // passes.
    if (!IsSendPassRunning())
        status.ClearTexts();
    // Lifted before the request, so that the worker does not wake up to find itself still
    // suspended.
    status.SetSuspended(false);
    RequestSendPass();
}

void ProcessOutbox()
{
    igclass* group = GetOutbox();
    MsgBase* base = GetOutboxBase();
    SendStatus& status = GetSendStatus();
    if (group == nullptr)
        return;
    MbHold hold(base, "outbox2", false, kMbPriority);
    if (!hold)
        return;
    ReloadEmptiedPendingDelivery();
    bool attempted = false;
    if (!status.IsSuspended()) {
        // The walk goes by accession number, not by position, as entries come and go while the
        // lock is released. A record that fails stays listed, but this pass moves on past it and a
        // later one tries it again.
        int32_t last = 0;
        while (PassMayGoOn() && !status.IsSuspended()) {
            PendingDelivery entry;
            if (!NextPendingDelivery(last, &entry))
                break;
            last = entry.accession;
            const int32_t record = entry.record;
            if ((!entry.email && !entry.news) || !base->ReadRecord(record)) {
                RemovePendingDelivery(record);
                continue;
            }
            DeliveryRecord delivery;
            ReadDelivery(base, entry.accession, &delivery);
            // The record's own fields decide what is still to be sent; an entry whose record has
            // nothing pending is dropped.
            bool emailPending = FieldInt(base, kObEmailPending) != 0;
            bool newsPending = FieldInt(base, kObNewsPending) != 0;
            if (!emailPending && !newsPending) {
                RemovePendingDelivery(record);
                continue;
            }
            // Starts from the stored log, so entries of earlier attempts are kept.
            SendLog log(FieldText(base, kObSendLog));
            // The attempt is counted and written before anything is sent, so it is on record even
            // if the delivery never returns.
            base->SetInt(kObAttempts, FieldInt(base, kObAttempts) + 1);
            base->RewriteHeader();
            attempted = true;
            LogEvent(g_EventLog.load(), kEventOutbox, "Sending message %s", delivery.subject.c_str());
            status.SetStatusText("Connecting to server");
            status.SetTarget("");
            status.SetSubject(delivery.subject.c_str());
            SetPartsFromSubject(delivery.subject);

            // Without its body the delivery would send nothing: a failed attempt.
            if (!BodyReadable(entry.accession, delivery.encrypt)) {
                SetSendError("Error opening message file");
                log.Add("Error opening message file");
                StoreAttempt(group, base, record, log, false);
                group->PostGroupCounts();
                continue;
            }

            if (emailPending) {
                std::string recipients = FieldText(base, kObRecipients);
                // Released for the length of the transfer, so that others can use the outbox
                // meanwhile.
                hold.Release();
                const int done = RunEmailDelivery(delivery, &recipients, &log);
                if (!RelockRecord(hold, "OMB3", record))
                    continue;
                // Stored even when the delivery failed, so the next pass starts from the
                // recipients it left.
                base->SetString(kObRecipients, recipients.c_str());
                if (done != 0) {
                    base->SetInt(kObEmailPending, 0);
                    base->SetDouble(kObCompleted, GetLocalNow());
                    emailPending = false;
                    // Updates the list entry. With both deliveries pending, it now stands for news
                    // alone; when news is not pending, StoreAttempt finishes the record and
                    // removes the entry.
                    AddPendingDelivery(record, entry.accession, false, newsPending);
                }
                StoreAttempt(group, base, record, log, !emailPending && !newsPending);
            }

            // If the pass may not go on, the news part stays pending and is posted by a later
            // pass.
            if (newsPending && PassMayGoOn()) {
                Bitvec remaining;
                ReadNewsgroupListText(FieldText(base, kObRemainingGroups).c_str(), FieldInt(base, kObHighestGroup),
                                      &remaining);
                hold.Release();
                const int done = RunNewsDelivery(delivery, &remaining, &log);
                if (!RelockRecord(hold, "OMB4", record))
                    continue;
                // Every post that went out leaves the list, whether or not
                // the others did: the next pass posts only what is left.
                base->SetString(kObRemainingGroups, NewsgroupListText(remaining).c_str());
                if (done != 0) {
                    base->SetInt(kObNewsPending, 0);
                    base->SetDouble(kObCompleted, GetLocalNow());
                    newsPending = false;
                    AddPendingDelivery(record, entry.accession, emailPending, false);
                }
                // Finished only when e-mail is done too: with a failed e-mail part the record
                // keeps waiting for that alone.
                StoreAttempt(group, base, record, log, !emailPending && !newsPending);
            }
            group->PostGroupCounts();
        }
    }
    hold.Release();
    group->PostGroupCounts();
    // The text appears only when this pass tried no record and none is marked as first queued.
    if (!attempted && status.GetFirstQueued() == 0)
        status.SetStatusText("There are no messages waiting to be sent.");
    status.ClearFirstQueued();
    // A connection still open is given up once, at the end of the pass, and not after each record.
    Nntp* task = GetSenderTask();
    if (task->IsConnected())
        task->Release();
}
