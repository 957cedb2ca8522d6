#include "postproc/NzbOrders.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/NzbClass.h"
#include "download/GroupDownloads.h"
#include "download/Smi.h"
#include "interest/IgEvents.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "transfer/NntpArgs.h"

namespace {

// Folder option bits of the configuration (tag 520).
constexpr int kFolderForNzb = 0x4;           // separate folders for NZB files
constexpr int kExternalFolderForNzb = 0x10;  // ... also when files go straight into the save folder

// The record flag of a message tagged for a later download.
constexpr uint32_t kTaggedRecord = kMsgFailed;

constexpr size_t kSetNameLength = 399;
// The longest name of an .nzb's folder, with its terminator: a file set keeps
// a sub-folder of at most 150 characters (LimitFolderPath), and its output
// must reach the folder the downloads went to.
constexpr int kNzbFolderNameSize = 151;
constexpr int kSubjectForSets = 599;

// The reply text: message, with argument (when given) after "%s" in it.
void SetText(char* text, int textSize, const char* message, const char* argument = nullptr)
{
    if (text == nullptr || textSize <= 0)
        return;
    if (argument == nullptr) {
        CopyString(text, message, textSize);
        return;
    }
    std::snprintf(text, static_cast<size_t>(textSize), "%s %.300s", message, argument);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(const char* text)
{
    std::string_view view(text != nullptr ? text : "");
    while (!view.empty() && IsBlank(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && IsBlank(view.back()))
        view.remove_suffix(1);
    return view;
}

// A whole non-negative decimal number, blanks around it allowed; -1 otherwise
// (values above limit give limit + 1).
int64_t ParseNumber(const char* text, int64_t limit)
{
    const std::string_view view = Trimmed(text);
    if (view.empty())
        return -1;
    int64_t value = 0;
    for (const char c : view) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (value > limit)
            return limit + 1;
    }
    return value;
}

// The Message-ID of a segment text without its brackets, or empty when the
// text is none: one pair of enclosing brackets is dropped, and what is left
// must make "<id>" an acceptable NNTP argument, hold no '<' (the list's
// separator) and fit an item's buffer.
std::string_view SegmentMessageId(const char* text)
{
    std::string_view id = Trimmed(text);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    if (id.empty() || id.size() > static_cast<size_t>(kSmiMessageIdLength) || id.find('<') != std::string_view::npos)
        return {};
    char bracketed[kSmiMessageIdLength + 3];
    std::snprintf(bracketed, sizeof bracketed, "<%.*s>", static_cast<int>(id.size()), id.data());
    return CheckNntpArgument(NntpArgKind::MessageId, bracketed) ? id : std::string_view{};
}

char* CopyOut(std::string_view text, const char* type)
{
    char* copy = static_cast<char*>(memalloc(text.size() + 1, type));
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The kinds of file-set members.
enum class SetKind
{
    None,
    Rar,
    Par,
    Ts,
    Split
};

struct SetName
{
    SetKind kind = SetKind::None;
    char name[kFileNameSize] = {};  // the file name
    char base[kFileNameSize] = {};  // the set's base name
    char extension[kFileNameSize] = {};
};

// The file name of subject and what kind of set member it names.
SetName ClassifySubject(const char* subject)
{
    SetName result;
    char cut[kSubjectForSets + 1];
    CopyString(cut, subject, sizeof cut);
    int part = 0;
    int total = 0;
    if (!SubjectFileName(cut, result.name, &part, &total) || result.name[0] == '\0')
        return result;
    FileSetExtension(result.name, result.extension, sizeof result.extension, false);
    if (IsRarExtension(result.extension) || IsParFileName(result.extension, false)) {
        result.kind = IsRarExtension(result.extension) ? SetKind::Rar : SetKind::Par;
        StripFileSetExtension(result.name, result.base, sizeof result.base);
        const size_t length = std::strlen(result.base);
        if (length > 4 && strcasecmp(result.base + length - 4, ".rar") == 0)
            result.base[length - 4] = '\0';
        CutKnownExtension(result.base);
    } else if (IsTsFileName(result.name)) {
        result.kind = SetKind::Ts;
        CopyString(result.base, result.name, sizeof result.base);
        CutTsSection(result.base);
    } else if (IsSplitFileName(result.name)) {
        result.kind = SetKind::Split;
        CopyString(result.base, result.name, sizeof result.base);
        CutNumericExtension(result.base);
        CutKnownExtension(result.base);
    }
    return result;
}

RdcSet* FindSet(const std::vector<RdcSet*>& sets, const char* base)
{
    for (RdcSet* set : sets)
        if (CompareNoCase(set->name.c_str(), base) == 0)
            return set;
    return nullptr;
}

// The plain set a plain file of the .nzb belongs to: the one whose base name
// begins its name (the longest such), else the only one; sets.size() when none.
size_t FindPlainSet(const std::vector<std::unique_ptr<RdcSet>>& sets, const char* fileName)
{
    size_t which = sets.size();
    size_t plain = 0;
    size_t longest = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        if (!sets[i]->plainSet)
            continue;
        ++plain;
        const std::string& base = sets[i]->name;
        if (!base.empty() && base.size() > longest && strncasecmp(fileName, base.c_str(), base.size()) == 0) {
            which = i;
            longest = base.size();
        }
    }
    if (which == sets.size() && plain == 1)
        for (size_t i = 0; i < sets.size(); ++i)
            if (sets[i]->plainSet)
                which = i;
    return which;
}

// The set that carries the order's plain files no plain set takes (an .nfo
// beside RAR volumes), so that they belong to the order's job: its first RAR
// set in the order of the .nzb; sets.size() when it has none. Pieces to join
// carry nothing: every file of theirs is a piece.
size_t FindCarrierSet(const std::vector<std::unique_ptr<RdcSet>>& sets)
{
    // The sets are newest first.
    for (size_t i = sets.size(); i-- > 0;)
        if (!sets[i]->plainSet && !sets[i]->splitSet && !sets[i]->tsSet)
            return i;
    return sets.size();
}

// The folder made for one .nzb inside the group's files folder: its name
// into name (empty when the folder options ask for none or it could not be
// made) and the full path of the folder the order's files go to into path.
void MakeNzbFolder(igclass* group, const char* nzbPath, char* name, int nameSize, char* path)
{
    name[0] = '\0';
    path[0] = '\0';
    char files[kPathSize];
    if (!group->GetFilesFolder(files, -1))
        return;
    CopyString(path, files, kPathSize);
    const int options = cfg.outputFolderOptions;
    if ((options & kFolderForNzb) == 0 || nzbPath == nullptr || nzbPath[0] == '\0')
        return;
    if (group->StoresInSaveFolder() && (options & kExternalFolderForNzb) == 0)
        return;
    if (!group->MakeFilesFolder(files, -1)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to create the folder %s for %s", files, nzbPath);
        return;
    }
    char made[kNzbFolderNameSize];
    if (!group->MakeJobFolder(files, nzbPath, made, sizeof made)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to create a folder in %s for %s", files, nzbPath);
        return;
    }
    char folder[kPathSize];
    if (!group->MakeFilesSubfolder(made, folder, -1)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to create the folder %s for %s", folder, nzbPath);
        return;
    }
    CopyString(name, made, nameSize);
    CopyString(path, folder, kPathSize);
}

// The set that makes an order of files without volumes, pieces or recovery
// files one job: named after the order's one file, else after the .nzb.
std::unique_ptr<RdcSet> MakeOrderSet(const NzbElement* firstFile, igclass* group, const char* nzbPath, bool deleteParts)
{
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(group);
    set->deleteMembers = deleteParts;
    set->plainSet = true;
    int files = 0;
    std::string only;
    for (const NzbElement* file = firstFile; file != nullptr;
         file = NzbClass::FindNext("file", const_cast<NzbElement*>(file))) {
        const char* subject = NzbClass::GetAttribute("subject", file);
        if (subject == nullptr)
            continue;
        if (++files == 1)
            only = ClassifySubject(subject).name;
    }
    std::string name = only;
    if ((files != 1 || name.empty()) && nzbPath != nullptr && nzbPath[0] != '\0') {
        name = FileNameFromPath(nzbPath);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && CompareNoCase(name.c_str() + dot, ".nzb") == 0)
            name.erase(dot);
    }
    set->name.assign(name, 0, kSetNameLength);
    return set;
}

}  // namespace

SearchHitPtr MakeSearchHit(const NzbElement* file, const char* subFolder)
{
    const char* subject = NzbClass::GetAttribute("subject", file);
    if (file == nullptr || subject == nullptr)
        return nullptr;
    NzbElement* element = const_cast<NzbElement*>(file);
    NzbElement* segments = NzbClass::FindChild("segments", element);
    NzbElement* groups = NzbClass::FindChild("groups", element);
    if (segments == nullptr || groups == nullptr) {
        LogEvent(g_EventLog.load(), kEventNote, "NZB file %s skipped: it lists no %s", subject,
                 segments == nullptr ? "segments" : "newsgroups");
        return nullptr;
    }

    // The segments by number: the first of each number wins.
    struct Slot
    {
        const char* text = nullptr;
        bool taken = false;
    };
    std::vector<Slot> slots;
    int highest = 0;
    int64_t size = 0;
    for (NzbElement* segment = NzbClass::FindChild("segment", segments); segment != nullptr;
         segment = NzbClass::FindNext("segment", segment)) {
        const int64_t number = ParseNumber(NzbClass::GetAttribute("number", segment), kNzbMaxPartNumber);
        if (number < 0) {
            LogEvent(g_EventLog.load(), kEventNote, "NZB file %s skipped: a segment has no number", subject);
            return nullptr;
        }
        if (number > kNzbMaxPartNumber) {
            LogEvent(g_EventLog.load(), kEventNote, "NZB file %s skipped: a segment is numbered above %d", subject,
                     kNzbMaxPartNumber);
            return nullptr;
        }
        if (static_cast<size_t>(number) >= slots.size())
            slots.resize(static_cast<size_t>(number) + 1);
        Slot& slot = slots[static_cast<size_t>(number)];
        if (slot.taken)
            continue;
        slot.taken = true;
        slot.text = NzbClass::GetText(segment);
        highest = std::max(highest, static_cast<int>(number));
        const int64_t bytes = ParseNumber(NzbClass::GetAttribute("bytes", segment), INT64_C(1) << 50);
        size += bytes >= 0 && bytes <= (INT64_C(1) << 50) ? bytes : kNzbDefaultSegmentBytes;
    }
    if (highest == 0) {
        LogEvent(g_EventLog.load(), kEventNote, "NZB file %s skipped: it lists no numbered part", subject);
        return nullptr;
    }
    const bool hasPart0 = slots[0].taken;

    // The newsgroups, each followed by '|'.
    std::string newsgroups;
    for (NzbElement* group = NzbClass::FindChild("group", groups); group != nullptr;
         group = NzbClass::FindNext("group", group)) {
        const std::string_view name = Trimmed(NzbClass::GetText(group));
        const std::string copy(name);
        if (name.empty() || name.find('|') != std::string_view::npos ||
            !CheckNntpArgument(NntpArgKind::Group, copy.c_str())) {
            LogEvent(g_EventLog.load(), kEventNote, "NZB file %s: newsgroup %.100s left out", subject, copy.c_str());
            continue;
        }
        newsgroups += copy;
        newsgroups += '|';
    }
    if (newsgroups.empty()) {
        LogEvent(g_EventLog.load(), kEventNote, "NZB file %s skipped: it lists no usable newsgroup", subject);
        return nullptr;
    }

    // The positional Message-ID list.
    size_t length = 0;
    std::vector<std::string_view> ids(static_cast<size_t>(highest) + 1);
    for (int n = hasPart0 ? 0 : 1; n <= highest; ++n) {
        const Slot& slot = slots[static_cast<size_t>(n)];
        if (slot.taken)
            ids[static_cast<size_t>(n)] = SegmentMessageId(slot.text);
        if (slot.taken && ids[static_cast<size_t>(n)].empty())
            LogEvent(g_EventLog.load(), kEventNote, "NZB file %s: part %d has no usable Message-ID", subject, n);
        length += 1 + ids[static_cast<size_t>(n)].size();
    }
    char* list = static_cast<char*>(memalloc(length + 1, "msgidlist"));
    char* end = list;
    for (int n = hasPart0 ? 0 : 1; n <= highest; ++n) {
        *end++ = '<';
        const auto& id = ids[static_cast<size_t>(n)];
        if (!id.empty())
            std::memcpy(end, id.data(), id.size());
        end += id.size();
    }
    *end = '\0';

    SearchHitPtr hit(new SearchHit);
    hit->hitFlags = kHitNewsIndex | (hasPart0 ? kHitPart0 : 0);
    hit->flags = kMsgLocated;
    // The download road asks the items of stored .nzb messages for "nzb".
    CopyString(hit->text2, "nzb", sizeof hit->text2);
    // The stored subject carries no part counter: the parts get their own.
    char text[kMbSubjectSize];
    CopyString(text, subject, sizeof text);
    CutPartCounter(text, true);
    hit->SetSubject(text);
    hit->SetSender(NzbClass::GetAttribute("poster", file));
    const int64_t posted = ParseNumber(NzbClass::GetAttribute("date", file), INT64_C(1) << 40);
    hit->date = posted > 0 && posted <= (INT64_C(1) << 40) ? UnixToSeconds(posted, false) : GetLocalNow();
    hit->SetFullSubject(subFolder);
    hit->size = static_cast<double>(size);
    hit->partCount = highest;
    hit->hasPart0 = hasPart0;
    hit->messageIds = list;
    hit->newsgroups = CopyOut(newsgroups, "nglist");
    return hit;
}

std::vector<std::unique_ptr<RdcSet>> CreateFileSets(const NzbElement* firstFile, igclass* group, bool deleteParts)
{
    std::vector<std::unique_ptr<RdcSet>> made;  // oldest first
    std::vector<RdcSet*> sets;
    for (const NzbElement* file = firstFile; file != nullptr;
         file = NzbClass::FindNext("file", const_cast<NzbElement*>(file))) {
        const char* subject = NzbClass::GetAttribute("subject", file);
        if (subject == nullptr)
            continue;
        const SetName name = ClassifySubject(subject);
        if (name.kind == SetKind::None || name.base[0] == '\0')
            continue;
        RdcSet* set = FindSet(sets, name.base);
        if (set == nullptr) {
            auto created = std::make_unique<RdcSet>();
            created->group = IgRef::Hold(group);
            created->deleteMembers = deleteParts;
            created->name.assign(name.base, std::min(std::strlen(name.base), kSetNameLength));
            set = created.get();
            sets.push_back(set);
            made.push_back(std::move(created));
        }
        switch (name.kind) {
        case SetKind::Rar:
            set->highestVolume = std::max(set->highestVolume, RarVolumeNumber(name.extension));
            ++set->dataMembers;
            break;
        case SetKind::Par:
            set->highestPar = std::max(set->highestPar, FileSetMemberNumber(name.name));
            ++set->parMembers;
            break;
        case SetKind::Ts:
        case SetKind::Split: {
            const int section =
                name.kind == SetKind::Ts ? TsSectionNumber(name.name) : NumericExtensionValue(name.name);
            set->highestVolume = std::max(set->highestVolume, section);
            set->lowestPiece = std::min(set->lowestPiece, section);
            ++set->dataMembers;
            (name.kind == SetKind::Ts ? set->tsSet : set->splitSet) = true;
            break;
        }
        case SetKind::None: break;
        }
    }
    std::reverse(made.begin(), made.end());
    return made;
}

void FreeNzbHits(SearchHit* chain)
{
    std::unordered_set<RdcSet*> sets;
    while (chain != nullptr) {
        SearchHit* next = chain->next;
        if (chain->fileSet != nullptr)
            sets.insert(chain->fileSet);
        SearchHitDeleter()(chain);
        chain = next;
    }
    for (RdcSet* set : sets)
        delete set;
}

namespace {

// Stores hits one by one: each record joins its file set; at the end the
// sets that got a member start and the records not only tagged are queued
// (a set's downloads start once the set is known).
class HitStore
{
public:
    explicit HitStore(igclass* group) : m_group(group) {}

    // Stores hit (which stays the caller's). The record, 0 when not stored.
    int32_t Store(SearchHit* hit)
    {
        hit->idList1 = hit->messageIds;
        hit->idList2 = hit->newsgroups;
        // A hit only tagged keeps the mark on its head and parts too.
        if ((hit->hitFlags & kHitTagOnly) != 0)
            hit->flags |= kTaggedRecord;
        const int32_t record = AddMp3Message(m_group, hit, false, true);
        if (record == 0)
            return 0;
        ++stored;
        if (hit->fileSet != nullptr) {
            if (hit->fileSet->MemberCount() == 0 && hit->subFolder != nullptr)
                hit->fileSet->SetSubfolder(hit->subFolder);
            hit->fileSet->AddMember(record);
        }
        if ((hit->hitFlags & kHitTagOnly) == 0)
            m_queue.push_back({record, hit->fileSet});
        return record;
    }
    // Starts the sets that got a member (the others are freed) and queues
    // each download with the token of its set, so that the end of every
    // member's download reaches the set.
    void Finish(std::vector<std::unique_ptr<RdcSet>> sets)
    {
        std::vector<std::pair<const RdcSet*, RdcSet*>> tokens;
        for (std::unique_ptr<RdcSet>& set : sets) {
            if (set != nullptr && set->MemberCount() > 0) {
                const RdcSet* address = set.get();
                tokens.emplace_back(address, StartRdc(std::move(set)));
            }
        }
        sets.clear();
        for (const auto& [record, set] : m_queue) {
            RdcSet* token = nullptr;
            for (const auto& [address, started] : tokens)
                if (address == set)
                    token = started;
            StrtMsgDl(m_group, record, nullptr, true, token);
        }
        m_queue.clear();
    }

    int stored = 0;

private:
    igclass* m_group;
    std::vector<std::pair<int32_t, const RdcSet*>> m_queue;  // each record with its set (an address only)
};

}  // namespace

int StoreNzbHits(igclass* group, SearchHit* chain)
{
    if (group == nullptr) {
        FreeNzbHits(chain);
        return 0;
    }
    HitStore store(group);
    std::vector<std::unique_ptr<RdcSet>> sets;  // in order of first appearance
    for (SearchHit* hit = chain; hit != nullptr; hit = hit->next) {
        RdcSet* set = hit->fileSet;
        if (set != nullptr &&
            std::find_if(sets.begin(), sets.end(), [set](const auto& s) { return s.get() == set; }) == sets.end())
            sets.emplace_back(set);
        store.Store(hit);
    }
    for (SearchHit* hit = chain; hit != nullptr; hit = hit->next)
        hit->fileSet = nullptr;  // owned by sets now
    FreeNzbHits(chain);
    store.Finish(std::move(sets));
    return store.stored;
}

int QueueFiles(NzbClass& nzb, igclass* group, const char* nzbPath, bool tagOnly, bool fileSets, bool deleteParts)
{
    std::string folder;
    return QueueFilesWithFolder(nzb, group, nzbPath, tagOnly, fileSets, deleteParts, &folder);
}

int QueueFilesWithFolder(NzbClass& nzb, igclass* group, const char* nzbPath, bool tagOnly, bool fileSets,
                         bool deleteParts, std::string* folder)
{
    folder->clear();
    if (group == nullptr)
        return 0;
    NzbElement* root = NzbClass::FindElement(nzb.GetRoot(), "nzb");
    NzbElement* first = root != nullptr ? NzbClass::FindChild("file", root) : nullptr;
    if (first == nullptr)
        return 0;
    char subFolder[kNzbFolderNameSize];
    char path[kPathSize];
    MakeNzbFolder(group, nzbPath, subFolder, sizeof subFolder, path);
    *folder = path;

    // Recovery files are the user's request for a verify and repair: a set
    // with PAR2 files is made whatever the options say, the others only when
    // they ask for file sets. A set of PAR2 files alone covers the .nzb's
    // plain files (neither volumes nor pieces): it is verified and repaired.
    std::vector<std::unique_ptr<RdcSet>> sets = CreateFileSets(first, group, deleteParts);
    sets.erase(
        std::remove_if(sets.begin(), sets.end(),
                       [fileSets](const std::unique_ptr<RdcSet>& set) { return !fileSets && set->parMembers == 0; }),
        sets.end());
    // Pieces that the options do not ask to be joined are verified and
    // repaired only.
    for (std::unique_ptr<RdcSet>& set : sets)
        set->plainSet = (set->parMembers > 0 && set->dataMembers == 0 && !set->splitSet && !set->tsSet) ||
                        (!fileSets && (set->splitSet || set->tsSet));
    // An order whose files make no set is one job all the same: one plain
    // set of all its files, without recovery files, waits for them and ends
    // the job with its outcome.
    const bool wholeOrder = sets.empty() && !tagOnly;
    if (wholeOrder)
        sets.push_back(MakeOrderSet(first, group, nzbPath, deleteParts));
    std::vector<int> setUses(sets.size(), 0);

    // The group the message list shows gets the hits as one chain; any other
    // stores each hit as it is made.
    const IgRef shown = QueryShownGroup();
    const bool handOver = shown.get() == group;
    HitStore store(group);
    SearchHit* chain = nullptr;
    SearchHit** tail = &chain;
    int count = 0;
    for (NzbElement* file = first; file != nullptr; file = NzbClass::FindNext("file", file)) {
        SearchHitPtr hit = MakeSearchHit(file, subFolder);
        if (!hit)
            continue;
        if (wholeOrder) {
            ++setUses[0];
            hit->fileSet = sets[0].get();
        } else if (!sets.empty()) {
            const SetName name = ClassifySubject(NzbClass::GetAttribute("subject", file));
            size_t which = sets.size();
            if (name.kind == SetKind::Rar || name.kind == SetKind::Par) {
                if (sets.size() == 1)
                    which = 0;
                for (size_t i = 0; which == sets.size() && i < sets.size(); ++i)
                    if (CompareNoCase(sets[i]->name.c_str(), name.base) == 0)
                        which = i;
                if (which < sets.size()) {
                    hit->hitFlags |= name.kind == SetKind::Par ? kHitParFile : kHitRarSet;
                    hit->setIndex = setUses[which]++;
                }
            } else if (name.kind == SetKind::Ts || name.kind == SetKind::Split) {
                for (size_t i = 0; which == sets.size() && i < sets.size(); ++i)
                    if (CompareNoCase(sets[i]->name.c_str(), name.base) == 0)
                        which = i;
                if (which < sets.size()) {
                    ++setUses[which];
                    hit->hitFlags |= name.kind == SetKind::Ts ? kHitTsSet : kHitSplitSet;
                    hit->setIndex = -1;
                    (name.kind == SetKind::Ts ? sets[which]->tsSet : sets[which]->splitSet) = true;
                }
            }
            if (which == sets.size() && name.kind == SetKind::None) {
                which = FindPlainSet(sets, name.name);
                if (which == sets.size())
                    which = FindCarrierSet(sets);
                if (which < sets.size())
                    ++setUses[which];
            }
            if (which < sets.size())
                hit->fileSet = sets[which].get();
        }
        if (tagOnly)
            hit->hitFlags |= kHitTagOnly;
        else
            hit->hitFlags &= ~kHitTagOnly;
        ++count;
        if (!handOver) {
            store.Store(hit.get());
            continue;
        }
        *tail = hit.release();
        tail = &(*tail)->next;
    }
    if (tagOnly)
        group->SetTaggedCount(1);

    if (!handOver) {
        store.Finish(std::move(sets));
        return count;
    }
    // The sets travel with the hits that name them; the others go now.
    for (size_t i = 0; i < sets.size(); ++i)
        if (setUses[i] > 0)
            (void)sets[i].release();
    sets.clear();
    if (chain == nullptr)
        return count;
    const auto hits = std::make_shared<SearchHitChain>(chain, &FreeNzbHits);
    if (HitsNotify(group, kIgnFileResults, hits))
        return count;
    // The list has left the group: stored here.
    StoreNzbHits(group, hits->Take());
    return count;
}

bool QueueNzbFile(const char* path, int options, int* files, int* parts, int64_t* size, char* text, int textSize)
{
    int fileCount = 0;
    int partCount = 0;
    int64_t totalSize = 0;
    if (files != nullptr)
        *files = 0;
    if (parts != nullptr)
        *parts = 0;
    if (size != nullptr)
        *size = 0;
    SetText(text, textSize, "");
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= static_cast<size_t>(kPathSize)) {
        SetText(text, textSize, "Unable to open", path != nullptr ? path : "");
        return false;
    }
    char extension[16];
    GetFileExtension(path, extension, sizeof extension, true);
    if (CompareNoCase(extension, "nzb") != 0) {
        SetText(text, textSize, "This is not a .nzb file");
        return false;
    }
    struct stat status
    {};
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        SetText(text, textSize, "Unable to open", path);
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) > kNzbMaxTextBytes) {
        SetText(text, textSize, "The contents of this .nzb file are not valid");
        return false;
    }
    char* content = ReadFileString(path, false);
    if (content == nullptr) {
        SetText(text, textSize, "Unable to open", path);
        return false;
    }
    NzbClass nzb;
    const bool parsed = nzb.Parse(content, nullptr, nullptr);
    memfree(content);
    if (!parsed) {
        SetText(text, textSize, "The contents of this .nzb file are not valid");
        return false;
    }
    if (!nzb.Summarize(&fileCount, &partCount, &totalSize, nullptr, nullptr)) {
        SetText(text, textSize, "The syntax of this .nzb file is not correct");
        return false;
    }
    igclass* group = GetNewsgroupSearchGroup();
    if (group == nullptr) {
        SetText(text, textSize, "Unable to open the Newsgroup Search message group");
        return false;
    }
    std::string folder;
    QueueFilesWithFolder(nzb, group, path, (options & kNzbOptionTagOnly) != 0, (options & kNzbOptionFileSets) != 0,
                         (options & kNzbOptionDeleteParts) != 0, &folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (files != nullptr)
        *files = fileCount;
    if (parts != nullptr)
        *parts = partCount;
    if (size != nullptr)
        *size = totalSize;
    char formatted[64];
    FormatSize(totalSize, formatted, false);
    if (text != nullptr && textSize > 0) {
        // Where the files are, so that the user finds them without the group.
        const std::string where = folder.empty() ? "" : "\r\nThe files will be saved in the folder " + folder + ".";
        std::snprintf(text, static_cast<size_t>(textSize),
                      "Vantle has begun downloading %d files with %d parts and a total size of %s.\r\nThe downloaded "
                      "files will be in the Newsgroup Search message group.%s",
                      fileCount, partCount, formatted, where.c_str());
    }
    return true;
}
