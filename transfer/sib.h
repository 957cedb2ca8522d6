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

    sib* next = nullptr;  // the following server of the list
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
// Resets the interval byte counters whose reset time has come.
void ResetSibByteCounts();
