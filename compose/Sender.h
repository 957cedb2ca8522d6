#pragma once
// The sender: one long-lived worker, SendThread, that sleeps until a
// submission or the user asks for sending and then runs a delivery pass,
// ProcessOutbox, over the outbox records still waiting. Each pass hands the
// e-mail deliveries to DeliverEmail and the news deliveries to
// PostNewsMessage (compose/Sending.h) with the outbox lock released, and
// writes what they did back into the record under the lock.
//
// The wake-up and request flags are the outbox store's: the wake-up flag is
// also set while a pass runs; the request flag asks for a pass. Both are
// atomics; the worker waits on them in interruptible steps of 250 ms.
#include <string>

// Starts the worker (start-up). False when it runs already or cannot start.
bool StartSendThread();
// Wakes the worker to look at its flags again.
void WakeSendThread();
// Asks the worker to end and joins it within timeoutMs; a pass in progress
// ends after the record it is handling. True when it ended (or never ran).
bool JoinSendThread(unsigned timeoutMs);

// Sets the wake-up and request flags: a pass runs as soon as the worker is
// free (OutgoingMessage::Submit with send-now, ResumeSending).
void RequestSendPass();
// "Stop send": the pass in progress ends after its record; the worker waits
// with the status "Suspended by you" until ResumeSending or a submission.
void SuspendSending();
// True while a delivery pass runs.
bool IsSendPassRunning();
// The number of passes the worker has run.
unsigned GetSendPassCount();
// Waits until the worker has run at least count passes; false after timeoutMs.
bool WaitForSendPasses(unsigned count, unsigned timeoutMs);

// True once the worker was asked to end: a delivery in progress gives up
// between steps.
bool IsSenderStopRequested();

// One delivery pass over the waiting records; on the sender's thread (tests
// call it directly).
void ProcessOutbox();

// The deliveries a pass calls: DeliverEmail and PostNewsMessage
// (compose/Sending.h). Tests replace them to script a server's answers;
// null restores the program's own.
struct DeliveryRecord;
class SendLog;
class Bitvec;
using EmailDeliveryFn = int (*)(const DeliveryRecord& record, std::string* recipients, SendLog* log);
using NewsDeliveryFn = int (*)(const DeliveryRecord& record, Bitvec* remaining, SendLog* log);
void SetSenderDeliveriesForTest(EmailDeliveryFn email, NewsDeliveryFn news);
