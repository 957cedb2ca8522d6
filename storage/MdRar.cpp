// One file set of a list view: its ordered members and its completeness.
#include "storage/MdRar.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/Md.h"

MdSetPool::~MdSetPool() { FreeAll(); }

void* MdSetPool::Alloc(size_t n, size_t align)
{
    auto at = reinterpret_cast<uintptr_t>(m_at);
    at = (at + align - 1) & ~static_cast<uintptr_t>(align - 1);
    if (m_at == nullptr || at + n > reinterpret_cast<uintptr_t>(m_end)) {
        const size_t size = std::max(kBlockSize, n + align);
        char* block = static_cast<char*>(::operator new(size));
        m_blocks.push_back(block);
        m_at = block;
        m_end = block + size;
        at = reinterpret_cast<uintptr_t>(m_at);
        at = (at + align - 1) & ~static_cast<uintptr_t>(align - 1);
    }
    m_at = reinterpret_cast<char*>(at + n);
    return reinterpret_cast<void*>(at);
}

MdRar* MdSetPool::NewSet()
{
    auto* set = new (Alloc(sizeof(MdRar), alignof(MdRar))) MdRar;
    set->pool = this;
    return set;
}

MdRarMember* MdSetPool::NewMember() { return new (Alloc(sizeof(MdRarMember), alignof(MdRarMember))) MdRarMember; }

char* MdSetPool::CopyText(const char* text, size_t limit)
{
    const size_t n = strnlen(text, limit);
    char* copy = static_cast<char*>(Alloc(n + 1, 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void MdSetPool::FreeAll()
{
    // Sets, members and texts are trivially destroyed once their pool goes:
    // nothing they hold lives outside it.
    for (char* block : m_blocks)
        ::operator delete(block);
    m_blocks.clear();
    m_at = nullptr;
    m_end = nullptr;
}

MdRar::~MdRar()
{
    if (pool != nullptr)
        return;
    while (members != nullptr) {
        MdRarMember* next = members->next;
        delete members;
        members = next;
    }
    memfree(baseName);
}

MdRarMember* MdRar::AddMember(Md* md, int number, bool recovery, int64_t lines)
{
    // Members are strictly ordered (volumes before recovery files, then by
    // number), so one past the last is new and goes at the end: volumes
    // mostly come in order, and the walk below is then skipped.
    const MdRarMember* tail = lastMember;
    const bool past = tail != nullptr && (recovery == tail->recovery ? number > tail->number : recovery);
    if (!past) {
        // A copy of a volume already held: the one with more lines stays, on
        // equal lines the first met.
        for (MdRarMember* m = members; m != nullptr; m = m->next) {
            if (m->recovery != recovery || m->number != number)
                continue;
            if (lines > m->lines) {
                m->md->listFlags |= kMdBetterCopy;
                m->md = md;
                m->lines = lines;
            } else {
                md->listFlags |= kMdBetterCopy;
            }
            return m;
        }
    }
    MdRarMember* node = pool != nullptr ? pool->NewMember() : new MdRarMember;
    node->md = md;
    node->number = number;
    node->recovery = recovery;
    node->lines = lines;
    // Volumes first in ascending number, then recovery files in ascending number.
    MdRarMember** at = past ? &lastMember->next : &members;
    while (*at != nullptr) {
        const MdRarMember* m = *at;
        if (!recovery && (m->recovery || m->number >= number))
            break;
        if (recovery && m->recovery && m->number >= number)
            break;
        at = &(*at)->next;
    }
    node->next = *at;
    *at = node;
    if (node->next == nullptr)
        lastMember = node;
    return node;
}

void MdRar::DropFirstMember()
{
    MdRarMember* first = members;
    members = first->next;
    if (members == nullptr)
        lastMember = nullptr;
    if (pool == nullptr)
        delete first;
}

namespace {

// Missing volumes from expected onwards, and recovery files numbered above 0.
void CountGaps(const MdRarMember* first, int expected, int* missing, int* recovery)
{
    *missing = 0;
    *recovery = 0;
    for (const MdRarMember* m = first; m != nullptr; m = m->next) {
        if (m->recovery) {
            if (m->number > 0)
                ++*recovery;
            continue;
        }
        if (m->number > expected)
            *missing += m->number - expected;
        if (m->number + 1 > expected)
            expected = m->number + 1;
    }
}

}  // namespace

bool MdRar::IsCompleteRar() const
{
    if (members == nullptr || members->recovery)
        return true;
    int missing = 0;
    int recovery = 0;
    CountGaps(members, partNaming ? 1 : 0, &missing, &recovery);
    return missing == 0 || recovery >= missing;
}

bool MdRar::IsCompleteNumbered() const
{
    if (members == nullptr)
        return true;
    const int first = members->number;
    if (first >= 2 || first < 0)
        return false;
    int missing = 0;
    int recovery = 0;
    CountGaps(members, first, &missing, &recovery);
    return missing == 0 || recovery >= missing;
}

int MdRar::CountMembers() const
{
    int n = 0;
    for (const MdRarMember* m = members; m != nullptr; m = m->next)
        ++n;
    return n;
}

int CompareMdRar(const MdRar* a, const MdRar* b)
{
    int c = std::strcmp(a->baseName != nullptr ? a->baseName : "", b->baseName != nullptr ? b->baseName : "");
    if (c != 0)
        return c < 0 ? -1 : 1;
    c = std::strcmp(a->sender, b->sender);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (a->quoted && b->quoted)
        return 0;
    if (MatchSubjectFileNames(a->subject, b->subject, nullptr, nullptr, true) > 9)
        return 0;
    return CompareNoCase(a->subject, b->subject);
}
