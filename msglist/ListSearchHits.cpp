// Search hits and .nzb entries that reach the shown group: stored as header
// records (one message, or part records under a multipart head) and added as
// rows at the end of the list, tagged or queued for download.
#include "msglist/ListSearchHits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/NumberFormat.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "download/GroupDownloads.h"
#include "download/Smi.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"
#include "transfer/NntpArgs.h"
#include "transfer/sib.h"

namespace {

constexpr uint32_t kHitTaggedRecord = 0x20007;  // from a search, unread, header only, tagged
constexpr uint32_t kHitQueuedRecord = 0x20023;  // the same, queued instead of tagged
constexpr uint32_t kHitQueuedPart = 0x20003;    // a part of a post queued as a whole
constexpr int kHitSubjectUsed = 586;

// The hit's part count: 0 to 8999, anything else 0.
int PartCountOf(const SearchHit& hit)
{
    return hit.partCount >= 0 && hit.partCount <= kMphMaxParts ? static_cast<int>(hit.partCount) : 0;
}

int32_t LinesOf(const SearchHit& hit, double bytes)
{
    const char* text = hit.subject[0] != '\0' ? hit.subject : hit.from;
    const double perLine = MentionsYenc(text) ? 130.0 : 45.0;
    return static_cast<int32_t>(static_cast<int64_t>(bytes) / static_cast<int64_t>(perLine));
}

// Copies the fields every stored record of a hit carries.
void FillMessage(Message* message, const SearchHit& hit, const char* subject, double bytes, uint32_t flags)
{
    message->SetSubject(subject);
    message->SetDate(hit.date);
    message->SetFrom(hit.from);
    message->SetBytes(static_cast<int32_t>(bytes));
    message->SetLines(LinesOf(hit, bytes));
    message->SetFlags(flags);
    message->SetHeaderOnly(true);
    message->SetSearchDouble(hit.value);
    message->SetSearchInteger(hit.integer);
    message->SetSearchText1(hit.text1);
    message->SetSearchText2(hit.text2);
    if (hit.subFolder != nullptr && hit.subFolder[0] != '\0')
        message->SetSubFolder(hit.subFolder);
}

// Joins a stored record to the hit's file set (its first member sets the
// set's sub-folder).
void JoinFileSet(const SearchHit& hit, int32_t record)
{
    if (hit.fileSet == nullptr || record == 0)
        return;
    if (hit.fileSet->MemberCount() == 0 && hit.subFolder != nullptr && hit.subFolder[0] != '\0')
        hit.fileSet->SetSubfolder(hit.subFolder);
    hit.fileSet->AddMember(record);
}

// A record number freed by a delete is handed out again. The download of a
// stored hit looks its Message-IDs up by group and record, so whatever was
// kept for an earlier message of that number goes before the new one is
// fetched; else the new record would fetch the old message's articles.
void ForgetEarlierHit(igclass* group, int32_t record)
{
    if (record != 0)
        DeleteSmi(group, record);
}

void QueueDownload(igclass* group, const SearchHit& hit, int32_t record, SearchHitQueue* queue)
{
    if (queue != nullptr)
        queue->downloads.emplace_back(record, hit.fileSet);
    else
        StrtMsgDl(group, record, nullptr, true, nullptr);
}

}  // namespace

uint32_t SearchHitRecordFlags(const SearchHit& hit)
{
    uint32_t allowed = kStatusTagged;
    if ((hit.hitFlags & kHitNewsIndex) != 0)
        allowed |= kMsgLocated;
    return hit.flags & allowed;
}

Md* ListCore::AddSearchHitRow(int32_t record)
{
    igclass* group = GetCurrentGroup();
    Md* md = record != 0 ? LoadDescriptor(record) : nullptr;
    if (md == nullptr)
        return nullptr;
    if (md->mph != nullptr && md->mpRowText == nullptr && md->mph->partsExpected > 1) {
        md->setParts = md->mph->partsExpected;
        md->setPartsPresent = md->mph->partsPresent;
        md->FormatMultipart();
    }
    AddRow(md, 0, -1);
    if (group != nullptr)
        group->changed = true;
    return md;
}

int32_t ListCore::AddSearchHit(SearchHit* raw, bool download, SearchHitQueue* queue)
{
    SearchHitPtr hit(raw);
    igclass* group = GetCurrentGroup();
    if (!hit || group == nullptr || m_base == nullptr)
        return 0;
    if (m_list == nullptr) {
        m_list = new MdList(group);
        CopyViewSettings(m_list);
    }
    hit->flags = SearchHitRecordFlags(*hit);
    const int parts = std::max(1, PartCountOf(*hit) + (hit->hasPart0 ? 1 : 0));
    if (parts > 1 || hit->fileSet != nullptr)
        return AddSearchHitParts(hit.release(), download, queue);

    char subject[kHitSubjectUsed + 1];
    CopyString(subject, hit->subject, sizeof subject);
    Message* message = MessageGet(group->number);
    FillMessage(message, *hit, subject, hit->size, hit->flags | (download ? kHitQueuedRecord : kHitTaggedRecord));
    message->SetMessageIdList(hit->idList1);
    message->SetMessageIdList2(hit->idList2);
    message->EndWrite();
    int32_t record = 0;
    if (const MbHold hold{m_base, "ListSearchHit", false, kMbPriority}) {
        if (m_base->AddMessage(message, false))
            record = message->GetRecord();
    }
    MessageRelease(message);
    if (record == 0)
        return 0;
    ForgetEarlierHit(group, record);
    // Counted once stored: a refused hit leaves the count as it was.
    group->AddMessageCount(1, true);
    // A single message is no multipart head: its row keeps the part fields
    // of its record, so that downloading it later (tagged, then "g" or
    // "Download selected messages") fetches the message and does not look
    // for parts it has none of.
    AddSearchHitRow(record);
    if (download)
        QueueDownload(group, *hit, record, queue);
    return record;
}

int32_t ListCore::AddSearchHitParts(SearchHit* raw, bool download, SearchHitQueue* queue)
{
    SearchHitPtr hit(raw);
    igclass* group = GetCurrentGroup();
    if (!hit || group == nullptr || m_base == nullptr)
        return 0;
    const int total = PartCountOf(*hit);
    if (total < 1 || hit->partCount > kMphMaxParts)
        return 0;
    if (m_list == nullptr) {
        m_list = new MdList(group);
        CopyViewSettings(m_list);
    }
    hit->flags = SearchHitRecordFlags(*hit);
    const int first = hit->hasPart0 ? 0 : 1;
    const double perPart = hit->size / (total + (hit->hasPart0 ? 1 : 0));
    const uint32_t flags = hit->flags | (download ? kHitQueuedPart : kHitTaggedRecord);

    Mph* head = Mph::CreateTemporary();
    head->group = group;
    if (!head->AllocParts(total)) {
        Mph::Free(head);
        return 0;
    }
    head->SetSubject(hit->subject);
    head->SetSender(hit->from);
    MbHold hold(m_base, "ListSearchHitParts", false, kMbPriority);
    bool allStored = hold.Holds();
    const char* idCursor = hit->idList1;  // the list's entries in part order
    for (int n = first; n <= total && allStored; ++n) {
        char subject[kMbSubjectSize];
        if (total == 1 && n == 1) {
            std::snprintf(subject, sizeof subject, "%.586s", hit->subject);
        } else {
            char counter[32];
            FormatPartCounter(counter, n, total);
            std::snprintf(subject, sizeof subject, "%.586s %.12s", hit->subject, counter);
        }
        // Each part's record names only its own article; the head keeps the
        // whole list.
        const std::string own = hit->idList1 != nullptr ? NextPartMessageIdList(&idCursor) : std::string();
        Message* part = MessageGet(group->number);
        FillMessage(part, *hit, subject, perPart, flags);
        if (hit->idList1 != nullptr)
            part->SetMessageIdList(own.c_str());
        part->EndWrite();
        allStored = AddHitPart(m_base, head, n, part, flags, hit->date);
        MessageRelease(part);
    }
    int32_t record = 0;
    if (allStored) {
        head->flags |= kMphChanged;
        if (head->Store(nullptr, hit.get()) == 1)
            record = head->headRecord;
    }
    hold.Release();
    if (record == 0) {
        Mph::Free(head);
        return 0;
    }
    // The parts got their final records when the head was stored.
    ForgetEarlierHit(group, record);
    head->ForEachEntry([&](int, const Mpe& entry) { ForgetEarlierHit(group, entry.record); });
    group->AddMessageCount(1, true);
    // The list's own head of the new row knows its parts from here (a base
    // with side files lists them only when the list is built).
    Md* md = AddSearchHitRow(record);
    if (md != nullptr && md->mph != nullptr) {
        MdLockHold mdHold("ListSearchHitParts");
        Mph* listed = md->mph;
        if (listed->HasParts() || listed->AllocParts(total)) {
            int present = 0;
            head->ForEachEntry([&](int n, const Mpe& entry) {
                if (entry.record == 0)
                    return;
                if (Mpe* target = listed->TouchEntry(n))
                    *target = entry;
                present += n >= 1 ? 1 : 0;
            });
            listed->partsPresent = static_cast<uint16_t>(std::max<int>(listed->partsPresent, present));
        }
    }
    Mph::Free(head);
    JoinFileSet(*hit, record);
    if (download)
        QueueDownload(group, *hit, record, queue);
    return record;
}

int ListCore::AddSearchHits(SearchHit* chain)
{
    igclass* group = GetCurrentGroup();
    std::vector<std::unique_ptr<RdcSet>> sets;  // in order of first appearance
    SearchHitQueue queue;
    int stored = 0;
    while (chain != nullptr) {
        SearchHit* hit = chain;
        chain = chain->next;
        hit->next = nullptr;
        RdcSet* set = hit->fileSet;
        if (set != nullptr &&
            std::find_if(sets.begin(), sets.end(), [set](const auto& s) { return s.get() == set; }) == sets.end())
            sets.emplace_back(set);
        if (hit->idList1 == nullptr)
            hit->idList1 = hit->messageIds;
        if (hit->idList2 == nullptr)
            hit->idList2 = hit->newsgroups;
        const bool download = (hit->hitFlags & kHitTagOnly) == 0;
        if (!download)
            hit->flags |= kStatusTagged;
        if (group == nullptr) {
            SearchHitDeleter()(hit);
            continue;
        }
        if (AddSearchHit(hit, download, &queue) != 0)
            ++stored;
        m_window->PumpWaitingMessages();
    }
    // The sets that got a member start; their downloads go with their tokens.
    std::vector<std::pair<const RdcSet*, RdcSet*>> tokens;
    for (std::unique_ptr<RdcSet>& set : sets) {
        if (set->MemberCount() > 0) {
            const RdcSet* address = set.get();
            tokens.emplace_back(address, StartRdc(std::move(set)));
        }
    }
    sets.clear();
    // A post in parts goes as the list's multipart request, the way "g"
    // sends a tagged one, so that its parts are fetched and joined as one
    // file; a single message is queued by its record.
    for (const auto& [record, set] : queue.downloads) {
        RdcSet* token = nullptr;
        for (const auto& [address, started] : tokens)
            if (address == set)
                token = started;
        const int row = FindRow(record);
        const Md* md = row >= 0 ? GetRowMd(row) : nullptr;
        BaseHold hold = md != nullptr && md->recordParts > 0 ? BaseHold(*this, "ListSearchHits") : BaseHold();
        if (hold) {
            QueueTaggedRow(row, token, "");
            hold.Release();
        } else {
            StrtMsgDl(group, record, nullptr, true, token);
        }
    }
    return stored;
}

NewsLinkError MakeNewsLinkHit(const char* link, const char* sender, double date, SearchHitPtr* out, sib** server)
{
    out->reset();
    if (server != nullptr)
        *server = nullptr;
    if (link == nullptr)
        return NewsLinkError::NoForm;
    const char* scheme = std::strstr(link, "://");
    const char* host = scheme != nullptr ? scheme + 3 : link;
    const char* slash = std::strchr(host, '/');
    if (slash == nullptr)
        return NewsLinkError::NoForm;
    const size_t hostLength = static_cast<size_t>(slash - host);
    if (hostLength > 99)
        return NewsLinkError::ServerTooLong;

    // The Message-ID, with one pair of brackets of the link dropped, must go
    // into a command line as one bracketed Message-ID, nothing more.
    std::string id(slash + 1);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    const std::string bracketed = "<" + id + ">";
    if (id.empty() || id.find_first_of("<>") != std::string::npos ||
        !CheckNntpArgument(NntpArgKind::MessageId, bracketed.c_str())) {
        LogEvent(g_EventLog.load(), kEventError, "News link refused: its Message-ID is not valid");
        return NewsLinkError::BadMessageId;
    }

    // Only a configured server: the host of the link (without a port) picks
    // the one whose address matches it best.
    std::string hostName(host, hostLength);
    const size_t colon = hostName.rfind(':');
    if (colon != std::string::npos && hostName.find(']') == std::string::npos)
        hostName.resize(colon);
    sib* chosen = FindSibForHost(hostName.c_str());
    if (chosen == nullptr) {
        LogEvent(g_EventLog.load(), kEventError, "News link refused: no news server is configured");
        return NewsLinkError::NoServer;
    }
    if (server != nullptr)
        *server = chosen;

    SearchHitPtr hit(new SearchHit);
    hit->hitFlags = kHitNewsIndex;
    hit->flags = kMsgLocated;
    CopyString(hit->text2, "news", sizeof hit->text2);
    CopyString(hit->newsServer, chosen->address, sizeof hit->newsServer);
    hit->newsValue = 64;
    hit->partCount = 1;
    hit->SetSubject(link);
    hit->SetSender(sender != nullptr ? sender : "");
    hit->date = date != 0 ? date : GetLocalNow();
    const std::string list = "<" + id;
    hit->messageIds = static_cast<char*>(memalloc(list.size() + 1, "msgidlist"));
    std::memcpy(hit->messageIds, list.c_str(), list.size() + 1);
    hit->idList1 = hit->messageIds;
    *out = std::move(hit);
    return NewsLinkError::None;
}
