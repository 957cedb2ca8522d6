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
#include <cstdint>

struct MhdLine;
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

// Appends a line (a fresh end marker of contextId when line is null) to the
// header queue and wakes the header thread.
void QueueProcessHeader(MhdLine* line, uint32_t contextId = 0);
// Drops the queued overview lines of the context with that id, end markers
// excepted; each buffer goes back to its pool.
void DropQueuedHeaders(uint32_t contextId);
// The header thread: worker row 10 "HeaderThread".
void StartHeaderThread();
void StopHeaderThread();
bool IsHeaderThreadRunning();
// Lines waiting in the header queue (tests, reports).
int CountQueuedHeaders();
