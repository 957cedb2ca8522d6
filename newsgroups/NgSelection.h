#pragma once
// The engine of the newsgroup pickers (the interest group's "Newsgroups to
// scan" page and the newsgroup-set dialog): which newsgroups of the table a
// window lists for a category, a typed filter and the servers it may use, in
// name or message-count order, and the row arrays its fast list paints from.
//
// Everything is sized and made once, when the window opens: the newsgroups
// the table holds then (in its name order), one row slot each, their names
// in upper case side by side for the filter, and one text buffer of 1000
// bytes plus each name's length and 15 bytes (a tab, a count of up to 13
// characters with separators, the terminator) that holds every newsgroup's
// row text. A refill is one pass over those arrays: it rewrites a count text
// only when the count changed, points the rows at their texts and allocates
// nothing, so newsgroups the table gains while the window is open can never
// overflow it: they are missing until the window opens again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Bitvec.h"

struct NgEntry;
struct NgCategory;
class NgTable;
class igclass;

constexpr int kNgPickMaxFilter = 99;       // characters of the filter that count
constexpr size_t kNgPickTextSlack = 1000;  // text buffer bytes beyond the rows' own
constexpr size_t kNgPickTextPerName = 15;  // a row's bytes beyond its name

// What one refill lists.
struct NgPickQuery
{
    // A newsgroup is available when the servers that carry it meet this mask.
    uint32_t servers = 0;
    // Null or "All newsgroups": every newsgroup; "Selected newsgroups": the
    // members of set; "New newsgroups": those new on a server of newOn (every
    // newsgroup when newOn is 0); a category of the file: its members and
    // those of its sub-categories at every depth.
    const NgCategory* category = nullptr;
    uint32_t newOn = 0;
    // The newsgroup set: the rows' markers and "Selected newsgroups". The
    // caller keeps it from changing during the refill.
    const Bitvec* set = nullptr;
    // As typed: its first 99 characters must occur in the name, without regard to case.
    const char* filter = "";
    // Larger message counts first, equal counts by name without regard to
    // case; otherwise the table's name order.
    bool byCount = false;
    // Newsgroups marked protected are left out.
    bool hideProtected = false;
};

class NgSelection
{
public:
    NgSelection();
    ~NgSelection();
    NgSelection(const NgSelection&) = delete;
    NgSelection& operator=(const NgSelection&) = delete;

    // Takes the newsgroups the table holds now and sizes every array and the
    // text buffer for them.
    void Open(const NgTable& table);
    // Writes the rows of query into the arrays; the row count.
    int Refill(const NgPickQuery& query);

    int Count() const { return m_count; }
    // Newsgroups taken at opening: the most rows a refill can give.
    int Capacity() const { return m_known; }
    size_t TextCapacity() const { return m_textSize; }
    // The end of the last row text a refill wrote, from the buffer's start.
    size_t TextUsed() const { return m_textUsed; }
    // The arrays the list paints from (valid until the next Refill).
    const char* const* Texts() const { return m_rowTexts.get(); }
    uint8_t* States() { return m_rowStates.get(); }
    const uint8_t* States() const { return m_rowStates.get(); }
    NgEntry* Entry(int row) const { return m_entries[m_rowPositions[static_cast<size_t>(row)]]; }
    int32_t Index(int row) const { return m_indices[m_rowPositions[static_cast<size_t>(row)]]; }

private:
    void CopyNames();
    void RankNames(std::vector<uint32_t>& capitals);
    void SortKeys(size_t n);
    void PutInCountOrder(size_t n, const Bitvec* set);
    void MarkCategory(const NgCategory* node, bool withSiblings);
    char* RowText(size_t position) const;
    void WriteCount(size_t position, uint32_t count);

    int m_known = 0;
    int m_count = 0;
    // By position in the table's name order at opening. What a refill tests
    // without a look at the entry lies here side by side: the index, the
    // upper-case name; the entry is read only for the names that pass.
    std::unique_ptr<NgEntry*[]> m_entries;
    std::unique_ptr<int32_t[]> m_indices;
    std::unique_ptr<uint8_t[]> m_nameLength;
    // Offset of the upper-case name in m_upper; the row text of position p
    // starts kNgPickTextPerName - 1 bytes further per earlier position in
    // m_text (see RowText).
    std::unique_ptr<uint32_t[]> m_nameAt;
    std::unique_ptr<char[]> m_upper;
    // Each position's row text, made at opening: the name, a tab, then the
    // count text, rewritten only when the count differs from the one written.
    std::unique_ptr<char[]> m_text;
    std::unique_ptr<uint32_t[]> m_countWritten;
    size_t m_textSize = 0;
    size_t m_textUsed = 0;
    // The rank of each position in the name order without regard to case, and
    // the position of each rank.
    std::unique_ptr<uint32_t[]> m_rank;
    std::unique_ptr<uint32_t[]> m_positionOfRank;
    // Count order: each listed newsgroup's key (the count's complement, then
    // the rank) and the sort's scratch.
    std::unique_ptr<uint64_t[]> m_keys;
    std::unique_ptr<uint64_t[]> m_scratch;
    // The rows.
    std::unique_ptr<const char*[]> m_rowTexts;
    std::unique_ptr<uint8_t[]> m_rowStates;
    std::unique_ptr<uint32_t[]> m_rowPositions;
    // Members of the category last asked for, by newsgroup index.
    Bitvec m_categoryBits;
    const NgCategory* m_categoryMarked = nullptr;
};

// ---- Which servers a window may use ---------------------------------------------

// Servers of the server list.
uint32_t NgConfiguredServers();
// The current server; with scannedServers in multi-server mode (configuration
// tag 91) every server whose scan priority is above 0.
uint32_t NgSubscribedServers(bool scannedServers);
// The servers an interest group scans: its chosen servers (tag 74) among the
// configured ones when it scans only those (tag 75 = 0), else those of
// NgSubscribedServers(true).
uint32_t NgGroupServers(const igclass& group);
// Protection is on and the password was not given in this run.
bool NgHidesProtected();
// Whether a member of set is carried by the servers of
// NgSubscribedServers(scannedServers), protected ones left out as the lists
// leave them out.
bool NgSetHasAvailable(const Bitvec& set, bool scannedServers);
// After a newsgroup left an interest group: when no interest group holds it
// any more, its header-information mark files on every server are deleted, so
// that a later scan starts afresh. True when they were.
bool NgForgetUnusedMarks(const NgEntry* entry);
