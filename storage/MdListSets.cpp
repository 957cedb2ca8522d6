// File sets in a list view: the four rules that make a message a member of
// a RAR/PAR, numbered-piece or ".ts" set, and the placing of the sets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/Avl.h"
#include "core/CharClass.h"
#include "core/FileNames.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/memalloc.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListIndex.h"
#include "storage/MdListWindow.h"
#include "storage/MdRar.h"
#include "storage/MdSetTree.h"
#include "storage/MsgBase.h"

namespace {

// text as a set holds it, at most limit characters: text itself when it is
// no longer, else its head copied to room (limit + 1 bytes).
const char* CutText(const char* text, size_t limit, char* room)
{
    const size_t n = strnlen(text, limit + 1);
    if (n <= limit)
        return text;
    return CopyString(room, text, static_cast<int>(limit + 1));
}

constexpr size_t kSubjectLimit = kMdRarSubjectSize - 1;
constexpr size_t kSenderLimit = kMdRarSenderSize - 1;

// Whether subject quotes its file name: known (0 or 1) from the caller's
// reading of the row, else (-1) found now.
bool Quoted(const char* subject, int quoted) { return quoted >= 0 ? quoted != 0 : IsQuotedFileName(subject); }

// The probe key of a message: Subject, sender, date, quoted flag, base name.
// The texts are referenced, cut to what a set keeps (in the rooms when longer);
// they must outlive the key.
struct SetKey
{
    MdRar set;
    char subjectRoom[kSubjectLimit + 1];
    char senderRoom[kSenderLimit + 1];

    SetKey(const Md* md, const char* subject, const char* sender, const char* baseName, bool quoted)
    {
        set.subject = CutText(subject, kSubjectLimit, subjectRoom);
        set.sender = CutText(sender, kSenderLimit, senderRoom);
        set.date = md->date;
        set.quoted = quoted;
        set.baseName = const_cast<char*>(baseName);
    }
    ~SetKey() { set.baseName = nullptr; }
    SetKey(const SetKey&) = delete;
    SetKey& operator=(const SetKey&) = delete;
};

bool EndsWithNoCase(const char* text, const char* suffix)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && CompareNoCase(text + n - m, suffix) == 0;
}

// A tree entry: the base name's first 16 bytes as two big-endian words
// (zeros past its end), which order as strcmp orders the names whenever they
// differ, and the set (or the probe key).
struct SetEntry
{
    uint64_t head[2] = {};
    const MdRar* set = nullptr;
    bool pooled = false;  // in its set's pool, freed with it
};

void FillEntry(SetEntry* entry, const MdRar* set)
{
    entry->set = set;
    const char* name = set->baseName != nullptr ? set->baseName : "";
    unsigned char bytes[16] = {};
    for (size_t i = 0; i < sizeof bytes && name[i] != '\0'; ++i)
        bytes[i] = static_cast<unsigned char>(name[i]);
    for (int w = 0; w < 2; ++w) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = (word << 8) | bytes[w * 8 + i];
        entry->head[w] = word;
    }
}

int CompareEntries(const void* probe, const void* payload)
{
    const auto* a = static_cast<const SetEntry*>(probe);
    const auto* b = static_cast<const SetEntry*>(payload);
    for (int w = 0; w < 2; ++w) {
        if (a->head[w] != b->head[w])
            return a->head[w] < b->head[w] ? -1 : 1;
    }
    return CompareMdRar(a->set, b->set);
}

void FreeEntry(void* payload)
{
    auto* entry = static_cast<SetEntry*>(payload);
    if (!entry->pooled)
        delete entry;
}

}  // namespace

Avl* MakeSetTree() { return AvlCreate(CompareEntries, FreeEntry); }

MdRar* FindSet(const Avl* tree, const MdRar* key)
{
    SetEntry probe;
    FillEntry(&probe, key);
    const auto* found = static_cast<const SetEntry*>(AvlFind(tree, &probe));
    return found != nullptr ? const_cast<MdRar*>(found->set) : nullptr;
}

bool InsertSet(Avl* tree, MdRar* set)
{
    SetEntry* entry = nullptr;
    if (set->pool != nullptr) {
        entry = new (set->pool->Alloc(sizeof(SetEntry), alignof(SetEntry))) SetEntry;
        entry->pooled = true;
    } else {
        entry = new SetEntry;
    }
    FillEntry(entry, set);
    return AvlInsert(tree, entry);
}

void MdList::DestroySetTrees()
{
    auto destroy = [](SetShare& share) {
        for (Avl** tree : {&share.rarTree, &share.numberedTree, &share.tsTree}) {
            if (*tree != nullptr)
                AvlDestroy(*tree, true);
            *tree = nullptr;
        }
        // Every set of the share, its members and texts are in its pool.
        share.rarSets = nullptr;
        share.numberedSets = nullptr;
        share.tsSets = nullptr;
        delete share.pool;
        share.pool = nullptr;
    };
    // Each share was filled on its own thread and is freed on one (this
    // thread's when no other can be had).
    WorkerPool pool("MdSetsFree");
    for (size_t i = 1; i < m_shares.size(); ++i) {
        SetShare& share = m_shares[i];
        if (!pool.Add([&destroy, &share] { destroy(share); }))
            destroy(share);
    }
    if (!m_shares.empty())
        destroy(m_shares[0]);
    pool.Join();
    m_shares.clear();
}

void MdList::MakeSetTrees(size_t shares)
{
    DestroySetTrees();
    m_shares.resize(std::max<size_t>(shares, 1));
    for (SetShare& share : m_shares) {
        share.rarTree = MakeSetTree();
        share.numberedTree = MakeSetTree();
        share.tsTree = MakeSetTree();
        share.pool = new MdSetPool;
    }
}

size_t SetShareOf(const char* base, size_t shares)
{
    if (shares <= 1)
        return 0;
    return static_cast<size_t>(MdIdIndex::Hash(std::string_view(base, strnlen(base, kMdRarBaseNameLimit))) % shares);
}

size_t MdList::ShareIndexOf(const char* base) const { return SetShareOf(base, m_shares.size()); }

MdList::SetShare* MdList::ShareOf(const char* base)
{
    return m_shares.empty() ? nullptr : &m_shares[ShareIndexOf(base)];
}

MdRar* MdList::FindOrMakeSet(MdSetPool* pool, Avl* tree, MdRar** list, Md* md, const char* subject, const char* sender,
                             const char* baseName, bool quoted)
{
    const SetKey key(md, subject, sender, baseName, quoted);
    auto* set = FindSet(tree, &key.set);
    if (set != nullptr)
        return set;
    // The set and its texts stay in the pool even when the tree takes no
    // new entry; the pool frees them with the view's other sets.
    set = pool->NewSet();
    set->subject = pool->CopyText(key.set.subject, kSubjectLimit);
    set->sender = pool->CopyText(key.set.sender, kSenderLimit);
    set->date = md->date;
    set->quoted = quoted;
    set->baseName = pool->CopyText(baseName, kMdRarBaseNameLimit);
    if (!InsertSet(tree, set))
        return nullptr;
    set->next = *list;
    *list = set;
    return set;
}

int MdList::GroupRarSet(Md* md)
{
    char subject[kMdSubjectSize];
    char sender[kMbFromSize];
    md->GetSubject(subject, false);
    md->GetFrom(sender, sizeof sender);
    char name[kFileNameSize];
    int part = 1;
    int total = 1;
    if (!SubjectFileName(subject, name, &part, &total))
        return 0;
    char ext[kFileNameSize];
    FileSetExtension(name, ext, sizeof ext, false);
    if (!IsParFileName(ext, true))
        return 0;
    char base[kFileNameSize];
    StripFileSetExtension(name, base, sizeof base);
    CutKnownExtension(base);

    // A PAR file joins whatever set of its name exists, else starts a RAR/PAR set.
    const bool quoted = IsQuotedFileName(subject);
    SetShare* share = ShareOf(base);
    if (share == nullptr)
        return 0;
    MdRar* set = nullptr;
    {
        const SetKey key(md, subject, sender, base, quoted);
        set = FindSet(share->rarTree, &key.set);
        if (set == nullptr)
            set = FindSet(share->numberedTree, &key.set);
        if (set == nullptr)
            set = FindSet(share->tsTree, &key.set);
    }
    if (set == nullptr)
        set = FindOrMakeSet(share->pool, share->rarTree, &share->rarSets, md, subject, sender, base, quoted);
    if (set == nullptr)
        return 0;

    const bool par2 = EndsWithNoCase(ext, "par2");
    int number = -1;
    if (CompareNoCase(ext, "par2") == 0) {
        number = 0;
    } else if (HasPrefixNoCase(ext, "vol") || std::strstr(ext, ".vol") != nullptr ||
               std::strstr(ext, ".VOL") != nullptr) {
        // Recovery volumes are numbered in the order met, from 1: the index
        // alone holds 0, whether it comes before or after them.
        number = std::max(set->parCounter, 0) + 1;
    } else {
        number = FileSetMemberNumber(name);
    }
    if (par2)
        set->par2 = true;
    if (HasPrefixNoCase(ext, "part") && IsDigitChar(ext[4]))
        set->highestPart = std::max(set->highestPart, std::atoi(ext + 4));
    if (number < 0)
        return 0;
    set->AddMember(md, number, true, md->totalLines);
    set->parCounter = std::max(set->parCounter, number);
    return 1;
}

bool NumberedSetKey(const char* fileName, char* base, int* number)
{
    *number = NumericExtensionValue(fileName);
    if (*number < 0)
        return false;
    CopyString(base, fileName, kFileNameSize);
    CutNumericExtension(base);
    CutKnownExtension(base);
    return true;
}

bool TsSetKey(const char* fileName, char* base, int* number)
{
    *number = TsSectionNumber(fileName);
    if (*number < 0)
        return false;
    CopyString(base, fileName, kFileNameSize);
    const size_t before = std::strlen(base);
    CutTsSection(base);
    // Only a numbered section ("clip.003.ts") is a member; "clip.ts" is a file.
    return std::strlen(base) != before;
}

bool RarSetKey(const char* fileName, const char* extension, char* base, int* number)
{
    if (!IsRarExtension(extension))
        return false;
    *number = RarVolumeNumber(extension);
    if (*number < 0)
        return false;
    StripFileSetExtension(fileName, base, kFileNameSize);
    if (EndsWithNoCase(base, ".rar"))
        base[std::strlen(base) - 4] = '\0';
    return true;
}

int MdList::PlaceSetMember(SetShare& share, int kind, Md* md, const char* subject, const char* sender, const char* base,
                           int number, bool quoted, bool partNaming)
{
    Avl* tree = share.numberedTree;
    MdRar** list = &share.numberedSets;
    if (kind == kSetTs) {
        tree = share.tsTree;
        list = &share.tsSets;
    } else if (kind == kSetRar) {
        tree = share.rarTree;
        list = &share.rarSets;
    }
    MdRar* set = FindOrMakeSet(share.pool, tree, list, md, subject, sender, base, quoted);
    if (set == nullptr)
        return 0;
    if (kind == kSetRar && partNaming)
        set->partNaming = true;
    set->AddMember(md, number, false, md->totalLines);
    return 1;
}

int MdList::GroupNumberedSet(Md* md, const char* subject, const char* sender, const char* fileName, int quoted)
{
    char base[kFileNameSize];
    int number = -1;
    if (!NumberedSetKey(fileName, base, &number))
        return 0;
    SetShare* share = ShareOf(base);
    if (share == nullptr)
        return 0;
    return PlaceSetMember(*share, kSetNumbered, md, subject, sender, base, number, Quoted(subject, quoted), false);
}

int MdList::GroupTsSet(Md* md, const char* subject, const char* sender, const char* fileName, int quoted)
{
    char base[kFileNameSize];
    int number = -1;
    if (!TsSetKey(fileName, base, &number))
        return 0;
    SetShare* share = ShareOf(base);
    if (share == nullptr)
        return 0;
    return PlaceSetMember(*share, kSetTs, md, subject, sender, base, number, Quoted(subject, quoted), false);
}

int MdList::AddRarMember(Md* md, const char* subject, const char* sender, const char* fileName, const char* extension,
                         int quoted)
{
    char base[kFileNameSize];
    int number = -1;
    if (!RarSetKey(fileName, extension, base, &number))
        return 0;
    SetShare* share = ShareOf(base);
    if (share == nullptr)
        return 0;
    return PlaceSetMember(*share, kSetRar, md, subject, sender, base, number, Quoted(subject, quoted),
                          IsRarPartName(extension));
}

// --- Placing the sets ---

void MdList::RemoveSetFromView(MdRar* set)
{
    for (MdRarMember* m = set->members; m != nullptr; m = m->next) {
        if ((m->md->listFlags & kMdLinkedUnder) == 0) {
            UnlinkView(m->md);
            m->md->listFlags |= kMdLinkedUnder;
            if (m_viewCount > 0)
                --m_viewCount;
        }
    }
}

// The first member heads the set; the others leave the view and hang under it.
void MdList::LinkSetChildren(MdRar* set, uint32_t headFlag)
{
    Md* head = set->members->md;
    head->listFlags |= headFlag;
    Md* last = nullptr;
    for (MdRarMember* m = set->members->next; m != nullptr; m = m->next) {
        Md* md = m->md;
        if ((md->listFlags & kMdLinkedUnder) == 0) {
            UnlinkView(md);
            if (m_viewCount > 0)
                --m_viewCount;
        }
        md->listFlags |= kMdLinkedUnder;
        md->viewPrev = nullptr;
        md->viewNext = nullptr;
        if (last == nullptr)
            head->firstChild = md;
        else
            last->viewNext = md;
        last = md;
    }
}

// An incomplete set leaves the view, or stays marked when such sets are shown.
static bool HandleIncomplete(MdList* list, MdRar* set, bool complete, bool showIncomplete,
                             void (MdList::*remove)(MdRar*))
{
    if (complete)
        return false;
    if (!showIncomplete) {
        (list->*remove)(set);
        return true;
    }
    for (MdRarMember* m = set->members; m != nullptr; m = m->next)
        m->md->listFlags |= kMdSetIncomplete;
    return false;
}

void MdList::LinkRarSets()
{
    for (SetShare& share : m_shares)
        LinkRarSets(share.rarSets);
}

void MdList::LinkRarSets(MdRar* sets)
{
    for (MdRar* set = sets; set != nullptr; set = set->next) {
        if (set->members == nullptr)
            continue;
        if (HandleIncomplete(this, set, set->IsCompleteRar(), showIncompleteSets, &MdList::RemoveSetFromView))
            continue;
        const MdRarMember* first = set->members;
        if (repliesMayNamePar != 0 || (!first->recovery && first->next != nullptr))
            LinkSetChildren(set, kMdSetHead);
        else
            RemoveSetFromView(set);
    }
}

void MdList::LinkNumberedSets()
{
    for (SetShare& share : m_shares)
        LinkNumberedSets(share.numberedSets);
}

void MdList::LinkNumberedSets(MdRar* sets)
{
    for (MdRar* set = sets; set != nullptr; set = set->next) {
        if (set->members == nullptr)
            continue;
        if (HandleIncomplete(this, set, set->IsCompleteNumbered(), showIncompleteSets, &MdList::RemoveSetFromView))
            continue;
        // A small piece 0 (a description or a checksum list) next to large
        // pieces is a file of its own.
        MdRarMember* first = set->members;
        if (first->number == 0 && first->next != nullptr &&
            GetDisplayedSize(first->next->md) * 0.25 > GetDisplayedSize(first->md)) {
            set->DropFirstMember();
        }
        LinkSetChildren(set, kMdNumberedHead);
    }
}

void MdList::LinkTsSets()
{
    for (SetShare& share : m_shares)
        LinkTsSets(share.tsSets);
}

void MdList::LinkTsSets(MdRar* sets)
{
    for (MdRar* set = sets; set != nullptr; set = set->next) {
        if (set->members == nullptr)
            continue;
        if (HandleIncomplete(this, set, set->IsCompleteNumbered(), showIncompleteSets, &MdList::RemoveSetFromView))
            continue;
        LinkSetChildren(set, kMdTsHead);
    }
}
