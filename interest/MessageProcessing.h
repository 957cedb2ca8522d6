#pragma once
// The message-processing worker: the one consumer of the program's MsgList.
// The scanner's download threads queue fetched articles there, and its pass
// control an end-of-pass marker behind a pass's last article; the worker
// takes them one at a time (after any combined multipart message waiting in
// the pending-parts hand-over slot) and offers each article to every enabled
// interest group: first the groups that keep headers only (they decode a copy
// of the header lines), then the groups that download bodies. For each group
// the article is decoded into the group, tested against the group's filters,
// the program-wide exclusions, the blocked senders and the duplicate
// databases, and stored with its files when it passes; a refusal deletes the
// files that decode wrote.
//
// The worker walks the groups with igFirst/igNext, so a group removed while
// it is visited stays alive until the walk leaves it. Once the program stops
// (IsShuttingDown) it takes nothing more: GetMessage returns none, every group
// test refuses at once, and what is still queued stays for DelAllMessages.
#include <cstdint>

#include "interest/igclass.h"

class Message;
class MsgList;

// The program's queue (limits kMsgListFullArticleLimit and kMsgListTotalLimit),
// made on first use and never destroyed: a producer left running at exit never
// reaches freed memory. Shutdown empties it with DelAllMessages.
MsgList& GetMsgList();

// --- The worker ---
// Starts MessageProcessingThread; false when it runs already or could not start.
bool StartMessageProcessingThread();
// Wakes the worker and every producer waiting on the queue so they see the
// stopping flag at once. Call after raising it.
void WakeMessageProcessingThread();
// Waits at most timeoutMs for the worker to end; true when it ended (or never
// ran). A worker that misses the deadline is left running, never waited for again.
bool JoinMessageProcessingThread(unsigned timeoutMs);
// The worker's body: processes queued messages until the program stops.
void MessageProcessingThread();

// One entry of the queue, as the worker handles it: an end-of-pass marker or
// an article offered to every group. The call owns message from then on.
// combined marks a message put together from the parts of a multipart post.
void ProcessQueuedMessage(Message* message, bool combined);

// --- One group ---
// The stored mark of one article over the groups: kStoredAny once a group
// stored it, kStoredBody once a group stored it decoded with its body. Only a
// stored body makes the later groups skip the duplicate-file tests and keep
// the file names their refusals would forget: the header lines a header-only
// group keeps list no file.
constexpr int kStoredAny = 1;
constexpr int kStoredBody = 2;
// Offers message to group. *stored collects the kStored* bits; messageId
// (kMsgMessageIdSize bytes) receives the Message-ID when it is first needed.
// 1 when the decoder handed the message to the pending-parts database (the
// caller no longer owns it), else 0.
int ProcessMessageForGroup(igclass* group, Message* message, int* stored, char* messageId, bool combined);
// 1 when the decoded message passes the group's filters: crossposting, the
// global exclude filter, the include and exclude filters, the blocked senders.
// Each refusal is logged and counted.
int ApplyGroupFilters(igclass* group, Message* decoded);
// 1 when the group refuses black and white pictures and every attached file
// of the decoded message is a JPEG picture without colour.
int IsGrayscaleJpeg(igclass* group, Message* decoded);

// --- What the worker asks of others ---
// The group the message list shows, held; empty while it shows none. The
// message list installs its answer at start-up; until it exists no group is
// shown, and an end-of-pass marker only wakes the combines.
using ShownGroupQuery = IgRef (*)();
void InstallShownGroupQuery(ShownGroupQuery query);
// The installed answer (an empty handle without one), for others that ask.
IgRef QueryShownGroup();

// The diagnostic choice to keep a copy of every processed message in the
// "Messages" folder for this run (off until set).
void SetKeepProcessedMessages(bool keep);
