// The scan of one newsgroup on one server: GROUP, the choice of the start,
// the date search, the XOVER batches and the screening of each overview line.
#include "scan/GleanorScan.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/HeaderWords.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "scan/GleanorInternal.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/ArticleRangeSeam.h"
#include "transfer/DownloadLog.h"
#include "transfer/MhdLine.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// How far back a scan reaches when the marks hold neither a high mark nor a start date to continue
// from: ChooseScanStart takes now minus this as the date limit.
constexpr double kFiveDays = 432000.0;
constexpr double kOneDay = 86400.0;
constexpr double kSearchRetryAfter = 172800.0;  // a refused date search is not tried again for two days

// The fields of an overview line: one copy of the line with each tab made a
// terminator, and where each field starts. Field(i) of a field the line does
// not have is "".
class OverviewLine
{
public:
    explicit OverviewLine(const char* line) : m_text(line)
    {
        // The tabs are overwritten in the object's own copy, so the caller's line stays whole for
        // SetFromOverview and the queue. Empty fields are kept: "7", tab, tab, "Bob" gives field 0
        // "7", field 1 "" and field 2 "Bob", which keeps the later indexes right.
        char* p = m_text.data();
        m_fields.push_back(p);
        while ((p = strchr(p, '\t')) != nullptr) {
            *p++ = '\0';
            m_fields.push_back(p);
        }
    }
    // The field starts point into m_text, so a copied object would still point into the buffer of
    // the one it came from.
    OverviewLine(const OverviewLine&) = delete;
    OverviewLine& operator=(const OverviewLine&) = delete;
    const char* Field(size_t i) const { return i < m_fields.size() ? m_fields[i] : ""; }

private:
    // Most overview lines have 8 or 9 fields: room for a few more before the
    // list leaves the object.
    class Starts
    {
    public:
        void push_back(const char* p)
        {
            // With kInline at 12, fields 0 to 11 stay in the object and field 12 becomes
            // m_more[0]; operator[] does the same subtraction. It checks no bounds, so Field tests
            // size() first.
            if (m_count < kInline)
                m_inline[m_count] = p;
            else
                m_more.push_back(p);
            ++m_count;
        }
        size_t size() const { return m_count; }
        const char* operator[](size_t i) const { return i < kInline ? m_inline[i] : m_more[i - kInline]; }

    private:
        static constexpr size_t kInline = 12;
        const char* m_inline[kInline] = {};
        std::vector<const char*> m_more;
        size_t m_count = 0;
    };
    std::string m_text;
    Starts m_fields;
};

// An overview date (local time) as UTC; 0 when there is none.
double OverviewDate(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    const double local = ParseRfc822Date(text, -1);
    // An unreadable date ends as 0, the same as a missing one. ScanRange then takes the article as
    // older than any scan-since date, and the date search takes it as undated.
    return local > 0 ? LocalToUtc(local) : 0;
}

// Adds "name value" CR LF to out: the value cut to valueLimit bytes, then the
// line (without its CR LF) to lineLimit when that is above 0.
void AddHeaderLine(std::string& out, const char* name, const char* value, int valueLimit, int lineLimit)
{
    const size_t start = out.size();
    out += name;
    out.append(value, std::min(strlen(value), static_cast<size_t>(valueLimit)));
    // lineLimit counts the name as well as the value. With the limits used here the value limit
    // cuts first: "References: " is 12 bytes, and 12 + 498 = 510 stays under 599.
    if (lineLimit > 0 && out.size() - start > static_cast<size_t>(lineLimit))
        out.resize(start + static_cast<size_t>(lineLimit));
    out += "\r\n";
}

// OverviewToMessage on a line split already; the header lines go into the
// message in one piece.
Message* BuildOverviewMessage(int32_t newsgroupId, int serverId, int64_t article, const char* line,
                              const OverviewLine& fields, bool subject, bool sender, bool identifiers)
{
    // The caller gets the message with a reference to give back through MessageRelease, unless it
    // hands the message on to a list as StoreHeader does.
    Message* message = MessageGet(newsgroupId);
    if (message == nullptr) {
        LogEvent(g_EventLog.load(), kEventError, "Out of memory: Message obj");
        std::abort();
    }
    message->SetFlags(1);
    message->SetArticleNumber(article);
    message->SetTag21(serverId);
    message->SetFromOverview(line);
    std::string header;
    header.reserve(1024);
    if (subject) {
        char text[585];
        // Decoding works in place in a bounded copy. The buffer is one byte larger than the value
        // limit passed below, so 584 bytes of subject and the terminator fit.
        CopyString(text, fields.Field(1), sizeof text);
        DecodeHeaderWords(text, sizeof text);
        AddHeaderLine(header, "Subject: ", text, 584, 0);
    }
    if (sender) {
        char text[588];
        CopyString(text, fields.Field(2), sizeof text);
        DecodeHeaderWords(text, sizeof text);
        UnescapeQuotes(text);
        AddHeaderLine(header, "From: ", text, 587, 0);
    }
    if (identifiers) {
        // The identifiers go in as the server sent them, without the word decoding that the
        // subject and sender get.
        AddHeaderLine(header, "Message-ID: ", fields.Field(4), 123, 599);
        AddHeaderLine(header, "References: ", fields.Field(5), 498, 599);
    }
    // The empty line that ends a header block. It is added even when no header line was asked for.
    header += "\r\n";
    message->Append(header.data(), static_cast<int64_t>(header.size()));
    message->SetHeaderOnly(true);
    message->EndWrite();
    return message;
}

// What one scan works with.
struct ScanContext
{
    // The pointers are borrowed. StartGleanorDownloads sets them up, and marks and control point
    // at locals of that function, so a context must not outlive the call.
    Nntp* task = nullptr;
    NntpSession* session = nullptr;
    sib* server = nullptr;
    mmoclass* marks = nullptr;
    ScanControl* control = nullptr;
    int32_t newsgroupId = 0;
    const char* name = "";
    bool hide = false;
    bool screenFirst = false;
    bool bodies = false;
    bool headersOnly = false;
    int batchSize = 200;
    // The batches go up to aheadLimit (0: one at a time): the XOVER of the
    // next range is sent as soon as the current one is answered, so the
    // server prepares it while this side screens. aheadLow-aheadHigh is the
    // range asked for ahead (0-0: none).
    int64_t aheadLimit = 0;
    int64_t aheadLow = 0;
    int64_t aheadHigh = 0;
    // The reply to the range asked for ahead, read whole (aheadHeld) before
    // the scanning connection fetched articles: XoverAwait's answer, the
    // status, the lines (each ended by a NUL) and how the reading ended.
    bool aheadHeld = false;
    int aheadStatus = 0;
    int aheadCode = 0;
    std::string aheadLine;
    std::string aheadLines;
    int aheadEnd = 0;
};

void Show(ScanContext& c, const char* text)
{
    if (c.control->status != nullptr)
        c.control->status->SetText(text);
    c.server->SetScanText(text);
}

void ClearTexts(ScanContext& c)
{
    if (c.control->status != nullptr)
        c.control->status->Clear();
    c.server->SetScanText("");
}

void WriteMarks(ScanContext& c) { (void)c.marks->mmoWrite(c.server->id, c.newsgroupId, 0); }

// Keeps the overview line itself as a header-only message. The article is marked as handled first,
// so a line the screening turns down is not looked at again either. On acceptance the message
// passes to the list and must not be released here; on refusal, or with no list, it is released.
void StoreHeader(ScanContext& c, int64_t article, const char* line, const OverviewLine& fields)
{
    MarkHandled(c.marks, article);
    Message* message = BuildOverviewMessage(c.newsgroupId, c.server->id, article, line, fields, true, true, true);
    if (ScreenOverview(message, c.server->id, c.newsgroupId, true, 1) != 0) {
        LogEvent(g_EventLog.load(), kEventNntp, "Queueing message for processing");
        if (MsgList* list = GetGleanorMsgList()) {
            list->AddMessage(message);
            return;
        }
    }
    MessageRelease(message);
}

// Reads and drops the reply to the XOVER sent ahead, so that it is never
// taken for the answer to a later command; a stop on the way, or a failure,
// drops the connection instead.
void DropAhead(ScanContext& c)
{
    if (c.aheadLow == 0)
        return;
    // The range is forgotten before the reading starts, so no way out of this function leaves a
    // range that a later ScanRange could match.
    c.aheadLow = 0;
    c.aheadHigh = 0;
    // A held reply was read off the connection by HoldAhead already, so reading again here would
    // wait for lines that do not come.
    if (c.aheadHeld) {
        c.aheadHeld = false;
        return;
    }
    NntpSession* session = c.session;
    if (session == nullptr || !session->IsConnected())
        return;
    if (session->XoverAwait() != 0) {
        // A refusal is one line, nothing follows it.
        if (!session->IsConnected() || session->GetStatusCode() < 400)
            DisconnectSession(session, 1);
        return;
    }
    for (;;) {
        MhdLine* record = nullptr;
        const int rc = session->XoverGetHead(c.server, &record);
        MhdRelease(record);
        // 0 with a record is one more line, and 0 without a record is the end of the list. 1 is a
        // stop by the scanner's checks, which the callers here do not follow with a disconnect of
        // their own; other values are failures.
        if (rc != 0) {
            if (rc != 1)
                DisconnectSession(session, 1);
            return;
        }
        if (record == nullptr)
            return;
    }
}

// Multiplied by the batch size to cap a held reply: 200 articles allow 200 * 16384 = 3,276,800
// bytes.
constexpr size_t kHeldBytesPerLine = 16384;

// Reads the whole reply to the XOVER sent ahead into the context, so that
// the scanning connection is free for fetches; the next ScanRange takes the
// lines from there. A reply that cannot be read to its end drops the
// connection.
void HoldAhead(ScanContext& c)
{
    // To be called only with a range asked for ahead and not held yet. aheadHeld is set before the
    // outcome is known, so that a refusal or a failure is also kept for the next ScanRange, which
    // would otherwise wait a second time for the same reply.
    NntpSession* session = c.session;
    c.aheadHeld = true;
    c.aheadLines.clear();
    c.aheadEnd = 0;
    c.aheadStatus = session->XoverAwait();
    // The code and the status line are saved because the fetches that follow use the same session
    // and bring replies of their own.
    c.aheadCode = session->GetStatusCode();
    c.aheadLine = session->GetStatusLine();
    if (c.aheadStatus != 0) {
        if (!session->IsConnected() || c.aheadCode <= 400)
            DisconnectSession(session, 1);
        return;
    }
    // A range's lines take a few hundred bytes each; a reply far past that
    // is no overview of the range.
    c.aheadEnd = session->XoverReadRest(&c.aheadLines, static_cast<size_t>(c.batchSize) * kHeldBytesPerLine);
    // The lines read before the failure are kept. ScanRange works through them and reports the
    // lost connection when it reaches their end.
    if (c.aheadEnd != 0)
        DisconnectSession(session, 1);
}

// Whether news_MainDownload would fetch on the scanning connection now (it
// leaves the queue to the workers while they keep up).
bool MainDownloadWanted(ScanContext& c)
{
    // With a batch of 200 and workers running, 99 queued requests are left to them and 100 are
    // not. With no worker running, a single request is enough.
    const int queued = CountScanQueue(c.server);
    return queued > 0 && !(c.control->running.load() > 0 && queued < c.control->batchSize / 2);
}

// Gives a verdict only: the message is built for the screening and released at once. A refused
// line that is to be kept as a header is built again by StoreHeader.
bool ScreenLine(ScanContext& c, int64_t article, const char* line, const OverviewLine& fields)
{
    Message* message = BuildOverviewMessage(c.newsgroupId, c.server->id, article, line, fields, true, true, true);
    const bool accepted = ScreenOverview(message, c.server->id, c.newsgroupId, true, c.bodies ? 0 : 1) != 0;
    MessageRelease(message);
    return accepted;
}

// One XOVER range. 0 done, -1 not connected or lost, -2 refused (500 or
// above), -3 the scanner's checks ended it.
int ScanRange(ScanContext& c, int64_t low, int64_t high, int32_t position, int32_t total, double date)
{
    NntpSession* session = c.session;
    if (session == nullptr || !session->IsConnected())
        return -1;
    char range[64];
    int rc = 0;
    bool held = false;
    // The reply ahead answers this call only if both bounds agree. The batch loop can jump past
    // the expected range, and the reply is then read off and dropped before a new XOVER goes out,
    // since replies come back in the order of the commands.
    if (c.aheadLow == low && c.aheadHigh == high) {
        c.aheadLow = 0;
        c.aheadHigh = 0;
        held = c.aheadHeld;
        c.aheadHeld = false;
        rc = held ? c.aheadStatus : session->XoverAwait();
    } else {
        DropAhead(c);
        if (!session->IsConnected())
            return -1;
        snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, low, high);
        rc = session->XoverBegin(range);
    }
    // Code and status line are taken as copies before the next XOVER is sent, so the refusal
    // handling below works on the answer to this range.
    const int code = held ? c.aheadCode : session->GetStatusCode();
    const std::string statusLine = held ? c.aheadLine : std::string(session->GetStatusLine());
    if (rc == 0 && c.aheadLimit > high) {
        const int64_t next = high + 1;
        // Must be computed as handle_xover computes its next batch, or the bounds will not match
        // and the reply is wasted. After 1001-1200, with a limit of 1500 and a batch of 200, this
        // asks for 1201-1400.
        const int64_t last = std::min(c.aheadLimit, next + c.batchSize - 1);
        snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, next, last);
        // If the send fails, nothing is noted as asked for, and the next call goes the ordinary
        // way through XoverBegin.
        if (session->XoverSend(range) == 0) {
            c.aheadLow = next;
            c.aheadHigh = last;
        }
    }
    if (rc != 0) {
        if (session->IsConnected() && code >= 400) {
            c.task->SetErrorText(statusLine.c_str());
            // No article in the range (a gap in the numbers) is no failure.
            if (code == 420 || code == 423) {
                // Raising the high mark over the gap keeps a later scan from asking for the same
                // empty range. The return of 0 lets the batch loop go on to the next one.
                c.marks->RaiseHigh(high);
                return 0;
            }
            return code < 500 ? -1 : -2;
        }
        if (code >= 500)
            return -2;
        DisconnectSession(session, 1);
        PeriodicSave(c.marks, c.server, c.newsgroupId);
        return -1;
    }
    const bool rescan = cfg.rescanMissingMessages != 0;
    int lines = 0;
    int32_t shown = 0;
    size_t heldAt = 0;
    for (;;) {
        MhdLine* record = nullptr;
        const char* text = nullptr;
        if (held) {
            // The checks XoverGetHead makes on each line it reads.
            if (session->IsGleanor() && !GetTransferHooks().ScanServerMayContinue(c.server)) {
                DisconnectSession(session, 1);
                ClearTexts(c);
                return -3;
            }
            // The end of the held lines is the end of the range only if the reading ended well.
            // Otherwise the lines handled so far stand and the range counts as lost.
            if (heldAt >= c.aheadLines.size()) {
                if (c.aheadEnd != 0) {
                    DisconnectSession(session, 1);
                    return -1;
                }
                break;
            }
            // Points straight into the held buffer, which stays unchanged during this loop:
            // HoldAhead refills it only after the last line. Adding the length and 1 steps over
            // the terminating NUL.
            text = c.aheadLines.c_str() + heldAt;
            heldAt += strlen(text) + 1;
        } else {
            rc = session->XoverGetHead(c.server, &record);
            if (rc == 1) {
                ClearTexts(c);
                return -3;
            }
            if (rc != 0) {
                MhdRelease(record);
                DisconnectSession(session, 1);
                return -1;
            }
            if (record == nullptr)
                break;
            // Belongs to the record, so the record is released at the end of the turn, after the
            // last use of the text.
            text = record->text;
        }
        ++lines;
        const OverviewLine fields(text);
        const int64_t article = strtoll(fields.Field(0), nullptr, 10);
        // The posting date only counts against a scan-since date.
        const double posted = date > 0 ? OverviewDate(fields.Field(3)) : 0;
        const char* messageId = fields.Field(4);
        const int32_t bytes = static_cast<int32_t>(strtol(fields.Field(6), nullptr, 10));
        // With rescanning on, a range can include articles dealt with earlier. They are skipped,
        // but they have been counted in lines already, so the position shown still moves.
        if (rescan && c.marks->IsMarked(article)) {
            MhdRelease(record);
            continue;
        }
        // A line without a Message-ID, or one posted before the date, is passed over by raising
        // the high mark. An undated line has posted 0 and so fails any date limit.
        if (messageId[0] != '\0' && (date <= 0 || posted >= date)) {
            // ChooseScanStart sets the high mark to 0 for a scan by date. The first article that
            // passes the date gives the mark its real start, and the start date is cleared since
            // the mark now says where to go on.
            if (date > 0 && c.marks->GetHigh() == 0) {
                c.marks->SetHigh(article);
                c.marks->SetStartDate(0);
            }
            // lines already counts this one, so the position is 1-based: the third line of a range
            // that starts at position 400 is 403.
            const int32_t at = position + lines;
            // The scan reports its own position only while no worker runs and nothing is queued.
            if (c.control->running.load() == 0 && CountScanQueue(c.server) == 0) {
                c.server->SetGroupPosition(article);
                if (cfg.showGroupInStatus != 0 && at > shown) {
                    shown = at;
                    // This text hides the overview line of the same name inside the block. The
                    // line itself is needed again for the screening below.
                    char a[40], b[40], text[200];
                    FormatNumberCommas(static_cast<uint32_t>(at), a, 0, sizeof a);
                    FormatNumberCommas(static_cast<uint32_t>(total), b, 0, sizeof b);
                    snprintf(text, sizeof text, "%s (%s / %s)", c.hide ? "newsgroup" : c.name, a, b);
                    if (c.control->status != nullptr)
                        c.control->status->SetText(text);
                }
            }
            if (c.screenFirst || c.bodies) {
                if (ScreenLine(c, article, text, fields)) {
                    // An accepted article is not marked as handled here, because it still has to
                    // be fetched. The request carries the marks pointer, so the marks must live
                    // until the workers are joined and the queue is emptied.
                    QueueScanDownload(c.server, c.control->owner, c.newsgroupId, text, bytes, c.name, c.screenFirst,
                                      c.bodies, c.headersOnly, article, c.marks, at, total, c.hide);
                } else if (c.headersOnly) {
                    StoreHeader(c, article, text, fields);
                } else {
                    MarkHandled(c.marks, article);
                }
            } else if (c.headersOnly) {
                StoreHeader(c, article, text, fields);
            } else {
                MarkHandled(c.marks, article);
            }
        } else {
            c.marks->RaiseHigh(article);
        }
        MhdRelease(record);
    }
    // A range answered with an empty list adds nothing to the queue, so it is done without
    // starting workers or downloading.
    if (lines == 0) {
        char a[40], b[40], text[200];
        FormatNumberCommas(static_cast<uint32_t>(std::max(position, 0)), a, 0, sizeof a);
        FormatNumberCommas(static_cast<uint32_t>(std::max(total, 0)), b, 0, sizeof b);
        snprintf(text, sizeof text, "Scanning message headers (%s / %s)", a, b);
        Show(c, text);
        return 0;
    }
    StartScanWorkers(*c.control);
    // The scanning connection fetches only with no XOVER reply in the way.
    if (c.aheadLow != 0 && !c.aheadHeld && MainDownloadWanted(c))
        HoldAhead(c);
    // If a reply is still on its way and no fetch is wanted, the download is skipped and counts as
    // a success. Sending a fetch now would put its answer behind the unread overview lines.
    const int downloaded = c.aheadLow == 0 || c.aheadHeld ? news_MainDownload(*c.control, session, false) : 1;
    PeriodicSave(c.marks, c.server, c.newsgroupId);
    return downloaded == 0 ? -1 : 0;
}

void BatchText(int64_t low, int64_t high, char* text, int size)
{
    if (low == high)
        snprintf(text, size, "Getting header for article %" PRId64, low);
    else
        snprintf(text, size, "Getting headers for articles %" PRId64 " to %" PRId64, low, high);
}

// The scan for "Rescan missing messages": it walks the runs of unmarked articles rather than one
// continuous range. aheadLimit is still 0 here, so nothing is asked for ahead, and the date of 0
// passed to ScanRange switches the posting date check off.
int Rescan(ScanContext& c, int64_t low, int64_t high)
{
    evlclass* log = g_EventLog.load();
    c.server->SetGroupRange(low, high);
    const int64_t total = c.marks->CountUnmarked(low, high);
    int64_t after = low - 1;
    int32_t position = 0;
    int result = kScanDone;
    for (;;) {
        int64_t first = 0, last = 0;
        if (!c.marks->NextUnmarked(after, &first, &last, c.batchSize, c.server->id))
            break;
        // Reckons 200 for each article of a full batch, so a batch of 200 is checked as 40,000.
        if (c.server->ByteLimitReached(c.batchSize * 200.0)) {
            if (c.control->status != nullptr)
                c.control->status->SetText(c.server->GetByteLimitText());
            break;
        }
        char text[128];
        BatchText(first, last, text, sizeof text);
        Show(c, text);
        LogEvent(log, kEventNntp, "%s", text);
        const int rc =
            ScanRange(c, first, last, position, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)), 0);
        WriteMarks(c);
        if (rc == -3) {
            c.server->SetGroupPosition(kSibLastPosition);
            result = kScanStopped;
            break;
        }
        if (rc != 0) {
            result = rc;
            break;
        }
        // Counts the articles of finished runs, to go with the total of unmarked ones: a run from
        // 101 to 150 adds 50.
        position += static_cast<int32_t>(last - first + 1);
        // Going on from the end of the run, whatever the marks now say, keeps an article that is
        // still missing from being asked for again and again in this pass.
        after = last;
    }
    WriteMarks(c);
    c.server->SetGroupPosition(0);
    return result;
}

// Takes one newsgroup from GROUP to the last batch. Each step relies on the one before: GROUP
// gives the article range, the marks are read for it, ChooseScanStart picks the start, a date
// search may narrow it, and then either Rescan or the batch loop runs.
int handle_xover(ScanContext& c)
{
    evlclass* log = g_EventLog.load();
    NntpSession* session = c.session;
    char text[400];
    snprintf(text, sizeof text, "Entering %s", c.hide ? "newsgroup" : c.name);
    if (c.control->status != nullptr) {
        c.control->status->SetActive(1);
        c.control->status->SetText(text);
    }

    // GROUP.
    const int entered = session->CmdGroup(c.name);
    const int code = session->GetGroupReplyCode();
    // Sorts out a GROUP that got no usable answer. A reply that is neither 211 nor an error of 400
    // or above does not fit the command, so the connection is dropped rather than used out of
    // step.
    if ((entered != 0 && entered != 1) || (entered == 0 && code != 211 && code < 400)) {
        if (c.control->status != nullptr)
            c.control->status->SetFinal(session->GetStatusLine(), 0);
        DisconnectSession(session, 1);
        return kScanNotConnected;
    }
    // 411 and the authentication codes leave the connection open, as the server answered properly;
    // other refusals drop it. The three-second waits leave the text on show for a while.
    if (code != 211) {
        if (code == 411) {
            LogDownloadAbort("handle_xover: No such newsgroup");
            c.server->SetScanText("No such newsgroup");
            if (c.control->status != nullptr) {
                if (c.hide) {
                    c.control->status->SetFinal("No such newsgroup", 0);
                } else {
                    snprintf(text, sizeof text, "No such newsgroup: %s", c.name);
                    c.control->status->SetFinal(text, 0);
                }
            }
            ScanWait(3000);
            return kScanNoNewsgroup;
        }
        if (code == 480 || code == 502) {
            LogDownloadAbort("handle_xover: Auth error = %d", code);
            Show(c, "News server says authentication required to access it");
            c.server->SetConnectFailed(true);
            c.server->SetBackoff(10);
            ScanWait(3000);
            return kScanAuthRequired;
        }
        if (c.control->status != nullptr)
            c.control->status->SetFinal(session->GetStatusLine(), 0);
        DisconnectSession(session, 1);
        return kScanNotConnected;
    }

    int64_t count = 0, low = 0, high = 0;
    (void)session->GetGroupNumbers(&count, &low, &high);
    LogEvent(log, kEventNntp, "Newsgroup has articles %" PRId64 " to %" PRId64, low, high);
    // Header-only records of the message list outside this range are gone from the server.
    if (!c.bodies)
        GetArticleRangeSeam().Update(c.server->id, c.newsgroupId, low, high, count);
    // Returns before the marks are read, so an empty group leaves the saved ones as they are.
    if (low == 0 && high == 0) {
        Show(c, "Server has no messages in this newsgroup");
        LogEvent(log, kEventNntp, "Server has no messages in this newsgroup");
        ScanWait(3000);
        return kScanDone;
    }

    (void)c.marks->mmoRead(c.server->id, c.newsgroupId, 0);
    // One value of now serves the whole choice. ChooseScanStart changes the marks as well as
    // returning the range, so it has to come after mmoRead, which would overwrite its changes.
    const double now = GetUtcNow();
    const ScanStart start = ChooseScanStart(*c.marks, count, low, high, now, c.server->noFirstArticleSearch != 0,
                                            c.server->firstArticleSearchFailed);
    low = start.low;
    high = start.high;
    const double date = start.date;
    const bool rescan = cfg.rescanMissingMessages != 0;
    if (start.fromStartDate) {
        char when[100];
        FormatDate(when, "%E", UtcToLocal(date));
        LogEvent(log, kEventNntp, "Scanning for messages posted since %s", when);
    } else {
        // This lookup is for the log only; the range to scan is already settled in low and high.
        int64_t first = 0, last = 0;
        if (c.marks->NextUnmarked(low - 1, &first, &last, 2, c.server->id))
            LogEvent(log, kEventNntp, "Lowest message ID for scan: %" PRId64, first);
        else
            LogEvent(log, kEventNntp, "All available messages have already been scanned.");
        if (rescan)
            LogEvent(log, kEventNntp, "The option is turned on to retry getting missing messages.");
    }

    if (start.dateSearch) {
        char when[100];
        FormatDate(when, "%e", UtcToLocal(date));
        snprintf(text, sizeof text, "Locating first message since %s", when);
        if (c.control->status != nullptr)
            c.control->status->SetText(text);
        LogEvent(log, kEventNntp, "%s", text);
        bool refused = false;
        // The search's way to ask for one article's date. It returns 0 when the server answered,
        // with posted left at 0 if there was no line or no readable date, -2 for a refusal of 500
        // or above, and -1 for other refusals, a stop or a lost connection.
        const DateProbe probe = [&](int64_t article, double* posted) {
            *posted = 0;
            char one[32];
            snprintf(one, sizeof one, "%" PRId64, article);
            int rc = session->XoverBegin(one);
            if (rc != 0) {
                const int status = session->GetStatusCode();
                if (status >= 500)
                    return -2;
                if (!session->IsConnected() || status < 400)
                    DisconnectSession(session, 1);
                return -1;
            }
            bool first = true;
            for (;;) {
                MhdLine* record = nullptr;
                rc = session->XoverGetHead(c.server, &record);
                if (rc != 0) {
                    MhdRelease(record);
                    if (rc != 1)
                        DisconnectSession(session, 1);
                    return -1;
                }
                // The reply is read to its end even though only its first line counts, so that the
                // next probe does not meet leftover lines.
                if (record == nullptr)
                    return 0;
                if (first) {
                    const OverviewLine fields(record->text);
                    *posted = OverviewDate(fields.Field(3));
                    first = false;
                }
                MhdRelease(record);
            }
        };
        const int64_t found = SearchFirstArticleByDate(low, high, date, probe, &refused);
        // A refusal holds further searches on this server off for two days;
        // only a search the server answered clears that.
        c.server->firstArticleSearchFailed = refused ? GetUtcNow() : 0;
        Show(c, "Scanning message headers");
        if (found <= 0 || !session->IsConnected()) {
            WriteMarks(c);
            if (c.control->status != nullptr)
                c.control->status->Clear();
            return kScanNotConnected;
        }
        if (found > high) {
            WriteMarks(c);
            if (c.control->status != nullptr)
                c.control->status->Clear();
            return kScanDone;
        }
        // The scan starts one article before the one found, with the high mark on that same
        // article: 5000 found gives a low and a mark of 4999. The search only comes near the date,
        // so ScanRange still checks the posting date of each line.
        low = found - 1;
        c.marks->SetStartDate(0);
        c.marks->SetRange(low, high);
        c.marks->SetHigh(low);
        WriteMarks(c);
    } else if (date <= 0 && rescan) {
        // Reached without a date limit only; a scan by date goes through the batches below even
        // with the option on.
        return Rescan(c, low, high);
    }

    c.server->SetGroupRange(low, high);
    const int32_t total = static_cast<int32_t>(std::min<int64_t>(high - low + 1, INT32_MAX));
    int64_t from = low;
    // Turns on asking ahead for the batches that follow. The guard below undoes it and reads off
    // an outstanding reply, also on the early returns inside the loop.
    c.aheadLimit = high;
    // Every way out of the batches leaves no reply unread.
    struct AheadGuard
    {
        ScanContext& c;
        ~AheadGuard()
        {
            DropAhead(c);
            c.aheadLimit = 0;
        }
    } aheadGuard{c};
    while (from <= high) {
        const int64_t to = std::min(high, from + c.batchSize - 1);
        // Checks all that is left of the range, not just the next batch, at 200 for each article.
        if (c.server->ByteLimitReached(static_cast<double>(high - from) * 200.0)) {
            if (c.control->status != nullptr)
                c.control->status->SetText(c.server->GetByteLimitText());
            break;
        }
        BatchText(from, to, text, sizeof text);
        Show(c, text);
        LogEvent(log, kEventNntp, "%s", text);
        const int rc = ScanRange(c, from, to, static_cast<int32_t>(from - low), total, date);
        PeriodicSave(c.marks, c.server, c.newsgroupId);
        WriteMarks(c);
        // A lost connection is reported as such even if the checks also say stop, so -1 goes on to
        // the test below.
        if ((rc != -1 && !MayScanContinue(c.server)) || rc == -3) {
            c.server->SetGroupPosition(kSibLastPosition);
            WriteMarks(c);
            return kScanStopped;
        }
        if (rc != 0) {
            c.server->SetGroupPosition(0);
            WriteMarks(c);
            ClearTexts(c);
            return rc;
        }
        int64_t next = to + 1;
        const int64_t handled = c.marks->GetHigh();
        // If the high mark has moved beyond the batch, the loop goes on after it. From 1001 with a
        // batch of 200, a mark of 1201 changes nothing, while 1500 makes the next batch start at
        // 1501; the range asked for ahead then no longer matches and is dropped.
        if (handled > from + c.batchSize)
            next = std::max(next, handled + 1);
        from = next;
    }
    c.server->SetGroupPosition(0);
    c.marks->SetStartDate(0);
    WriteMarks(c);
    ClearTexts(c);
    return kScanDone;
}

}  // namespace

// A LAN server gets very large batches. Elsewhere a header limit makes them small: no limit gives
// 200, a limit of 2 gives 10, 4 gives 20, and 5 or more gives 15. A null server counts as not LAN.
int GleanorBatchSize(const sib* server, int headerLimit)
{
    if (server != nullptr && server->connectionType == kSibLan)
        return 20000;
    if (headerLimit <= 0)
        return 200;
    if (headerLimit * 5 <= 20)
        return headerLimit * 5;
    return 15;
}

ScanStart ChooseScanStart(mmoclass& marks, int64_t count, int64_t low, int64_t high, double now, bool quirk,
                          double failedSearch)
{
    ScanStart s;
    s.low = low;
    s.high = high;
    marks.SetRange(low, high);
    const int64_t handled = marks.GetHigh();
    // The mark may be up to 10 above the server's highest number without counting as renumbered. A
    // mark of 5000 with a high of 4995 is accepted; with a high of 4980 it restarts by date.
    if (handled > 10 && high < handled - 10) {
        // The server renumbered: start again from the last header date.
        double from = marks.GetExpireDate();
        if (from <= 0)
            from = now - kOneDay;
        marks.SetStartDate(from);
        marks.SetRange(low, high);
        s.restarted = true;
    }
    // Under 1 % of the numbers in use: samples would mostly hit gaps. A server
    // whose first-article search is unusable is never searched either.
    const bool thin = count * 100 < high - low;
    // With 50 articles in the numbers 1 to 10001, 50 * 100 is below 10000 and the group is thin.
    s.sparse = quirk || thin;
    // Read after the renumbering check, which may just have set it.
    const double startDate = marks.GetStartDate();
    // In a thin group with a start date, the last 500 numbers are taken instead of a search: a
    // high of 20000 gives a low of 19501.
    if (thin && startDate > 0 && high > 500)
        s.low = std::max(s.low, high - 499);
    if (!s.sparse && startDate > 0) {
        // A mark of 0 tells ScanRange to set it at the first article that passes the date.
        marks.SetHigh(0);
        s.date = startDate;
        s.fromStartDate = true;
    } else if (marks.GetHigh() == 0) {
        // A group with no mark yet. In a sparse group the date is not searched for but still
        // limits the lines by their posting date.
        s.date = now - kFiveDays;
    } else {
        const int64_t h = marks.GetHigh();
        // Goes on after the last handled article: a mark of 900 in 500-1000 gives 901. If the mark
        // is already at high, low ends up above high and the batch loop has nothing to do. A mark
        // below low leaves low alone, as those numbers are gone from the server.
        if (h >= s.low)
            s.low = h + 1;
    }
    // A range of 100 or less is not worth a search, which itself stops at that width; the scan
    // reads it all and lets the date check decide.
    s.dateSearch = s.date > 0 && !s.sparse && (failedSearch <= 0 || now - failedSearch > kSearchRetryAfter) &&
                   s.high - s.low > 100;
    return s;
}

int64_t SearchFirstArticleByDate(int64_t low, int64_t high, double date, const DateProbe& probe, bool* refused)
{
    struct Entry
    {
        double date = 0;
        int64_t article = 0;
    };
    // The number of steps a range is cut into. A round that narrows nothing moves on to the next,
    // denser one, and a round that narrows goes back to 2.
    static const int kSamples[] = {2, 8, 64, 128};
    if (refused != nullptr)
        *refused = false;
    std::vector<Entry> current, previous;
    int narrowings = 0;
    size_t sampleIndex = 0;
    // Narrows the range by sampling dates, on the footing that dates broadly rise with the article
    // numbers. For 1-1000 the first samples are 1, 501 and 1000; if 501 is older than the date and
    // 1000 newer, the next round samples 501, 751 and 1000. It ends at a width of 100, after the
    // densest sampling brings nothing, or after 100 narrowings.
    while (high - low > 100 && sampleIndex < std::size(kSamples) && narrowings < 100) {
        const int n = kSamples[sampleIndex];
        previous = current;
        current.clear();
        // Dates from the last round are used again, so the two ends of a narrowed range usually
        // cost no new request. 0 stands for not known and leads to a probe.
        const auto known = [&](int64_t article) {
            for (const Entry& e : previous)
                if (e.article == article)
                    return e.date;
            return 0.0;
        };
        // A range larger than n keeps the samples distinct and below high. As the loop needs more
        // than 100 numbers, the other branch is reached only with n at 128, where it takes every
        // number.
        if (high - low + 1 > n) {
            current.push_back({known(low), low});
            for (int i = 1; i < n; ++i) {
                const int64_t a =
                    low + static_cast<int64_t>(static_cast<double>(high - low + 1) * i / static_cast<double>(n));
                current.push_back({known(a), a});
            }
            current.push_back({known(high), high});
        } else {
            for (int64_t a = low; a <= high; ++a)
                current.push_back({known(a), a});
        }
        bool narrowed = false;
        int64_t newLow = low, newHigh = high;
        bool stop = false;
        for (Entry& e : current) {
            // An article that has no date keeps 0 and is left out of the comparisons below.
            if (e.date <= 0) {
                const int rc = probe(e.article, &e.date);
                if (rc != 0) {
                    if (rc == -2 && refused != nullptr)
                        *refused = true;
                    // A failed probe ends the search but not its result: the low reached in
                    // earlier rounds is still returned.
                    stop = true;
                    break;
                }
            }
            if (e.date == date) {
                // An exact hit becomes the upper end, as earlier articles may carry the same date.
                // The remaining samples are not probed.
                newHigh = e.article;
                narrowed = true;
                break;
            }
        }
        if (stop)
            break;
        if (!narrowed) {
            int last = -1;  // the last entry dated before date
            // Searched from the end, so where dates are out of order the latest article older than
            // the date counts.
            for (int i = static_cast<int>(current.size()) - 1; i >= 0; --i)
                if (current[i].date > 0 && current[i].date < date) {
                    last = i;
                    break;
                }
            int after = -1;  // the first entry past it dated after date
            for (size_t i = static_cast<size_t>(last + 1); i < current.size(); ++i)
                if (current[i].date > date) {
                    after = static_cast<int>(i);
                    break;
                }
            const bool anyDated =
                std::any_of(current.begin(), current.end(), [](const Entry& e) { return e.date > 0; });
            if (anyDated) {
                // If no sample is older, the upper end comes down to the first newer one; when
                // that is low itself, the range closes and low is returned. If no sample is newer,
                // low moves up to the last older one, which may be high.
                if (last < 0 && after >= 0) {
                    newHigh = current[after].article;
                } else if (last >= 0 && after < 0) {
                    newLow = current[last].article;
                } else if (last >= 0 && after >= 0) {
                    newLow = current[last].article;
                    newHigh = current[after].article;
                }
                narrowed = newLow != low || newHigh != high;
            }
        }
        if (narrowed && (newLow != low || newHigh != high)) {
            low = newLow;
            high = newHigh;
            ++narrowings;
            sampleIndex = 0;
        } else {
            ++sampleIndex;
        }
    }
    // The lower end, so the result tends to lie a little before the date rather than after it.
    return low;
}

Message* OverviewToMessage(int32_t newsgroupId, int serverId, int64_t article, const char* line, bool subject,
                           bool sender, bool identifiers)
{
    // A null line gives a null message; otherwise the caller has to release the one returned.
    if (line == nullptr)
        return nullptr;
    const OverviewLine fields(line);
    return BuildOverviewMessage(newsgroupId, serverId, article, line, fields, subject, sender, identifiers);
}

int StartGleanorDownloads(Nntp* task, sib* server, int32_t newsgroupId, NgEntry* entry)
{
    if (task == nullptr || server == nullptr)
        return kScanNotConnected;
    // The control block and the marks are locals that workers and queued requests point to. Once
    // handle_xover has run, the function must not return before the workers are joined and the
    // queue is emptied.
    ScanControl control;
    control.server = server;
    control.status = task->GetTaskStatus();
    control.owner = task->GetOwner();
    mmoclass marks(server->id, newsgroupId, 0);
    // Only the scan state: the scan-begun flag and the connect-failed flag
    // belong to the server's scan, which is still running.
    server->SetScanState(0);

    NntpSession* session = task->GetSession();
    if (session == nullptr || !session->IsConnected()) {
        task->SetErrorText("Must connect to server first");
        LogEvent(g_EventLog.load(), kEventError, "Must connect to server first");
        return kScanNotConnected;
    }
    char name[kNgMaxName + 1] = {};
    if (entry != nullptr && entry->name != nullptr)
        CopyString(name, entry->name, sizeof name);
    else
        NgGetName(newsgroupId, name, sizeof name);
    if (entry == nullptr)
        entry = NgGetEntry(newsgroupId);
    // Hiding applies to the texts shown; GROUP and the queued requests still get the real name. It
    // takes a protected group, protection switched on and no unlock in force.
    const bool hide = entry != nullptr && NgIsProtected(entry) && IsProtectionOn() && !IsUnlocked();
    if (cfg.showGroupInStatus != 0) {
        server->SetCurrentGroup(name, newsgroupId, hide);
        char text[kNgMaxName + 16];
        snprintf(text, sizeof text, "Entering %s", hide ? "newsgroup" : name);
        server->SetScanText(text);
    } else {
        server->SetCurrentGroup("", -1);
    }

    ScanContext c;
    c.task = task;
    c.session = session;
    c.server = server;
    c.marks = &marks;
    c.control = &control;
    c.newsgroupId = newsgroupId;
    c.name = name;
    c.hide = hide;
    c.screenFirst = NewsgroupHasHeaderLimits(newsgroupId) != 0;
    c.bodies = NewsgroupWantsBodies(newsgroupId) != 0;
    c.headersOnly = NewsgroupWantsHeadersOnly(newsgroupId) != 0;
    c.batchSize = GleanorBatchSize(server, NgGetHeaderLimit(newsgroupId));
    // The workers' control block needs the same size, since MainDownloadWanted measures the queue
    // against it.
    control.batchSize = c.batchSize;
    task->ClearErrorText();

    const int result = handle_xover(c);
    if (result == kScanNoNewsgroup)
        task->ClearErrorText();
    // Only a scan that ran to its end fetches what is left in the queue, on this same connection.
    // After a stop or a failure the rest is left to EmptyScanQueue.
    if (result == kScanDone && session->IsConnected() && !IsShuttingDown())
        (void)news_MainDownload(control, session, true);

    // The order matters: a worker that loses its connection puts its request back, so the queue is
    // emptied after the last one has ended. Emptying lowers the high mark below the articles not
    // fetched, so the marks are written after that.
    control.JoinScanWorkers();
    EmptyScanQueue(server);

    WriteMarks(c);
    NotePeriodicSave();
    igCommitAll();
    WriteMarks(c);
    return result;
}
