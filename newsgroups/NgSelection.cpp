#include "newsgroups/NgSelection.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/NumberFormat.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "storage/mmoclass.h"
#include "transfer/sib.h"

namespace {

// The count text's room: "4,294,967,295" and its terminator.
constexpr int kCountTextSize = 14;

// Letters are compared as ASCII: newsgroup names are ASCII, and the names and
// the filter are folded alike whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

NgSelection::NgSelection() = default;
NgSelection::~NgSelection() = default;

// The row text of position p lies after every earlier position's name and
// its kNgPickTextPerName bytes; its upper-case name after every earlier name
// and its terminator.
char* NgSelection::RowText(size_t position) const
{
    return m_text.get() + m_nameAt[position] + position * (kNgPickTextPerName - 1);
}

void NgSelection::Open(const NgTable& table)
{
    // The chain may grow behind the walk (a listing adds names): the walk
    // stops at the count read first, and later names wait for the next opening.
    // Each step of the walk waits for the entry before it, so it takes only
    // what lies in the entry's own bytes; the names are copied afterwards,
    // when the entries to come are known and can be fetched ahead.
    const int expected = std::max(0, table.EntryCount());
    const size_t n = static_cast<size_t>(expected);
    m_entries.reset(new NgEntry*[n]);
    m_indices.reset(new int32_t[n]);
    m_nameLength.reset(new uint8_t[n]);
    m_nameAt.reset(new uint32_t[n]);
    size_t known = 0;
    size_t nameBytes = 0;
    int32_t highest = 0;
    for (NgEntry* e = table.First(); e != nullptr && known < n; e = e->next.load(std::memory_order_acquire)) {
        const size_t length = std::min<size_t>(std::strlen(e->name), 255);
        m_entries[known] = e;
        m_indices[known] = e->index;
        m_nameLength[known] = static_cast<uint8_t>(length);
        m_nameAt[known] = static_cast<uint32_t>(nameBytes + known);
        nameBytes += length;
        highest = std::max(highest, e->index);
        ++known;
    }
    m_known = static_cast<int>(known);
    m_upper.reset(new char[nameBytes + known + 1]);
    m_upper[nameBytes + known] = '\0';
    m_textUsed = nameBytes + known * kNgPickTextPerName;
    m_textSize = kNgPickTextSlack + m_textUsed;
    m_text.reset(new char[m_textSize]);
    m_countWritten.reset(new uint32_t[known]);
    m_rank.reset(new uint32_t[known]);
    m_positionOfRank.reset(new uint32_t[known]);
    CopyNames();
    // Only a count order touches these.
    m_keys.reset(new uint64_t[known]);
    m_scratch.reset(new uint64_t[known]);
    m_rowTexts.reset(new const char*[known]);
    m_rowStates.reset(new uint8_t[known]);
    m_rowPositions.reset(new uint32_t[known]);
    m_count = 0;
    m_categoryBits.Create(highest + 1);
    m_categoryMarked = nullptr;
}

// Every position's row text (name, tab, count text) and upper-case name;
// then the ranks.
void NgSelection::CopyNames()
{
    const size_t n = static_cast<size_t>(m_known);
    constexpr size_t kAhead = 16;
    std::vector<uint32_t> capitals;
    for (size_t p = 0; p < n; ++p) {
        if (p + kAhead < n) {
            // The name lies right behind its entry: the entry's line and the next.
            const char* ahead = reinterpret_cast<const char*>(m_entries[p + kAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const NgEntry* e = m_entries[p];
        const size_t length = m_nameLength[p];
        char* text = RowText(p);
        char* upper = m_upper.get() + m_nameAt[p];
        bool hasCapitals = false;
        for (size_t c = 0; c < length; ++c) {
            const char letter = e->name[c];
            hasCapitals |= letter >= 'A' && letter <= 'Z';
            text[c] = letter;
            upper[c] = Upper(letter);
        }
        upper[length] = '\0';
        text[length] = '\t';
        const uint32_t count = e->Count();
        m_countWritten[p] = ~count;  // differs, so the count text is written
        WriteCount(p, count);
        m_rank[p] = hasCapitals ? 1 : 0;  // until RankNames
        if (hasCapitals)
            capitals.push_back(static_cast<uint32_t>(p));
    }
    RankNames(capitals);
}

// The table's order compares bytes; the count order breaks ties by name
// without regard to case. Names without capitals already lie in that order,
// so only the others (capitals, their positions, each ranked 1 until here)
// are sorted and then merged in.
void NgSelection::RankNames(std::vector<uint32_t>& capitals)
{
    // As strcasecmp on the names: the row texts hold each name before a tab.
    const auto less = [this](uint32_t a, uint32_t b) {
        const size_t la = m_nameLength[a];
        const size_t lb = m_nameLength[b];
        int c = strncasecmp(RowText(a), RowText(b), std::min(la, lb));
        if (c == 0)
            c = (la > lb) - (la < lb);
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(capitals.begin(), capitals.end(), less);
    const size_t n = static_cast<size_t>(m_known);
    size_t rank = 0;
    size_t next = 0;  // the next of capitals to place
    for (uint32_t p = 0; p < n; ++p) {
        if (m_rank[p] != 0)
            continue;  // a name with capitals: placed by the merge
        while (next < capitals.size() && less(capitals[next], p))
            m_positionOfRank[rank++] = capitals[next++];
        m_positionOfRank[rank++] = p;
    }
    while (next < capitals.size())
        m_positionOfRank[rank++] = capitals[next++];
    for (size_t r = 0; r < n; ++r)
        m_rank[m_positionOfRank[r]] = static_cast<uint32_t>(r);
}

// Least significant digit first, a byte at a time; a byte that every key
// shares is skipped (the high bytes of small counts and ranks).
void NgSelection::SortKeys(size_t n)
{
    size_t counts[8][256] = {};
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d)
            ++counts[d][(m_keys[i] >> (8 * d)) & 0xFF];
    uint64_t* from = m_keys.get();
    uint64_t* to = m_scratch.get();
    for (int d = 0; d < 8; ++d) {
        if (counts[d][(from[0] >> (8 * d)) & 0xFF] == n)
            continue;
        size_t start[256];
        size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            start[b] = sum;
            sum += counts[d][b];
        }
        for (size_t i = 0; i < n; ++i)
            to[start[(from[i] >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != m_keys.get())
        std::memcpy(m_keys.get(), from, n * sizeof(uint64_t));
}

void NgSelection::MarkCategory(const NgCategory* node, bool withSiblings)
{
    for (; node != nullptr; node = withSiblings ? node->next : nullptr) {
        for (int i = 0; i < node->newsgroupCount; ++i)
            if (node->newsgroups[i] != nullptr)
                m_categoryBits.Set(node->newsgroups[i]->index);
        MarkCategory(node->child, true);
        if (!withSiblings)
            break;
    }
}

// The count text behind the name and its tab, with separators, empty when
// 0. Counts seldom change while a window is open: most refills write nothing.
void NgSelection::WriteCount(size_t position, uint32_t count)
{
    if (m_countWritten[position] == count)
        return;
    m_countWritten[position] = count;
    char* end = RowText(position) + m_nameLength[position] + 1;
    if (count != 0)
        end = FormatNumberCommas2(count, end, 1, kCountTextSize);
    *end = '\0';
}

// The keys of the n listed newsgroups were written in name order: they are
// sorted and the rows written in their order.
void NgSelection::PutInCountOrder(size_t n, const Bitvec* set)
{
    if (n > 1)
        SortKeys(n);
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < n; ++k) {
        if (k + 2 * kAhead < n)
            __builtin_prefetch(&m_positionOfRank[static_cast<uint32_t>(m_keys[k + 2 * kAhead])]);
        if (k + kAhead < n) {
            const size_t ahead = m_positionOfRank[static_cast<uint32_t>(m_keys[k + kAhead])];
            __builtin_prefetch(&m_nameAt[ahead]);
            __builtin_prefetch(&m_indices[ahead]);
        }
        const size_t position = m_positionOfRank[static_cast<uint32_t>(m_keys[k])];
        m_rowTexts[k] = RowText(position);
        m_rowStates[k] = set != nullptr && set->Test(m_indices[position]) ? 1 : 0;
        m_rowPositions[k] = static_cast<uint32_t>(position);
    }
    m_count = static_cast<int>(n);
}

int NgSelection::Refill(const NgPickQuery& query)
{
    m_count = 0;
    enum
    {
        kAll,
        kNew,
        kSelected,
        kOther
    } which = kAll;
    const NgCategory* node = query.category;
    if (node != nullptr) {
        if (node->isNew != 0)
            which = query.newOn != 0 ? kNew : kAll;
        else if (node->isSelected != 0)
            which = kSelected;
        else if (node->isAll == 0)
            which = kOther;
    }
    if (which == kOther && node != m_categoryMarked) {
        m_categoryBits.ClearAll();
        MarkCategory(node, false);
        m_categoryMarked = node;
    }
    if (which == kSelected && query.set == nullptr)
        return 0;

    char needle[kNgPickMaxFilter + 1];
    size_t needleLength = 0;
    if (query.filter != nullptr)
        for (; needleLength < kNgPickMaxFilter && query.filter[needleLength] != '\0'; ++needleLength)
            needle[needleLength] = Upper(query.filter[needleLength]);
    needle[needleLength] = '\0';

    // The tests that need no look at the entry come first (its bits and the
    // upper-case names, which lie in order); the entry's fields are read only
    // for the names that pass them. Every position gives at most one row, so
    // the rows never outgrow the arrays.
    constexpr size_t kAhead = 16;
    const size_t n = static_cast<size_t>(m_known);
    size_t listed = 0;
    for (size_t p = 0; p < n; ++p) {
        const int32_t index = m_indices[p];
        if (which == kSelected ? !query.set->Test(index) : which == kOther && !m_categoryBits.Test(index))
            continue;
        if (needleLength != 0 && std::strstr(m_upper.get() + m_nameAt[p], needle) == nullptr)
            continue;
        if (p + kAhead < n)
            __builtin_prefetch(m_entries[p + kAhead]);
        const NgEntry* e = m_entries[p];
        if (query.hideProtected && (e->Flags() & kNgProtected) != 0)
            continue;
        if ((e->Servers() & query.servers) == 0)
            continue;
        if (which == kNew && (e->NewOn() & query.newOn) == 0)
            continue;
        const uint32_t count = e->Count();
        WriteCount(p, count);
        if (query.byCount) {
            m_keys[listed] = static_cast<uint64_t>(~count) << 32 | m_rank[p];
        } else {
            m_rowTexts[listed] = RowText(p);
            m_rowStates[listed] = query.set != nullptr && query.set->Test(index) ? 1 : 0;
            m_rowPositions[listed] = static_cast<uint32_t>(p);
        }
        ++listed;
    }
    if (query.byCount)
        PutInCountOrder(listed, query.set);
    else
        m_count = static_cast<int>(listed);
    return m_count;
}

// ---- Which servers a window may use ---------------------------------------------

uint32_t NgConfiguredServers()
{
    uint32_t mask = 0;
    for (const sib* s = GetSibList(); s != nullptr; s = s->next)
        if (s->id >= 0 && s->id < 32)
            mask |= 1u << s->id;
    return mask;
}

uint32_t NgSubscribedServers(bool scannedServers)
{
    if (scannedServers && cfg.multiServerScan != 0) {
        uint32_t mask = 0;
        for (const sib* s = GetSibList(); s != nullptr; s = s->next)
            if (s->scanPriority > 0 && s->id >= 0 && s->id < 32)
                mask |= 1u << s->id;
        return mask;
    }
    const int current = GetCurrentSibId();
    return current >= 0 && current < 32 ? 1u << current : 0;
}

uint32_t NgGroupServers(const igclass& group)
{
    if (group.allServers == 0)
        return group.serverMask & NgConfiguredServers();
    return NgSubscribedServers(true);
}

bool NgHidesProtected() { return IsProtectionOn() && !IsPrivilegedMode(); }

bool NgSetHasAvailable(const Bitvec& set, bool scannedServers)
{
    for (int i = set.NextSet(-1); i >= 0; i = set.NextSet(i))
        if (NgIsSubscribed(g_NgTable.GetEntry(i), scannedServers, true))
            return true;
    return false;
}

bool NgForgetUnusedMarks(const NgEntry* entry)
{
    if (entry == nullptr || NgIsInInterestGroup(entry))
        return false;
    DeleteGroupHdrinfo(entry->index);
    return true;
}
