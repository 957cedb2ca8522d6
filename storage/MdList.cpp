// The list itself: its arena, the all-list and the view, and the window's
// filter.
#include "storage/MdList.h"

#include <atomic>
#include <cstring>

#include "core/Avl.h"
#include "core/IgBase.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "storage/IgHold.h"
#include "storage/Md.h"
#include "storage/MdListIndex.h"
#include "storage/MdListWindow.h"
#include "storage/MdRar.h"
#include "storage/Mph.h"

namespace {
// Both pointers are stored with release and loaded with acquire, so a thread that sees a non-null
// pointer also sees what the installing thread wrote before it.
std::atomic<SubjectDisplayRule> g_subjectRule{nullptr};
std::atomic<MdListWindow*> g_listWindow{nullptr};

// Record flag bit 0 set with bits 1 and 12 clear: a new message.
bool IsNewMessage(const Md* md) { return (md->flags & 0x1) != 0 && (md->flags & 0x1002) == 0; }

// How often long loops let the window thread breathe.
constexpr int kPumpEveryClear = 100;
constexpr int kPumpEveryFilter = 50;
}  // namespace

void SetSubjectDisplayRule(SubjectDisplayRule rule) { g_subjectRule.store(rule, std::memory_order_release); }

SubjectDisplayRule GetSubjectDisplayRule() { return g_subjectRule.load(std::memory_order_acquire); }

void InstallMdListWindow(MdListWindow* window) { g_listWindow.store(window, std::memory_order_release); }

MdListWindow* GetMdListWindow() { return g_listWindow.load(std::memory_order_acquire); }

// Without an installed window the estimate stored in the descriptor is the answer. The pointer is
// loaded once, so the test and the call use the same window.
double GetDisplayedSize(const Md* md)
{
    MdListWindow* window = GetMdListWindow();
    return window != nullptr ? window->DisplayedSize(md) : md->estimatedSize;
}

MdList::MdList(IgBase* group)
    : m_heads(std::make_unique<MdHeadIndex>()), m_group(group), m_pendingKeys(std::make_unique<MdHeadIndex>())
{
    groupSets = cfg.threadFileSets.Get() != 0;
}

MdList::~MdList()
{
    // Clear sets the validity to 0, so a list that was already cleared is not torn down a second
    // time.
    if (m_validity == kMdListValid)
        Clear();
}

bool MdList::IsValid(const MdList* list) { return list != nullptr && list->m_validity == kMdListValid; }

char* MdList::AllocText(size_t n) { return static_cast<char*>(m_arena.Alloc(n)); }

char* MdList::CopyText(const char* text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    char* copy = AllocText(n + 1);
    // A null text becomes an empty string: n is 0, and the copy is skipped because memcpy must not
    // be given a null source even for zero bytes.
    if (n != 0)
        std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char* MdList::CopyText(const char* text, size_t limit)
{
    // strnlen stops at limit, so text need not be terminated within it. With limit 3, "abcdef"
    // takes 4 bytes and becomes "abc".
    const size_t n = text != nullptr ? strnlen(text, limit) : 0;
    char* copy = AllocText(n + 1);
    if (n != 0)
        std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void MdList::FreeTexts() { m_arena.FreeAll(); }

void MdList::Clear()
{
    m_ids.reset();
    DestroySetTrees();
    int n = 0;
    for (Md* md = m_allFirst; md != nullptr;) {
        // Read before the release, after which md must not be touched.
        Md* next = md->allNext;
        if (md->mph != nullptr && md->mph->owner == md)
            md->mph->owner = nullptr;
        MdRelease(md);
        md = next;
        if (++n % kPumpEveryClear == 0)
            PumpWaitingMessages();
    }
    m_allFirst = m_allLast = m_viewFirst = m_viewLast = nullptr;
    ForgetSortedView();
    m_allCount = m_viewCount = m_newCount = 0;
    FreePendingLists();
    FreeAllMph();
    // Comes after the descriptors, heads and pending parts are gone, since their texts lie in the
    // arena.
    m_arena.FreeAll();
    m_validity = 0;
}

void MdList::AddMessageList(Md* md)
{
    if (md == nullptr)
        return;
    // A list whose first pointer is set while its last is not is damaged: left alone.
    if ((m_allFirst != nullptr && m_allLast == nullptr) || (m_viewFirst != nullptr && m_viewLast == nullptr))
        return;
    // Taken only after the early returns, so each hold is matched by the release at the end.
    IgHold("AddMessageList", m_group);
    AppendToAll(md);
    AppendToView(md);
    ++m_allCount;
    if (++m_viewCount > m_allCount)
        m_viewCount = m_allCount;
    // Flags 0x1 count as new; 0x3 and 0x1001 do not, as bit 1 or bit 12 is set.
    if (IsNewMessage(md))
        ++m_newCount;
    IgRelease("AddMessageList", m_group);
}

// Unlinks md from the all-list only and gives it back. The view's links are not touched, so md
// must be out of the view chain already, or the view must be under reconstruction as in
// FilterMessages.
void MdList::ReleaseMd(Md* md)
{
    if (!Md::IsValid(md))
        return;
    // A null allPrev does not prove that md is the first; the comparison with the list's end keeps
    // an unlinked descriptor from changing it.
    if (md->allPrev != nullptr)
        md->allPrev->allNext = md->allNext;
    else if (m_allFirst == md)
        m_allFirst = md->allNext;
    if (md->allNext != nullptr)
        md->allNext->allPrev = md->allPrev;
    else if (m_allLast == md)
        m_allLast = md->allPrev;
    md->allNext = md->allPrev = nullptr;
    // The head object forgets its descriptor: it may outlive it.
    if (md->mph != nullptr && md->mph->owner == md)
        md->mph->owner = nullptr;
    MdRelease(md);
    if (m_allCount > 0)
        --m_allCount;
    if (m_allFirst == nullptr)
        m_allCount = m_viewCount = 0;
    if (m_viewCount > m_allCount)
        m_viewCount = m_allCount;
}

void MdList::UnlinkView(Md* md)
{
    // The rows kept by Sort would still name md, so they are dropped before the chain changes.
    ForgetSortedView();
    if (md->viewPrev != nullptr)
        md->viewPrev->viewNext = md->viewNext;
    else if (m_viewFirst == md)
        m_viewFirst = md->viewNext;
    if (md->viewNext != nullptr)
        md->viewNext->viewPrev = md->viewPrev;
    else if (m_viewLast == md)
        m_viewLast = md->viewPrev;
    md->viewNext = md->viewPrev = nullptr;
}

void MdList::RemoveMd(Md* md, bool adjust)
{
    if (!Md::IsValid(md))
        return;
    // A descriptor linked under another is not a row of its own, so it leaves only the all-list
    // and the view count stays.
    if ((md->listFlags & kMdLinkedUnder) == 0) {
        UnlinkView(md);
        if (adjust && (md->listFlags & kMdPlaceholder) == 0 && m_viewCount > 0)
            --m_viewCount;
    }
    if (m_viewFirst == nullptr)
        m_viewCount = 0;
    ReleaseMd(md);
    if (m_viewCount > m_allCount)
        m_viewCount = m_allCount;
}

void MdList::RemoveRecord(int32_t record)
{
    Md* md = FindByRecord(record);
    if (md == nullptr)
        return;
    bool inView = false;
    // The links cannot tell whether md is in the view: a sole row has both null, just like a
    // descriptor outside it. Hence the walk.
    for (Md* v = m_viewFirst; v != nullptr; v = v->viewNext) {
        if (v == md) {
            inView = true;
            break;
        }
    }
    if (inView)
        RemoveMd(md, true);
    else
        ReleaseMd(md);
}

// A linear search giving the first match in all-list order; it gives up with null at the first
// invalid descriptor, whose links cannot be relied on.
Md* MdList::FindByRecord(int32_t record) const
{
    for (Md* md = m_allFirst; md != nullptr; md = md->allNext) {
        if (!Md::IsValid(md))
            return nullptr;
        if (md->record == record)
            return md;
    }
    return nullptr;
}

// Recounts over the whole list, hidden descriptors included; ReleaseMd leaves m_newCount as it
// was.
int MdList::CountFlagged()
{
    m_newCount = 0;
    for (Md* md = m_allFirst; md != nullptr; md = md->allNext) {
        if (IsNewMessage(md))
            ++m_newCount;
    }
    return m_newCount;
}

void MdList::FilterMessages()
{
    MdListWindow* window = GetMdListWindow();
    if (window == nullptr)
        return;
    IgHold("Filter messages", m_group);
    // Only the ends are reset here; the loop clears each descriptor's own view links before it may
    // be appended again.
    m_viewFirst = m_viewLast = nullptr;
    int all = 0;
    int shown = 0;
    int fresh = 0;
    int n = 0;
    for (Md* md = m_allFirst; md != nullptr;) {
        Md* next = md->allNext;
        md->viewNext = md->viewPrev = nullptr;
        if ((md->listFlags & kMdPlaceholder) != 0) {
            ReleaseMd(md);
        } else {
            // Kept: placeholder, duplicate id, newsgroup field, PAR waiting and
            // the bits above the set flags; the rest is rebuilt with the view.
            md->listFlags &= (kMdPlaceholder | kMdDuplicateId | kMdNewsgroupField | kMdParWaiting | ~0x3FFFu);
            md->firstChild = nullptr;
            md->mpRowText = nullptr;
            // Three outcomes: remove deletes the descriptor, show lists it in both chains, and any
            // other answer keeps it in the all-list only. Of five descriptors with one
            // placeholder, one removed, one hidden and two shown, all ends at 3 and shown at 2.
            const int answer = window->FilterTest(md);
            if (answer == kMdFilterRemove) {
                ReleaseMd(md);
            } else {
                ++all;
                if (IsNewMessage(md))
                    ++fresh;
                if (answer == kMdFilterShow) {
                    AppendToView(md);
                    ++shown;
                }
            }
        }
        md = next;
        if (++n % kPumpEveryFilter == 0)
            PumpWaitingMessages();
    }
    // The local totals replace the members, because ReleaseMd has been changing m_allCount and
    // m_viewCount during the walk.
    m_allCount = all;
    m_viewCount = shown;
    m_newCount = fresh;
    IgRelease("Filter messages", m_group);
}

void MdList::AppendToAll(Md* md)
{
    md->allNext = nullptr;
    md->allPrev = m_allLast;
    if (m_allLast != nullptr)
        m_allLast->allNext = md;
    else
        m_allFirst = md;
    m_allLast = md;
}

void MdList::AppendToView(Md* md)
{
    // Sorted rows kept for threading would lack the new row.
    ForgetSortedView();
    md->viewNext = nullptr;
    md->viewPrev = m_viewLast;
    if (m_viewLast != nullptr)
        m_viewLast->viewNext = md;
    else
        m_viewFirst = md;
    m_viewLast = md;
}

// Makes the view exactly items, in that order. The first AppendToView frees m_sortedView, so items
// must not point into that vector. Old view links need no clearing, as each append overwrites
// both.
void MdList::RelinkView(Md** items, int count)
{
    m_viewFirst = m_viewLast = nullptr;
    // The descriptors lie anywhere in memory: each is asked for a few rows
    // before its links are written.
    constexpr int kAhead = 8;
    for (int i = 0; i < count; ++i) {
        // The bound keeps the look-ahead inside items: with count 10, only rows 8 and 9 are
        // prefetched, at i = 0 and 1.
        if (i + kAhead < count)
            __builtin_prefetch(&items[i + kAhead]->viewNext, 1);
        AppendToView(items[i]);
    }
    // AppendToView leaves counting to its caller, so the total is set once here.
    m_viewCount = count;
}
