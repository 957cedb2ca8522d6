#pragma once
// Pending file sets (the post-processing queue's RAR, PAR2, split and TS sets)
// and the background multipart worker, as the group code reaches them. Both
// live in post-processing, above the group model, which installs them here;
// until it does, no record belongs to a set and there is nothing to wake.
#include <cstdint>

class IgBase;

// True while the record of group belongs to a pending file set.
bool CheckRdcMessage(const IgBase* group, int32_t record);
// Takes the record of group out of every pending file set.
void DeleteRdcMessage(const IgBase* group, int32_t record);
// Lets the post-processing queue examine the file set of the record again.
void QueueRdm(const IgBase* group, int32_t record);
// Wakes the background multipart worker (a group's background-work mark is set).
void WakeBackMP();

// What post-processing installs; the defaults are the neutral answers.
class PendingFileSets
{
public:
    virtual ~PendingFileSets() = default;
    virtual bool CheckRdcMessage(const IgBase*, int32_t) { return false; }
    virtual void DeleteRdcMessage(const IgBase*, int32_t) {}
    virtual void QueueRdm(const IgBase*, int32_t) {}
    virtual void WakeBackMP() {}
};
// Installs the implementation (it must outlive every call); null restores the
// neutral answers.
void InstallPendingFileSets(PendingFileSets* sets);
