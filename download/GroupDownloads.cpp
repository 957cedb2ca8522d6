/*
 * Turns stored message records into download requests. A plain record goes straight out as one
 * request; a record flagged as a multipart head becomes a MultipartRequest on the caller's local
 * list, and the list is handed on once the function that built it has released its own hold on the
 * message base. A search hit is first written as one record, or as part records under a head, and
 * then takes the same road by its record address. The flags in the base carry the state between
 * calls: tagged becomes queued when a record is taken up.
 */
#include "download/GroupDownloads.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "download/Multipart.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"

namespace {

constexpr int kDefaultPriority = 2;

// Record flags of the download road.
constexpr uint32_t kTagged = kMsgFailed;  // 0x4: tagged for download
constexpr uint32_t kNeedsFetching = kMsgCombined;

// Works on the record the base is standing on, so the caller must have read it first. Subject,
// date, flags and lines are copied out before BuildMultipartRequest runs, because that reads
// records through the same base.
void QueueRecord(igclass* group, Oig* context, MsgBase* base, int32_t record, void* owner, MultipartRequest** list,
                 RdcSet* fileSet = nullptr)
{
    char subject[kMbSubjectSize];
    base->GetSubject(subject, sizeof subject);
    const double date = base->GetDate();
    // The tagged bit is exchanged for the queued bit and written back, so a later walk over tagged
    // messages does not take this record up a second time.
    const uint32_t flags = (base->GetFlags() & ~kTagged) | kMsgQueued;
    const int32_t lines = base->GetLines();
    base->SetFlags(flags, true);
    if ((flags & kMsgMultipartHead) != 0) {
        // A head asked for whose parts are all stored was never combined
        // (the program stopped before it was, or the combine failed): it is
        // combined now.
        MultipartRequest* request = BuildMultipartRequest(group, context, record, owner, flags, date, list);
        if (request != nullptr)
            request->fileSet = fileSet;
        if (request != nullptr && !request->needsFetching) {
            int stored = 0;
            // Part 0 is left out of the count. With three parts all stored, stored is 3 and the
            // request is kept for combining; with part 2 not listed it is 2, needsFetching stays
            // false and QueueMultipartRequests frees the request.
            for (int i = 1; i <= request->GetLastIndex(); ++i)
                stored += request->Part(i).record != 0 && (request->Part(i).status & kMsgHeaderOnly) == 0 ? 1 : 0;
            request->needsFetching = stored == request->GetLastIndex();
        }
    } else
        QueueMessageMrb(context, group, group->serverId, fileSet, record, subject, flags, date, lines, nullptr,
                        kDefaultPriority, 0, 0, 0);
}

// igclass::MessageDelete's remover: the message's downloads go.
void RemoveGroupDownload(igclass* group, int32_t record, const char* holder)
{
    DeleteDownload(holder, group, group->GetSession(), record, true, false, 1, false, false);
}

void NoticeDownloadRemoved(IgBase* group, int32_t record)
{
    EventNotify(group, kIgnMessageChanged, record, 0, nullptr, 0, 0, 0);
    PgNotify(group, kPgnMessageChanged, record, 0, nullptr);
    EventNotify(group, kIgnDownloadRemoved, record, 0, nullptr, 0, 0, 0);
    static_cast<igclass*>(group)->SetListChanged();
}

}  // namespace

void InstallGroupDownloads()
{
    InstallDeleteDownload(RemoveGroupDownload);
    InstallDownloadRemovedNotice(NoticeDownloadRemoved);
    InstallWaitDecodeThread(WaitDecodeThread);
}

// The result tells whether the record could be read and was passed to QueueRecord. A null group,
// record 0 or a base that cannot be opened gives false.
bool StrtMsgDl(igclass* group, int32_t record, void* owner, bool lock, RdcSet* fileSet)
{
    if (group == nullptr || record == 0)
        return false;
    Oig* context = group->OpenSession();
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (context == nullptr || base == nullptr)
        return false;
    // With lock false the caller must already hold the base, as AddMp3Message does when it calls
    // here with its own hold still in scope.
    MbHold hold(lock ? base : nullptr, "StrtMsgDl", false, kMbPriority);
    bool queued = false;
    MultipartRequest* list = nullptr;
    if (base->ReadRecord(record)) {
        QueueRecord(group, context, base, record, owner, &list, fileSet);
        queued = true;
    }
    // Multipart requests are handed on after this function's hold is gone; a single message was
    // already queued inside QueueRecord, under the hold.
    hold.Release();
    if (list != nullptr)
        QueueMultipartRequests(context, list);
    return queued;
}

void QueueTaggedMessages(igclass* group)
{
    Oig* context = group->OpenSession();
    if (context == nullptr)
        return;
    // A zero mark saves the walk over the whole base. It also skips the multipart heads with parts
    // to fetch, which are looked for only in the same walk.
    if (group->taggedMark.load() == 0) {
        LogEvent(g_EventLog.load(), kEventNote, "No tagged messages in %s", group->GetDisplayName(true));
        return;
    }
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return;
    MbHold hold(base, "IG7", false, kMbPriority);
    // The walk first: building a request reads other records.
    std::vector<std::pair<int32_t, uint32_t>> records;
    base->Rewind();
    int32_t address = 0;
    while (base->ReadNext(&address))
        records.emplace_back(address, base->GetFlags());
    int count = 0;
    MultipartRequest* list = nullptr;
    for (const auto& [record, flags] : records) {
        if ((flags & kTagged) != 0) {
            if (base->ReadRecord(record)) {
                QueueRecord(group, context, base, record, nullptr, &list);
                ++count;
            }
        } else if ((flags & kMsgMultipartHead) != 0 && (flags & kMsgHeaderOnly) == 0) {
            MultipartRequest* request = BuildMultipartRequest(group, context, record, nullptr, flags, 0, &list);
            // The request is on the list either way. One that needs nothing is freed by
            // QueueMultipartRequests, so it is not counted here.
            if (request != nullptr && request->needsFetching)
                ++count;
        }
    }
    LogEvent(g_EventLog.load(), kEventNote, "Queued %d tagged messages in %s", count, group->GetDisplayName(true));
    hold.Release();
    QueueMultipartRequests(context, list);
    group->taggedMark.store(0);
}

MultipartRequest* BuildMultipartRequest(igclass* group, Oig* /*context*/, int32_t headRecord, void* owner,
                                        uint32_t /*flags*/, double date, MultipartRequest** list)
{
    // The base's lock before the descriptor lock, as the combine takes them.
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return nullptr;
    // QueueTaggedMessages calls this while it holds the same base, so the hold has to nest on one
    // thread.
    MbHold hold(base, "BuildMultipartRequest", false, kMbPriority);
    MdLockHold mdHold("mdlgmp");
    Mph* head = Mph::Find(group, headRecord, 0);
    if (head == nullptr)
        return nullptr;
    auto* request = new MultipartRequest(owner, group, head->partsExpected);
    // The combined file goes where the head record says, as a single
    // message's file does (an .nzb's own folder, which its file set reads).
    if (base->ReadRecord(headRecord)) {
        char sub[kPathSize] = {};
        if (base->GetSubFolder(sub, sizeof sub) && sub[0] != '\0')
            request->SetSubFolder(sub);
    }
    // From here the list owns the request: the caller must not free the returned pointer itself,
    // but pass the list to QueueMultipartRequests.
    request->listNext = *list;
    *list = request;
    request->builtByGroup = true;
    request->headListing = true;
    request->headRecord = headRecord;
    request->date = date;
    request->groupNumber = group->number;
    std::snprintf(request->subject, sizeof request->subject, "%s", head->subject != nullptr ? head->subject : "");
    const MphSummary summary = head->Summarize();
    request->totalLines = summary.lines;
    const double lines = static_cast<double>(summary.lines);
    request->yenc = MentionsYenc(request->subject);
    // The two figures use different factors: 1000 lines give an estimate of 130,000 and 130,350
    // expected bytes with yEnc, 45,000 and 63,190 without.
    request->sizeEstimate = lines * (request->yenc ? 130.0 : 45.0);
    request->bytesExpected = lines * (request->yenc ? 130.35 : 63.19);
    for (int i = 0; i <= request->GetLastIndex(); ++i) {
        const Mpe* entry = head->GetEntry(i);
        // A part without a record is skipped and does not by itself ask for a fetch. Of four
        // parts, one header-only, two stored and one unknown, partsWithRecords becomes 3,
        // partsDownloaded 2 and needsFetching true.
        if (entry == nullptr || entry->record == 0)
            continue;
        request->SetPart(i, head);
        ++request->partsWithRecords;
        if ((entry->status & kMsgHeaderOnly) != 0) {
            request->needsFetching = true;
        } else {
            ++request->partsDownloaded;
            if ((entry->status & kNeedsFetching) != 0)
                request->needsFetching = true;
        }
    }
    Mph::Free(head);
    return request;
}

void QueueMultipartRequests(Oig* context, MultipartRequest* list)
{
    while (list != nullptr) {
        MultipartRequest* request = list;
        // The link is taken and cleared first, because the request is either freed or handed to
        // QueueMultipart below.
        list = request->listNext;
        request->listNext = nullptr;
        if (!request->needsFetching) {
            MultipartRequest::Free(request);
            continue;
        }
        int stored = 0;
        for (int i = 1; i <= request->GetLastIndex(); ++i) {
            if (request->Part(i).record != 0)
                ++stored;
        }
        // Complete means that every part from 1 up has a record, not that it is downloaded: five
        // header-only parts of five are complete, four of five are not.
        request->complete = stored >= request->GetLastIndex();
        QueueMultipart(context, request);
    }
}

// The entry comes without its bracket and only the opening one is put back: abc@host gives
// "<abc@host". An empty entry gives "<" alone.
std::string NextPartMessageIdList(const char** cursor)
{
    std::string_view id;
    *cursor = NextMessageIdEntry(*cursor, &id);
    std::string own;
    own.reserve(id.size() + 1);
    own += '<';
    own += id;
    return own;
}

// The message is added first because its record address, which the head's entry needs, is read
// from it afterwards. When the add is refused the head is left untouched.
bool AddHitPart(MsgBase* base, Mph* head, int n, Message* part, uint32_t status, double date)
{
    if (!base->AddMessage(part, false))
        return false;
    Mpe* entry = head->TouchEntry(n);
    entry->record = part->GetRecord();
    entry->status = status;
    entry->lines = part->GetLines();
    entry->date = date;
    entry->flags = kMpeNew;
    return true;
}

int32_t AddMp3Message(igclass* group, SearchHit* hit, bool queue, bool lock)
{
    if (hit == nullptr)
        return 0;
    // A hit without a part count is one part; a head holds at most 8999.
    const int total = hit->partCount > 0 ? hit->partCount : 1;
    if (total > kMphMaxParts) {
        LogEvent(g_EventLog.load(), kEventError, "Search result %s refused: %d parts (at most %d)", hit->subject, total,
                 kMphMaxParts);
        return 0;
    }
    Oig* context = group->OpenSession();
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (context == nullptr || base == nullptr)
        return 0;
    MbHold hold(lock ? base : nullptr, "SMP3", false, kMbPriority);
    // Part 0 comes on top of the part count: a hit of 10 parts with a part 0 makes 11, and its
    // size is shared by 11. A count of 1 with a part 0 makes 2 and takes the multipart branch.
    const int parts = total + (hit->hasPart0 ? 1 : 0);
    const double perPart = hit->size / parts;
    const bool yenc = MentionsYenc(hit->subject) || MentionsYenc(hit->from);
    // The same factors as sizeEstimate in BuildMultipartRequest, so the estimate made later from
    // lines comes back near the hit's size: 13,000 yEnc bytes are stored as 100 lines, which give
    // 13,000 again.
    const double perLine = yenc ? 130.0 : 45.0;
    int32_t record = 0;

    // The caller gets the message and must give it back with MessageRelease once it is stored.
    // EndWrite follows the last field set.
    auto makeMessage = [&](const char* subject, double bytes, uint32_t flags, const char* idList) {
        Message* message = MessageGet(group->number);
        message->SetSubject(subject);
        message->SetDate(hit->date);
        message->SetFrom(hit->from);
        message->SetSearchText1(hit->text1);
        message->SetSearchText2(hit->text2);
        message->SetMessageIdList(idList);
        message->SetMessageIdList2(hit->idList2);
        if (hit->subFolder != nullptr)
            message->SetSubFolder(hit->subFolder);
        message->SetBytes(static_cast<int32_t>(bytes));
        message->SetLines(static_cast<int32_t>(bytes / perLine));
        message->SetFlags(flags);
        message->SetHeaderOnly(true);
        message->EndWrite();
        return message;
    };

    if (parts == 1) {
        char subject[587];
        CopyString(subject, hit->subject, sizeof subject);
        const uint32_t flags = hit->flags | kMsgFromSearch | kMsgNew | kMsgHeaderOnly | (queue ? kMsgQueued : kTagged);
        Message* message = makeMessage(subject, hit->size, flags, hit->idList1);
        record = group->AddMessage(message, true);
        MessageRelease(message);
        if (record != 0)
            hit->results.push_back(record);
    } else {
        Mph* head = Mph::CreateTemporary();
        head->group = group;
        head->AllocParts(total);
        head->SetSubject(hit->subject);
        head->SetSender(hit->from);
        // Parts of a located post (an .nzb file) are fetched by their Message-IDs too.
        const uint32_t flags = ((hit->flags & kTagged) != 0 ? 0x20007u : 0x20003u) | (hit->flags & kMsgLocated);
        // The first refused part ends the loop. The head is then not stored, record stays 0 and
        // the hit gets no result.
        bool allStored = true;
        const char* idCursor = hit->idList1;  // the list's entries in part order
        // The loop starts at part 0 when the hit has one, so the first entry of the Message-ID
        // list goes to that part; each turn takes one entry.
        for (int n = hit->hasPart0 ? 0 : 1; n <= total && allStored; ++n) {
            char subject[kMbSubjectSize];
            std::snprintf(subject, sizeof subject, "%.580s (%d/%d)", hit->subject, n, total);
            // A part's record lists only its own Message-ID (the head keeps
            // the whole list): every part holding all of them would store the
            // list once per part.
            const std::string own = hit->idList1 != nullptr ? NextPartMessageIdList(&idCursor) : std::string();
            Message* part = makeMessage(subject, perPart, flags, hit->idList1 != nullptr ? own.c_str() : nullptr);
            allStored = AddHitPart(base, head, n, part, flags, hit->date);
            MessageRelease(part);
        }
        head->flags |= kMphChanged;
        if (allStored && head->Store(nullptr, hit) == 1) {
            record = head->headRecord;
            hit->results.push_back(record);
            // The parts went directly into the base, so the whole post is counted here as one
            // message.
            group->AddMessageCount(1, true);
        }
        Mph::Free(head);
    }
    // Storing made no request yet, even for a record already flagged as queued; that happens here.
    // Lock is false because the hold above is still in scope.
    if (queue && record != 0)
        StrtMsgDl(group, record, nullptr, false);
    return record;
}
