#pragma once
// Pending file sets (the post-processing queue's RAR, PAR2, split and TS sets)
// and the background multipart worker, as the group code reaches them. Both
// live in post-processing, above the group model, which installs them here;
// until it does, no record belongs to a set and there is nothing to wake.
#include <cstdint>

class IgBase;
struct RdcSet;

// True while the record of group belongs to a pending file set.
bool CheckRdcMessage(const IgBase* group, int32_t record);
// Takes the record of group out of every pending file set.
void DeleteRdcMessage(const IgBase* group, int32_t record);
// Lets the post-processing queue examine the file set of the record again.
void QueueRdm(const IgBase* group, int32_t record);
// Tells post-processing that a member of set was downloaded (done) or failed:
// record, the new record of a combined post (0 otherwise) and the ratio of
// bytes merged to bytes expected (1.0 when unknown). Nothing without a set.
void QueueRdm(RdcSet* set, bool done, const IgBase* group, int32_t record, int32_t newRecord, double ratio);
// The factor the queue window applies to a request's size for a set waiting
// for post-processing; 1.0 for null or an unknown set.
double GetSizeCorrection(const RdcSet* set);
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
    virtual void QueueRdmResult(RdcSet*, bool, const IgBase*, int32_t, int32_t, double) {}
    virtual double GetSizeCorrection(const RdcSet*) { return 1.0; }
    virtual void WakeBackMP() {}
};
// Installs the implementation (it must outlive every call); null restores the
// neutral answers.
void InstallPendingFileSets(PendingFileSets* sets);
