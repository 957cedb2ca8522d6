#pragma once
// The scanner's work on one newsgroup of one server: enter it, choose where to
// start (the ".bv" marks, or a date), read the overview lines in batches,
// screen them, and fetch the accepted articles on the scanning connection and
// on extra worker connections. Articles go to message processing through the
// program's MsgList; header-only interest goes there too.
//
// The per-server scan calls StartGleanorDownloads once per due newsgroup on
// its own task. The scan asks TransferHooks::ScanServerMayContinue before each
// overview line and after each article; times come from GetUtcNow
// (core/Dates.h) and waits from TransferWait (download/OisSession.h),
// so tests steer both.
#include <cstdint>
#include <functional>

class MsgList;
class Message;
class Nntp;
class NntpSession;
class sib;
class mmoclass;
struct NgEntry;

// Results of StartGleanorDownloads besides those of the overview reads.
constexpr int kScanNotConnected = -1;  // no connected session, or the connection failed
constexpr int kScanNoNewsgroup = 4;    // the server has no such newsgroup
constexpr int kScanAuthRequired = 5;   // the server wants a logon for the newsgroup
constexpr int kScanStopped = 6;        // the scanner's checks or the byte limit ended the scan
constexpr int kScanDone = 7;           // scanned to the end, or nothing to do

// Codes of news_DownloadMessage.
constexpr int kFetchDone = 0;         // fetched, or skipped on purpose
constexpr int kFetchLostGroup = 1;    // the connection to the newsgroup was lost
constexpr int kFetchUnavailable = 3;  // the server does not have the article (or its line was too long)
constexpr int kFetchNoNewsgroup = 4;
constexpr int kFetchAuthOrReconnect = 5;  // a logon was refused or reconnecting failed
constexpr int kFetchStopped = 6;          // the program is stopping: the request goes back to the queue
constexpr int kFetchNoGroup = 12;         // the newsgroup could not be selected after 4 retries

// Longest overview or article line the scanner takes whole (the sessions'
// data-line limit); a longer article line ends that article as unavailable.
constexpr int kScanMaxLine = 1 << 20;

// Scans one newsgroup of server on task's session. newsgroupId is the
// newsgroup's index in the table (and the marks' group number); entry gives
// its name and protection (null: the name is looked up). Results above.
int StartGleanorDownloads(Nntp* task, sib* server, int32_t newsgroupId, NgEntry* entry);

// Builds a header Message from an overview line for newsgroupId: flags 1,
// article and server id, the overview fields, and when asked the header lines
// "Subject: ", "From: ", and "Message-ID: " with "References: ". Null for a
// null line.
Message* OverviewToMessage(int32_t newsgroupId, int serverId, int64_t article, const char* line, bool subject,
                           bool sender, bool identifiers);

// The message-processing queue the scanner hands its articles to: the
// program's (GetMsgList, interest/MessageProcessing.h) unless another is
// installed (tests; null goes back to the program's).
void InstallGleanorMsgList(MsgList* list);
MsgList* GetGleanorMsgList();

// ---- Pieces the scan is built from (tests drive them one by one) ------------

// The XOVER batch size for a newsgroup on server: 20,000 on a LAN server;
// otherwise from the largest header limit of the interest groups that include
// it: 200 without a limit, five times the limit when that gives 20 or less,
// else 15.
int GleanorBatchSize(const sib* server, int headerLimit);

// The start the scan chooses from the GROUP numbers and the marks (read
// already). Fills where the batches begin and whether a date search runs.
struct ScanStart
{
    int64_t low = 0;             // first article the batches look at (before a date search)
    int64_t high = 0;            // last article
    double date = 0;             // the scan-since date; 0 = none
    bool dateSearch = false;     // look for the first article posted at or after date
    bool restarted = false;      // the server renumbered: the marks started again from their header date
    bool sparse = false;         // under 1 % of the numbers hold articles: never a date search
    bool fromStartDate = false;  // date is the marks' start date (their high mark was cleared)
};
// count, low, high: the GROUP reply. now: UTC seconds. quirk: the server's
// first-article-search quirk flag; failedSearch: its last refused date search
// (UTC seconds, 0 none). Sets the marks' range and changes them as the choice
// needs (restart, high mark cleared before a date search).
ScanStart ChooseScanStart(mmoclass& marks, int64_t count, int64_t low, int64_t high, double now, bool quirk,
                          double failedSearch);

// The first article posted at or after date within low..high, found by
// sampling with probe(article, &date) -> 0 with the date (0 when the server
// has no such article), -1 a failure below 500 or a lost connection, -2 a
// refusal (500 or above). *refused is set when a probe was refused. Returns the
// low end of the range narrowed so far.
using DateProbe = std::function<int(int64_t article, double* date)>;
int64_t SearchFirstArticleByDate(int64_t low, int64_t high, double date, const DateProbe& probe, bool* refused);

// Tests only: the queue of scanner download requests of a server (its length).
int CountScanQueue(const sib* server);
