// Subject groups: in subject order without threading, following rows whose
// cleaned subjects are equal form one group, which the list's thread
// navigation treats as one thread.
#include <algorithm>
#include <cstring>

#include "core/SubjectMatch.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListCore.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"

namespace {
constexpr int kSortBySubject = 1;
}

bool ListCore::UsesSubjectGroups() const
{
    const igclass* group = GetCurrentGroup();
    return group != nullptr && SortOrderOf(group) == kSortBySubject && !ThreadedOf(group);
}

void ListCore::SubjectGroupKey(const Md* md, char* out, size_t size) const
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (md == nullptr)
        return;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    const char* p = subject;
    if (m_filter && m_filter->removeNoiseWords != 0) {
        // The clean-up leaves the blank after "Re:": a reply would otherwise
        // never join its original's group.
        FormatSubject(*m_filter, subject);
        while (*p == ' ')
            ++p;
    } else {
        p = StripRe(subject, nullptr);
    }
    std::memmove(out, p, std::min(std::strlen(p) + 1, size));
    out[size - 1] = '\0';
    CutPartCounter(out, false);
}

int ListCore::SubjectGroupEnd(int row) const
{
    const int rows = GetRowCount();
    if (row < 0 || row >= rows)
        return rows;
    char key[kMdSubjectSize];
    char next[kMdSubjectSize];
    SubjectGroupKey(GetRowMd(row), key, sizeof key);
    for (int r = row + 1; r < rows; ++r) {
        SubjectGroupKey(GetRowMd(r), next, sizeof next);
        if (std::strcmp(key, next) != 0)
            return r;
    }
    return rows;
}
