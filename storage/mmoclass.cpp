#include "storage/mmoclass.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/Dates.h"
#include "core/NamedLockHold.h"
#include "core/cfgclass.h"

namespace {

std::atomic<MmoServerRecords*> g_serverRecords{nullptr};

bool SettingWantsBits() { return cfg.rescanMissingMessages != 0; }

// Number of articles first..last, both included, without overflow; 0 for an
// empty or reversed range. Both ends lie within +-kMaxArticle.
int64_t RangeCount(int64_t first, int64_t last) { return last >= first ? last - first + 1 : 0; }

// Bits a range keeps: none past the limit, and none for the 0..0 range of a
// store that never had one.
int BitCount(int64_t first, int64_t last)
{
    if (first == 0 && last == 0)
        return 0;
    const int64_t n = RangeCount(first, last);
    return n > mmoclass::kMaxBits ? 0 : static_cast<int>(n);
}

int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

// A bit by 64-bit index; false outside the vector.
bool TestAt(const Bitvec& marks, int64_t i) { return i >= 0 && i < marks.GetSize() && marks.Test(static_cast<int>(i)); }

}  // namespace

void InstallMmoServerRecords(MmoServerRecords* records) { g_serverRecords.store(records, std::memory_order_release); }

mmoclass::mmoclass(int serverId, int groupNumber, int projectNumber)
    : m_serverId(serverId), m_groupNumber(groupNumber), m_projectNumber(projectNumber),
      m_bitMode(SettingWantsBits() ? 1 : 0)
{}

mmoclass::~mmoclass() = default;

// ---- High mark and dates -------------------------------------------------------

void mmoclass::SetHigh(int64_t article)
{
    NamedLockHold hold(m_lock, "mmoSetHigh");
    if (article == kNoArticle || article == m_high)
        return;
    m_high = article;
    m_dirty = 1;
}

void mmoclass::RaiseHigh(int64_t article)
{
    NamedLockHold hold(m_lock, "mmoRaiseHigh");
    if (article == kNoArticle || article <= m_high)
        return;
    m_high = article;
    m_dirty = 1;
}

void mmoclass::LowerHigh(int64_t article)
{
    NamedLockHold hold(m_lock, "mmoLowerHigh");
    if (article == kNoArticle || article >= m_high)
        return;
    m_high = article;
    m_dirty = 1;
}

void mmoclass::SetExpireDate(double date)
{
    NamedLockHold hold(m_lock, "mmoSetExpireDate");
    const double now = GetUtcNow();
    if (!(date >= 0) || date > now)
        date = now;
    m_headerDate = date;
    MmoServerRecords* records = g_serverRecords.load(std::memory_order_acquire);
    if (records != nullptr && records->ServerExists(m_serverId))
        records->SetGroupHeaderDate(m_serverId, m_groupNumber, date);
    m_dirty = 1;
}

double mmoclass::GetExpireDate()
{
    NamedLockHold hold(m_lock, "mmoGetExpireDate");
    const double now = GetUtcNow();
    if (m_headerDate > now)
        m_headerDate = now;
    return m_headerDate;
}

void mmoclass::SetStartDate(double date)
{
    NamedLockHold hold(m_lock, "mmoSetStartDate");
    if (date == m_startDate)
        return;
    m_startDate = date;
    if (date > 0) {
        // A new start date begins the newsgroup afresh from that date.
        m_headerDate = date;
        m_high = 0;
        m_storedStart = m_storedEnd = 0;
        m_workStart = m_workEnd = m_workBitEnd = 0;
        m_stored.Reset();
        m_working.Reset();
    }
    MmoServerRecords* records = g_serverRecords.load(std::memory_order_acquire);
    if (records != nullptr && records->ServerExists(m_serverId))
        records->SetGroupStartDate(m_serverId, m_groupNumber, date);
    m_dirty = 1;
}

double mmoclass::GetStartDate()
{
    NamedLockHold hold(m_lock, "mmoGetStartDate");
    const double now = GetUtcNow();
    if (m_startDate > now)
        m_startDate = now;
    return m_startDate;
}

// ---- State for display and tests ------------------------------------------------

int64_t mmoclass::GetHigh() const
{
    NamedLockHold hold(m_lock, "mmoGetHigh");
    return m_high;
}

bool mmoclass::IsBitMode() const
{
    NamedLockHold hold(m_lock, "mmoIsBitMode");
    return m_bitMode != 0;
}

bool mmoclass::IsDirty() const
{
    NamedLockHold hold(m_lock, "mmoIsDirty");
    return m_dirty != 0;
}

int64_t mmoclass::GetStoredStart() const
{
    NamedLockHold hold(m_lock, "mmoGetStoredStart");
    return m_storedStart;
}

int64_t mmoclass::GetStoredEnd() const
{
    NamedLockHold hold(m_lock, "mmoGetStoredEnd");
    return m_storedEnd;
}

int64_t mmoclass::GetWorkingStart() const
{
    NamedLockHold hold(m_lock, "mmoGetWorkingStart");
    return m_workStart;
}

int64_t mmoclass::GetWorkingEnd() const
{
    NamedLockHold hold(m_lock, "mmoGetWorkingEnd");
    return m_workEnd;
}

int64_t mmoclass::GetWorkingBitEnd() const
{
    NamedLockHold hold(m_lock, "mmoGetWorkingBitEnd");
    return m_workBitEnd;
}

int mmoclass::GetStoredBitCount() const
{
    NamedLockHold hold(m_lock, "mmoGetStoredBitCount");
    return m_stored.GetSize();
}

int mmoclass::GetWorkingBitCount() const
{
    NamedLockHold hold(m_lock, "mmoGetWorkingBitCount");
    return m_working.GetSize();
}

// ---- Bit mode ----------------------------------------------------------------------

void mmoclass::SwitchMode()
{
    const bool want = SettingWantsBits();
    if (want && m_bitMode == 0)
        EnterBitMode();
    else if (!want && m_bitMode != 0)
        LeaveBitMode();
}

void mmoclass::EnterBitMode()
{
    const int storedBits = BitCount(m_storedStart, m_storedEnd);
    m_stored.Create(storedBits);
    m_stored.SetAll();
    const int workBits = BitCount(m_workStart, m_workEnd);
    m_working.Create(workBits);
    m_working.SetAll();
    // A range too large for bits keeps none; the bit end below the start says so.
    m_workBitEnd = workBits > 0 || RangeCount(m_workStart, m_workEnd) == 0 ? m_workEnd : m_workStart - 1;

    // Without bits nothing but the high mark was known: every stored bit is
    // wanted, so the working bits inside the stored range keep their state.
    // Everything up to the high mark was handled.
    auto clearToHigh = [this](Bitvec& marks, int64_t start) {
        const int size = marks.GetSize();
        if (size > 0 && m_high >= start)
            marks.ClearRange(0, m_high >= start + size - 1 ? size - 1 : static_cast<int>(m_high - start));
    };
    clearToHigh(m_stored, m_storedStart);
    clearToHigh(m_working, m_workStart);
    m_bitMode = 1;
    m_dirty = 1;
}

// Without bits only the high mark remains, so it must not claim an article
// that is still wanted: it rises to just below the first wanted article, or,
// when the bits hold nothing wanted, to the last article they cover. It never
// falls, and without bits it stays as it is.
void mmoclass::LeaveBitMode()
{
    const Bitvec* marks = nullptr;
    int64_t start = 0;
    if (m_working.GetSize() > 0) {
        marks = &m_working;
        start = m_workStart;
    } else if (m_stored.GetSize() > 0) {
        marks = &m_stored;
        start = m_storedStart;
    }
    if (marks != nullptr) {
        const int wanted = marks->NextSet(-1);
        const int64_t handled = wanted >= 0 ? start + wanted - 1 : start + marks->GetSize() - 1;
        if (handled > m_high)
            m_high = handled;
    }
    m_stored.Reset();
    m_working.Reset();
    m_bitMode = 0;
    m_dirty = 1;
}

void mmoclass::EmptyStored()
{
    m_stored.Reset();
    m_storedStart = m_storedEnd = 0;
}

// ---- Ranges and marks -------------------------------------------------------------

void mmoclass::SetRange(int64_t first, int64_t last)
{
    NamedLockHold hold(m_lock, "mmoSetRange");
    SwitchMode();
    // The numbers come from a server: bounded so that no sum below overflows.
    first = Clamp(first, 0, kMaxArticle);
    last = Clamp(last, 0, kMaxArticle);
    if (m_high > first)
        first = std::min(m_high, kMaxArticle);
    if (first > last)
        last = first - 1;
    int64_t n = RangeCount(first, last);
    if (m_bitMode != 0) {
        if (n > kMaxBits)
            n = 0;
        m_working.Create(static_cast<int>(n));
        m_working.SetAll();
    }
    m_workStart = first;
    m_workEnd = last;
    m_workBitEnd = first + n - 1;
    if (m_storedEnd > last)
        m_storedEnd = last;

    if (m_bitMode != 0) {
        // Inside the stored range, what the stored marks do not hold as wanted
        // was handled before.
        const int64_t from = std::max(m_storedStart, m_workStart);
        const int64_t to = std::min(m_storedEnd, m_workStart + n - 1);
        for (int64_t a = from; a <= to; ++a)
            if (!TestAt(m_stored, a - m_storedStart))
                m_working.Clear(static_cast<int>(a - m_workStart));
    } else if (first > m_high) {
        m_high = first > 0 ? first - 1 : 0;
    }
    m_dirty = 1;
}

int mmoclass::NextUnmarked(int64_t after, int64_t* first, int64_t* last, int batch, int serverId)
{
    NamedLockHold hold(m_lock, "mmoNextUnmarked");
    (void)serverId;
    SwitchMode();
    after = Clamp(after, -1, kMaxArticle);
    const int64_t size = std::max(batch, 1);
    if (m_workStart > 0 && after < m_workStart - 1)
        after = m_workStart - 1;
    *first = after;
    *last = after - 1;

    // A plain run above after, cut at the working end.
    auto plainRun = [&](int64_t from) {
        *first = from + 1;
        *last = std::min(from + size, m_workEnd);
        return *first <= *last ? 1 : 0;
    };
    // The first run of wanted bits above after in marks covering start..end.
    auto bitRun = [&](const Bitvec& marks, int64_t start, int64_t end) {
        const int64_t relative = after - start;
        if (relative >= marks.GetSize())
            return 0;
        const int begin = marks.NextSet(static_cast<int>(std::max<int64_t>(relative, -1)));
        if (begin < 0 || start + begin > end)
            return 0;
        int stop = marks.NextClear(begin);
        if (stop < 0)
            stop = marks.GetSize();
        const int64_t runEnd = std::min({start + stop - 1, start + begin + size - 1, end});
        *first = start + begin;
        *last = runEnd;
        return 1;
    };

    if (m_bitMode == 0)
        return plainRun(after);
    if (m_working.GetSize() > 0)
        return bitRun(m_working, m_workStart, m_workEnd);
    if (after < m_storedEnd) {
        if (bitRun(m_stored, m_storedStart, m_storedEnd))
            return 1;
        after = m_storedEnd;
    }
    if (after < m_workEnd) {
        if (after < m_workStart - 1)
            after = m_workStart - 1;
        return plainRun(after);
    }
    *first = after;
    *last = after - 1;
    return 0;
}

int64_t mmoclass::CountUnmarked(int64_t from, int64_t to)
{
    NamedLockHold hold(m_lock, "mmoCountUnmarked");
    SwitchMode();
    if (m_workBitEnd < m_workStart)
        return m_workStart == 0 && m_workEnd == 0 ? 0 : RangeCount(m_workStart, m_workEnd);
    from = Clamp(from, -1, kMaxArticle);
    to = Clamp(to, -1, kMaxArticle);
    if (m_bitMode == 0) {
        // Without bits every article above the high mark in the range is wanted.
        if (m_high >= to)
            return 0;
        from = std::max({from, m_high + 1, m_workStart});
        return RangeCount(from, std::min(to, m_workEnd));
    }
    if (m_high > from)
        from = std::min(m_high, kMaxArticle);
    if (m_working.GetSize() == 0)
        return 0;
    const int64_t begin = std::max<int64_t>(from - m_workStart, 0);
    const int64_t end = std::min<int64_t>(to - m_workStart, m_working.GetSize() - 1);
    if (end < begin)
        return 0;
    return m_working.CountSet(static_cast<int>(begin), static_cast<int>(end + 1));
}

bool mmoclass::IsMarked(int64_t article)
{
    NamedLockHold hold(m_lock, "mmoIsMarked");
    SwitchMode();
    // Past every range there is, and no subtraction below can overflow.
    article = std::min(article, kMaxArticle + 1);
    if (article < m_workStart)
        return true;
    if (m_bitMode == 0)
        return article <= m_high;
    if (m_working.GetSize() > 0)
        return !TestAt(m_working, article - m_workStart);
    if (article >= m_storedEnd)
        return false;
    return !TestAt(m_stored, article - m_storedStart);
}

void mmoclass::Mark(int64_t article)
{
    NamedLockHold hold(m_lock, "mmoMark");
    SwitchMode();
    if (m_bitMode != 0) {
        article = std::min(article, kMaxArticle + 1);
        if (article < m_workStart || article - m_workStart >= m_working.GetSize())
            return;
        m_working.Clear(static_cast<int>(article - m_workStart));
        m_dirty = 1;
        return;
    }
    if (article == m_high || article == kNoArticle)
        return;
    m_high = article;
    m_dirty = 1;
}

void DeleteGroupHdrinfo(int groupNumber)
{
    MmoServerRecords* records = g_serverRecords.load(std::memory_order_acquire);
    if (records == nullptr)
        return;
    for (int serverId : records->GetServerIds())
        DeleteHdrinfo(serverId, groupNumber, 0);
}
