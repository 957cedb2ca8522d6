#pragma once
// Receiving e-mail over POP3 into the received-mail group (kind 2).
//
// PopCheckThread checks every account that takes part in the mail check,
// every N minutes (configuration tags 59 and 60) and whenever the user asks
// (RequestMailCheck). PopReceive runs the dialogue with one account's server;
// ReceiveMessage stores one message after blocking, decoding and screening.
// Identifiers of messages left on a server are remembered in "mailid.asc"
// (compose/MailIds.h), so no message is fetched twice.
//
// A message is deleted on the server (remove-from-server accounts) and its
// identifier remembered only once it is stored or deliberately refused
// (blocked sender, filters): one whose decoding or storing failed, or whose
// transfer broke, stays on the server and is fetched again next time.
//
// ReceiveStatus is the one record of what the receiver does, written by the
// mail-check thread and read by the receive status dialog on its timer: its
// texts change under a small lock of their own, its numbers and flags are
// atomics, and readers take a snapshot.
#include <atomic>
#include <cstdint>
#include <mutex>

struct EmailAccount;
class NntpSession;
class igclass;

// Sizes of ReceiveStatus's texts, terminator included.
constexpr int kReceiveTextSize = 200;

// A copy of ReceiveStatus taken at one moment.
struct ReceiveStatusSnapshot
{
    char status[kReceiveTextSize] = {};
    char subject[kReceiveTextSize] = {};  // of the message being read
    int32_t pending = 0;                  // messages listed for fetching
    int32_t received = 0;
    bool receiving = false;  // messages are being retrieved
    bool stopRequested = false;
    uint32_t changes = 0;
};

class ReceiveStatus
{
public:
    // Each text setter cuts to its size, then counts a change.
    void SetStatusText(const char* text);
    void SetSubject(const char* text);
    // A new account's dialogue: subject, pending and received counts and the
    // stop flag cleared.
    void BeginAccount();
    void AddPending()
    {
        m_pending.fetch_add(1, std::memory_order_relaxed);
        m_changes.fetch_add(1, std::memory_order_release);
    }
    void AddReceived()
    {
        m_received.fetch_add(1, std::memory_order_relaxed);
        m_changes.fetch_add(1, std::memory_order_release);
    }
    void SetReceiving(bool on)
    {
        m_receiving.store(on, std::memory_order_release);
        m_changes.fetch_add(1, std::memory_order_release);
    }
    // "Stop receive": the dialogue in progress ends at its next step.
    void RequestStop()
    {
        m_stop.store(true, std::memory_order_release);
        m_changes.fetch_add(1, std::memory_order_release);
    }
    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }
    uint32_t GetChanges() const { return m_changes.load(std::memory_order_acquire); }
    ReceiveStatusSnapshot Snapshot() const;

private:
    mutable std::mutex m_textLock;  // a leaf: nothing is taken while it is held
    char m_status[kReceiveTextSize] = {};
    char m_subject[kReceiveTextSize] = {};
    std::atomic<int32_t> m_pending{0};
    std::atomic<int32_t> m_received{0};
    std::atomic<bool> m_receiving{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_changes{0};
};

// The program's one receiving status.
ReceiveStatus& GetReceiveStatus();

// ---- The receive status dialog's engine half --------------------------------------------
// At opening: the status text becomes "Checking for new e-mail".
void OpenReceiveStatus();
// The progress bar's position: received × 100 / pending, 0 while nothing is pending.
int ReceiveProgress(const ReceiveStatusSnapshot& snapshot);
// "Stop receive" is enabled while messages are being retrieved and no stop was asked for.
bool CanStopReceive(const ReceiveStatusSnapshot& snapshot);
// The "Stop receive" button.
void StopReceive();

// ---- The worker ---------------------------------------------------------------------------
// Asks for a check of every account at the worker's next wake-up (within 1.5 s).
void RequestMailCheck();
// Worker row 7: starts the mail-check thread at below-normal priority; false
// when it runs already.
bool StartPopCheckThread();
void WakePopCheckThread();
// Ends the check in progress (its connection is stopped, nothing more is
// deleted) and joins the thread within timeoutMs.
bool JoinPopCheckThread(unsigned timeoutMs);

// ---- One account -------------------------------------------------------------------------
// Whether a check may run now for the account. There is no dial-up: always
// true.
bool PopDialupOk(const EmailAccount& account, char* text, int size);
// The received-mail group: the first group of kind 2, else a new one named
// "Received messages" (folder and message base made, committed, listed); null
// when it cannot be made. rebuildTree asks the navigation tree to show it.
igclass* GetReceivedMailFolder(bool rebuildTree);
// The navigation tree's rebuild, queued to the window thread by the shell.
using MailTreeRefresh = void (*)();
void InstallMailTreeRefresh(MailTreeRefresh refresh);

// Outcomes of PopReceive.
constexpr int kPopFailed = -1;  // no dialogue, or it failed before the listing: the status text says why
// Otherwise the number of messages received (kept or deliberately refused).

// The whole dialogue with the account's POP server.
[[nodiscard]] int PopReceive(const EmailAccount& account);

// Reads one status line: true for "+O...". A negative reply ("-...") or any
// other line is logged and offered as problem 161; with closeOnFailure the
// connection is closed then. A failed read gives false.
bool PopReadStatus(NntpSession* session, bool closeOnFailure);

// What became of one message read by ReceiveMessage.
enum class ReceiveOutcome
{
    kStored,   // kept in the group: delete it on the server, remember its identifier
    kRefused,  // deliberately refused (blocked sender, filters): the same
    kFailed,   // decoding or storing failed: leave it on the server, forget its identifier
    kBroken,   // the connection broke or was stopped: stop fetching
};

// Reads a RETR reply's data (after its status line) and stores the message in
// group.
ReceiveOutcome ReceiveMessage(NntpSession* session, igclass* group);
