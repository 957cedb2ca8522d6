// The eight sort orders of a list view.
//
// MdSortCompare is the order itself, as HeapSortPtr takes it. Sort reaches
// the same order faster on long views: every descriptor's keys (the folded
// Subject without "Re:", the folded sender, numbers) are computed once, on all
// cores, and the index array is sorted in slices that are merged.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/CharClass.h"
#include "core/RunOnThreads.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/memalloc.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"

namespace {

// Views shorter than this are sorted on the calling thread.
constexpr size_t kParallelFrom = 20000;

uint32_t ArrivalKey(const Md* md) { return md->mph != nullptr ? md->mph->newestPart : md->accNum; }

bool IsNewRow(const Md* md) { return (md->flags & 0x1) != 0 && (md->flags & 0x2) == 0; }

// The Subject field of the row text.
const char* SubjectStart(const Md* md, size_t* length)
{
    const char* row = md->rowText != nullptr ? md->rowText : "";
    *length = std::strcspn(row, "\t");
    return row;
}

// The From field (the fourth), leading characters that are neither letters
// nor digits skipped.
const char* SenderStart(const Md* md, size_t* length)
{
    const char* p = md->rowText != nullptr ? md->rowText : "";
    for (int i = 0; i < 3 && p != nullptr; ++i) {
        p = std::strchr(p, '\t');
        if (p != nullptr)
            ++p;
    }
    if (p == nullptr) {
        *length = 0;
        return "";
    }
    size_t n = std::strcspn(p, "\t");
    while (n > 0 && !IsAlnumChar(*p)) {
        ++p;
        --n;
    }
    *length = n;
    return p;
}

// A field compared ignoring case: byte order after folding, the shorter
// first on a common start.
int CompareFolded(const char* a, size_t na, const char* b, size_t nb)
{
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = kFoldUpper[static_cast<unsigned char>(a[i])];
        const unsigned char y = kFoldUpper[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The Subject without its leading blanks and one "Re:". StripRe looks only
// at the start of the row text; what it skips is bounded by the field.
const char* StrippedSubject(const Md* md, size_t* length, bool* hadRe)
{
    size_t n = 0;
    const char* s = SubjectStart(md, &n);
    *hadRe = false;
    const char* stripped = StripRe(s, hadRe);
    const size_t skipped = std::min(n, static_cast<size_t>(stripped - s));
    *length = n - skipped;
    return s + skipped;
}

int CompareSubjects(const Md* a, const Md* b, bool reversed)
{
    size_t na = 0;
    size_t nb = 0;
    bool reA = false;
    bool reB = false;
    const char* sa = StrippedSubject(a, &na, &reA);
    const char* sb = StrippedSubject(b, &nb, &reB);
    int c = CompareFolded(sa, na, sb, nb);
    if (c != 0)
        return reversed ? -c : c;
    if (reA != reB)
        return reA ? 1 : -1;
    if (a->accNum != b->accNum)
        return a->accNum < b->accNum ? -1 : 1;
    return 0;
}

template <typename T>
int Cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int MdSortCompare(const void* x, const void* y, void* user)
{
    const auto* a = static_cast<const Md*>(x);
    const auto* b = static_cast<const Md*>(y);
    const auto* spec = static_cast<const MdSortSpec*>(user);
    const int sign = spec->ascending ? 1 : -1;
    int c = 0;
    switch (spec->order) {
    case kMdSortArrival: return sign * Cmp(ArrivalKey(a), ArrivalKey(b));
    case kMdSortSubject: return CompareSubjects(a, b, !spec->ascending);
    case kMdSortSavedFiles:
        c = sign * Cmp(a->savedFiles, b->savedFiles);
        if (c == 0)
            c = sign * Cmp(a->lines, b->lines);
        return c != 0 ? c : CompareSubjects(a, b, false);
    case kMdSortLines:
        c = sign * Cmp(a->lines, b->lines);
        if (c == 0)
            c = -Cmp(a->accNum, b->accNum);
        return c != 0 ? c : CompareSubjects(a, b, false);
    case kMdSortSender: {
        size_t na = 0;
        size_t nb = 0;
        const char* fa = SenderStart(a, &na);
        const char* fb = SenderStart(b, &nb);
        c = sign * CompareFolded(fa, na, fb, nb);
        return c != 0 ? c : CompareSubjects(a, b, false);
    }
    case kMdSortDate: c = sign * Cmp(a->date, b->date); return c != 0 ? c : CompareSubjects(a, b, false);
    case kMdSortDateDescending: c = -Cmp(a->date, b->date); return c != 0 ? c : CompareSubjects(a, b, false);
    case kMdSortNewFirst:
        c = Cmp(IsNewRow(a) ? 0 : 1, IsNewRow(b) ? 0 : 1);
        return c != 0 ? c : Cmp(ArrivalKey(a), ArrivalKey(b));
    default: return 0;
    }
}

namespace {

// Keys of one descriptor, computed once.
struct SortKey
{
    Md* md;
    const unsigned char* subject;  // folded, without "Re:"
    const unsigned char* sender;   // folded, leading non-alphanumerics skipped
    uint32_t subjectLength;
    uint32_t senderLength;
    uint32_t arrival;
    uint32_t accNum;
    int32_t lines;
    uint16_t savedFiles;
    bool hadRe;
    bool isNew;
    double date;
};

int CompareBytes(const unsigned char* a, uint32_t na, const unsigned char* b, uint32_t nb)
{
    const int c = std::memcmp(a, b, std::min(na, nb));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

int SubjectRule(const SortKey& a, const SortKey& b, bool reversed)
{
    int c = CompareBytes(a.subject, a.subjectLength, b.subject, b.subjectLength);
    if (c != 0)
        return reversed ? -c : c;
    if (a.hadRe != b.hadRe)
        return a.hadRe ? 1 : -1;
    return Cmp(a.accNum, b.accNum);
}

int CompareKeys(const SortKey& a, const SortKey& b, int order, bool ascending)
{
    const int sign = ascending ? 1 : -1;
    int c = 0;
    switch (order) {
    case kMdSortArrival: return sign * Cmp(a.arrival, b.arrival);
    case kMdSortSubject: return SubjectRule(a, b, !ascending);
    case kMdSortSavedFiles:
        c = sign * Cmp(a.savedFiles, b.savedFiles);
        if (c == 0)
            c = sign * Cmp(a.lines, b.lines);
        return c != 0 ? c : SubjectRule(a, b, false);
    case kMdSortLines:
        c = sign * Cmp(a.lines, b.lines);
        if (c == 0)
            c = -Cmp(a.accNum, b.accNum);
        return c != 0 ? c : SubjectRule(a, b, false);
    case kMdSortSender:
        c = sign * CompareBytes(a.sender, a.senderLength, b.sender, b.senderLength);
        return c != 0 ? c : SubjectRule(a, b, false);
    case kMdSortDate: c = sign * Cmp(a.date, b.date); return c != 0 ? c : SubjectRule(a, b, false);
    case kMdSortDateDescending: c = -Cmp(a.date, b.date); return c != 0 ? c : SubjectRule(a, b, false);
    case kMdSortNewFirst: c = Cmp(a.isNew ? 0 : 1, b.isNew ? 0 : 1); return c != 0 ? c : Cmp(a.arrival, b.arrival);
    default: return 0;
    }
}

void FillKeys(std::vector<SortKey>& keys, std::vector<unsigned char>& text, size_t from, size_t to, bool wantSubject,
              bool wantSender)
{
    // The descriptors lie anywhere in memory: each is asked for a few keys
    // ahead of its reading.
    constexpr size_t kAhead = 8;
    size_t used = 0;
    for (size_t i = from; i < to; ++i) {
        if (i + kAhead < to) {
            const Md* ahead = keys[i + kAhead].md;
            __builtin_prefetch(ahead);
            __builtin_prefetch(&ahead->date);
        }
        SortKey& k = keys[i];
        const Md* md = k.md;
        k.arrival = ArrivalKey(md);
        k.accNum = md->accNum;
        k.lines = md->lines;
        k.savedFiles = md->savedFiles;
        k.isNew = IsNewRow(md);
        k.date = md->date;
        k.subject = k.sender = nullptr;
        k.subjectLength = k.senderLength = 0;
        if (wantSubject) {
            size_t n = 0;
            const char* s = StrippedSubject(md, &n, &k.hadRe);
            k.subjectLength = static_cast<uint32_t>(n);
            used += n;
            (void)s;
        }
        if (wantSender) {
            size_t n = 0;
            SenderStart(md, &n);
            k.senderLength = static_cast<uint32_t>(n);
            used += n;
        }
    }
    text.resize(used + 1);
    unsigned char* out = text.data();
    for (size_t i = from; i < to; ++i) {
        SortKey& k = keys[i];
        if (wantSubject) {
            size_t n = 0;
            bool re = false;
            const char* s = StrippedSubject(k.md, &n, &re);
            k.subject = out;
            for (size_t j = 0; j < n; ++j)
                *out++ = kFoldUpper[static_cast<unsigned char>(s[j])];
        }
        if (wantSender) {
            size_t n = 0;
            const char* s = SenderStart(k.md, &n);
            k.sender = out;
            for (size_t j = 0; j < n; ++j)
                *out++ = kFoldUpper[static_cast<unsigned char>(s[j])];
        }
    }
}

// The first place of a descriptor's keys in an order, as one number: a
// smaller rank sorts first, and equal ranks leave the order to the whole rule.
struct RankedKey
{
    uint64_t rank;
    uint32_t index;  // into the keys
};

// The first eight bytes of a folded text, the first the highest: texts compare
// as their prefixes do (no text holds a zero byte, so a shorter one sorts
// first), and texts with one prefix are left to the whole rule.
uint64_t TextPrefix(const unsigned char* text, uint32_t length)
{
    uint64_t prefix = 0;
    for (uint32_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < length ? text[i] : 0u);
    return prefix;
}

// A date as an unsigned number in the order of the dates (NaN as zero, which
// the comparison calls equal to everything).
uint64_t DateRank(double date)
{
    if (date != date)
        date = 0;
    if (date == 0)
        date = 0;  // -0 as +0
    uint64_t bits = 0;
    std::memcpy(&bits, &date, sizeof bits);
    return (bits & 0x8000000000000000ull) != 0 ? ~bits : bits | 0x8000000000000000ull;
}

uint64_t Biased(int32_t value) { return static_cast<uint64_t>(static_cast<uint32_t>(value) ^ 0x80000000u); }

// How many of the first k elements a stable merge of a[0, na) and b[0, nb)
// takes from a (on equal elements a's go first).
template <typename T, typename Less>
size_t MergeSplit(const T* a, size_t na, const T* b, size_t nb, size_t k, const Less& less)
{
    size_t lo = k > nb ? k - nb : 0;
    size_t hi = std::min(k, na);
    while (lo < hi) {
        const size_t i = lo + (hi - lo) / 2;
        // a[i] is among the first k when it goes before b[k - i - 1].
        if (!less(b[k - i - 1], a[i]))
            lo = i + 1;
        else
            hi = i;
    }
    return lo;
}

uint64_t RankOf(const SortKey& k, int order, bool ascending)
{
    switch (order) {
    case kMdSortArrival: return ascending ? k.arrival : ~static_cast<uint64_t>(k.arrival);
    case kMdSortSubject: {
        const uint64_t prefix = TextPrefix(k.subject, k.subjectLength);
        return ascending ? prefix : ~prefix;
    }
    case kMdSortSavedFiles: {
        const uint64_t rank = (static_cast<uint64_t>(k.savedFiles) << 32) | Biased(k.lines);
        return ascending ? rank : ~rank & 0xFFFFFFFFFFFFull;
    }
    case kMdSortLines: {
        const uint64_t lines = ascending ? Biased(k.lines) : ~Biased(k.lines) & 0xFFFFFFFFull;
        return (lines << 32) | (~k.accNum & 0xFFFFFFFFull);
    }
    case kMdSortSender: {
        const uint64_t prefix = TextPrefix(k.sender, k.senderLength);
        return ascending ? prefix : ~prefix;
    }
    case kMdSortDate: return ascending ? DateRank(k.date) : ~DateRank(k.date);
    case kMdSortDateDescending: return ~DateRank(k.date);
    case kMdSortNewFirst: return (static_cast<uint64_t>(k.isNew ? 0 : 1) << 32) | k.arrival;
    default: return 0;
    }
}

}  // namespace

void MdList::SortReference(int order, bool ascending, int keep)
{
    std::vector<Md*> items;
    items.reserve(static_cast<size_t>(m_viewCount > 0 ? m_viewCount : 0));
    for (Md* md = m_viewFirst; md != nullptr; md = md->viewNext)
        items.push_back(md);
    if (items.empty()) {
        m_viewFirst = m_viewLast = nullptr;
        m_viewCount = 0;
        return;
    }
    if (order >= 0 && order <= kMdSortNewFirst) {
        MdSortSpec spec{order, ascending};
        HeapSortPtr(reinterpret_cast<void**>(items.data()), static_cast<int>(items.size()), MdSortCompare, &spec);
    }
    size_t first = 0;
    if (keep > 0 && items.size() > static_cast<size_t>(keep)) {
        first = items.size() - static_cast<size_t>(keep);
        for (size_t i = 0; i < first; ++i)
            ReleaseMd(items[i]);
    }
    RelinkView(items.data() + first, static_cast<int>(items.size() - first));
}

void MdList::Sort(int order, bool ascending, int keep, bool forThreads)
{
    std::vector<SortKey> keys;
    keys.reserve(static_cast<size_t>(m_viewCount > 0 ? m_viewCount : 0));
    for (Md* md = m_viewFirst; md != nullptr; md = md->viewNext) {
        SortKey k{};
        k.md = md;
        keys.push_back(k);
    }
    if (keys.empty()) {
        m_viewFirst = m_viewLast = nullptr;
        m_viewCount = 0;
        return;
    }
    const size_t n = keys.size();
    std::vector<Md*> items(n);
    if (order >= 0 && order <= kMdSortNewFirst) {
        const bool wantSubject = order >= kMdSortSubject && order <= kMdSortDateDescending;
        const bool wantSender = order == kMdSortSender;
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        if (n < kParallelFrom)
            threads = 1;
        threads = std::min<unsigned>(threads, 16);
        std::vector<std::vector<unsigned char>> texts(threads);
        std::vector<size_t> bounds(threads + 1);
        for (unsigned t = 0; t <= threads; ++t)
            bounds[t] = n * t / threads;
        // What is moved while sorting is a rank and an index: ranks that
        // differ decide, equal ranks go to the whole rule.
        std::vector<RankedKey> ranked(n);
        std::vector<RankedKey> spare(threads > 1 ? n : 0);
        auto less = [&keys, order, ascending](const RankedKey& a, const RankedKey& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return CompareKeys(keys[a.index], keys[b.index], order, ascending) < 0;
        };
        auto work = [&](unsigned t) {
            FillKeys(keys, texts[t], bounds[t], bounds[t + 1], wantSubject, wantSender);
            for (size_t i = bounds[t]; i < bounds[t + 1]; ++i)
                ranked[i] = RankedKey{RankOf(keys[i], order, ascending), static_cast<uint32_t>(i)};
            std::sort(ranked.begin() + static_cast<ptrdiff_t>(bounds[t]),
                      ranked.begin() + static_cast<ptrdiff_t>(bounds[t + 1]), less);
        };
        RunOnThreads("MdSort", threads, [&](size_t t) { work(static_cast<unsigned>(t)); });
        if (threads > 1) {
            // Merge the sorted slices pairwise into the other array, pairs of
            // a round in parallel; a slice without a partner is copied over.
            // Each merge is cut into pieces that are merged at once, so that
            // every round keeps every thread busy.
            std::vector<RankedKey>* from = &ranked;
            std::vector<RankedKey>* to = &spare;
            for (unsigned width = 1; width < threads; width *= 2) {
                const unsigned pairs = (threads + 2 * width - 1) / (2 * width);
                const unsigned pieces = std::max(1u, threads / pairs);
                WorkerPool round("MdSortMerge");
                for (unsigned t = 0; t < threads; t += 2 * width) {
                    const size_t lo = bounds[t];
                    const size_t mid = bounds[std::min(threads, t + width)];
                    const size_t hi = bounds[std::min(threads, t + 2 * width)];
                    for (unsigned piece = 0; piece < pieces; ++piece) {
                        auto merge = [from, to, lo, mid, hi, piece, pieces, &less] {
                            const RankedKey* a = from->data() + lo;
                            const RankedKey* b = from->data() + mid;
                            const size_t na = mid - lo;
                            const size_t nb = hi - mid;
                            const size_t outFrom = (na + nb) * piece / pieces;
                            const size_t outTo = (na + nb) * (piece + 1) / pieces;
                            const size_t aFrom = MergeSplit(a, na, b, nb, outFrom, less);
                            const size_t aTo = MergeSplit(a, na, b, nb, outTo, less);
                            std::merge(a + aFrom, a + aTo, b + (outFrom - aFrom), b + (outTo - aTo),
                                       to->data() + lo + outFrom, less);
                        };
                        if (!round.Add(merge))
                            merge();
                    }
                }
                round.Join();
                std::swap(from, to);
            }
            if (from != &ranked)
                ranked.swap(spare);
        }
        for (size_t i = 0; i < n; ++i)
            items[i] = keys[ranked[i].index].md;
    } else {
        for (size_t i = 0; i < n; ++i)
            items[i] = keys[i].md;
    }
    keys.clear();
    size_t first = 0;
    if (keep > 0 && items.size() > static_cast<size_t>(keep)) {
        first = items.size() - static_cast<size_t>(keep);
        for (size_t i = 0; i < first; ++i)
            ReleaseMd(items[i]);
    }
    RelinkView(items.data() + first, static_cast<int>(items.size() - first));
    if (forThreads) {
        if (first > 0)
            items.erase(items.begin(), items.begin() + static_cast<ptrdiff_t>(first));
        m_sortedView.swap(items);
    }
}
