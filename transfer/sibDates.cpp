// The news server's cache of newsgroup dates (the header date and start date
// that each newsgroup's mark file holds), the age of a newsgroup on a server
// that those dates give, and the server list as the mark store sees it.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/Dates.h"
#include "storage/mmoclass.h"
#include "transfer/asnclass.h"
#include "transfer/sib.h"

namespace {

// The mark store tells the server of every date it writes, so that the cache
// never shows an older date than the file.
class SibMarkRecords : public MmoServerRecords
{
public:
    bool ServerExists(int serverId) override { return FindSib(serverId) != nullptr; }
    void SetGroupHeaderDate(int serverId, int groupNumber, double date) override
    {
        if (sib* s = FindSib(serverId))
            s->SetGroupHeaderDate(groupNumber, date);
    }
    void SetGroupStartDate(int serverId, int groupNumber, double date) override
    {
        if (sib* s = FindSib(serverId))
            s->SetGroupStartDate(groupNumber, date);
    }
    std::vector<int> GetServerIds() override
    {
        std::vector<int> ids;
        for (const sib* s = GetSibList(); s != nullptr; s = s->next)
            ids.push_back(s->id);
        return ids;
    }
};

}  // namespace

void InstallSibMarkRecords()
{
    static SibMarkRecords records;
    static std::once_flag installed;
    std::call_once(installed, [] { InstallMmoServerRecords(&records); });
}

void sib::FreeDates()
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    AsnFreeList(&m_dates);
}

double sib::GetGroupHeaderDate(int newsgroupId)
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    return AsnGetHeaderDate(&m_dates, id, newsgroupId);
}

double sib::GetGroupStartDate(int newsgroupId)
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    return AsnGetStartDate(&m_dates, id, newsgroupId);
}

void sib::SetGroupHeaderDate(int newsgroupId, double t)
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    AsnSetHeaderDate(&m_dates, newsgroupId, t);
}

void sib::SetGroupStartDate(int newsgroupId, double t)
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    AsnSetStartDate(&m_dates, newsgroupId, t);
}

void sib::ClampGroupHeaderDates(double t)
{
    std::lock_guard<std::recursive_mutex> hold(m_datesLock);
    for (asnclass* a = m_dates; a != nullptr; a = a->next)
        if (a->headerDate > t)
            a->headerDate = t;
}

int MinutesSinceGroupDate(sib* server, int newsgroupId)
{
    // No date counts as the oldest age, not as none: the callers rank and
    // show newsgroups by how long ago they were scanned, and one that never
    // was must not pass for one scanned just now. A negative id is no
    // newsgroup, and asking the server for it would write a mark file for it.
    if (server == nullptr || newsgroupId < 0)
        return kMaxGroupAgeMinutes;
    const double date = server->GetGroupStartDate(newsgroupId);
    // Written as "not above 0" so that a damaged date (not a number) counts as none too.
    if (!(date > 0))
        return kMaxGroupAgeMinutes;
    const double minutes = std::floor((GetUtcNow() - date) / 60.0);
    return static_cast<int>(std::clamp(minutes, 0.0, static_cast<double>(kMaxGroupAgeMinutes)));
}
