// File sets among the list's rows: the collectors, the dialogs' figures, the
// post-processing sets built from a collection, and what a set command does
// with its members (queue, tag, delete).
#include "msglist/ListFileSets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// A set walk that pumps lets the window handle its waiting messages after every 10th member, so a
// long set does not freeze it. Handlers can run in between, which is one reason the walks test
// each descriptor again before using it.
constexpr int kPumpEvery = 10;

// The validity test must come first: listFlags may be read only from a valid descriptor. A row
// already marked as going away counts as absent, so a set neither queues it nor deletes it twice.
bool IsLive(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0; }

// The file name a subject names and its file-set extension.
struct SubjectName
{
    char subject[kMsgSubjectSize] = {};
    char name[kFileNameSize] = {};
    char ext[kFileNameSize] = {};
};

// Fills out from the subject and returns false when no file name can be read from it; the fields
// may then be half filled and must not be used. An empty extension is not a failure here, the
// callers sort that out.
bool ReadSubjectName(const Md* md, SubjectName* out)
{
    md->GetSubject(out->subject, true);
    int part = 0;
    int total = 0;
    if (!SubjectFileName(out->subject, out->name, &part, &total) || out->name[0] == '\0')
        return false;
    FileSetExtension(out->name, out->ext, sizeof out->ext, false);
    return true;
}

// The subject is tested first, and the sender is fetched only when the subject does not mention
// yEnc. The answer just picks the bytes-per-line figure in FileSetMemberSize.
bool YencOf(const Md* md, const char* subject)
{
    if (MentionsYenc(subject))
        return true;
    char from[kMsgFromSize];
    md->GetFrom(from, sizeof from);
    return MentionsYenc(from);
}

// The part of a PAR extension that tells an index from a recovery volume:
// after the first '.' of a "part..." extension, else the whole extension.
const char* ParTail(const char* ext)
{
    // With "part2.vol3+4.par2" the first '.' leaves "vol3+4.par2", which then passes as a PAR2
    // volume. A "part..." extension without a dot is returned whole.
    if (HasPrefixNoCase(ext, "part")) {
        const char* dot = std::strchr(ext, '.');
        if (dot != nullptr)
            return dot + 1;
    }
    return ext;
}

// The prefix test takes whatever follows "vol", while "par2" must match in full. Everything else
// that passed as a PAR name is handled as numbered PAR1.
bool IsPar2IndexOrVolume(const char* tail) { return HasPrefixNoCase(tail, "vol") || CompareNoCase(tail, "par2") == 0; }

// "partN..." extensions of PAR1 files name the volume count they cover.
int PartNumber(const char* ext)
{
    // Once the four-letter prefix has matched, ext[4] is at worst the terminator, so this read
    // stays inside the string. "part12.par" gives 12, "partial" gives -1.
    if (!HasPrefixNoCase(ext, "part") || std::isdigit(static_cast<unsigned char>(ext[4])) == 0)
        return -1;
    // Clamped because the value becomes highestMain, which bounds loops over the slots.
    return std::min(std::atoi(ext + 4), kSetSlotLast);
}

// A PAR or PAR2 file into its slot (shared by every collector).
void PlaceParFile(FileSetCollection* set, Md* md, const char* name, const char* ext, bool* replaced = nullptr)
{
    // PAR1 files carry their own number and go to that slot, PAR2 recovery volumes are appended in
    // the order they are met, and a PAR2 index goes to slot 0. Files that fit no slot are dropped.
    const char* tail = ParTail(ext);
    if (!IsPar2IndexOrVolume(tail)) {
        const int volumes = PartNumber(ext);
        // A PAR file can show that volumes are missing at the end. If volumes up to 10 were found
        // and the extension says 12, highestMain becomes 12 and the counting finds slots 11 and 12
        // empty.
        if (volumes >= 0)
            set->highestMain = std::max(set->highestMain, volumes);
        const int slot = FileSetMemberNumber(name);
        if (slot < 0 || slot > kSetSlotLast)
            return;
        // Read before the store below, since afterwards the slot is filled in either case.
        if (replaced != nullptr)
            *replaced = set->par[static_cast<size_t>(slot)] != nullptr;
        // A later row replaces an earlier one in the same slot; no choice between duplicates is
        // made here.
        set->par[static_cast<size_t>(slot)] = md;
        set->highestPar = std::max(set->highestPar, slot);
        return;
    }
    set->par2Present = true;
    if (HasPrefixNoCase(tail, "vol")) {
        // Slot 0 is kept for the index even when none was seen. With highestPar at -1 or 0 the
        // first recovery volume takes slot 1, the next one slot 2.
        const int slot = std::max(set->highestPar, 0) + 1;
        if (slot > kSetSlotLast)
            return;
        set->par[static_cast<size_t>(slot)] = md;
        set->highestPar = slot;
    } else {
        set->par[0] = md;
        // Raises an empty set's mark to 0 without lowering it when recovery volumes were placed
        // before the index.
        set->highestPar = std::max(set->highestPar, 0);
    }
}

bool HasReferences(const Md* md) { return md->references != nullptr && md->references[0] != '\0'; }

// Having files is not enough: a notice or a post with just its header is not a usable stored copy,
// whatever its file flag says.
bool StoredWithFiles(const Md* md)
{
    return (md->flags & kStatusHasFiles) != 0 && (md->flags & (kStatusNotice | kStatusHeaderOnly)) == 0;
}

}  // namespace

// Both vectors get their full size at once, so code may index a slot up to kSetSlotLast without
// growing them. A null entry means that nothing was found for that number.
FileSetCollection::FileSetCollection() : main(kSetSlots, nullptr), par(kSetSlots, nullptr) {}

double FileSetMemberSize(const Md* md, bool yenc, int* messages)
{
    // A post with more than one expected part uses its own size estimate and counts as that many
    // messages. This looks at the parts expected, not at those present.
    if (md->mph != nullptr && md->mph->partsExpected > 1) {
        *messages = md->mph->partsExpected;
        return md->estimatedSize;
    }
    *messages = 1;
    // A single post is estimated from its line count: 1000 lines give 130,000 bytes as yEnc and
    // 45,000 otherwise. These are estimates for comparison and display, not exact file sizes.
    return static_cast<double>(md->lines) * (yenc ? 130.0 : 45.0);
}

namespace {

// Adds the live PAR2 entries of set to counts: their sizes and messages, the
// entries (those above slot 0 also as recovery entries), and whether one is
// still to be fetched.
void CountParEntries(const FileSetCollection& set, ListSetCounts* counts)
{
    // A set without PAR files has highestPar below 0 and the loop does not run. The entries are
    // added to what the caller has already counted in the same structure.
    for (int i = 0; i <= std::min(set.highestPar, kSetSlotLast); ++i) {
        const Md* md = set.par[static_cast<size_t>(i)];
        if (!IsLive(md))
            continue;
        int messages = 0;
        counts->parSize += FileSetMemberSize(md, set.yenc, &messages);
        counts->parMessages += messages;
        ++counts->parEntries;
        if (i > 0)
            ++counts->recoveryEntries;
        // Set but not cleared here, so a volume found earlier that needs fetching keeps its
        // effect.
        if ((md->flags & kStatusHeaderOnly) != 0)
            counts->somethingToFetch = true;
    }
}

}  // namespace

// Builds the name that the volumes and PAR files of one set share, by cutting the set extension
// and then a remaining ".rar". Returns an empty string for names that are neither RAR nor PAR. The
// result keeps its case, so callers must compare without regard to case.
std::string RarSetKey(const char* fileName, bool* numbered)
{
    char ext[kFileNameSize];
    FileSetExtension(fileName, ext, sizeof ext, false);
    // Written before the early returns, so the caller gets a value even when the key is empty.
    if (numbered != nullptr)
        *numbered = IsRarPartName(ext);
    if (ext[0] == '\0' || (!IsRarExtension(ext) && !IsParFileName(ext, false)))
        return {};
    std::string key(fileName);
    const size_t extLength = std::strlen(ext);
    // A name that is nothing but its extension has no base to group by.
    if (key.size() <= extLength)
        return {};
    const size_t start = key.size() - extLength;
    // The search runs backwards from where the extension starts, to find the dot in front of it.
    // For "Show.part02.rar" with the extension "part02.rar", start is 5, the dot is at 4 and the
    // key is "Show".
    const size_t dot = key.rfind('.', start);
    if (dot == std::string::npos)
        return {};
    key.resize(dot);
    // PAR files are often named after the first volume: "Show.rar.par2" leaves "Show.rar" after
    // the first cut. Without this second cut they would not share a key with "Show.part02.rar".
    if (key.size() >= 4 && CompareNoCase(key.c_str() + key.size() - 4, ".rar") == 0)
        key.resize(key.size() - 4);
    return key;
}

std::string SplitJoinedName(const char* sectionName)
{
    // The number is cut in place, so this works on a bounded copy and leaves the caller's name
    // alone.
    char name[kFileNameSize];
    CopyString(name, sectionName, sizeof name);
    CutNumericExtension(name);
    return name;
}

// ---- Collectors ---------------------------------------------------------------

namespace {

// Picks the test by which CollectThreadSet numbers the data files. The placing of PAR files is the
// same for the three kinds.
enum class CollectKind
{
    Rar,
    Split,
    Ts,
};

}  // namespace

// Walks all rows, keeps the live ones in the start row's thread, and sorts them by file name into
// numbered data slots or PAR slots. It fails only when the start record has no row; a thread
// without fitting files still returns true with empty slots.
static bool CollectThreadSet(ListCore& core, int32_t startRecord, FileSetCollection* out, CollectKind kind)
{
    *out = FileSetCollection{};
    out->splitKind = kind == CollectKind::Split;
    const int startRow = core.FindRow(startRecord);
    if (startRow < 0)
        return false;
    out->startRow = startRow;
    out->startRecord = startRecord;
    const int32_t thread = core.GetRowThread(startRow);
    bool yencTaken = false;
    const int rows = core.GetRowCount();
    SubjectName subject;
    for (int row = 0; row < rows; ++row) {
        Md* md = core.GetRowMd(row);
        if (!IsLive(md) || core.GetRowThread(row) != thread)
            continue;
        if (!ReadSubjectName(md, &subject))
            continue;
        // The first row of the thread with a readable name decides the encoding for the whole set,
        // so sizes are estimated by one rule.
        if (!yencTaken) {
            out->yenc = YencOf(md, subject.subject);
            yencTaken = true;
        }
        int index = -1;
        switch (kind) {
        case CollectKind::Rar:
            if (IsRarExtension(subject.ext)) {
                // Names of the "partNN" kind start at 1. Counting relies on this flag, or it would
                // report slot 0 as a missing volume.
                if (IsRarPartName(subject.ext))
                    out->numberedFrom1 = true;
                index = RarVolumeNumber(subject.ext);
                if (index < 0)
                    index = kSetSlots;
            }
            break;
        case CollectKind::Split: {
            // A negative value means no numeric extension and leaves index at -1, so the file can
            // still be taken as PAR. Value 0 is a real section and goes to slot 0.
            const int value = NumericExtensionValue(subject.name);
            if (value >= 0)
                index = value;
            break;
        }
        case CollectKind::Ts:
            if (IsTsFileName(subject.name)) {
                index = TsSectionNumber(subject.name);
                // Handled like an unnumbered RAR name: known to be a transport-stream file, but
                // without a slot.
                if (index < 0)
                    index = kSetSlots;
            }
            break;
        }
        if (index >= 0) {
            if (index <= kSetSlotLast) {
                // When two rows carry the same number, the later row wins. CollectRarSetByName is
                // the collector that weighs duplicates.
                out->main[static_cast<size_t>(index)] = md;
                out->highestMain = std::max(out->highestMain, index);
            }
            continue;
        }
        if (!IsParFileName(subject.ext, false))
            continue;
        // Counts PAR rows as they are met, before placing, so the figure may exceed the number of
        // filled PAR slots.
        if (kind != CollectKind::Rar)
            ++out->parCount;
        PlaceParFile(out, md, subject.name, subject.ext);
    }
    return true;
}

bool ListCore::CollectRarSet(int32_t startRecord, FileSetCollection* out)
{
    return CollectThreadSet(*this, startRecord, out, CollectKind::Rar);
}

bool ListCore::CollectSplitSet(int32_t startRecord, FileSetCollection* out)
{
    return CollectThreadSet(*this, startRecord, out, CollectKind::Split);
}

bool ListCore::CollectTsSet(int32_t startRecord, FileSetCollection* out)
{
    return CollectThreadSet(*this, startRecord, out, CollectKind::Ts);
}

namespace {

// Which of two posts of one slot stays: true takes the new one (w) over the
// one there (s).
struct Duplicates
{
    // Borrowed from the caller's SubjectName, which must outlive this object.
    const char* focusSubject;
    double focusDate;
    bool yenc;

    // Compares a post's subject with that of the row the user started from. The callers read 0 as
    // no match and a higher value as a closer one.
    int Match(const Md* md) const
    {
        char subject[kMsgSubjectSize];
        md->GetSubject(subject, true);
        int d1 = 0;
        int d2 = 0;
        return MatchSubjectFileNames(subject, focusSubject, &d1, &d2, false);
    }
    double Size(const Md* md) const
    {
        int messages = 0;
        return FileSetMemberSize(md, yenc, &messages);
    }
    // The References rule; 1 take w, -1 keep s, 0 undecided.
    static int ByReferences(const Md* s, const Md* w)
    {
        // A post without References beats one that has them. When both or neither have them, the
        // rule leaves the choice to the next test.
        if (HasReferences(w) && !HasReferences(s))
            return -1;
        if (HasReferences(s) && !HasReferences(w))
            return 1;
        return 0;
    }
    static int ByStoredCopy(const Md* s, const Md* w)
    {
        // A stored copy with files beats one that has just its header, in either direction, which
        // saves a fetch. Two stored or two unfetched posts stay undecided.
        const bool wHeaderOnly = (w->flags & kStatusHeaderOnly) != 0;
        const bool sHeaderOnly = (s->flags & kStatusHeaderOnly) != 0;
        if (wHeaderOnly && StoredWithFiles(s))
            return -1;
        if (sHeaderOnly && StoredWithFiles(w))
            return 1;
        return 0;
    }
    int BySizeThenAge(const Md* s, const Md* w) const
    {
        // The larger post wins, then the newer one. On a full tie the new post is taken, so among
        // equals the last row walked stays.
        const double ws = Size(w);
        const double ss = Size(s);
        if (ws != ss)
            return ws > ss ? 1 : -1;
        if (w->date != s->date)
            return w->date > s->date ? 1 : -1;
        return 1;
    }
    // The tests run from strongest to weakest, and the first one that decides ends the choice:
    // References, subject match, stored copy, nearness in date to the starting post, then size and
    // age. Changing the order changes which repost ends up in the set.
    bool TakeVolume(const Md* s, const Md* w) const
    {
        if (int r = ByReferences(s, w); r != 0)
            return r > 0;
        const int mw = Match(w);
        const int ms = Match(s);
        if (mw != ms)
            return mw > ms;
        if (int r = ByStoredCopy(s, w); r != 0)
            return r > 0;
        // The distance counts in both directions. With the focus at day 100, a post from day 98
        // beats one from day 105, so volumes of the same posting run stay together.
        const double dw = std::fabs(w->date - focusDate);
        const double ds = std::fabs(s->date - focusDate);
        if (dw != ds)
            return dw < ds;
        return BySizeThenAge(s, w) > 0;
    }
    // PAR files are weighed without subject match or date distance. After References, an unfetched
    // newcomer cannot displace a stored copy with files; the rest is decided by size and age.
    bool TakePar(const Md* s, const Md* w) const
    {
        if (int r = ByReferences(s, w); r != 0)
            return r > 0;
        const bool wHeaderOnly = (w->flags & kStatusHeaderOnly) != 0;
        if (wHeaderOnly && StoredWithFiles(s))
            return false;
        return BySizeThenAge(s, w) > 0;
    }
};

// Rows ahead of the walk whose descriptor, and whose row text, are fetched.
constexpr size_t kDescriptorAhead = 16;
// Shorter than the descriptor distance because the text pointer sits inside the descriptor: a
// row's descriptor is requested 16 rows ahead and should have arrived when its text is requested 8
// rows ahead.
constexpr size_t kTextAhead = 8;

// The descriptors of every row as the rows hold them, taken under one hold of
// the rows (the walk still tests each one is live).
std::vector<Md*> SnapshotRowMds(RowStore* rows)
{
    // Copies just the pointers, so the rows need not stay locked during the long walk. The
    // descriptors are not owned by the result, and a null store gives an empty vector.
    std::vector<Md*> mds;
    if (rows == nullptr)
        return mds;
    RowStore::ItemLock lock(*rows, "SnapshotRowMds");
    const int count = rows->GetItemCount();
    mds.resize(static_cast<size_t>(std::max(count, 0)));
    for (int row = 0; row < count; ++row)
        mds[static_cast<size_t>(row)] = reinterpret_cast<Md*>(rows->GetItemData(row));
    return mds;
}

void PrefetchRowText(const Md* md)
{
    // The prefetch itself is a harmless hint, but reading rowText is a real access, so the
    // descriptor must be valid first.
    if (!Md::IsValid(md) || md->rowText == nullptr)
        return;
    __builtin_prefetch(md->rowText);
    __builtin_prefetch(md->rowText + 64);
}

// True when the row's sender, cut as the sender column is (kMsgFromKeep
// characters), is byte for byte the given one; read in place.
bool SenderIs(const Md* md, const char* sender, size_t senderLength)
{
    // The sender is the fourth tab-separated field, so three tabs are skipped. A row text that
    // ends sooner counts as having an empty sender and matches only an empty one.
    const char* p = md->rowText;
    if (p == nullptr)
        return senderLength == 0;
    for (int field = 0; field < 3; ++field) {
        p = std::strchr(p, '\t');
        if (p == nullptr)
            return senderLength == 0;
        ++p;
    }
    size_t length = 0;
    // Stops at the same length to which the caller's sender was cut. Otherwise a long sender would
    // not match itself.
    while (length < static_cast<size_t>(kMsgFromKeep) && p[length] != '\0' && p[length] != '\t')
        ++length;
    return length == senderLength && std::memcmp(p, sender, length) == 0;
}

}  // namespace

// Gathers a RAR set across threads: a row belongs when it has the starting row's sender, the same
// RarSetKey and a subject that matches. Several posts for one volume or numbered PAR file are
// settled by Duplicates. Returns false when the starting row is not live or its name gives no key.
bool ListCore::CollectRarSetByName(int row, FileSetCollection* out)
{
    *out = FileSetCollection{};
    Md* focus = GetRowMd(row);
    if (!IsLive(focus))
        return false;
    SubjectName name;
    if (!ReadSubjectName(focus, &name))
        return false;
    bool numbered = false;
    const std::string key = RarSetKey(name.name, &numbered);
    if (key.empty())
        return false;
    // Room for kMsgFromKeep characters and the terminator, the same cut that SenderIs applies to
    // the rows.
    char sender[kMsgFromKeep + 1];
    focus->GetFrom(sender, sizeof sender);
    out->startRow = row;
    out->startRecord = focus->record;
    out->numberedFrom1 = numbered;
    out->yenc = YencOf(focus, name.subject);
    // The encoding found for the starting post is used for both sides of a size comparison, so two
    // candidates are measured alike.
    const Duplicates rules{name.subject, focus->date, out->yenc};

    SubjectName candidate;
    const size_t senderLength = std::strlen(sender);
    // Later row changes do not shift this walk, since it goes through a copy and not through row
    // numbers.
    const std::vector<Md*> rowMds = SnapshotRowMds(m_rows);
    const size_t rows = rowMds.size();
    for (size_t r = 0; r < rows; ++r) {
        // The walk waits on memory, not on work: fetch the descriptors and
        // their row texts a few rows ahead.
        if (r + kDescriptorAhead < rows)
            __builtin_prefetch(rowMds[r + kDescriptorAhead]);
        if (r + kTextAhead < rows)
            PrefetchRowText(rowMds[r + kTextAhead]);
        Md* md = rowMds[r];
        if (!IsLive(md) || (md->flags & kStatusUnavailable) != 0)
            continue;
        // The sender is compared in place first, so the costlier reading of the subject is skipped
        // for rows from other senders.
        if (!SenderIs(md, sender, senderLength) || !ReadSubjectName(md, &candidate))
            continue;
        const std::string candidateKey = RarSetKey(candidate.name, nullptr);
        if (candidateKey.empty() || CompareNoCase(candidateKey.c_str(), key.c_str()) != 0)
            continue;
        int d1 = 0;
        int d2 = 0;
        // Equal keys are not enough. A subject that does not match the starting one at all keeps
        // the row out.
        if (MatchSubjectFileNames(candidate.subject, name.subject, &d1, &d2, false) == 0)
            continue;
        if (IsRarExtension(candidate.ext)) {
            const int volume = RarVolumeNumber(candidate.ext);
            if (volume < 0 || volume > kSetSlotLast)
                continue;
            // Bound by reference, so the assignment below changes the slot in the collection
            // itself.
            Md*& slot = out->main[static_cast<size_t>(volume)];
            if (slot == nullptr || rules.TakeVolume(slot, md))
                slot = md;
            out->highestMain = std::max(out->highestMain, volume);
            continue;
        }
        if (!IsParFileName(candidate.ext, false))
            continue;
        const char* tail = ParTail(candidate.ext);
        // Same placing as PlaceParFile for numbered PAR files, but with a choice between
        // duplicates, which that function does not make.
        if (!IsPar2IndexOrVolume(tail)) {
            const int volumes = PartNumber(candidate.ext);
            if (volumes >= 0)
                out->highestMain = std::max(out->highestMain, volumes);
            const int slot = FileSetMemberNumber(candidate.name);
            if (slot < 0 || slot > kSetSlotLast)
                continue;
            Md*& held = out->par[static_cast<size_t>(slot)];
            if (held == nullptr || rules.TakePar(held, md))
                held = md;
            out->highestPar = std::max(out->highestPar, slot);
            continue;
        }
        // Just PAR2 files get here. Their recovery volumes take the next free slot instead of a
        // fixed one, so there is no occupant to weigh them against.
        PlaceParFile(out, md, candidate.name, candidate.ext);
    }
    return true;
}

// ---- Post-processing sets ---------------------------------------------------------

namespace {

void AddSetMember(RdcSet* set, const Md* md)
{
    // A member whose body is stored has ended already.
    const bool stored = (md->flags & kStatusHeaderOnly) == 0;
    // Members that are already stored must enter as ended, because QueueSetMembers skips them and
    // no download will report their end.
    set->AddMember(md->record, stored ? (kRdmEnded | kRdmWhole) : 0);
    if (stored)
        ++set->endedCount;
    // Keeps the first member added. Data files are added before PAR files, so this is the lowest
    // live volume when there is one.
    if (set->firstRecord < 0)
        set->firstRecord = md->record;
}

}  // namespace

// Builds the set for split and transport-stream sections from the live slots between first and
// last. Returns null without a current group or without a single live member; otherwise StartRdc
// takes over the set.
RdcSet* ListCore::MakeRdcSet(int kind, uint32_t options, const FileSetCollection& collection, int first, int last,
                             bool deleteMembers)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return nullptr;
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(group);
    set->action = options;
    set->splitSet = kind == static_cast<int>(ListSetKind::Split);
    set->tsSet = kind == static_cast<int>(ListSetKind::Ts);
    set->deleteMembers = deleteMembers;
    // The range is clamped here, so a caller's bounds cannot index outside the slot vectors.
    first = std::max(first, 0);
    last = std::min(last, kSetSlotLast);
    for (int i = first; i <= last; ++i) {
        const Md* md = collection.main[static_cast<size_t>(i)];
        if (!IsLive(md))
            continue;
        AddSetMember(set.get(), md);
        ++set->dataMembers;
        set->highestVolume = std::max(set->highestVolume, i);
        set->lowestPiece = std::min(set->lowestPiece, i);
    }
    // PAR files join only when the options ask for them, and they are taken from the whole PAR
    // range, whatever first and last are.
    if ((options & kSetIncludePar) != 0) {
        for (int i = 0; i <= std::min(collection.highestPar, kSetSlotLast); ++i) {
            const Md* md = collection.par[static_cast<size_t>(i)];
            if (!IsLive(md))
                continue;
            AddSetMember(set.get(), md);
            ++set->parMembers;
            set->highestPar = std::max(set->highestPar, i);
        }
    }
    if (set->splitSet) {
        std::string path;
        // The function takes a count, not a last index: with last at 7, slots 0 to 7 are searched.
        // If no section is stored yet, the set's name stays as it was.
        if (SplitSetOutputName(collection, last + 1, &path))
            set->name = path;
    }
    if (set->MemberCount() == 0)
        return nullptr;
    return StartRdc(std::move(set));
}

// The RAR counterpart of MakeRdcSet. The caller decides on PAR files through highestPar, where -1
// leaves them out, and empty slots in the range are remembered as gaps.
RdcSet* ListCore::MakeRdcSetAll(const FileSetCollection& collection, int first, int last, int highestPar,
                                bool deleteMembers, uint32_t options)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return nullptr;
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(group);
    set->action = options;
    set->deleteMembers = deleteMembers;
    bool gaps = false;
    first = std::max(first, 0);
    last = std::min(last, kSetSlotLast);
    for (int i = first; i <= last; ++i) {
        const Md* md = collection.main[static_cast<size_t>(i)];
        if (!IsLive(md)) {
            // first must be the set's real first index. Starting a set numbered from 1 at slot 0
            // would record a gap that does not exist.
            gaps = true;
            continue;
        }
        AddSetMember(set.get(), md);
        ++set->dataMembers;
        set->highestVolume = std::max(set->highestVolume, i);
    }
    for (int i = 0; i <= std::min(highestPar, kSetSlotLast); ++i) {
        const Md* md = collection.par[static_cast<size_t>(i)];
        if (!IsLive(md))
            continue;
        AddSetMember(set.get(), md);
        ++set->parMembers;
        set->highestPar = std::max(set->highestPar, i);
    }
    // A volume nobody posted can only come back through the PAR2 repair.
    if (gaps && set->parMembers > 0)
        set->parRepairWanted = true;
    if (set->MemberCount() == 0)
        return nullptr;
    return StartRdc(std::move(set));
}

// Takes the name from a section that is already stored: the lowest live one with a file name
// supplies it, its number is cut, and the cleaned name is joined to the group's files folder. A
// failure returns false with path left empty.
bool ListCore::SplitSetOutputName(const FileSetCollection& collection, int count, std::string* path)
{
    path->clear();
    igclass* group = GetCurrentGroup();
    MsgBase* base = GetCurrentBase();
    if (group == nullptr || base == nullptr)
        return false;
    char stored[kPathSize] = {};
    bool found = false;
    for (int i = 0; i < std::min(count, kSetSlots) && !found; ++i) {
        const Md* md = collection.main[static_cast<size_t>(i)];
        if (!IsLive(md) || (md->flags & kStatusHasFiles) == 0)
            continue;
        // A section without a usable stored name does not end the search; the next slot is tried.
        found = base->GetFirstFileName(md->record, stored, sizeof stored, true) && stored[0] != '\0';
    }
    if (!found)
        return false;
    // The stored name may carry folders: only its last component names the file.
    const char* last = stored;
    for (const char* p = stored; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    char name[kFileNameSize];
    // For a stored "sub/movie.avi.001" the copy holds "movie.avi.001", and cutting the number
    // leaves "movie.avi".
    CopyString(name, last, sizeof name);
    CutNumericExtension(name);
    // Cleaning comes after the cut, because the shortened name is the one that will be used as a
    // file name.
    if (!CleanFileName(name) || name[0] == '\0')
        return false;
    char folder[kPathSize];
    if (!group->MakeFilesFolder(folder, -1))
        return false;
    char joined[kPathSize];
    if (!JoinSafePath(folder, name, joined, sizeof joined))
        return false;
    *path = joined;
    return true;
}

// ---- Counting ---------------------------------------------------------------------

ListSetCounts ListCore::CountRarSet(const FileSetCollection& set) const
{
    ListSetCounts counts;
    // With "partNN" names the count starts at 1. If slots 1, 2 and 4 are live and highestMain is
    // 4, the result is three members and one missing.
    counts.firstIndex = set.numberedFrom1 ? 1 : 0;
    for (int i = 0; i <= std::min(set.highestMain, kSetSlotLast); ++i) {
        const Md* md = set.main[static_cast<size_t>(i)];
        if (!IsLive(md)) {
            // An empty slot 0 in a set numbered from 1 is expected and not counted as missing.
            if (i >= counts.firstIndex)
                ++counts.missing;
            continue;
        }
        int messages = 0;
        counts.memberSize += FileSetMemberSize(md, set.yenc, &messages);
        counts.memberMessages += messages;
        ++counts.members;
        if ((md->flags & kStatusHeaderOnly) != 0)
            counts.somethingToFetch = true;
    }
    CountParEntries(set, &counts);
    return counts;
}

ListSetCounts ListCore::CountSectionSet(const FileSetCollection& set, bool split) const
{
    ListSetCounts counts;
    // Section 0 has a meaning for split sets alone. Elsewhere, and when it is absent, counting
    // starts at 1, so slot 0 is not reported as missing.
    counts.hasSection0 = split && IsLive(set.main[0]);
    counts.firstIndex = counts.hasSection0 ? 0 : 1;
    double section0 = 0;
    for (int i = counts.firstIndex; i <= std::min(set.highestMain, kSetSlotLast); ++i) {
        const Md* md = set.main[static_cast<size_t>(i)];
        if (!IsLive(md)) {
            ++counts.missing;
            continue;
        }
        int messages = 0;
        const double size = FileSetMemberSize(md, set.yenc, &messages);
        counts.memberSize += size;
        counts.memberMessages += messages;
        ++counts.members;
        if (i == 0)
            section0 = size;
        else if (counts.hasSection0)
            counts.section0IsData = section0 * 2 >= size;  // the last section decides
        if ((md->flags & kStatusHeaderOnly) != 0)
            counts.somethingToFetch = true;
    }
    CountParEntries(set, &counts);
    return counts;
}

uint32_t ListCore::RarSetDefaultResult(const FileSetCollection& set, const ListSetCounts& counts) const
{
    (void)set;
    uint32_t result = kSetDownloadNow;
    // A missing volume brings in the PAR files even when the setting is off, since the set cannot
    // be completed without them.
    if (cfg.downloadParWithRar != 0 || counts.missing > 0)
        result |= kSetIncludePar;
    if (cfg.combineRarSets != 0)
        result |= kSetRarDecompress;
    return result;
}

uint32_t ListCore::SectionSetDefaultResult(const ListSetCounts& counts, bool split) const
{
    const bool combine = split ? cfg.splitCombineParts != 0 : cfg.tsCombineParts != 0;
    const bool remove = split ? cfg.splitDeleteParts != 0 : cfg.tsDeleteParts != 0;
    const bool withPar = split ? cfg.splitDownloadPar != 0 : cfg.tsDownloadPar != 0;
    const bool verify = split ? cfg.splitAlwaysVerifyPar != 0 : cfg.tsAlwaysVerifyPar != 0;
    const uint32_t combineBit = split ? kSetSplitCombine : kSetTsCombine;
    const uint32_t deleteBit = split ? kSetSplitDelete : kSetTsDelete;
    uint32_t result = kSetDownloadNow;
    // Combining is preset only for a set without missing sections, and deleting the parts depends
    // on combining. The delete bit is therefore not preset by itself.
    if (counts.missing == 0 && combine)
        result |= combineBit | (remove ? deleteBit : 0);
    // Without PAR entries neither the include bit nor the verify bit is set, whatever the settings
    // say.
    if (counts.parEntries > 0 && (counts.missing > 0 || withPar)) {
        result |= kSetIncludePar;
        if (verify)
            result |= kSetAlwaysPar;
    }
    if (split && counts.hasSection0 && counts.section0IsData)
        result |= kSetSplitSection0;
    return result;
}

// ---- Acting on the members -----------------------------------------------------------

void ListCore::BeginSetWalk()
{
    // Opens a walk over set members: input is held, dispatching is paused and the list is marked
    // not ready. Each call needs a matching EndSetWalk on the same path, so a walk must not return
    // early in between.
    MsgBase::ReserveForThread(GetCurrentBase());
    HoldInput();
    SetDispatchPause(true);
    m_listReady.store(false, std::memory_order_release);
    m_window->SetBusyCursor(true);
}

void ListCore::EndSetWalk()
{
    // Undoes BeginSetWalk. The base is flushed before dispatching resumes and input is released
    // last, so neither starts while the walk's changes are still being written out.
    MsgBase::EndThreadReservation(GetCurrentBase());
    if (MsgBase* base = GetCurrentBase())
        base->Flush();
    m_window->SetBusyCursor(false);
    m_listReady.store(true, std::memory_order_release);
    SetDispatchPause(false);
    ReleaseInput();
}

// Returns true only when the member ends up newly queued. In several of the other cases the
// post-processing set is told about the member through QueueRdm, so it does not wait for a
// download that will not start here.
bool ListCore::QueueSetMember(Md* md, RdcSet* set)
{
    igclass* group = GetCurrentGroup();
    if (!IsLive(md) || group == nullptr)
        return false;
    // An id of 0 means there is no set to inform, as with a plain download without combining.
    const uint32_t setId = RdcSetId(set);
    // A member already on its way is not requested again; it is just tied to this set.
    if ((md->flags & (kStatusQueued | kStatusDownloading)) != 0) {
        if (setId != 0)
            QueueRdm(setId, false, group, md->record, 0, 1.0);
        return false;
    }
    // A multipart post goes the list's own way: its part vector is read
    // before the request is built, so every part still to fetch is queued.
    if (md->recordParts > 0) {
        // RequestMultipart works on a row number, so a post that no longer has a row cannot be
        // queued this way.
        const int row = FindRow(md->record);
        if (row < 0)
            return false;
        uint32_t ask = 0;  // a set is fetched as it is; its PAR files repair what is missing
        RequestMultipart(row, set, &ask);
        // The outcome is read back from the post's flags, since a multipart request may find
        // nothing to queue.
        return (md->flags & kStatusQueued) != 0;
    }
    // Such a post cannot be fetched. The set gets it with false, in contrast to the stored member
    // below, which is passed with true.
    if ((md->flags & (kStatusUnavailable | kStatusNotice)) != 0) {
        if (setId != 0)
            QueueRdm(setId, false, group, md->record, 0, 1.0);
        return false;
    }
    if ((md->flags & kStatusHeaderOnly) == 0) {
        if (setId != 0)
            QueueRdm(setId, true, group, md->record, 0, 1.0);
        return false;
    }
    // The flags change only after the download was accepted, so a refused member keeps its tag and
    // its look.
    if (!StrtMsgDl(group, md->record, nullptr, true, set))
        return false;
    // Queuing replaces the tag: the member is no longer waiting for a later download.
    md->flags = (md->flags & ~kStatusTagged) | kStatusQueued;
    group->SetListChanged();
    RefreshRowLook(FindRow(md->record));
    return true;
}

// Deletes a post together with its part messages, but only marks its row. The caller must run
// DeleteMarked after the walk to remove the marked rows.
void ListCore::DeleteSetMember(Md* md)
{
    igclass* group = GetCurrentGroup();
    if (!IsLive(md) || group == nullptr)
        return;
    // Copied at the start so the later steps do not have to read the descriptor again once
    // deleting has begun.
    const int32_t record = md->record;
    if (md->mph != nullptr && md->mph->partsExpected > 1) {
        // The parts go with their post.
        std::vector<int32_t> parts;
        md->mph->ForEachEntry([&](int, const Mpe& entry) {
            // A record of 0 means there is no message for that part, and the post's own record is
            // left for last. The records are gathered first so nothing is deleted while the
            // entries are being walked.
            if (entry.record != 0 && entry.record != record)
                parts.push_back(entry.record);
        });
        for (const int32_t part : parts) {
            DeleteDownload("DeleteSetMember", group, group->GetSession(), part, true, false, 1, false, false);
            group->MessageDelete(part, true, false, false, false, false);
        }
    }
    // The download entry goes before the message, so the queue does not keep a request for a
    // deleted record.
    DeleteDownload("DeleteSetMember", group, group->GetSession(), record, true, false, 1, false, false);
    const int row = FindRow(record);
    if (row >= 0 && m_rows != nullptr)
        m_rows->MarkForDelete(row);
    group->MessageDelete(record, true, false, true, false, false);
}

// Queues the unfetched members of both ranges and returns how many were newly queued. The bounds
// are used as given, so callers must clamp them to kSetSlotLast; a highestPar of -1 skips the PAR
// files.
int ListCore::QueueSetMembers(const FileSetCollection& set, int first, int highest, int highestPar, RdcSet* rdc)
{
    BeginSetWalk();
    int queued = 0;
    int walked = 0;
    auto walk = [&](Md* md) {
        // Stored members need no request: AddSetMember has already entered them in the set as
        // ended. The live test is repeated for each slot because pumping messages can change the
        // list.
        if (!IsLive(md) || (md->flags & kStatusHeaderOnly) == 0)
            return;
        if (QueueSetMember(md, rdc))
            ++queued;
        if (++walked % kPumpEvery == 0)
            m_window->PumpWaitingMessages();
    };
    for (int i = first; i <= highest; ++i)
        walk(set.main[static_cast<size_t>(i)]);
    for (int i = 0; i <= highestPar; ++i)
        walk(set.par[static_cast<size_t>(i)]);
    EndSetWalk();
    return queued;
}

int ListCore::ApplyRarSetResult(const FileSetCollection& set, const ListSetCounts& counts, uint32_t result)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return 0;
    // The low byte holds the chosen action and the higher bits hold its options, so the action is
    // compared alone.
    const int low = static_cast<int>(result & 0xFF);
    const bool withPar = (result & kSetIncludePar) != 0;
    const int highest = std::min(set.highestMain, kSetSlotLast);
    const int highestPar = withPar ? std::min(set.highestPar, kSetSlotLast) : -1;
    int acted = 0;
    // When nothing is left to fetch, every choice except deleting comes here. A complete set can
    // then still be unpacked, although the function returns 0 because nothing was queued.
    if (low == kSetDownloadNow || (!counts.somethingToFetch && low != kSetDeleteAll)) {
        RdcSet* rdc = nullptr;
        // The set is built before the members are queued, so each request can carry it. A null set
        // just means a download without post-processing.
        if ((result & kSetRarDecompress) != 0)
            rdc = MakeRdcSetAll(set, counts.firstIndex, highest, highestPar, true, result);
        if (!counts.somethingToFetch)
            return 0;
        return QueueSetMembers(set, counts.firstIndex, highest, highestPar, rdc);
    }
    if (low == kSetMarkForLater) {
        // The set is started now even though the members are only tagged. The result is not kept,
        // because tagging does not need it.
        if ((result & kSetRarDecompress) != 0)
            MakeRdcSetAll(set, counts.firstIndex, highest, highestPar, true, result);
        BeginSetWalk();
        int walked = 0;
        auto tag = [&](Md* md) {
            if (!IsLive(md))
                return;
            // Counts the members whose tag SetTag reports as set, and selects their rows. A member
            // without a row is still tagged.
            if (SetTag(md, true)) {
                ++acted;
                const int row = FindRow(md->record);
                if (row >= 0)
                    m_rows->SetItemState(row, 0, 1, true);
                RefreshRowLook(row);
            }
            if (++walked % kPumpEvery == 0)
                m_window->PumpWaitingMessages();
        };
        for (int i = 0; i <= highest; ++i)
            tag(set.main[static_cast<size_t>(i)]);
        for (int i = 0; i <= highestPar; ++i)
            tag(set.par[static_cast<size_t>(i)]);
        if (acted > 0)
            group->SetListChanged();
        EndSetWalk();
        UpdateCommands();
        return acted;
    }
    if (low == kSetDeleteAll) {
        BeginSetWalk();
        int walked = 0;
        // The live members are listed before the first deletion, so the slots are not walked while
        // their posts disappear.
        std::vector<Md*> going;
        for (int i = 0; i <= highest; ++i)
            if (IsLive(set.main[static_cast<size_t>(i)]))
                going.push_back(set.main[static_cast<size_t>(i)]);
        // Deleting takes the PAR files along whether or not the include option is set, hence
        // set.highestPar and not highestPar.
        for (int i = 0; i <= std::min(set.highestPar, kSetSlotLast); ++i)
            if (IsLive(set.par[static_cast<size_t>(i)]))
                going.push_back(set.par[static_cast<size_t>(i)]);
        for (Md* md : going) {
            DeleteSetMember(md);
            ++acted;
            if (++walked % kPumpEvery == 0)
                m_window->PumpWaitingMessages();
        }
        EndSetWalk();
        // One pass removes every marked row and its descriptor.
        DeleteMarked();
        return acted;
    }
    // A choice that is none of the three actions changes nothing.
    return 0;
}

// Carries out the choice for a split or transport-stream set: download, with or without combining,
// or delete. The set is passed by writable reference because leaving out section 0 can move the
// head mark between its members.
int ListCore::ApplySectionSetResult(FileSetCollection& set, uint32_t result, bool split)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return 0;
    ListSetCounts counts = CountSectionSet(set, split);
    const int low = static_cast<int>(result & 0xFF);
    const int highest = std::min(set.highestMain, kSetSlotLast);
    const int highestPar = (result & kSetIncludePar) != 0 ? std::min(set.highestPar, kSetSlotLast) : -1;
    int first = counts.firstIndex;
    if (split && counts.hasSection0 && (result & kSetSplitSection0) == 0) {
        // The ".000" section is an index, not data: it stays out, and the
        // set's head mark moves to the first section after it.
        first = 1;
        // Skips empty slots to find the first live section. With section 0 and sections 2 and 3
        // present, first becomes 2; with none left it ends above highest and the later loops do
        // nothing.
        while (first <= highest && !IsLive(set.main[static_cast<size_t>(first)]))
            ++first;
        // Counted again without section 0. If that were the only unfetched post, the old value
        // would claim there is something to queue.
        counts.somethingToFetch = false;
        for (int i = first; i <= highest; ++i) {
            const Md* md = set.main[static_cast<size_t>(i)];
            if (IsLive(md) && (md->flags & kStatusHeaderOnly) != 0)
                counts.somethingToFetch = true;
        }
        // highestPar is -1 when PAR files are not wanted, so unfetched ones do not count then.
        for (int i = 0; i <= highestPar; ++i) {
            const Md* md = set.par[static_cast<size_t>(i)];
            if (IsLive(md) && (md->flags & kStatusHeaderOnly) != 0)
                counts.somethingToFetch = true;
        }
        Md* zero = set.main[0];
        // The mark moves only when there is a section to receive it, so the set is not left
        // without a head.
        if (first <= highest && (zero->listFlags & kMdNumberedHead) != 0) {
            zero->listFlags &= ~kMdNumberedHead;
            set.main[static_cast<size_t>(first)]->listFlags |= kMdNumberedHead;
        }
    }
    int acted = 0;
    if (low == kSetDownloadNow) {
        const uint32_t combineBit = split ? kSetSplitCombine : kSetTsCombine;
        const uint32_t deleteBit = split ? kSetSplitDelete : kSetTsDelete;
        RdcSet* rdc = nullptr;
        // Built even when everything is stored already: the members enter as ended, and the return
        // below then skips just the queuing.
        if ((result & combineBit) != 0)
            rdc = MakeRdcSet(static_cast<int>(split ? ListSetKind::Split : ListSetKind::Ts), result, set, first,
                             highest, (result & deleteBit) != 0);
        if (!counts.somethingToFetch)
            return 0;
        return QueueSetMembers(set, first, highest, highestPar, rdc);
    }
    if (low == kSetDeleteAll) {
        BeginSetWalk();
        // Starts at slot 0 and not at first, so a section 0 that was left out as an index is
        // deleted as well.
        for (int i = 0; i <= highest; ++i)
            if (IsLive(set.main[static_cast<size_t>(i)])) {
                DeleteSetMember(set.main[static_cast<size_t>(i)]);
                ++acted;
            }
        for (int i = 0; i <= std::min(set.highestPar, kSetSlotLast); ++i)
            if (IsLive(set.par[static_cast<size_t>(i)])) {
                DeleteSetMember(set.par[static_cast<size_t>(i)]);
                ++acted;
            }
        EndSetWalk();
        // Runs after the walk has ended and removes the rows that DeleteSetMember marked.
        DeleteMarked();
        return acted;
    }
    return 0;
}
