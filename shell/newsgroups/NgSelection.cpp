#include "shell/newsgroups/NgSelection.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/NumberFormat.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "shell/newsgroups/NgCategories.h"
#include "shell/newsgroups/NgTable.h"
#include "storage/mmoclass.h"
#include "transfer/sib.h"

namespace {

// The count text's room: "4,294,967,295" and its terminator.
constexpr int kCountTextSize = 14;

// Letters are compared as ASCII: newsgroup names are ASCII, and the names and
// the filter are folded alike whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasUpperCase(const char* name)
{
    for (; *name != '\0'; ++name)
        if (*name >= 'A' && *name <= 'Z')
            return true;
    return false;
}

}  // namespace

NgSelection::NgSelection() = default;
NgSelection::~NgSelection() = default;

void NgSelection::Open(const NgTable& table)
{
    // The chain may grow behind the walk (a listing adds names): the walk
    // stops at the count read first, and later names wait for the next opening.
    const int expected = std::max(0, table.EntryCount());
    const size_t n = static_cast<size_t>(expected);
    m_entries.reset(new NgEntry*[n]);
    m_indices.reset(new int32_t[n]);
    m_upperAt.reset(new uint32_t[n]);
    m_nameLength.reset(new uint8_t[n]);
    size_t known = 0;
    size_t nameBytes = 0;
    int32_t highest = 0;
    for (NgEntry* e = table.First(); e != nullptr && known < n; e = e->next.load(std::memory_order_acquire)) {
        const size_t length = std::min<size_t>(std::strlen(e->name), 255);
        m_entries[known] = e;
        m_indices[known] = e->index;
        m_nameLength[known] = static_cast<uint8_t>(length);
        nameBytes += length;
        highest = std::max(highest, e->index);
        ++known;
    }
    m_known = static_cast<int>(known);
    m_upper.reset(new char[nameBytes + known + 1]);
    size_t at = 0;
    for (size_t p = 0; p < known; ++p) {
        m_upperAt[p] = static_cast<uint32_t>(at);
        const char* name = m_entries[p]->name;
        for (size_t c = 0; c < m_nameLength[p]; ++c)
            m_upper[at + c] = Upper(name[c]);
        at += m_nameLength[p];
        m_upper[at++] = '\0';
    }
    m_rank.reset(new uint32_t[known]);
    RankNames();
    m_keys.reset(new uint64_t[known]);
    m_scratch.reset(new uint64_t[known]);
    m_rowOfRank.reset(new uint32_t[known]);
    m_shown.Allocate(known);
    m_sorted.Allocate(known);
    m_textSize = kNgPickTextSlack + nameBytes + known * kNgPickTextPerName;
    m_text.reset(new char[m_textSize]);
    m_textUsed = 0;
    m_count = 0;
    m_categoryBits.Create(highest + 1);
    m_categoryMarked = nullptr;
}

// The table's order compares bytes; the count order breaks ties by name
// without regard to case. Names without capitals already lie in that order,
// so only the others are sorted and then merged in.
void NgSelection::RankNames()
{
    const size_t n = static_cast<size_t>(m_known);
    std::vector<uint32_t> plain;
    std::vector<uint32_t> capitals;
    plain.reserve(n);
    for (size_t p = 0; p < n; ++p)
        (HasUpperCase(m_entries[p]->name) ? capitals : plain).push_back(static_cast<uint32_t>(p));
    const auto less = [this](uint32_t a, uint32_t b) {
        const int c = strcasecmp(m_entries[a]->name, m_entries[b]->name);
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(capitals.begin(), capitals.end(), less);
    std::vector<uint32_t> ranked(n);
    std::merge(plain.begin(), plain.end(), capitals.begin(), capitals.end(), ranked.begin(), less);
    for (size_t r = 0; r < n; ++r)
        m_rank[ranked[r]] = static_cast<uint32_t>(r);
}

void NgSelection::RowArrays::Allocate(size_t n)
{
    entries.reset(new NgEntry*[n]);
    texts.reset(new const char*[n]);
    states.reset(new uint8_t[n]);
    indices.reset(new int32_t[n]);
}

void NgSelection::RowArrays::Swap(RowArrays& other)
{
    entries.swap(other.entries);
    texts.swap(other.texts);
    states.swap(other.states);
    indices.swap(other.indices);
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

// Writes row m_count for the newsgroup at position: name, tab, the count
// with separators (empty when 0). False when the buffer is full.
bool NgSelection::PutRow(size_t position, uint32_t count, bool marked)
{
    const size_t length = m_nameLength[position];
    if (m_count >= m_known || m_textUsed + length + kNgPickTextPerName > m_textSize)
        return false;
    NgEntry* e = m_entries[position];
    char* text = m_text.get() + m_textUsed;
    std::memcpy(text, e->name, length);
    text[length] = '\t';
    char* end = text + length + 1;
    if (count != 0)
        end = FormatNumberCommas2(count, end, 1, kCountTextSize);
    *end = '\0';
    m_textUsed += static_cast<size_t>(end - text) + 1;
    const size_t row = static_cast<size_t>(m_count++);
    m_shown.entries[row] = e;
    m_shown.texts[row] = text;
    m_shown.states[row] = marked ? 1 : 0;
    m_shown.indices[row] = m_indices[position];
    return true;
}

// The rows were written in name order, each with its key: the keys are
// sorted and the rows copied into the other arrays in their order. Only the
// small row arrays are read out of order, never the entries.
void NgSelection::PutInCountOrder(size_t n)
{
    SortKeys(n);
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            const size_t ahead = m_rowOfRank[static_cast<uint32_t>(m_keys[k + kAhead])];
            __builtin_prefetch(&m_shown.entries[ahead]);
            __builtin_prefetch(&m_shown.texts[ahead]);
            __builtin_prefetch(&m_shown.states[ahead]);
            __builtin_prefetch(&m_shown.indices[ahead]);
        }
        const size_t row = m_rowOfRank[static_cast<uint32_t>(m_keys[k])];
        m_sorted.entries[k] = m_shown.entries[row];
        m_sorted.texts[k] = m_shown.texts[row];
        m_sorted.states[k] = m_shown.states[row];
        m_sorted.indices[k] = m_shown.indices[row];
    }
    m_shown.Swap(m_sorted);
}

int NgSelection::Refill(const NgPickQuery& query)
{
    m_count = 0;
    m_textUsed = 0;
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
    // for the names that pass them.
    constexpr size_t kAhead = 16;
    const size_t n = static_cast<size_t>(m_known);
    for (size_t p = 0; p < n; ++p) {
        const int32_t index = m_indices[p];
        if (which == kSelected ? !query.set->Test(index) : which == kOther && !m_categoryBits.Test(index))
            continue;
        if (needleLength != 0 && std::strstr(m_upper.get() + m_upperAt[p], needle) == nullptr)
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
        const size_t row = static_cast<size_t>(m_count);
        if (!PutRow(p, count, query.set != nullptr && query.set->Test(index)))
            break;
        if (query.byCount) {
            m_keys[row] = static_cast<uint64_t>(~count) << 32 | m_rank[p];
            m_rowOfRank[m_rank[p]] = static_cast<uint32_t>(row);
        }
    }
    if (query.byCount && m_count > 1)
        PutInCountOrder(static_cast<size_t>(m_count));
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
