#pragma once
// Group events: how workers that change a group (download, decode, combine,
// delete, receive mail, search) tell the windows showing it, without touching
// them. A window registers as an observer of the group; every event sent to the
// group is built once per observer, as a copy of its own, and either handed to
// the observer's callback at once on the sender's thread or appended to the
// observer's queue, which the window drains on its own timer. A second, simpler
// queue per group, the page events, feeds the picture gallery while it shows
// the group.
//
// One program-wide lock, "ignotify", serialises all observer lists and queues.
// Callbacks run under it and must not send events themselves. The registry
// never reads the group object: a group is only the key of its observers, so
// the group's destructor must call FreeGroupNotifications.
//
// While the program is stopping nothing is built or queued: senders return at
// once (EventNotify then reports no observer).
//
// Data beyond numbers and a text travels as an owned payload (the hits of
// codes 17 and 18), shared by the observers' copies of the event: the first
// observer that takes it owns it, and the last copy to go frees what nobody
// took, whether the event was drained, dropped with its queue or freed with
// its group. Payloads are freed outside "ignotify".
#include <cstdint>
#include <functional>
#include <memory>

class IgBase;
class Message;
class SearchHitChain;
class igclass;

// Group event codes: what the sender means (the observer's duty in brackets).
enum IgnCode : uint32_t
{
    kIgnMessageStored = 0,          // record, attached files, flags; value 16 for headers only (add the row)
    kIgnHeadersStored = 1,          // first: headers stored or results found; second: queued count (reload)
    kIgnDownloadFailed = 2,         // text: the failure (show it in the message pane)
    kIgnMessageDeleted = 3,         // first: record (remove its row)
    kIgnMessageChanged = 4,         // first: record; second: detail (refresh its row)
    kIgnCombinedAdded = 5,          // first: new record; second: the row it follows (add the row)
    kIgnDownloadRemoved = 6,        // first: record (refresh its row and buttons)
    kIgnListMarkTaken = 7,          // the view took the list-changed mark itself (redraw)
    kIgnDownloadEnded = 8,          // first: record; second: status; text; value: request flags (update the row)
    kIgnArticleRange = 9,           // wide: first and last article; pointers: server id, newsgroup (recount)
    kIgnPartGoing = 10,             // first: record (mark its row for removal)
    kIgnPartsGone = 11,             // (remove every marked row)
    kIgnSelectRow = 13,             // first: record; second: 2 (select and show it)
    kIgnShowCombined = 14,          // first: record (open it)
    kIgnGroupRemoved = 15,          // (close the view of the group)
    kIgnNewMail = 16,               // (recount and refresh)
    kIgnMp3Results = 17,            // hits: the results (take them and add them)
    kIgnFileResults = 18,           // hits: the results (take them and add them)
    kIgnConnectionStopped = 19,     // first: record (refresh the row's state and buttons)
    kIgnCancelDownload = 20,        // first: record (remove the request; without observer the sender does)
    kIgnBatchEnd = 21,              // first: 1 forces a reload (reload when new messages are pending)
    kIgnHeadReplaced = 22,          // first: record (remove its row, then as code 3)
    kIgnCombinedReplacesHead = 23,  // first: new record; second: old record (put the new message in the old row)
    kIgnClearFlags = 26,            // first: record; second: the flag bits (clear them in the row)
    kIgnMessageFilesDeleted = 27,   // first: record (the stored-files window removes its files' rows)
    kIgnCombinedStored = 29,        // first: new record; second: 2 (make it current when its head was)
};

// Page event codes, read by the picture gallery.
enum PgnCode : uint32_t
{
    kPgnThumbnailMade = 1,     // record, the message's newsgroup number, thumbnail path
    kPgnThumbnailDeleted = 2,  // record, 0, thumbnail path
    kPgnGroupRemoved = 3,
    kPgnMessageChanged = 4,  // record
};

// The observers that exist; all three drain their queues.
enum IgnObserverId : uint32_t
{
    kObserverMessageList = 1,
    kObserverStoredFiles = 2,
    kObserverMessageReview = 3,
};

constexpr int kIgnTextSize = 600;  // 599 characters and a terminator
constexpr int kPgnTextSize = 400;  // 399 characters and a terminator
// Record flags of an event about an outgoing message.
constexpr uint32_t kIgnOutgoingFlags = 256;

// One group event as one observer receives it.
struct IgnEvent
{
    uint32_t code = 0;             // IgnCode
    int32_t record = 0;            // code 0: the message's record, or the outgoing message's record
    int32_t attachedFiles = 0;     // code 0: the message's attached files
    uint32_t recordFlags = 0;      // code 0: the message's record flags; outgoing messages: 256
    int32_t value = 0;             // the sender's value
    int32_t firstValue = 0;        // first argument (low 32 bits)
    int32_t secondValue = 0;       // second argument (low 32 bits)
    int64_t firstPointer = 0;      // third argument (an id or a flag)
    int64_t secondPointer = 0;     // fourth argument
    int64_t firstWide = 0;         // first argument, sign-extended or in full
    int64_t secondWide = 0;        // second argument, sign-extended or in full
    char text[kIgnTextSize] = {};  // empty when none
    // Codes 17 and 18: the results, shared with the other observers' copies;
    // whoever takes them (SearchHitChain::Take) owns them. Null otherwise.
    std::shared_ptr<SearchHitChain> hits;

    // Copies at most 599 characters; null empties it.
    void SetText(const char* from);
};

// One page event of a group.
struct PgnEvent
{
    uint32_t code = 0;  // PgnCode
    int32_t record = 0;
    int32_t value = 0;
    char text[kPgnTextSize] = {};

    // Copies at most 399 characters; null empties it.
    void SetText(const char* from);
};

// Called with each event on the sender's thread, under "ignotify"; the event is
// freed when it returns.
using IgnCallback = std::function<void(const IgnEvent&)>;

// Registers an observer of group (ahead of those there); without a callback its
// events are queued. A null group is ignored.
void RequestNotifications(IgBase* group, uint32_t observerId, IgnCallback callback = {});
// Unregisters the first observer of group with that id and drops its queue.
void ClearNotifications(IgBase* group, uint32_t observerId);
// The oldest queued event of that observer, or null.
std::unique_ptr<IgnEvent> CheckNotification(IgBase* group, uint32_t observerId);

// Sends one event to every observer of group. True when the group has at least
// one observer; false (nothing built) without one or while the program stops.
bool EventNotify(IgBase* group, uint32_t code, int32_t firstValue, int32_t secondValue, const char* text, int32_t value,
                 int64_t firstPointer, int64_t secondPointer);
// The same with 64-bit first and second values, kept whole in the wide fields.
bool EventNotify64(IgBase* group, uint32_t code, int64_t firstValue, int64_t secondValue, const char* text,
                   int32_t value, int64_t firstPointer, int64_t secondPointer);
// Sends hits to every observer of group as one event of code (kIgnMp3Results
// or kIgnFileResults), every copy sharing them. True when the group has at least
// one observer: the events own the hits from then on and the caller drops its
// reference. False (nothing built) without one or while the program stops:
// the hits are untouched, for the caller to take and store.
bool HitsNotify(IgBase* group, uint32_t code, const std::shared_ptr<SearchHitChain>& hits);
// Code 0 about a stored message: record, attached-file count and record flags
// come from message.
bool MsgNotify(IgBase* group, Message* message, int32_t value, const char* text);
// Code 0 about an outgoing message: its record, record flags 256, no text.
bool OutMsgNotify(IgBase* group, int32_t outgoingRecord, int32_t value);
// Drops every queued event of every observer of group that refers to record:
// code 0 events whose record it is, and codes 4, 5, 6, 8, 13, 14, 20, 23, 25
// and 26 whose first value it is.
void DeleteCancelNotification(igclass* group, int32_t record);

// Appends a page event while the group's page events are enabled.
void PgNotify(IgBase* group, uint32_t code, int32_t record, int32_t value, const char* text);
// The oldest page event of group, or null.
std::unique_ptr<PgnEvent> CheckPgNotification(IgBase* group);
// The gallery shows the group: page events are queued from now on.
void EnablePgNotifications(IgBase* group);
// Drops the group's page events and stops queueing them.
void ClearPgNotifications(IgBase* group);

// Frees every observer, queued event and page event of group; the group's
// destructor calls it, so a later group at the same address starts clean.
void FreeGroupNotifications(IgBase* group);

// Tells the newsgroup tree that the counts of group groupNumber changed
// (kNgtGroupCounts through the frame's command sink). False when no frame
// takes commands.
bool PostGroupCountsFor(int groupNumber);
