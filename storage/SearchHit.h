#pragma once
// One found post: a file the search service returned, one file of an .nzb
// file, or one article named by a news address. Every road to a download
// passes through it; a multipart head record takes its stored fields when the
// head is made for a hit.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "storage/MsgBase.h"

struct RdcSet;

// Hit flags (SearchHit::hitFlags).
constexpr uint32_t kHitSplitSet = 0x1;      // joined a split-file set
constexpr uint32_t kHitTsSet = 0x2;         // joined a transport-stream set
constexpr uint32_t kHitRarSet = 0x4;        // joined a RAR set
constexpr uint32_t kHitParFile = 0x8;       // names a PAR or PAR2 file
constexpr uint32_t kHitDuplicate = 0x10;    // a better hit holds its place; dropped
constexpr uint32_t kHitRarHead = 0x20;      // head of a RAR set
constexpr uint32_t kHitSplitHead = 0x40;    // head of a split-file set
constexpr uint32_t kHitTsHead = 0x80;       // head of a transport-stream set
constexpr uint32_t kHitSetMember = 0x100;   // member of a set other than its head
constexpr uint32_t kHitLonePar = 0x200;     // a PAR file that matches no set; dropped
constexpr uint32_t kHitTagOnly = 0x400;     // store without starting the download
constexpr uint32_t kHitPart0 = 0x800;       // the post has a part 0
constexpr uint32_t kHitNewsIndex = 0x1000;  // found in the newsgroup index (also .nzb files and news addresses)
constexpr uint32_t kHitAllFlags = 0x1fff;

// Longest texts kept (without terminator).
constexpr int kHitSubjectLength = kMbSubjectSize - 1;  // 599
constexpr int kHitSenderLength = kMbFromSize - 1;      // 149
constexpr int kHitSubFolderLength = 150;

// What a hit may own of the search items: deleted with the hit.
class OwnedSearchItem
{
public:
    virtual ~OwnedSearchItem() = default;
};

struct SearchHit
{
    // --- Stored with the head record (Mph::Store) ---
    uint32_t flags = 0;                  // message flags ORed into the head's record flags
    double value = 0;                    // the hit's key in the service's index; record tags 22 and 49
    int32_t integer = 0;                 // result-set id of the reply that brought the hit; record tag 25
    char text1[kMbSearchTextSize] = {};  // the hit's key text in the service; record tag 23, at most 99 characters
    char text2[kMbSearchTextSize] = {};  // server name ("nzb", "news"); record tag 24, at most 99 characters
    const char* idList1 = nullptr;       // record tag 51: the Message-ID list, may be null
    const char* idList2 = nullptr;       // record tag 50: the newsgroup list, may be null

    // --- The post the hit names ---
    double size = 0;                    // bytes of the whole post
    int32_t partCount = 0;              // parts numbered 1..partCount; 0 counts as 1
    bool hasPart0 = false;              // the post also has a part 0 (kHitPart0)
    double date = 0;                    // posting date (program time value)
    char subject[kMbSubjectSize] = {};  // without a part counter
    char from[kMbFromSize] = {};        // the sender
    std::vector<int32_t> results;       // records stored for the hit (the head of a multipart post)

    // --- Lists and sets ---
    SearchHit* next = nullptr;     // next hit of a list
    SearchHit* setNext = nullptr;  // next member of this hit's file set; only a set head starts a chain
    // Owned texts (memalloc; FreeBuffers frees them). idList1 and idList2
    // point at the first two when the hit is stored.
    char* messageIds = nullptr;               // Message-IDs in part order, each introduced by '<' ("msgidlist")
    char* newsgroups = nullptr;               // newsgroup names, each followed by '|' ("nglist")
    char* subFolder = nullptr;                // folder for the saved files below the group's files folder ("mp3msub")
    double newestSetDate = 0;                 // newest date among the hit and its set's members
    int64_t setSize = 0;                      // the hit's size plus its set members' sizes
    int32_t newsValue = 0;                    // 64 for news-address hits
    char newsServer[kMbSearchTextSize] = {};  // the server a news address names
    RdcSet* fileSet = nullptr;                // the post-processing set the hit is queued with
    int32_t setIndex = -1;                    // position in that set, -1 when none
    OwnedSearchItem* item = nullptr;          // a private search item fetched for the hit (owned)
    uint32_t hitFlags = 0;                    // kHit* bits

    // Every hit flag cleared, texts empty, pointers and numbers 0, the set
    // index -1. Owned buffers are forgotten, not freed: FreeBuffers first.
    void Clear();
    // Frees the owned texts and search item (and forgets them).
    void FreeBuffers();
    // The subject, at most 599 characters kept.
    void SetSubject(const char* text);
    // The sender, at most 149 characters kept.
    void SetSender(const char* text);
    // The sub-folder: blanks trimmed at both ends, cut to 150 characters
    // keeping a final '/' when the text ended with one. Null or empty: none.
    void SetFullSubject(const char* text);
};

// Owner of a hit made with new: FreeBuffers, then delete.
struct SearchHitDeleter
{
    void operator()(SearchHit* hit) const
    {
        if (hit != nullptr) {
            hit->FreeBuffers();
            delete hit;
        }
    }
};
using SearchHitPtr = std::unique_ptr<SearchHit, SearchHitDeleter>;

// Frees each hit of a chain linked by next (as SearchHitDeleter). Null is ignored.
void FreeSearchHitList(SearchHit* first);

// A chain of hits on its way from the thread that made it to the message list
// (the results a group event carries). It owns the hits, linked by next, until
// one taker takes them; a chain nobody took frees them when it goes, through
// the function its maker named: hits that own more than themselves (the .nzb
// hits' file sets) name a function that frees that too.
class SearchHitChain
{
public:
    using FreeFunction = void (*)(SearchHit* first);

    // Owns the chain from first on; free (null: FreeSearchHitList) frees it
    // unless it is taken.
    explicit SearchHitChain(SearchHit* first, FreeFunction free = &FreeSearchHitList);
    ~SearchHitChain();
    SearchHitChain(const SearchHitChain&) = delete;
    SearchHitChain& operator=(const SearchHitChain&) = delete;

    // The first hit, and with it the whole chain, now the caller's; null for
    // every later call. Any thread.
    [[nodiscard]] SearchHit* Take();

private:
    std::atomic<SearchHit*> m_first;
    FreeFunction m_free;
};

// Message-ID lists: each entry introduced by '<' ("<a@x<b@x", or "<a@x> <b@x>";
// an empty entry is a missing part). The index-th entry (from 0) without its
// '<' and trailing blanks; false past the end or without a list.
bool MessageIdListEntry(const char* list, int index, std::string_view* entry);
// The entry that starts at the first '<' at or after cursor, as
// MessageIdListEntry; returns where the next one starts (null at the end, and
// for a null cursor, with an empty entry). Walks a list in one pass.
const char* NextMessageIdEntry(const char* cursor, std::string_view* entry);
// The number of entries (of '<').
int CountMessageIdEntries(const char* list);
