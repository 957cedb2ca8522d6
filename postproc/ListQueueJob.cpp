/*
 * Gathers the posts of one command into a single set. Join returns a set already waiting for the
 * post, or adds the post to an open set started on first need; Leave takes it out again. Close
 * names and closes that set and clears the job, so a later Join would start a new one.
 */
#include "postproc/ListQueueJob.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "postproc/RdcSet.h"

namespace {

// The file name a subject gives, else the subject itself.
std::string FileNameOf(const char* subject)
{
    if (subject == nullptr)
        return {};
    char cut[600];
    CopyString(cut, subject, static_cast<int>(sizeof cut));
    char name[sizeof cut] = {};
    int part = 0;
    int total = 0;
    if (SubjectFileName(cut, name, &part, &total) && name[0] != '\0')
        return name;
    return subject;
}

}  // namespace

RdcSet* ListQueueJob::Join(int32_t record, const char* subject)
{
    if (m_group == nullptr || record <= 0)
        return nullptr;
    if (RdcSet* waiting = PendingSetToken(m_group, record))
        return waiting;
    if (m_set == nullptr) {
        auto set = std::make_unique<RdcSet>();
        set->group = IgRef::Hold(m_group);
        set->plainSet = true;
        set->open = true;
        m_set = StartRdc(std::move(set));
    }
    if (!AddOpenSetMember(m_set, record))
        return nullptr;
    m_posts.emplace_back(record, FileNameOf(subject));
    return m_set;
}

void ListQueueJob::Leave(int32_t record)
{
    const auto post =
        std::find_if(m_posts.begin(), m_posts.end(), [record](const auto& joined) { return joined.first == record; });
    // A post that went with an already waiting set was not recorded here, so leaving doesn't touch
    // that set.
    if (post == m_posts.end())
        return;
    m_posts.erase(post);
    DropOpenSetMember(m_set, record);
}

void ListQueueJob::Close()
{
    if (m_set == nullptr)
        return;
    // Posts that left no longer count: if three joined and the first left, the second one's file
    // name leads, followed by "and 1 more".
    const std::string name =
        m_posts.empty() ? std::string() : NameFor(m_posts.front().second, static_cast<int>(m_posts.size()));
    CloseOpenSet(m_set, name);
    m_set = nullptr;
    m_posts.clear();
}

std::string ListQueueJob::NameFor(const std::string& firstName, int count)
{
    if (count <= 1)
        return firstName;
    return firstName + " and " + std::to_string(count - 1) + " more";
}
