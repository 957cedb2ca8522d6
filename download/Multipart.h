#pragma once
// Multipart combining: QueueMultipart turns a multipart post (a
// MultipartRequest) into one request block per missing part. Each part, when
// its fetch ends, leaves a note (carrying the request's id) for the single
// combine thread, which merges the stored parts strictly in part order into
// one growing Message while a decode thread per post decodes it as it grows.
// When the last part is settled FinishMultipart stores the result, removes
// the parts when asked and hands the result to post-processing. The combine
// registry tells the rest of the program which posts are being combined.
#include <cstdint>

class IgBase;
class MultipartRequest;
class Oig;
class Message;
class TaskStatus;
struct IncompleteFile;
struct MultipartPart;
struct mrb;

void QueueMultipart(Oig* context, MultipartRequest* request);
void QueueMultipartPart(MultipartRequest* request, Oig* context, MultipartPart& part, int32_t headRecord,
                        int32_t partRecord, int index, double date, const char* subject, bool first);
// A part's fetch ended (connection thread).
void PartFetched(bool success, mrb* block);
// Leaves a note for the combine thread (index -1: a withdrawn part).
void QueuePartArrival(MultipartRequest* request, int index, uint32_t status);

// The combine thread: started with the first multipart request. The stop (at
// shutdown) wakes it, joins it within the worker join deadline, drops the notes
// still waiting and ends every decode thread by aborting its chain.
void StartCombineThread();
void StopCombineThread();
// Notes waiting (tests).
int CountPartArrivals();

// What merging reads and writes: the request's parts through the group's base.
class MergeStore
{
public:
    virtual ~MergeStore() = default;
    // Merges one stored part into the request's combined message (by message,
    // or by file for a manual order); false when its message cannot be loaded.
    virtual bool MergePart(MultipartRequest* request, int index, bool byFile) = 0;
    virtual void BeginCombine(IgBase* group, int32_t head) = 0;
    virtual void EndCombine(IgBase* group, int32_t head) = 0;
    virtual void Finish(MultipartRequest* request) = 0;
    // Records a part's new status in the post's multipart head.
    virtual void SetHeadPartStatus(MultipartRequest* /*request*/, int /*index*/, uint32_t /*status*/) {}
};
MergeStore& GetProgramMergeStore();
// Merges what can be merged; true when it finished the request.
bool MergeReadyParts(MultipartRequest* request, MergeStore& store);
bool MergeReadyParts(MultipartRequest* request);
// What the combine thread does with one note of a live request (index -1: a
// withdrawn part); true when the request was finished.
bool HandlePartArrival(MultipartRequest* request, int index, uint32_t status, MergeStore& store);
void DispatchMergePart(MultipartRequest* request, int index);
void DispatchMergeFile(MultipartRequest* request, int index);
void StartDecodeThread(MultipartRequest* request);
void WaitDecodeThread(MultipartRequest* request);
void FinishMultipart(MultipartRequest* request);
// A post some of whose parts will not come, written with its gaps: decoded
// again from its stored parts, each missing run of parts replaced by a filler
// of zeros at its place (download/JobOutcomes.h says how). The decoded
// result (null when no part is there or nothing was decoded); info receives
// the file, its article counts and the missing ranges.
Message* DecodeIncompletePost(MultipartRequest* request, IncompleteFile* info);

// The combine registry.
void BeginCombine(IgBase* group, int32_t head, bool takeLock);
void EndCombine(IgBase* group, int32_t head, bool takeLock);
bool CheckCombine(IgBase* group, bool takeLock);
// Whether group and head are being combined (or ended less than seconds ago).
bool IsCombining(IgBase* group, int32_t head);
// Removes entries that ended more than seconds ago (the row animation's sweep).
void SweepCombines(double seconds);
// One entry of the combine registry: endTime is 0 while combining, else
// when it ended on the GetCombineClock scale.
struct CombineInfo
{
    IgBase* group;
    int32_t head;
    double endTime;
};
// Calls keep for every entry; an entry it answers false for is removed and
// freed. The caller holds the request lock. The number of entries before.
int FilterCombines(bool (*keep)(const CombineInfo& entry, void* user), void* user);
// Seconds on the scale of the entries' end times.
double GetCombineClock();
// The program's combine status line.
TaskStatus& GetCombineStatus();
// Decode threads running.
int CountDecodeThreads();
