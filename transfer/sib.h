#pragma once
// sib: one configured news server. The records form one global list, ordered
// as configured, with one current server. Their stored fields travel inside
// "Vantle.cfg" as a nested TIO list under configuration tag 88 (tag 87 the
// number of servers, tag 89 the id of the current one); this file owns that
// layout.
//
// The list is changed only by the window thread (and the configuration load);
// the guard count tells readers on other threads to keep out meanwhile.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Bitvec.h"

// Server ids run from 0 to kMaxServers - 1: a server's bit in 32-bit masks and
// its index in per-server arrays.
constexpr int kMaxServers = 32;

// Connection types (tag 6).
constexpr int kSibManualDialUp = 0;
constexpr int kSibAutoDialUp = 1;
constexpr int kSibLan = 2;

// Byte-counter reset policies (tag 18).
constexpr int kSibResetNever = 0;
constexpr int kSibResetEachRun = 1;
constexpr int kSibResetDaily = 2;
constexpr int kSibResetMonthly = 3;

// Text sizes of the stored fields.
constexpr int kSibTextSize = 100;
constexpr int kSibPrefixSize = 20;

class asnclass;
class IgBase;

// Longest status, scan and newsgroup texts kept at run time, terminator included.
constexpr int kSibStatusSize = 200;
constexpr int kSibGroupNameSize = 100;
// Entries of the per-server speed history (one per statistics tick).
constexpr int kSibSpeedHistory = 30;
// Extra bytes the callers ask about before they start a transfer.
constexpr double kSibTransferReserve = 40000.0;
// sib::SetGroupPosition's value for "the last article of the range".
constexpr int64_t kSibLastPosition = -16;

// One subscribed newsgroup of a server, in the order the tree shows them.
struct SibGroupEntry
{
    int32_t newsgroupId = 0;
    uint32_t flags = 0;                 // the newsgroup table's flags (0x20 protected)
    IgBase* group = nullptr;            // its subscribed-newsgroup group object, null when none could be made
    void* treeItem = nullptr;           // the navigation tree's item, owned by the tree
    char name[kSibGroupNameSize] = {};  // the name it is sorted by
};

// The scan progress a server shows on the scanner's dashboard.
struct SibScanProgress
{
    int32_t groupsToScan = 0;  // newsgroups this scan visits on the server
    int32_t groupsDone = 0;
    int32_t articlesToFetch = 0;  // in the current step of the download code
    int32_t articlesFetched = 0;
    int64_t firstArticle = -1;  // the article range being read; -1 before one is set
    int64_t lastArticle = -1;
    int64_t currentArticle = -1;  // only ever raised within a range
};

class sib
{
public:
    // A record with the defaults of a new server; not in the list yet.
    sib();
    ~sib();
    sib(const sib&) = delete;
    sib& operator=(const sib&) = delete;

    // Appends the record at the tail of the global list, which takes ownership.
    void Append();
    // Puts every stored field back to the defaults of a new record and empties
    // the subscribed newsgroups.
    void SetDefaults();
    // Removes the server: drops its groups, subscriptions, marks and stored
    // header data, resets its fields, and unlinks and frees it unless it is the
    // only server (which stays, emptied, with id 0, as the current server).
    // With save, the configuration and the group lists are written. Returns
    // the current server afterwards. Window thread only.
    static sib* Reset(sib* server, bool save);

    // ---- Names ------------------------------------------------------------------
    // The nickname when set, else the address, cut to size.
    void CopyDisplayName(char* out, int size) const;
    // The host to connect to: the tunnelling prefix and the address when the
    // tunnelling option is on, else the address; cut to size.
    void GetConnectName(char* out, int size) const;
    // Rebuilds the sorted vector of subscribed newsgroups; skipped while the
    // program stops.
    void BuildGroupVector();

    // ---- Byte counters and the byte limit -----------------------------------------
    // Counts n bytes read; header bytes only when the server counts them.
    void AddBytes(double n, bool header);
    // True when the byte limit is on and the counted bytes plus extra plus
    // 100,000 reach it (or it was reached before); false while the program stops.
    bool ByteLimitReached(double extra);
    // "Reached server daily download byte limit" or the monthly text.
    const char* GetByteLimitText() const;

    // ---- Connection limits (counts under the counter lock) -------------------------
    // The total limit less the temporary reduction, at least 1.
    int EffectiveConnectionLimit() const;
    int ConnectionsInUse() const;
    // True when one more connection of any kind may be opened.
    bool CanOpenConnection() const;
    void AdjustConnectedCount(int delta);
    int GetConnectedCount() const;
    void AdjustOnlineCount(int delta);
    int GetOnlineCount() const;
    void AdjustGleanorCount(int delta);
    int GetGleanorCount() const;
    void AdjustSendCount(int delta);
    int GetSendCount() const;
    // Lowers the effective limit by one after the server refused a connection
    // as one too many, while more than 2 remain.
    void ReduceConnectionLimit();
    // Waits (100 ms steps) until the connect spacing has passed since the last
    // connect or disconnect, when half the total limit is connected already.
    void WaitConnectSpacing();
    void MarkConnectTime();
    // Scanner connections the server can give now.
    int FreeGleanorSlots();
    // Claims n scanner connections at once: 0 when claimed (or n <= 0), 1 when refused.
    int ClaimGleanorSlots(int n);
    // Counts the free scanner connections twice, 200 ms apart (the dispatch
    // lock is not held between the counts); when some are free at both and
    // n > 0, claims n with the second count. Returns the lower count.
    int ClaimAvailableGleanorSlots(int n);

    // ---- Back-off and scan state -----------------------------------------------------
    void SetBackoff(int minutes);
    bool SkipRequested();
    void SetConnectFailed(bool failed);
    bool IsConnectFailed() const { return connectFailed.load(std::memory_order_relaxed); }
    void BeginScan();
    void ClearScanState();
    void SetScanState(int state) { scanState.store(state, std::memory_order_relaxed); }
    int GetScanState() const { return scanState.load(std::memory_order_relaxed); }
    // At most 199 characters; CR and LF become blanks.
    void SetStatusText(const char* text);
    void GetStatusText(char* out, int size) const;
    void SetScanText(const char* text);
    void GetScanText(char* out, int size) const;
    void SetCurrentGroup(const char* name, int newsgroupId, bool isProtected = false);
    void GetCurrentGroup(char* out, int size, int* newsgroupId) const;
    // Scan progress.
    void SetScanGroupTotal(int n);
    void SetScanGroupsDone(int n);
    void SetArticleProgress(int toFetch, int fetched);
    // Starts a range: first, last and current = first.
    void SetGroupRange(int64_t first, int64_t last);
    // The current article: kSibLastPosition means the last of the range, 0
    // clears the position; any other value only raises it.
    void SetGroupPosition(int64_t position);
    SibScanProgress GetScanProgress() const;

    // ---- Speed statistics ------------------------------------------------------------
    // Bytes of article lines read; counted toward the average speed.
    void AddSampleBytes(int64_t n);
    // Every line a session reads: the tick interval and the lifetime bytes.
    void AddReaderBytes(int64_t n);
    void AdjustActiveDownloads(int delta);
    void AdjustActiveReaders(int delta);
    // One statistics tick while downloads run on the server.
    void CountBusyTick();
    // Bytes per second over the busy ticks, at most 1,000,000,000.
    double GetAverageSpeed() const;
    // The mean of the last 30 tick speeds.
    double GetRecentSpeed() const;
    // Lifetime bytes per second over the lifetime busy ticks.
    double GetLifetimeSpeed() const;
    void ResetSpeedStats();

    // ---- Newsgroup dates ---------------------------------------------------------
    // The header date of a newsgroup on this server (loaded from its
    // header-information file on first use); 0 for none.
    double GetGroupHeaderDate(int newsgroupId);
    // The start date, or the header date while the start date is 0.
    double GetGroupStartDate(int newsgroupId);
    // Sets the header date and clears the start date.
    void SetGroupHeaderDate(int newsgroupId, double t);
    // Sets the start date; a positive one sets the header date too.
    void SetGroupStartDate(int newsgroupId, double t);
    // Lowers every header date above t to t.
    void ClampGroupHeaderDates(double t);

    // ---- Stored fields (tag inside the server's sub-record) ----------------
    char address[kSibTextSize] = {};         // 1: host name
    char nickname[kSibTextSize] = {};        // 40: name for display
    char logon[kSibTextSize] = {};           // 43 scrambled (older plain tag 2)
    char password[kSibTextSize] = {};        // 44 protected (older forms: scrambled 44, plain tag 3); clear in memory
    char dialUpEntry[kSibTextSize] = {};     // 5
    int32_t logonRequired = 0;               // 4: 0/1
    int32_t connectionType = kSibLan;        // 6: always LAN after a load
    int32_t id = 0;                          // 7: 0..31
    int32_t scanPriority = 0;                // 8: Gleanor scan priority 0..99, 0 = not scanned
    int32_t mp3Priority = 10;                // 25: download priority for the "MP3 Files" group, 0 = not used
    int32_t searchPriority = 10;             // 26: download priority for the "Newsgroup Search" group, 0 = not used
    int32_t maxOnline = 2;                   // 13: most online connections
    int32_t maxGleanor = 2;                  // 24: most Gleanor connections
    int32_t maxTotal = 3;                    // 28: most connections in all
    int32_t reconnectBeforePost = 0;         // 23: 0/1
    int32_t useTunnel = 0;                   // 38: connect through the tunnelling service
    char tunnelPrefix[kSibPrefixSize] = {};  // 39: host-name prefix of the tunnelling service
    int32_t idleSeconds = 60;                // 21: idle disconnect
    int32_t postingAllowed = 1;              // 9: the last greeting was 200
    double firstArticleSearchFailed = 0;     // 15: UTC seconds of the last unsuccessful first-article search
    double intervalBytes = 0;                // 16: bytes since the last counter reset
    double lastByteReset = 0;                // 17: local time of the last counter reset
    int32_t resetPolicy = kSibResetMonthly;  // 18
    double totalBytes = 0;                   // 19: bytes ever, never reset
    int32_t resetHour = 0;                   // 32: 0..23
    int32_t resetDay = 1;                    // 36: 1..31
    int32_t byteLimitOn = 0;                 // 33: 0/1
    double byteLimit = 0;                    // 34: bytes
    int32_t byteLimitReached = 0;            // 35: 0/1
    int32_t countHeaderBytes = 1;            // 37: header bytes count in the counters
    double lastNewGroupCheck = 0;            // 27: UTC seconds of the last check for new newsgroups
    double lifetimeBytes = 0;                // 41: speed statistics
    double lifetimeTicks = 0;                // 42: speed statistics
    int32_t noFirstArticleSearch = 0;        // 45: provider quirk, first-article search unusable
    int32_t scheduledHeaderUpdates = 1;      // 46: 0/1
    double connectSpacing = 2.0;             // 47: seconds between connects
    int32_t ssl = 0;                         // 48: 0/1
    int32_t sslPort = 563;                   // 49
    int32_t port = 119;                      // 20
    Bitvec subscribed;                       // 11 (count) and 12 (ascending 4-byte ids): bit per newsgroup id

    // ---- Run-time fields (not stored) ------------------------------------------
    sib* next = nullptr;  // the following server of the list

    // Connection counts, changed under the counter lock and never below 0.
    std::atomic<int32_t> onlineCount{0};
    std::atomic<int32_t> gleanorCount{0};
    std::atomic<int32_t> sendCount{0};
    std::atomic<int32_t> connectedCount{0};
    // Temporary reduction of the total limit and the local time it last changed.
    std::atomic<int32_t> limitReduction{0};
    double reductionTime = 0;           // under the counter lock
    double lastConnectTime = 0;         // UTC seconds of the last connect or disconnect, under the counter lock
    std::atomic<double> backoffEnd{0};  // UTC seconds; 0 = no back-off
    std::atomic<bool> connectFailed{false};
    std::atomic<int32_t> retryCount{0};  // the scanner's retries on this server
    bool resetThisRun = false;           // the byte counters were checked for a reset in this run

    // Speed statistics.
    std::atomic<int64_t> sampleBytes{0};
    std::atomic<int32_t> busyTicks{0};
    std::atomic<int64_t> tickBytes{0};          // bytes read since the last history entry
    float speedHistory[kSibSpeedHistory] = {};  // bytes per second, newest first; statistics thread only
    std::atomic<int32_t> activeDownloads{0};
    std::atomic<int32_t> activeReaders{0};

    // Marks of the logon and the tree.
    std::atomic<bool> loggedOnOnce{false};  // a logon succeeded at least once (cleared when the logon data change)
    std::atomic<bool> logonRefused{false};  // the server refused the logon
    std::atomic<bool> showAgain{false};     // the navigation tree should show the record again
    std::atomic<bool> subscriptionsChanged{false};
    bool groupsApplied = false;  // subscription groups were created for it
    bool expandAtBuild = false;  // the tree opens the server at its next build
    bool autoFetch = false;      // the tree's automatic fetch mark
    void* treeItem = nullptr;    // the navigation tree's item, owned by the tree

    // Texts and scan state for the dashboard and the queue views; texts under
    // the record's text lock.
    std::atomic<bool> scanActive{false};
    std::atomic<int32_t> scanState{0};
    std::atomic<double> groupScanStart{0};  // UTC seconds the scan of the current newsgroup began

    // The subscribed newsgroups sorted for display, rebuilt by BuildGroupVector.
    std::vector<SibGroupEntry> groupVector;
    std::atomic<bool> groupVectorStale{true};

private:
    mutable std::mutex m_textLock;
    char m_statusText[kSibStatusSize] = {};
    char m_scanText[kSibStatusSize] = {};
    char m_groupName[kSibGroupNameSize] = {};
    int32_t m_groupId = -1;
    bool m_groupProtected = false;
    SibScanProgress m_progress;  // under m_textLock

    // The per-newsgroup date entries, newest first; under m_datesLock, which
    // is recursive because loading an entry writes a mark file whose store
    // reports the new start date back here.
    std::recursive_mutex m_datesLock;
    asnclass* m_dates = nullptr;
    void FreeDates();
};

// ---- The list ----------------------------------------------------------------

// First server of the list, or null.
sib* GetSibList();
// The current server (null only while the list is empty) and its id (-1 then).
sib* GetCurrentSib();
int GetCurrentSibId();
void SetCurrentSib(sib* server);
// The server of an id, or null.
sib* FindSib(int id);
// Number of servers in the list.
int CountSibs();
// True when some server has a non-empty address.
bool AnySibHasAddress();
// The id for a new server: the current server's (0 when negative) while it has
// no address yet, else the lowest id that no server uses; -1 when all 32 are taken.
int NewSibId();
// Unlinks and frees every server; the list is empty afterwards.
void FreeSibList();
// Raised while the list is being changed; readers on other threads skip their
// work while it is above 0.
extern std::atomic<int> g_SibGuard;

// ---- Stored form -----------------------------------------------------------------

// Registers the server list as the configuration's server section
// (core/CfgServerSection.h): without it "Vantle.cfg" holds no servers. The
// program calls it at start-up, before the configuration is loaded.
void RegisterServerRecordsSection();

// The server list as a nested TIO list in a new allocation ("sibtio") that the
// caller frees with memfree; length (end byte included), the current id and
// the count of servers. Passwords that cannot be protected are left out.
unsigned char* WriteSibRecords(int* length, int* currentId, int* count);
// Reads the servers from the configuration record list (tags 87, 88, 89, or
// the old top-level tags), appending to the global list. The list should be
// empty. Returns 1 when a server with an address was read, 0 when the stored
// list is missing or damaged (the servers read before the damage stay) or none
// has an address. Always leaves at least one server and a current one.
int ReadSibRecords(const unsigned char* list, int listSize);
// Builds the one server of the old form from top-level tags 14, 15, 16, 32, 27.
void DecodeOldSibInfo(const unsigned char* list);
// Resets the interval byte counters whose reset time has come: at the first
// call of the run (policy 1), at the reset hour of a new day (2) or of the
// reset day of a new month (3). The callers run it at load and once a minute.
void ResetSibByteCounts();

// ---- Lookup --------------------------------------------------------------------------

// The server with this address, else with this nickname (case ignored), or null.
sib* FindSibByName(const char* name);
// The server a host name belongs to: the first LAN server; else the one whose
// address shares the longest tail with the host (the first on a tie), else the
// first server.
sib* FindSibForHost(const char* host);
// The nickname when set, else the address; "" for null.
const char* SibDisplayName(const sib* server);
// True when scanning several servers is on and two or more servers have a scan priority.
bool MultiServerScan();
// Grows every server's subscribed-newsgroup bits to hold n newsgroups.
void GrowSibGroupBits(int n);
// The "posting allowed" mark of the server of an id.
void SetSibPostingAllowed(int id, bool allowed);

// ---- Age of a newsgroup on a server -----------------------------------------------------

// The largest age MinutesSinceGroupDate gives.
constexpr int kMaxGroupAgeMinutes = 9999999;
// Whole minutes from the newsgroup's start date on the server
// (sib::GetGroupStartDate, which loads the date from the mark file on first use
// and writes a file five days back when there is none) to now on the UTC clock;
// 0 for a date in the future, at most kMaxGroupAgeMinutes. A newsgroup without
// a date (0), a null server or a negative id gives kMaxGroupAgeMinutes. The
// newsgroup table's entry form is in newsgroups/NgTable.h.
int MinutesSinceGroupDate(sib* server, int newsgroupId);

// ---- Back-off and statistics over all servers ------------------------------------------

// Minutes left of the server's back-off, at least 1 while one runs; 0 (and the
// back-off cleared) once it has passed; 0 for null or an empty list.
int SibBackoffMinutes(sib* server);
void ClearSibBackoffs();
// The statistics tick (every 100 ms): a speed history entry per server, and
// the temporary limit reductions given back one at a time after 180 s.
void UpdateSibSpeedHistory();
// Clears every server's lifetime speed values.
void ClearSibLifetimeSpeed();

// Makes the server list the mark store's view of the servers (done by the
// first Append; idempotent).
void InstallSibMarkRecords();

// ---- Seams for tests -------------------------------------------------------------------

// Time source of the waits in WaitConnectSpacing and ClaimAvailableGleanorSlots
// (null restores real sleeping).
using SibSleep = void (*)(int milliseconds);
void SetSibSleep(SibSleep sleep);
