#pragma once
// Mph: the multipart head of one binary post, the parts of the post gathered
// under one Subject (without its part counter) and sender. Its part vector
// holds an Mpe for every part number met; the head record in the group's
// message base carries the same vector, null-encoded, as its body (the part
// listing).
//
// Part vectors are kept in 32-entry pages made when a part of that page
// arrives: a post announcing thousands of parts of which few exist costs what
// its parts cost, not what its announcement claims.
//
// A head belongs to the MdList that made it (its texts live in the list's
// arena) or is temporary (flag kMphTemporary, texts of its own), made by
// Mph::Find or UpdateMultipartHead and freed with Mph::Free.
#include <cstddef>
#include <cstdint>
#include <vector>

class IgBase;
class MdList;
struct Md;
struct SearchHit;

// Part totals of 9000 and more are refused.
constexpr int kMphMaxParts = 8999;
// Lengths kept of the Subject and the sender.
constexpr int kMphSubjectLimit = 599;
constexpr int kMphSenderLimit = 149;

// Mph flags.
constexpr uint32_t kMphChanged = 0x1;        // new parts not yet stored
constexpr uint32_t kMphSecondCounter = 0x2;  // part numbers come from the second counter
constexpr uint32_t kMphTemporary = 0x4;      // not in a list; frees its own texts
constexpr uint32_t kMphInTree = 0x8;         // in the list's head index

// Record flag of a head (and of a decided ambiguous part) whose parts are
// numbered by the second of two counters.
constexpr uint32_t kMbSecondCounter = 0x800000;
// Part status given for a missing or out-of-range entry.
constexpr uint32_t kMpeMissingStatus = 16;
// Mpe flags.
constexpr uint32_t kMpeNew = 0x1;  // added since the head was last stored

// One part of a post.
struct Mpe
{
    int32_t record = 0;   // the part's record address; 0 = missing
    uint32_t status = 0;  // the part record's flags when it was added
    int64_t articleNumber = 0;
    uint32_t accNum = 0;
    double date = 0;
    int32_t lines = 0;
    uint32_t flags = 0;  // kMpeNew
};

// What Mph::Summarize gathers from the entries.
struct MphSummary
{
    uint32_t flags = 0;  // 0x40 when every part 1..n is present, ORed with their statuses
    int64_t lines = 0;
    int64_t articleNumber = 0;  // lowest non-zero among entries whose status has 0x2
    double date = 0;            // latest
    uint32_t newestPart = 0;    // highest accession number
    int partsPresent = 0;
};

class Mph
{
public:
    static constexpr int kPageSize = 32;

    Mph* next = nullptr;      // link in the list's head list
    char* subject = nullptr;  // without the part counter, at most 599 characters
    char* sender = nullptr;   // at most 149 characters
    Md* owner = nullptr;      // the descriptor shown for the head; it points back
    int32_t headRecord = 0;   // 0 while the head exists only in memory
    IgBase* group = nullptr;
    uint16_t partsExpected = 0;  // entries 0..partsExpected exist
    uint16_t partsPresent = 0;   // entries 1 and up with a record
    uint32_t newestPart = 0;     // highest accession number among the parts
    uint32_t flags = 0;          // kMph*
    MdList* list = nullptr;      // the arena owner; null for a temporary head

    Mph() = default;
    ~Mph();
    Mph(const Mph&) = delete;
    Mph& operator=(const Mph&) = delete;

    // --- Part vector ---
    // Refuses n above kMphMaxParts or below 0 (parts expected 0, false); else
    // an empty vector of entries 0..n (pages come with their first part).
    bool AllocParts(int n);
    bool HasParts() const { return m_allocated; }
    // The entry n, or null when out of range or never touched.
    const Mpe* GetEntry(int n) const;
    // The entry n, made (zeroed) when missing; null when out of range.
    Mpe* TouchEntry(int n);
    // Status of entry n; kMpeMissingStatus for a missing or out-of-range entry.
    uint32_t GetPartStatus(int n) const;
    // Record of entry n; 0 when out of range or missing.
    int32_t GetPartRecord(int n) const;
    // Lines of the entry numbered parts expected.
    int32_t GetLastPartLines() const;
    // Calls fn(n, entry) for every touched entry in ascending part order.
    template <typename Fn>
    void ForEachEntry(Fn fn) const
    {
        for (const Page& page : m_pages) {
            for (int i = 0; i < kPageSize; ++i) {
                const int n = page.index * kPageSize + i;
                if (n > partsExpected)
                    break;
                fn(n, page.entries[i]);
            }
        }
    }
    // Bytes the part vector holds (pages and their index).
    size_t GetVectorBytes() const;

    void SetSubject(const char* text);
    void SetSender(const char* text);

    // --- Head records ---
    // Reads the head record's part listing; 0 when it is no head.
    int Load(IgBase* group, int32_t record);
    // Parses a part listing (TIO, already null-decoded) of length bytes; 0 when
    // it is malformed or announces too many parts.
    int ParseParts(const unsigned char* listing, int length);
    // The null-encoded part listing (memfree), its length in *length.
    char* BuildPartList(size_t* length) const;
    MphSummary Summarize() const;
    // OR of the statuses (without 0x4 and 0x20) of entries with a record, and
    // 0x1000002 when an entry 1..n has none.
    uint32_t ComputePartFlags() const;
    // Writes a changed head to the message base (a new head record when it has
    // none; with hit, the search hit's fields). 1, or 0 on failure.
    int Store(MdList* owningList, const SearchHit* hit = nullptr);
    // Rewrites the head record from its parts. 1, or 0 on failure.
    int UpdateHead();
    // Ignores n outside 0..parts expected; with store, UpdateHead.
    void SetPartStatus(int n, uint32_t status, bool store);

    // The head of record (and, when partsExpected is not 0, that part total)
    // from the list window's list of the group; else a temporary head loaded
    // from the record; null when that fails.
    static Mph* Find(IgBase* group, int32_t record, int partsExpected);
    // Frees a temporary head; nothing for a listed one.
    static void Free(Mph* mph);
    // A head of no list, owning its texts.
    static Mph* CreateTemporary();

private:
    struct Page
    {
        int index;
        Mpe entries[kPageSize];
    };
    std::vector<Page> m_pages;  // sorted by index
    bool m_allocated = false;
};

// Rebuilds a stored head from the part records linked to it: entries found
// by their Subject's counter (the second one for a head numbered by it), the
// head record rewritten, or deleted with its parts when none is left. 1 when
// the head was rewritten, 2 when it was deleted, 0 when it is no head or the
// rewrite failed.
int UpdateMultipartHead(IgBase* group, int32_t headRecord);

// A part waiting for its head (pending) or for the analysis of its two
// counters (ambiguous). Texts live in the list's arena.
struct PendingPart
{
    PendingPart* next = nullptr;
    int total = 0;
    int number = 0;
    int total2 = 0;
    int number2 = 0;
    int64_t articleNumber = 0;
    double date = 0;
    uint32_t flags = 0;  // record flags
    uint32_t accNum = 0;
    int32_t record = 0;
    int32_t lines = 0;
    const char* subject = nullptr;  // without counters, at most 599 characters
    const char* sender = nullptr;   // at most 149 characters
    uint32_t setKey = 0;            // Crc32Text of the Subject without counters
};

// Deciding a set of ambiguous parts (all with one set key). Each entry gives
// the two pairs and a date; the answer is 1 take the first pair, 2 take the
// second pair (marked kMbSecondCounter), 0 undecidable.
struct AmbiguousCell
{
    int number1;
    int number2;
    double date;
};
struct AmbiguousWalk
{
    int64_t rowSteps = 0;
    int64_t columnSteps = 0;
    double rowSum = 0;
    double columnSum = 0;
};
// The decision for a set of more than one part, walking only the filled cells
// (a later part in the same cell replaces the earlier; "filled" = a non-zero
// date). walk, when given, receives the step counts and sums.
int DecideAmbiguousSet(const std::vector<AmbiguousCell>& cells, int maxTotal1, int maxTotal2,
                       AmbiguousWalk* walk = nullptr);
