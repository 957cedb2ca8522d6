#pragma once
// The scanner's download queue and workers, shared by the scan of one
// newsgroup (GleanorScan.cpp) and the downloads (GleanorDownload.cpp).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/WorkerThread.h"
#include "scan/GleanorScan.h"

class Oig;
class TaskStatus;

// Text sizes of a request, terminator included.
constexpr int kScanNameSize = 100;
constexpr int kScanSenderSize = 150;
constexpr int kScanMessageIdSize = 120;

// One article to fetch; on its server's queue, or held by the thread fetching it.
struct ScanRequest
{
    ScanRequest* next = nullptr;
    ScanRequest* prev = nullptr;
    sib* server = nullptr;
    Oig* owner = nullptr;
    int32_t expectedBytes = 0;  // the overview's byte count
    int32_t newsgroupId = 0;
    char newsgroup[kScanNameSize] = {};
    char sender[kScanSenderSize] = {};  // From, words decoded and quotes restored
    char messageId[kScanMessageIdSize] = {};
    bool screenFirst = false;
    bool bodies = false;
    bool headersOnly = false;
    int64_t article = 0;
    int32_t position = 0;
    int32_t total = 0;
    bool hideNames = false;
    mmoclass* marks = nullptr;
};

// One newsgroup scan's workers: how many run, and the event each ending one sets.
struct ScanControl
{
    sib* server = nullptr;
    TaskStatus* status = nullptr;
    Oig* owner = nullptr;
    int batchSize = 200;
    std::atomic<int> running{0};
    std::atomic<int> starting{0};  // threads counting free connections before starting workers
    std::atomic<int32_t> highestShown{0};

    std::mutex eventLock;
    std::condition_variable event;
    bool signalled = false;  // under eventLock

    std::mutex threadsLock;
    WorkerPool threads{"ScanWorker"};  // joined by JoinScanWorkers

    void Signal();
    // Waits until no worker runs or is being started (1 s steps on the
    // event), then joins them all.
    void JoinScanWorkers();
};

// ---- Queue (under the named lock "rmfcs") ------------------------------------
// Appends a request built from an overview line at the tail of the server's queue.
void QueueScanDownload(sib* server, Oig* owner, int32_t newsgroupId, const char* line, int32_t expectedBytes,
                       const char* newsgroup, bool screenFirst, bool bodies, bool headersOnly, int64_t article,
                       mmoclass* marks, int32_t position, int32_t total, bool hideNames);
ScanRequest* TakeFirstRequest(sib* server);
void PutBackRequest(ScanRequest* request);
void FreeRequest(ScanRequest* request);
// Empties the queue: each request left lowers its marks' high mark below its
// article, so the next scan looks at it again.
void EmptyScanQueue(sib* server);

// ---- Workers and downloads ---------------------------------------------------
void StartScanWorkers(ScanControl& control);
void news_WorkerThread(ScanControl* control);
// 0: the connection was lost (the request went back); 1 otherwise.
int news_MainDownload(ScanControl& control, NntpSession* session, bool drain);
int news_DownloadMessage(NntpSession* session, sib* server, int32_t newsgroupId, const char* messageId,
                         const char* sender, int32_t expectedBytes, const char* newsgroup, bool screenFirst,
                         bool bodies, bool headersOnly, int64_t article, mmoclass* marks);

// ---- Shared helpers ------------------------------------------------------------
// The scanner's checks (TransferHooks::ScanServerMayContinue).
bool MayScanContinue(const sib* server);
// Records an article as handled: marked with "Rescan missing messages" on,
// else the high mark raised to it (never lowered).
void MarkHandled(mmoclass* marks, int64_t article);
// Every 60 s of scanning: commit the groups and write the marks.
void PeriodicSave(mmoclass* marks, const sib* server, int32_t newsgroupId);
// Program-wide count of scanner worker connections.
int CountScanWorkerConnections();
// Waits ms on the transfer clock; false when the program is stopping.
bool ScanWait(int ms);
void NotePeriodicSave();
