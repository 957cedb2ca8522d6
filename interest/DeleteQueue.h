#pragma once
// The group-file deletion queue: windows queue the deletion of a message, of
// one of its files or of a gallery picture, or the removal of its downloads,
// and return at once; the worker DelThread performs the entries, newest
// first, flushing each group's message base once per run of its entries.
//
// An entry holds a reference on its group, so the group outlives it; an
// entry whose group has been removed in the meantime ends without effect.
#include <cstdint>

class igclass;

enum class DeleteKind
{
    WholeMessage,   // the message with its files
    OneFile,        // one file of the message (by its name)
    Picture,        // a picture of the message, named by its gallery thumbnail path
    DownloadsOnly,  // only the message's download requests
};

// Queues one entry. text is the file's name (OneFile; a picture name becomes a
// Picture entry for its thumbnail) or the thumbnail path (Picture); ignored
// otherwise. A null group is ignored; a OneFile or Picture entry without a
// text is refused and logged. Window thread (or a holder of a reference).
// True when queued.
bool QueueDeleteFile(igclass* group, int32_t record, DeleteKind kind, const char* text);

// Performs every queued entry on the calling thread (the worker's pass,
// without its waits). Returns the number performed.
int DrainDeleteQueue();
// Entries waiting or being performed.
int PendingDeleteCount();
// Waits until no entry waits or is being performed, at most timeoutMs; true
// when the queue is empty.
bool WaitDeleteQueueEmpty(unsigned timeoutMs);
// Drops every queued entry without performing it (tests, and the end of the
// program after the worker stopped).
void ClearDeleteQueue();

// The worker: started by the program at below-normal priority, woken and
// joined by its stop protocol.
bool StartDelThread();
void WakeDelThread();
bool JoinDelThread(unsigned timeoutMs);
