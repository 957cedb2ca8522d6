// The calls forward to what post-processing installed; without it no record
// is in a set and nothing waits to be woken.
#include "decoding/PendingFileSets.h"

#include "core/Seam.h"

namespace {

Seam<PendingFileSets>& Sets()
{
    static Seam<PendingFileSets> sets;
    return sets;
}

}  // namespace

void InstallPendingFileSets(PendingFileSets* sets) { Sets().Install(sets); }

bool CheckRdcMessage(const IgBase* group, int32_t record) { return Sets().Get().CheckRdcMessage(group, record); }

void DeleteRdcMessage(const IgBase* group, int32_t record) { Sets().Get().DeleteRdcMessage(group, record); }

void QueueRdm(const IgBase* group, int32_t record) { Sets().Get().QueueRdm(group, record); }

void QueueRdm(RdcSet* set, bool done, const IgBase* group, int32_t record, int32_t newRecord, double ratio)
{
    if (set != nullptr)
        Sets().Get().QueueRdmResult(set, done, group, record, newRecord, ratio);
}

double GetSizeCorrection(const RdcSet* set) { return set != nullptr ? Sets().Get().GetSizeCorrection(set) : 1.0; }

void WakeBackMP() { Sets().Get().WakeBackMP(); }
