#pragma once
// The background multipart combiner: a long-lived worker that visits the
// subscribed newsgroups and the header-only interest groups when they have
// taken in enough new headers or waited long enough, and in one read of a
// group's message base groups part headers under their multipart heads and
// drops what the list should no longer show (records gone from the server,
// expired records, blocked senders, excluded subjects, duplicate parts).
//
// Everything the worker asks of the rest of the program goes through
// BackMPSeam: the clock, its sleeps and wake-up wait, the gate that lets
// background work run, the group the message list shows and the
// article-availability test. The program uses the default answers; tests
// install their own.
#include <cstdint>

class MsgBase;
class TaskStatus;
class igclass;
struct Md;

// Record flags the combiner reads.
constexpr uint32_t kBmpRead = 0x1;
constexpr uint32_t kBmpHeaderOnly = 0x2;  // the body has not been downloaded
constexpr uint32_t kBmpNew = 0x4;
constexpr uint32_t kBmpRefused = 0x10;
constexpr uint32_t kBmpMarked20 = 0x20;
constexpr uint32_t kBmpGrouped = 0x40;
constexpr uint32_t kBmpMarked80 = 0x80;
constexpr uint32_t kBmpHead = 0x400000;    // multipart head
constexpr uint32_t kBmpKeep = 0x2000000;   // always available
constexpr uint32_t kBmpUnlinked = 0x1000;  // a part not linked to its head

// The thresholds of the walk, in seconds and records.
constexpr double kBmpStaleSeconds = 300;
constexpr int kBmpAddedRecords = 1000;
constexpr double kBmpExpirySeconds = 3600;

// The worker's waits, in milliseconds.
constexpr unsigned kBmpStartDelayMs = 20000;
constexpr unsigned kBmpGatePollMs = 500;
constexpr unsigned kBmpAfterWalkMs = 5000;
constexpr unsigned kBmpWakeWaitMs = 60000;
// Polls of a shut gate inside a pass before it is given up.
constexpr int kBmpSuspendPolls = 20;

class BackMPSeam
{
public:
    virtual ~BackMPSeam() = default;
    // Local now (a time value in seconds).
    virtual double LocalNow();
    // Sleeps ms; false when the program is stopping (the sleep ends at once then).
    virtual bool Sleep(unsigned ms);
    // Waits up to ms for the wake event and resets it; false when stopping.
    virtual bool WaitWake(unsigned ms);
    // Background work is allowed (dialogs clear it while they run).
    virtual bool BackgroundAllowed();
    // The disk is quiet enough for background work (base null: in general).
    virtual bool Quiet(MsgBase* base);
    // A database rebuild or a newsgroup-list download is running.
    virtual bool HoldOff();
    // The message list shows group.
    virtual bool IsShown(igclass* group);
    // The article of an interest group's record is outside the article range
    // known for its server and newsgroup (the installed test's answer).
    virtual bool IsUnavailable(igclass* group, const Md* md);
};

// What else holds background passes off: a database rebuild or a newsgroup
// list download, which the windows run. The program installs the test at
// start-up; until then only database maintenance holds them off.
using BackgroundHoldTest = bool (*)();
void InstallBackgroundHoldTest(BackgroundHoldTest test);

// Installs seam for the worker and the passes (null restores the program's).
void InstallBackMPSeam(BackMPSeam* seam);
BackMPSeam& GetBackMPSeam();

// The availability test of a message's record (the message list answers it
// once it exists; until then every article counts as available).
using MessageUnavailableTest = bool (*)(igclass* group, const Md* md);
void InstallMessageUnavailableTest(MessageUnavailableTest test);

// Whether the walk asks for a pass of group now (setting its pass request);
// now is local time.
bool BackMPPassDue(igclass* group, double now);
// One combining pass over group. True when it ran to its end; an abandoned
// pass leaves the request set for the next walk.
bool BackMP(igclass* group);
// Remakes the multipart heads of a base whose rebuild relinked its records
// (file flag kFioRelinked); runs inside BackMP under the base's lock.
void RebuildMultipartList(igclass* group);
// True when record md of group is still available (see the rules in BackMP.cpp).
bool KeepRecord(igclass* group, const Md* md);
// One walk over all groups (step of the worker between its waits).
void BackMPWalk();
// For every group with new records: marks its list stale and wakes the
// worker (what WakeGroupCombines reaches once the worker is started).
void CombineGroupsWithNewRecords();

// The worker's status line.
TaskStatus& GetBackMPStatus();
// Forgets which groups had their first pass in this run (tests).
void ResetBackMPRun();

// --- The worker ---
// The worker body: waits, walks, waits; returns once the program stops.
void BackMPThread();
// Signals the wake event: the next wait ends at once.
void SignalBackMP();
// The shell's row: starts the worker (and routes WakeGroupCombines to it),
// wakes every wait so it sees the stop, joins it within ms.
bool StartBackMPThread();
void WakeBackMPThread();
bool JoinBackMPThread(unsigned ms);
