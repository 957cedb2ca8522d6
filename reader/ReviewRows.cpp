/*
 * Turns a group's stored messages into the rows of a threaded list. LoadReviewRows gathers
 * descriptors in a local MdList, sorts and threads them, and WalkThread appends a row for each one
 * that Listed accepts. ReadReviewRow builds a single row straight from the message base instead,
 * for a record that belongs to no loaded thread. ReviewRows then holds the rows and identifies
 * them by record number.
 */
#include "reader/ReviewRows.h"

#include <cstring>
#include <utility>

#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/Md.h"
#include "storage/MdBatchLoad.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

std::string Indented(const char* subject, int level)
{
    std::string text(static_cast<size_t>(ReviewIndent(level)), ' ');
    text += subject;
    return text;
}

std::string NewsgroupName(int32_t number)
{
    // Numbers of 0 or less give an empty name without a table lookup.
    if (number <= 0)
        return {};
    char name[kMbNewsgroupSize];
    NgGetName(number, name, sizeof name);
    return name;
}

void AddDescriptorRow(const Md* md, int level, int32_t root, std::vector<ReviewRow>* out)
{
    ReviewRow row;
    row.record = md->record;
    row.root = root;
    row.level = level;
    row.flags = md->flags;
    row.read = (md->flags & kReviewNew) == 0;
    row.files = md->savedFiles;
    char subject[kMdSubjectSize];
    row.subject = Indented(md->GetSubject(subject, false), level);
    char from[kMbFromSize];
    row.sender = md->GetFrom(from, sizeof from);
    row.newsgroup = NewsgroupName(md->newsgroup);
    out->push_back(std::move(row));
}

// An entry that fails here still has its children walked.
bool Listed(const Md* md)
{
    return (md->listFlags & kMdPlaceholder) == 0 && (md->flags & kReviewHeaderOnly) == 0 && md->record != 0;
}

// One thread, depth first without recursion (a chain of replies may be as long
// as the group).
void WalkThread(Md* root, std::vector<ReviewRow>* out)
{
    struct Step
    {
        Md* md;
        int level;
    };
    std::vector<Step> stack;
    stack.push_back({root, 0});
    std::vector<Step> children;
    while (!stack.empty()) {
        // Copied, not referenced: the pop and the pushes below would invalidate a reference into
        // the stack.
        const Step step = stack.back();
        stack.pop_back();
        // An unlisted entry passes its own level on: replies to an unlisted root stay at level 0,
        // replies to a listed one get level 1.
        int childLevel = step.level;
        if (Listed(step.md)) {
            // The root's record goes into the row even when the root itself got no row.
            AddDescriptorRow(step.md, step.level, root->record, out);
            childLevel = step.level + 1;
        }
        // Children in their order: pushed last to first.
        children.clear();
        for (Md* child = step.md->firstChild; child != nullptr; child = child->viewNext)
            children.push_back({child, childLevel});
        // The top of the stack is taken next, so the first child's whole subtree is listed before
        // the second child.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

}  // namespace

int ReviewIndent(int level)
{
    if (level <= 0)
        return 0;
    if (level <= 3)
        return 3 * level;
    // Continues from the 9 blanks of level 3: level 5 gives 9 + 2 * 2 = 13, and level 6 reaches
    // the 15 that deeper levels keep.
    if (level <= 6)
        return 9 + 2 * (level - 3);
    return 15;
}

int CountListedFiles(const char* list)
{
    if (list == nullptr || list[0] == '\0')
        return 0;
    return static_cast<int>(SplitFileList(list).size());
}

bool ReviewEventAddsRow(uint32_t recordFlags, int32_t value)
{
    if (value == 16 || (recordFlags & kReviewHeaderOnly) != 0)
        return false;
    return (recordFlags & kIgnOutgoingFlags) == 0;
}

void LoadReviewRows(igclass* group, MsgBase* base, std::vector<ReviewRow>* out)
{
    MdList list(group);
    // Replies are threaded; file sets are the message list's business.
    list.groupSets = false;
    list.repliesMayNamePar = 0;
    std::vector<Md*> mds;
    LoadAllDescriptors(base, group, &list, &mds, [](int) { return true; });
    // Descriptors without a record number are released here and never enter the list.
    for (Md* md : mds) {
        if (md->record == 0)
            MdRelease(md);
        else
            list.AddMessageList(md);
    }
    list.Sort(kMdSortArrival, true, 0, true);
    // Must come before the walk, which follows the firstChild and viewNext links.
    list.BuildViewTrees();
    // Counts the rows already in out, since new ones are appended; this only reserves room, as
    // unlisted entries add no row.
    out->reserve(out->size() + static_cast<size_t>(list.GetAllCount()));
    for (Md* root = list.GetViewFirst(); root != nullptr; root = root->viewNext)
        WalkThread(root, out);
}

bool ReadReviewRow(MsgBase* base, int32_t record, ReviewRow* out)
{
    // ReadRecord has to succeed first: the getters below take their values from the record it
    // read.
    if (base == nullptr || record <= 0 || !base->ReadRecord(record))
        return false;
    // Filled locally and moved out at the end, so a failed read leaves the caller's row unchanged.
    ReviewRow row;
    row.record = record;
    row.root = record;
    row.level = 0;
    row.flags = base->GetFlags();
    row.read = (row.flags & kReviewNew) == 0;
    char subject[kMbSubjectSize];
    // A subject or sender that cannot be fetched becomes empty text; the row is still made.
    if (!base->GetSubject(subject, sizeof subject))
        subject[0] = '\0';
    row.subject = subject;
    char from[kMbFromSize];
    if (!base->GetFrom(from, sizeof from))
        from[0] = '\0';
    row.sender = from;
    row.newsgroup = NewsgroupName(base->GetGroupNumber());
    char* list = base->GetFileNames(nullptr);
    row.files = CountListedFiles(list);
    // The row keeps only the count, so the list text is freed here.
    memfree(list);
    *out = std::move(row);
    return true;
}

bool ReviewRows::Append(ReviewRow row)
{
    // Keeps record numbers unique among appended rows, so Find has one answer; it must run before
    // the row is moved away.
    if (Find(row.record) >= 0)
        return false;
    m_rows.push_back(std::move(row));
    return true;
}

void ReviewRows::Remove(int row)
{
    // An invalid index is ignored. Later rows move up by one, so indexes held past this row must
    // be adjusted.
    if (Valid(row))
        m_rows.erase(m_rows.begin() + row);
}

int ReviewRows::Find(int32_t record) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_rows[static_cast<size_t>(i)].record == record)
            return i;
    return -1;
}

int ReviewRows::Next(int row, bool unreadOnly) const
{
    // The given row itself is never returned: 4 starts at 5, any negative value at 0. The search
    // does not wrap to the top.
    for (int i = row < 0 ? 0 : row + 1; i < Count(); ++i)
        if (!unreadOnly || !m_rows[static_cast<size_t>(i)].read)
            return i;
    return -1;
}

// False for an empty list, as is AnyUnread; with mixed rows both are true.
bool ReviewRows::AnyRead() const
{
    for (const ReviewRow& row : m_rows)
        if (row.read)
            return true;
    return false;
}

bool ReviewRows::AnyUnread() const
{
    for (const ReviewRow& row : m_rows)
        if (!row.read)
            return true;
    return false;
}
