// Head records: reading a head's part listing, writing a head and its part
// links, and rebuilding a head from the part records linked to it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListWindow.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"

namespace {

// Record flags a head never takes from its parts: unlinked part, saved
// files, combined from parts.
constexpr uint32_t kHeadFlagsDropped = 0x13000;
constexpr uint32_t kHeadFlags = 0x400001;
// Walks along a part chain stop after this many links: a damaged file may loop.
constexpr int kMaxChainWalk = 1000000;

double EstimatedSize(int64_t lines, bool yenc) { return static_cast<double>(lines) * (yenc ? 130 : 45); }

// Reads the head record's listing into mph. The caller holds the base's lock.
int LoadListing(Mph* mph, MsgBase* base, int32_t record)
{
    char* body = nullptr;
    if (!base->GetBodyText(&body, 0) || body == nullptr) {
        memfree(body);
        return 0;
    }
    const size_t length = NullDecode(body);
    const int result = length > 0 && length < 0x7FFFFFFF
                           ? mph->ParseParts(reinterpret_cast<const unsigned char*>(body), static_cast<int>(length))
                           : 0;
    memfree(body);
    (void)record;
    return result;
}

// Links the new parts of mph to its head record. Side files: every part at
// once in front of the head's chain, the head's link set to the new first
// part; the entries follow the parts that moved. Old layout: part by part.
// True when a part moved (its entry names another record now).
bool LinkParts(Mph* mph, MsgBase* base, bool relinkAll)
{
    std::vector<int> numbers;
    std::vector<FioPartSlot> slots;
    mph->ForEachEntry([&](int n, const Mpe& e) {
        if (e.record != 0 && (relinkAll || (e.flags & kMpeNew) != 0)) {
            numbers.push_back(n);
            slots.push_back(FioPartSlot{e.record, 1});
        }
    });
    if (slots.empty())
        return false;
    if (base->UsesSideFiles()) {
        uint32_t headAcc = base->GetAccNum(mph->headRecord);
        if (headAcc == 0)
            return false;
        const int32_t chain = relinkAll ? 0 : base->GetMpHead(mph->headRecord);
        const int32_t first = base->LinkMpAll(static_cast<int>(slots.size()) - 1, slots.data(), &headAcc, chain);
        if (first != 0)
            base->SetMpHead(mph->headRecord, first);
        bool moved = false;
        for (size_t i = 0; i < slots.size(); ++i) {
            Mpe* e = mph->TouchEntry(numbers[i]);
            moved = moved || e->record != slots[i].address;
            e->record = slots[i].address;
            e->flags &= ~kMpeNew;
        }
        return moved;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        Mpe* e = mph->TouchEntry(numbers[i]);
        if ((e->flags & kMpeNew) == 0)
            continue;
        base->UnlinkRec(e->record);
        base->LinkMp(e->record, mph->headRecord);
        if (base->ReadRecord(e->record))
            base->SetFlags(base->GetFlags() & ~1u, true);
        e->flags &= ~kMpeNew;
    }
    return false;
}

// Side files: the new parts of a head that has no record yet move into
// "MpData.vtl" before the head is written, unlinked, so that the head lists
// them where they stay and is written once; linking them then rewrites each
// in place. A crash in between leaves them as they were, only elsewhere.
// True when parts were moved.
bool MoveNewParts(Mph* mph, MsgBase* base)
{
    std::vector<int> numbers;
    std::vector<FioPartSlot> slots;
    mph->ForEachEntry([&](int n, const Mpe& e) {
        if (e.record > 0 && (e.flags & kMpeNew) != 0) {
            numbers.push_back(n);
            slots.push_back(FioPartSlot{e.record, 1});
        }
    });
    if (slots.empty() || base->GetFio() == nullptr ||
        base->GetFio()->MoveParts(static_cast<int>(slots.size()) - 1, slots.data()) == 0)
        return false;
    for (size_t i = 0; i < slots.size(); ++i)
        mph->TouchEntry(numbers[i])->record = slots[i].address;
    return true;
}

// Writes the head's listing again as the body of its record, keeping the
// record's fields, accession number and part chain.
int RewriteListing(Mph* mph, MsgBase* base)
{
    Message* message = base->LoadMessage(mph->headRecord, false);
    if (message == nullptr)
        return 0;
    message->SetMultipartLink(base->GetMpHead(mph->headRecord));
    message->SetHeaderOnly(false);
    size_t length = 0;
    char* listing = mph->BuildPartList(&length);
    message->Append(listing, static_cast<int64_t>(length));
    message->EndWrite();
    memfree(listing);
    const bool ok = base->ReplaceMessage(message, false);
    MessageRelease(message);
    return ok ? 1 : 0;
}

}  // namespace

// Finds every part linked to the head again by the counter the head numbers
// parts by: entries point at the records that hold those parts now, entries
// with no part record are cleared. *present counts the parts found, *lines
// their lines; false when no record (not even part 0) was found. With
// fromRecords an entry takes the flags, number, lines and date of the record
// found for it; without, only where it has none. The caller holds the base's
// lock.
static bool RefindParts(Mph* mph, MsgBase* base, int32_t headRecord, bool fromRecords, int* presentOut,
                        int64_t* linesOut)
{
    const bool second = (mph->flags & kMphSecondCounter) != 0;
    // Each part is found again by the counter its head numbers parts by.
    std::vector<bool> found(static_cast<size_t>(mph->partsExpected) + 1, false);
    int32_t part = base->GetMpHead(headRecord);
    for (int walked = 0; part != 0 && walked < kMaxChainWalk; ++walked) {
        // A link is followed only from a record that reads as one.
        if (!base->ReadRecord(part))
            break;
        const int32_t next = base->GetMpLink(part);
        if (base->ReadRecord(part)) {
            char subject[kMbSubjectSize];
            base->GetSubject(subject, sizeof subject);
            char name[kFileNameSize];
            int n1 = 0, t1 = 0, n2 = 0, t2 = 0;
            const bool two = SubjectFileNameEx(subject, name, &n1, &t1, &n2, &t2);
            int number = n1;
            int total = t1;
            if (second && two) {
                number = n2;
                total = t2;
            }
            if (total == mph->partsExpected && number >= 0 && number <= mph->partsExpected) {
                Mpe* e = mph->TouchEntry(number);
                found[static_cast<size_t>(number)] = true;
                e->record = part;
                if (fromRecords || e->status == 0)
                    e->status = base->GetFlags();
                if (fromRecords || e->accNum == 0)
                    e->accNum = base->GetAccNum(0);
                if (fromRecords || e->lines == 0)
                    e->lines = base->GetLines();
                if (fromRecords || e->date == 0)
                    e->date = base->GetDate();
            }
        }
        part = next;
    }
    int present = 0;
    int64_t lines = 0;
    for (int n = 0; n <= mph->partsExpected; ++n) {
        if (!found[static_cast<size_t>(n)]) {
            if (mph->GetEntry(n) != nullptr)
                mph->TouchEntry(n)->record = 0;
            continue;
        }
        if (n >= 1)
            ++present;
        lines += mph->GetEntry(n)->lines;
    }
    bool any = false;
    for (bool f : found)
        any = any || f;
    *presentOut = present;
    *linesOut = lines;
    return any;
}

int Mph::Load(IgBase* owningGroup, int32_t record)
{
    MsgBase* base = owningGroup != nullptr ? owningGroup->messageBase : nullptr;
    if (base == nullptr || record == 0)
        return 0;
    MbHold hold(base, "Mph::Load");
    int result = 0;
    if (base->ReadRecord(record) && (base->GetFlags() & kMbHasParts) != 0) {
        char text[kMbSubjectSize];
        base->GetSubject(text, sizeof text);
        SetSubject(text);
        char from[kMbFromSize];
        base->GetFrom(from, sizeof from);
        SetSender(from);
        headRecord = record;
        group = owningGroup;
        if ((base->GetFlags() & kMbSecondCounter) != 0)
            flags |= kMphSecondCounter;
        result = LoadListing(this, base, record);
        // A rebuild renumbers records: until the heads are remade, a head's
        // listing may name records that now hold other parts.
        if (result != 0 && (base->GetFileFlags() & kFioRelinked) != 0) {
            int present = 0;
            int64_t lines = 0;
            RefindParts(this, base, record, true, &present, &lines);
            partsPresent = static_cast<uint16_t>(present);
        }
    }
    return result;
}

int Mph::Store(MdList* owningList, const SearchHit* hit)
{
    MsgBase* base = group != nullptr ? group->messageBase : nullptr;
    if (base == nullptr)
        return 0;
    MbHold hold(base, "Mph::Store");
    int result = 0;
    const MphSummary summary = Summarize();
    newestPart = summary.newestPart;
    partsPresent = static_cast<uint16_t>(summary.partsPresent);
    // A head numbered by the second counter says so, so that a later rebuild
    // reads the same counter.
    const uint32_t counterFlag = (flags & kMphSecondCounter) != 0 ? kMbSecondCounter : 0;
    size_t listingLength = 0;
    if (headRecord == 0) {
        Message* message = MessageGet(group->number);
        uint32_t recordFlags = ((summary.flags & ~kHeadFlagsDropped) | kHeadFlags | counterFlag);
        if (hit != nullptr)
            recordFlags |= hit->flags;
        message->SetFlags(recordFlags);
        message->SetSubject(subject);
        message->SetFrom(sender);
        message->SetDate(summary.date);
        message->SetLines(static_cast<int32_t>(std::min<int64_t>(summary.lines, INT32_MAX)));
        message->SetArticleNumber(summary.articleNumber);
        message->SetPartsExpected(partsExpected);
        message->SetPartsPresent(partsPresent);
        message->SetPartFlags(ComputePartFlags());
        if (group->headTag21 >= 0)
            message->SetTag21(group->headTag21);
        if (hit != nullptr) {
            message->SetSearchDouble(hit->value);
            message->SetSearchInteger(hit->integer);
            message->SetSearchText1(hit->text1);
            message->SetSearchText2(hit->text2);
            if (hit->idList1 != nullptr)
                message->SetMessageIdList(hit->idList1);
            if (hit->idList2 != nullptr)
                message->SetMessageIdList2(hit->idList2);
            // The folder of the post's files (an .nzb's own), as its parts have it.
            if (hit->subFolder != nullptr && hit->subFolder[0] != '\0')
                message->SetSubFolder(hit->subFolder);
        }
        // A listing too long for the record goes to a body file, written and
        // synced with its folder: such a head is written once, its parts moved
        // ahead of it (not while the program ends: the head would not be
        // stored). A short listing is cheaper rewritten than parts moved twice.
        char* listing = BuildPartList(&listingLength);
        bool movedAhead = false;
        if (base->UsesSideFiles() && listingLength > static_cast<size_t>(kMbMaxSegmentBody) && !IsShuttingDown() &&
            MoveNewParts(this, base)) {
            movedAhead = true;
            memfree(listing);
            listing = BuildPartList(&listingLength);
        }
        message->Append(listing, static_cast<int64_t>(listingLength));
        message->EndWrite();
        memfree(listing);
        bool moved = false;
        if (base->AddMessage(message, false)) {
            headRecord = message->GetRecord();
            moved = LinkParts(this, base, false);
            result = 1;
        } else if (movedAhead && base->GetFio() != nullptr) {
            // Parts moved for a head that was not stored are out of the walk
            // of the main file: the rebuild at the next open puts them back.
            base->GetFio()->MarkDamaged();
        }
        MessageRelease(message);
        // A part that moved while it was linked is listed where it is now.
        if (result == 1 && moved)
            result = RewriteListing(this, base);
        if (result == 1 && owningList != nullptr && owner == nullptr) {
            Md* md = MdGet(owningList);
            if (md->Load(base, headRecord, group)) {
                md->mph = this;
                owner = md;
                md->setParts = partsExpected;
                md->setPartsPresent = partsPresent;
                owningList->AddMessageList(md);
            } else {
                MdRelease(md);
            }
        }
    } else {
        Message* message = base->LoadMessage(headRecord, false);
        if (message != nullptr) {
            if (base->UsesSideFiles())
                LinkParts(this, base, true);
            const uint32_t recordFlags =
                (((message->GetFlags() & ~0x12u) | summary.flags) & ~kHeadFlagsDropped) | kHeadFlags | counterFlag;
            message->SetFlags(recordFlags);
            message->SetArticleNumber(summary.articleNumber);
            message->SetDate(summary.date);
            message->SetLines(static_cast<int32_t>(std::min<int64_t>(summary.lines, INT32_MAX)));
            message->SetPartsExpected(partsExpected);
            message->SetPartsPresent(partsPresent);
            message->SetPartFlags(ComputePartFlags());
            message->SetMultipartLink(base->GetMpHead(headRecord));
            message->SetHeaderOnly(false);
            char* listing = BuildPartList(&listingLength);
            message->Append(listing, static_cast<int64_t>(listingLength));
            message->EndWrite();
            memfree(listing);
            if (base->ReplaceMessage(message, false)) {
                if (message->GetRecord() != headRecord && group != nullptr)
                    group->ReplaceCurrentMessage(headRecord, message->GetRecord());
                headRecord = message->GetRecord();
                if (!base->UsesSideFiles())
                    LinkParts(this, base, false);
                result = 1;
            }
            MessageRelease(message);
        }
    }
    if (result == 1) {
        flags &= ~kMphChanged;
        if (owner != nullptr) {
            owner->setParts = partsExpected;
            owner->setPartsPresent = partsPresent;
            owner->recordParts = partsExpected;
            owner->recordPartsPresent = partsPresent;
        }
    }
    return result;
}

int Mph::UpdateHead()
{
    MsgBase* base = group != nullptr ? group->messageBase : nullptr;
    if (base == nullptr || headRecord == 0)
        return 0;
    MbHold hold(base, "Mph::UpdateHead");
    int result = 0;
    Message* message = base->LoadMessage(headRecord, false);
    if (message != nullptr) {
        const MphSummary summary = Summarize();
        const uint32_t counterFlag = (flags & kMphSecondCounter) != 0 ? kMbSecondCounter : 0;
        const uint32_t partFlags = ComputePartFlags();
        char from[kMbFromSize];
        CopyString(from, owner != nullptr ? owner->GetFrom(from, sizeof from) : "", sizeof from);
        const bool yenc = MentionsYenc(subject) || MentionsYenc(from);
        message->SetFlags(summary.flags | kMbHasParts | counterFlag);
        message->SetPartFlags(partFlags);
        message->SetPartsPresent(summary.partsPresent);
        message->SetHeaderOnly(false);
        size_t length = 0;
        char* listing = BuildPartList(&length);
        message->Append(listing, static_cast<int64_t>(length));
        message->EndWrite();
        memfree(listing);
        const int32_t old = headRecord;
        if (base->ReplaceMessage(message, false) && base->ReadRecord(message->GetRecord())) {
            headRecord = message->GetRecord();
            if (headRecord != old)
                group->ReplaceCurrentMessage(old, headRecord);
            base->SetTotalLines(static_cast<int32_t>(std::min<int64_t>(summary.lines, INT32_MAX)), false);
            base->SetSize(EstimatedSize(summary.lines, yenc), true);
            if (owner != nullptr)
                owner->partFlags = partFlags;
            result = 1;
        }
        MessageRelease(message);
    }
    return result;
}

void Mph::SetPartStatus(int n, uint32_t status, bool store)
{
    if (n < 0 || n > partsExpected)
        return;
    Mpe* e = TouchEntry(n);
    if (e == nullptr)
        return;
    e->status = status;
    if (store)
        UpdateHead();
    const uint32_t partFlags = ComputePartFlags();
    MsgBase* base = group != nullptr ? group->messageBase : nullptr;
    if (base != nullptr && headRecord != 0) {
        MbHold hold(base, "SetPartStatus");
        if (base->ReadRecord(headRecord))
            base->SetPartFlags(partFlags, true);
    }
    if (owner != nullptr)
        owner->partFlags = partFlags;
}

Mph* Mph::Find(IgBase* group, int32_t record, int partsExpected)
{
    MdListWindow* window = GetMdListWindow();
    MdList* shown = window != nullptr ? window->GetShownList(group) : nullptr;
    if (MdList::IsValid(shown)) {
        for (Mph* mph = shown->GetMphList(); mph != nullptr; mph = mph->next) {
            // A head listed without its part vector (a base with side files
            // lists heads only) answers nothing about its parts: the head is
            // read from its record instead.
            if (mph->headRecord == record && (partsExpected == 0 || mph->partsExpected == partsExpected) &&
                mph->HasParts())
                return mph;
        }
    }
    Mph* mph = CreateTemporary();
    if (mph->Load(group, record) == 0) {
        Free(mph);
        return nullptr;
    }
    return mph;
}

int UpdateMultipartHead(IgBase* group, int32_t headRecord)
{
    MsgBase* base = group != nullptr ? group->messageBase : nullptr;
    if (base == nullptr)
        return 0;
    Mph* mph = Mph::CreateTemporary();
    if (mph->Load(group, headRecord) == 0) {
        Mph::Free(mph);
        return 0;
    }
    MbHold hold(base, "UpdateMultipartHead");
    int present = 0;
    int64_t lines = 0;
    const bool any = RefindParts(mph, base, headRecord, false, &present, &lines);
    int result = 0;
    if (any) {
        mph->partsPresent = static_cast<uint16_t>(present);
        Message* message = base->LoadMessage(headRecord, false);
        if (message != nullptr) {
            char subject[kMbSubjectSize];
            CopyString(subject, mph->subject, sizeof subject);
            message->SetPartFlags(mph->ComputePartFlags());
            message->SetPartsPresent(present);
            message->SetHeaderOnly(false);
            size_t length = 0;
            char* listing = mph->BuildPartList(&length);
            message->Append(listing, static_cast<int64_t>(length));
            message->EndWrite();
            memfree(listing);
            if (base->ReplaceMessage(message, false) && base->ReadRecord(message->GetRecord())) {
                if (message->GetRecord() != headRecord)
                    group->ReplaceCurrentMessage(headRecord, message->GetRecord());
                base->SetTotalLines(static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX)), false);
                base->SetSize(EstimatedSize(lines, MentionsYenc(subject)), true);
                result = 1;
            }
            MessageRelease(message);
        }
    } else {
        result = base->DeleteMessage(headRecord, 0) ? 2 : 0;
    }
    hold.Release();
    Mph::Free(mph);
    return result;
}
