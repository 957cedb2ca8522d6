#pragma once
// Pending file sets (the post-processing queue's RAR, PAR2, split and TS sets)
// and the background multipart worker, as the group code reaches them. The
// post-processing work keeps both; until it arrives no record belongs to a set
// and there is nothing to wake.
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
