#pragma once
// The header road from the server to the message list. A header request
// reaches a download session on its connection thread, which runs
// GetHeaders: it works out which article numbers to ask for, fetches them
// range by range with XOVER and hands every overview line (a pooled MhdLine
// carrying its context's id) to the one header thread. The header thread
// screens each line against the group's rules, stores accepted lines as
// records of the group's message base under MbLock and, when the session's
// end marker arrives, ends the batch with a group event and a status line.
//
// The group's last article number and the ".bv" marks never pass a header
// that is not yet stored and flushed: a kill may repeat headers, never lose one.
#include <atomic>
#include <cstdint>
#include <memory>

#include "transfer/MhdLine.h"

class OisSession;
class mmoclass;
struct mrb;

// Answers of GetHdrsInRange.
constexpr int kRangeStopped = 0;
constexpr int kRangeDone = 1;
constexpr int kRangeReconnected = 2;

// Runs one header request for the session (connection thread).
void GetHeaders(OisSession* session, mrb* request, int batch, bool bodies, bool reset, bool newest, int callerTag);
// XOVER of from..to, queueing every line; marks (may be null) in mark-store mode.
int GetHdrsInRange(OisSession* session, int64_t from, int64_t to, bool bodies, int* count, mmoclass* marks);

// A queued buffer: word1 is its context's id, flag holds these bits.
constexpr int kMhdEndMarker = 1;  // the end of a batch, not a line
constexpr int kMhdBodies = 2;     // also fetch the article of the line

// What a session hands to the header thread with the end of its batch. The
// group's last article number moves to rangeEnd, and the marks are saved,
// only after every line before the marker is stored and the base flushed.
// The end marker carries it as its attachment.
struct HeaderBatchEnd : MhdAttachment
{
    int64_t rangeEnd = 0;  // where the session's ranges ended; 0 none
    std::unique_ptr<mmoclass> marks;
    int serverId = -1;  // the marks' file
    int newsgroup = -1;
    int project = -1;
    HeaderBatchEnd();
    ~HeaderBatchEnd() override;
};

// Appends a line (a fresh end marker of contextId when line is null) to the
// header queue and wakes the header thread. A line carries its context's id
// in word1 and kMhd* bits in flag.
void QueueProcessHeader(MhdLine* line, uint32_t contextId = 0);
// Queues the end marker of contextId's batch with what the session learnt.
void QueueEndMarker(uint32_t contextId, std::unique_ptr<HeaderBatchEnd> end);
// Removes contextId's queued lines, not its end markers; the batch then keeps
// the group's last article number below the first line removed and saves no marks.
void DropQueuedHeaders(uint32_t contextId);
// True once storing a line of contextId's current batch failed: the session
// stops reading, the batch ends with the error.
bool HeaderBatchFailed(uint32_t contextId);
// Waits until the header thread has nothing of contextId left (queued or in
// hand), so a new batch never mixes with the last one. False when ended by
// stop or the stopping flag.
bool WaitHeadersIdle(uint32_t contextId, const std::atomic<int32_t>* stop);
// The header thread: worker row 10 "HeaderThread".
void StartHeaderThread();
// Raises the thread's stop, wakes its wait and joins it within deadlineMs;
// then frees what is still queued. False when it did not end in time.
bool StopHeaderThread(unsigned deadlineMs = 10000);
bool IsHeaderThreadRunning();
// Buffers waiting in the header queue (tests, reports): all, or of one context.
int CountQueuedHeaders();
int CountQueuedHeaders(uint32_t contextId);
