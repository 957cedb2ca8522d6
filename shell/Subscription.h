#pragma once
// The subscription list's engine: which newsgroups of one server are shown
// (by category, typed filter and sort order), the row arrays a fast list
// paints from, and the apply step that turns the changed subscription bits
// into subscribed-newsgroup groups and removes the dropped ones.
//
// Row texts ("name<TAB>count") and upper-case names are built once when the
// list is opened, and the count order is sorted once; a refill only picks
// pointers. Newsgroups the table gains while the list is open (the scanner's
// new-newsgroup check) get theirs at the next refill, and the row arrays grow
// with them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Bitvec.h"

struct NgEntry;
struct NgCategory;
class NgTable;
class igclass;
class sib;

constexpr int kSubSortByName = 1;
constexpr int kSubSortByCount = 4;

// What one refill shows.
struct SubscriptionQuery
{
    int serverId = 0;
    const Bitvec* subscribed = nullptr;    // the shown server's live bits
    const NgCategory* category = nullptr;  // null: all newsgroups
    std::string filter;                    // as typed (up to 99 characters), compared without case
    int sortOrder = kSubSortByName;        // kSubSortByName keeps name order, else by count
    bool hideProtected = false;            // protection is on and the password was not given
};

class SubscriptionRows
{
public:
    SubscriptionRows();
    ~SubscriptionRows();
    SubscriptionRows(const SubscriptionRows&) = delete;
    SubscriptionRows& operator=(const SubscriptionRows&) = delete;

    // Builds the row texts, upper-case names and both orders of every
    // newsgroup the table holds now.
    void Open(NgTable& table);
    // Picks the rows of query into the arrays; the row count.
    int Refill(const SubscriptionQuery& query);

    int Count() const { return static_cast<int>(m_rowTexts.size()); }
    // The arrays the list paints from (valid until the next Refill).
    const char* const* Texts() const { return m_rowTexts.data(); }
    uint8_t* States() { return m_rowStates.data(); }
    const uint8_t* States() const { return m_rowStates.data(); }
    NgEntry* Entry(int row) const { return m_rowEntries[static_cast<size_t>(row)]; }
    int32_t Index(int row) const { return m_rowIndices[static_cast<size_t>(row)]; }
    // Newsgroups known to the engine (texts built).
    int Known() const { return static_cast<int>(m_byName.size()); }
    // Times the orders were (re)built since construction.
    int Builds() const { return m_builds; }

private:
    struct Arena;
    static constexpr size_t kRowsPerSlice = 65536;  // a refill's scan takes a thread per slice this long
    void TakeNewEntries();
    void MarkCategory(const NgCategory* node, bool withSiblings);

    // One newsgroup in an order: what a refill reads, side by side.
    struct Row
    {
        NgEntry* entry;
        const char* text;
        const char* upper;
        int32_t index;
        uint32_t namePosition;  // its place in the name order
    };

    NgTable* m_table = nullptr;
    int m_knownEntries = 0;
    int m_builds = 0;
    std::vector<const char*> m_textOf;   // by newsgroup index
    std::vector<const char*> m_upperOf;  // by newsgroup index
    std::vector<Row> m_byName;
    std::vector<Row> m_byCount;
    std::vector<std::unique_ptr<Arena>> m_arenas;
    Bitvec m_categoryBits;
    Bitvec m_nameMatches;  // by name position: the name holds the filter

    // The row arrays grow without being cleared first: a refill writes every
    // row it keeps.
    template <typename T>
    struct Uncleared : std::allocator<T>
    {
        template <typename U>
        struct rebind
        {
            using other = Uncleared<U>;
        };
        Uncleared() = default;
        template <typename U>
        Uncleared(const Uncleared<U>&) noexcept
        {}
        template <typename U>
        void construct(U* p) noexcept
        {
            ::new (static_cast<void*>(p)) U;
        }
        template <typename U, typename... Args>
        void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    std::vector<NgEntry*, Uncleared<NgEntry*>> m_rowEntries;
    std::vector<const char*, Uncleared<const char*>> m_rowTexts;
    std::vector<uint8_t, Uncleared<uint8_t>> m_rowStates;
    std::vector<int32_t, Uncleared<int32_t>> m_rowIndices;
};

// The display-filter kind a new subscription's newsgroup name suggests: 1 no
// filter (also for names ending in ".d" or ".m" and names no pattern matches),
// else the built-in filter type (before the fallback of missing built-ins).
int InitialFilterKind(const char* newsgroupName);

// Indices set only in now (added) and only in old (dropped), ascending.
void SubscriptionDiff(const Bitvec& old, const Bitvec& now, std::vector<int>* added, std::vector<int>* dropped);

// The choices and questions of one apply.
struct SubscriptionApply
{
    bool protect = false;  // "Password protect" checked
    bool encrypt = false;  // "Encrypt" checked
    // Asked once with every dropped subscription whose group holds messages
    // or files (their list names); false keeps them: their bits come back and
    // their groups stay. Null: go ahead.
    std::function<bool(const std::vector<igclass*>& groups)> confirmDrop;
    // Initial display filter mode 0: shown with the new groups left, sorted by
    // kind, each with its kind; answers how many of the leading ones it
    // handled (0 stops). Null: nothing is asked.
    std::function<int(const std::vector<std::pair<igclass*, int>>& groups)> askInitialFilter;
};

// What an apply did.
struct SubscriptionApplyResult
{
    std::vector<igclass*> created;
    int removed = 0;
    int kept = 0;  // dropped subscriptions kept at the question
    bool listWritten = false;
};

// Applies the differences between each server's saved bits (saved[id]) and
// its live bits: creates the new subscriptions' groups with their folders,
// asks about and removes the dropped ones, sets up the new groups' display
// filters, and writes "pig.tio" when any server changed. saved has 32 slots.
SubscriptionApplyResult ApplySubscriptions(const std::vector<sib*>& servers, const std::vector<Bitvec>& saved,
                                           const SubscriptionApply& choices);

// Copies the settings a new subscription takes from the same newsgroup on
// another server; true when one was found.
bool CopySettingsFromOtherServer(igclass* group);
