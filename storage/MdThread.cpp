// Threading a list view: the Message-ID index, the duplicate check, replies
// placed under their parents, file sets gathered, and the own-threads filter.
//
// Children of a descriptor are chained from its first child through their
// view-next links. References come from outside: a message that names
// itself, or two messages that name each other, would make a message its own
// ancestor and every walk down the tree endless, so a reference that would
// close such a loop counts as unknown.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Avl.h"
#include "core/FileNames.h"
#include "core/RunOnThreads.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListIndex.h"
#include "storage/MdRar.h"
#include "storage/MdSetTree.h"
#include "storage/MsgBase.h"

namespace {

constexpr uint32_t kOwnMessage = 0x100000;
constexpr uint32_t kReplyToOwn = 0x200000;
constexpr uint32_t kOwnThread = kOwnMessage | kReplyToOwn;
constexpr int kPumpEvery = 50;
// Tree walks give up after this many nodes: the list never holds more.
constexpr size_t kMaxWalk = 100000000;

// True when target is md itself or lies in md's subtree.
bool InSubtree(const Md* md, const Md* target)
{
    if (md->firstChild == nullptr)
        return md == target;
    // One stack serves every call on a thread: a view threaded newest first
    // asks this of nearly every row.
    static thread_local std::vector<const Md*> stack;
    stack.clear();
    stack.push_back(md);
    size_t walked = 0;
    while (!stack.empty() && walked++ < kMaxWalk) {
        const Md* node = stack.back();
        stack.pop_back();
        if (node == target)
            return true;
        for (const Md* child = node->firstChild; child != nullptr; child = child->viewNext)
            stack.push_back(child);
    }
    return false;
}

// Record flags of md ORed with those of its whole subtree.
uint32_t SubtreeFlags(const Md* md)
{
    uint32_t flags = 0;
    std::vector<const Md*> stack{md};
    size_t walked = 0;
    while (!stack.empty() && walked++ < kMaxWalk) {
        const Md* node = stack.back();
        stack.pop_back();
        flags |= node->flags;
        for (const Md* child = node->firstChild; child != nullptr; child = child->viewNext)
            stack.push_back(child);
    }
    return flags;
}

bool IsNewRow(const Md* md) { return (md->flags & 0x1) != 0 && (md->flags & 0x1002) == 0; }

bool HasReferences(const Md* md) { return md->references != nullptr && md->references[0] != '\0'; }

// The last Message-ID in refs[0, end): from the last '<' before the last '>'
// to the first '>' after that '<'. False when there is none; *open is where
// an earlier one would end.
bool LastReference(const char* refs, size_t end, const char** open, size_t* length)
{
    const char* close = nullptr;
    for (size_t i = end; i > 0; --i) {
        if (refs[i - 1] == '>') {
            close = refs + i - 1;
            break;
        }
    }
    if (close == nullptr)
        return false;
    const char* start = nullptr;
    for (const char* p = close; p >= refs; --p) {
        if (*p == '<') {
            start = p;
            break;
        }
        if (p == refs)
            break;
    }
    if (start == nullptr)
        return false;
    const char* first = static_cast<const char*>(std::memchr(start, '>', static_cast<size_t>(close - start) + 1));
    *open = start;
    *length = static_cast<size_t>(first - start) + 1;
    return true;
}

// What the Subject of a row says for the set rules.
struct RowName
{
    uint32_t text = 0;        // offset of the file name, followed by its set extension and its set's base name, in its
                              // slice's texts
    uint32_t slice = 0;       // which slice read it
    int32_t number = -1;      // member number under the set rule
    uint16_t share = 0;       // the set share of the base name
    uint8_t kind = kSetNone;  // the set rule the name meets (a row without References)
    bool named = false;       // the Subject names a file
    bool quoted = false;
    bool partNaming = false;  // a RAR volume named "partNN.rar"
};

struct RowNames
{
    std::vector<RowName> rows;
    std::vector<uint64_t> idHashes;        // MdIdIndex::Hash of each row's Message-ID
    std::vector<uint32_t> idLengths;       // and its length
    std::vector<std::vector<char>> texts;  // one per slice

    const char* Name(size_t i) const { return texts[rows[i].slice].data() + rows[i].text; }
    const char* Extension(size_t i) const
    {
        const char* name = Name(i);
        return name + std::strlen(name) + 1;
    }
    const char* Base(size_t i) const
    {
        const char* ext = Extension(i);
        return ext + std::strlen(ext) + 1;
    }
};

// Views shorter than this are read on the calling thread.
constexpr size_t kParallelRowsFrom = 20000;
// How many rows ahead the reading of the rows' names asks for memory.
constexpr size_t kReadAhead = 8;

void ReadRowName(const Md* md, bool groupSets, bool repliesMayNamePar, size_t shares, uint32_t slice, RowName* row,
                 std::vector<char>* texts)
{
    const bool hasReferences = HasReferences(md);
    // Replies are read only to see whether they name a PAR file.
    if (hasReferences ? repliesMayNamePar : !groupSets)
        return;
    char subject[kMdSubjectSize];
    char name[kFileNameSize];
    char ext[kFileNameSize];
    md->GetSubject(subject, false);
    int part = 1;
    int total = 1;
    if (!SubjectFileName(subject, name, &part, &total))
        return;
    FileSetExtension(name, ext, sizeof ext, false);
    row->named = true;
    row->quoted = !hasReferences && IsQuotedFileName(subject);
    row->slice = slice;
    row->text = static_cast<uint32_t>(texts->size());
    texts->insert(texts->end(), name, name + std::strlen(name) + 1);
    texts->insert(texts->end(), ext, ext + std::strlen(ext) + 1);
    // The set rule a row without References meets, tried in the order the
    // rows are grouped: PAR files, numbered pieces, ".ts" sections, RAR volumes.
    char base[kFileNameSize];
    base[0] = '\0';
    if (!hasReferences) {
        int number = -1;
        if (IsParFileName(ext, true)) {
            row->kind = kSetPar;
        } else if (NumberedSetKey(name, base, &number)) {
            row->kind = kSetNumbered;
        } else if (TsSetKey(name, base, &number)) {
            row->kind = kSetTs;
        } else if (RarSetKey(name, ext, base, &number)) {
            row->kind = kSetRar;
            row->partNaming = IsRarPartName(ext);
        } else {
            base[0] = '\0';
        }
        row->number = number;
        row->share = static_cast<uint16_t>(SetShareOf(base, shares));
    }
    texts->insert(texts->end(), base, base + std::strlen(base) + 1);
}

RowNames ReadRowNames(const std::vector<Md*>& rows, bool groupSets, bool repliesMayNamePar, size_t shares)
{
    RowNames names;
    names.rows.resize(rows.size());
    names.idHashes.resize(rows.size());
    names.idLengths.resize(rows.size());
    unsigned slices = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
    if (rows.size() < kParallelRowsFrom)
        slices = 1;
    names.texts.resize(slices);
    // The rows are taken in runs by whichever thread is free: an order that
    // brings like Subjects together brings the rows that cost most (those
    // naming files) together too. Each thread keeps the texts it read.
    constexpr size_t kRun = 2048;
    std::atomic<size_t> next{0};
    auto read = [&](unsigned slice) {
        for (;;) {
            const size_t from = next.fetch_add(kRun);
            if (from >= rows.size())
                break;
            const size_t to = std::min(rows.size(), from + kRun);
            for (size_t i = from; i < to; ++i) {
                // The descriptors lie anywhere in memory in most orders: each is
                // asked for ahead of its reading, its texts a little later.
                if (i + 2 * kReadAhead < to) {
                    const Md* ahead = rows[i + 2 * kReadAhead];
                    __builtin_prefetch(&ahead->rowText);
                    __builtin_prefetch(&ahead->references);
                }
                if (i + kReadAhead < to) {
                    const Md* ahead = rows[i + kReadAhead];
                    __builtin_prefetch(ahead->rowText);
                    __builtin_prefetch(ahead->references);
                }
                ReadRowName(rows[i], groupSets, repliesMayNamePar, shares, slice, &names.rows[i], &names.texts[slice]);
                const std::string_view id(rows[i]->messageId, strnlen(rows[i]->messageId, kMdMessageIdSize));
                names.idLengths[i] = static_cast<uint32_t>(id.size());
                names.idHashes[i] = MdIdIndex::Hash(id);
            }
        }
    };
    RunOnThreads("MdRowNames", slices, [&](size_t t) { read(static_cast<unsigned>(t)); });
    return names;
}

}  // namespace

namespace {

// Registers text as md's Message-ID (hash is MdIdIndex::Hash of it): a new ID
// is entered; of two real messages holding one, the later stays registered
// unless it is itself a copy (0x2), and the other is marked a duplicate.
// False when the ID was new.
bool RegisterId(MdIdIndex& ids, Md* md, std::string_view text, uint64_t hash)
{
    Md** holder = ids.Insert(text, hash, md);
    if (holder == nullptr)
        return false;
    if ((md->listFlags & kMdPlaceholder) != 0)
        return true;
    if ((md->flags & 0x2) != 0) {
        md->listFlags |= kMdDuplicateId;
        return true;
    }
    (*holder)->listFlags |= kMdDuplicateId;
    *holder = md;
    return true;
}

// How many rows ahead the registration loop asks for memory.
constexpr size_t kPrefetchAhead = 8;

}  // namespace

bool MdList::AddMid(Md* md, const char* text, size_t length)
{
    if (length == 0)
        return false;
    const std::string_view id(text, length);
    const uint64_t hash = MdIdIndex::Hash(id);
    return RegisterId(m_ids->ShardFor(hash), md, id, hash);
}

bool MdList::CheckDuplicates()
{
    m_ids = std::make_unique<MdIdShards>();
    m_ids->Reserve(static_cast<size_t>(m_viewCount));
    bool found = false;
    for (Md* md = m_viewFirst; md != nullptr; md = md->viewNext) {
        const size_t n = std::strlen(md->messageId);
        if (n != 0 && AddMid(md, md->messageId, n))
            found = true;
    }
    m_ids.reset();
    return found;
}

void MdList::ReplaceInView(Md* md, Md* placeholder)
{
    ForgetSortedView();
    placeholder->viewPrev = md->viewPrev;
    placeholder->viewNext = md->viewNext;
    if (md->viewPrev != nullptr)
        md->viewPrev->viewNext = placeholder;
    else
        m_viewFirst = placeholder;
    if (md->viewNext != nullptr)
        md->viewNext->viewPrev = placeholder;
    else
        m_viewLast = placeholder;
    md->viewPrev = md->viewNext = nullptr;
}

void MdList::AttachUnder(Md* md, Md* parent)
{
    UnlinkView(md);
    if ((parent->flags & kOwnThread) != 0 && (md->flags & kOwnMessage) == 0) {
        md->flags |= kReplyToOwn;
        for (Md* child = md->firstChild; child != nullptr; child = child->viewNext) {
            if ((child->flags & kOwnMessage) == 0)
                child->flags |= kReplyToOwn;
        }
    }
    md->listFlags |= kMdLinkedUnder;
    md->viewPrev = nullptr;
    md->viewNext = nullptr;
    if (parent->firstChild == nullptr) {
        parent->firstChild = md;
        return;
    }
    Md* last = parent->firstChild;
    size_t walked = 0;
    while (last->viewNext != nullptr && walked++ < kMaxWalk)
        last = last->viewNext;
    last->viewNext = md;
}

void MdList::ThreadByReferences(Md* md, Md* lastParent)
{
    if (lastParent != nullptr && lastParent != md && !InSubtree(md, lastParent)) {
        AttachUnder(md, lastParent);
        return;
    }
    const char* refs = md->references;
    if (refs == nullptr || refs[0] == '\0')
        return;
    // Message-IDs from the last to the first, each from '<' to the next '>'.
    size_t end = std::strlen(refs);
    const char* open = nullptr;
    size_t idLength = 0;
    while (end > 0 && LastReference(refs, end, &open, &idLength)) {
        Md* parent = m_ids->Find(std::string_view(open, idLength));
        if (parent != nullptr && parent != md && !InSubtree(md, parent)) {
            AttachUnder(md, parent);
            return;
        }
        end = static_cast<size_t>(open - refs);
    }
    // No known parent: a placeholder root takes md's place and carries the
    // References, so later replies to the same thread find it.
    Md* placeholder = MdGet(this);
    placeholder->SetMessageId(md->messageId);
    placeholder->date = md->date;
    placeholder->record = md->record;
    placeholder->accNum = md->accNum;
    placeholder->flags = md->flags & kOwnThread;
    placeholder->listFlags |= kMdPlaceholder;
    AppendToAll(placeholder);
    ++m_allCount;
    ReplaceInView(md, placeholder);
    placeholder->firstChild = md;
    md->listFlags |= kMdLinkedUnder;
    for (const char* p = refs; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const size_t n = std::strcspn(p, " \t");
        if (n > 0)
            AddMid(placeholder, p, n);
        p += n;
    }
}

void MdList::BuildViewTrees()
{
    m_ids = std::make_unique<MdIdShards>();
    // Every row registers its ID (orphan replies add their References, and
    // the table grows for those).
    m_ids->Reserve(static_cast<size_t>(m_viewCount));
    m_parFiles = 0;
    const int all = m_allCount;
    const int viewCountBefore = m_viewCount;
    m_viewCount = 0;

    // The Subject of every row is read once, on several threads for a large
    // view; the rows are then grouped and registered in view order.
    std::vector<Md*> rows;
    if (!m_sortedView.empty() && m_sortedView.size() == static_cast<size_t>(std::max(viewCountBefore, 0)) &&
        m_sortedView.front() == m_viewFirst && m_sortedView.back() == m_viewLast) {
        rows.swap(m_sortedView);
    } else {
        ForgetSortedView();
        rows.reserve(static_cast<size_t>(std::max(all, 0)));
        for (Md* md = m_viewFirst; md != nullptr && rows.size() < kMaxWalk; md = md->viewNext)
            rows.push_back(md);
    }
    size_t threads = buildThreads != 0 ? buildThreads : std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
    if (rows.size() < kParallelRowsFrom)
        threads = 1;
    // A large view's sets are kept in shares by base name: the members of
    // one set all fall in one share, so the shares are filled at once, each
    // on its own thread, and each meets its rows in view order.
    MakeSetTrees(groupSets ? threads : 1);
    const RowNames names = ReadRowNames(rows, groupSets, repliesMayNamePar != 0, m_shares.size());

    std::vector<uint8_t> taken(rows.size(), 0);
    if (groupSets) {
        // The rows of each share in view order, gathered in one pass.
        std::vector<std::vector<uint32_t>> shareRows(m_shares.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const RowName& row = names.rows[i];
            if (row.kind >= kSetNumbered)
                shareRows[row.share].push_back(static_cast<uint32_t>(i));
        }
        auto place = [&](size_t share) {
            char subject[kMdSubjectSize];
            char sender[kMbFromSize];
            for (const uint32_t i : shareRows[share]) {
                const RowName& row = names.rows[i];
                Md* md = rows[i];
                md->GetSubject(subject, false);
                md->GetFrom(sender, sizeof sender);
                if (PlaceSetMember(m_shares[share], row.kind, md, subject, sender, names.Base(i), row.number,
                                   row.quoted, row.partNaming) == 0)
                    continue;
                taken[i] = 1;
                if ((md->listFlags & kMdBetterCopy) == 0) {
                    md->listFlags |= row.kind == kSetNumbered ? kMdNumberedMember
                                     : row.kind == kSetTs     ? kMdTsMember
                                                              : kMdRarMember;
                }
            }
        };
        RunOnThreads("MdSetShares", m_shares.size(), place);
    }

    // Each row's own flags, on several threads for a large view (a row
    // writes only its own descriptor), and which rows register their IDs.
    std::vector<uint8_t> registers(rows.size(), 0);
    std::vector<int> parFiles(threads, 0);
    RunOnThreads("MdRowFlags", threads, [&](size_t t) {
        const size_t from = rows.size() * t / threads;
        const size_t to = rows.size() * (t + 1) / threads;
        for (size_t i = from; i < to; ++i) {
            if (i + 2 * kPrefetchAhead < to) {
                const Md* ahead = rows[i + 2 * kPrefetchAhead];
                __builtin_prefetch(&ahead->listFlags, 1);
                __builtin_prefetch(&ahead->references);
            }
            Md* md = rows[i];
            md->listFlags &= ~kMdParWaiting;
            bool isTaken = false;
            const bool hasReferences = HasReferences(md);
            const RowName& row = names.rows[i];
            if (row.named && !hasReferences && groupSets) {
                if (row.kind == kSetPar) {
                    md->listFlags |= kMdParWaiting;
                    ++parFiles[t];
                    isTaken = true;
                } else {
                    isTaken = taken[i] != 0;
                }
            } else if (row.named && hasReferences && repliesMayNamePar == 0) {
                if (IsParFileName(names.Extension(i), true))
                    md->listFlags |= kMdReplyNamesPar;
            }
            registers[i] = !isTaken && names.idLengths[i] != 0 ? 1 : 0;
        }
    });
    for (int count : parFiles)
        m_parFiles += count;
    // The IDs are registered shard by shard, shards on several threads: an ID
    // and its copies meet in one shard in view order, so which copy stays
    // registered and which are duplicates is as one pass in view order.
    RunOnThreads("MdIdShards", std::min(threads, MdIdShards::kShards), [&](size_t t) {
        const size_t stride = std::min(threads, MdIdShards::kShards);
        std::vector<uint32_t> mine;
        mine.reserve(rows.size() / stride + rows.size() / (4 * stride) + 16);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (registers[i] != 0 && MdIdShards::ShardOf(names.idHashes[i]) % stride == t)
                mine.push_back(static_cast<uint32_t>(i));
        }
        for (size_t k = 0; k < mine.size(); ++k) {
            if (k + 2 * kPrefetchAhead < mine.size()) {
                const Md* ahead = rows[mine[k + 2 * kPrefetchAhead]];
                __builtin_prefetch(&ahead->listFlags, 1);
                __builtin_prefetch(ahead->messageId);
                m_ids->Prefetch(names.idHashes[mine[k + kPrefetchAhead]]);
            }
            const size_t i = mine[k];
            Md* md = rows[i];
            RegisterId(m_ids->ShardFor(names.idHashes[i]), md, std::string_view(md->messageId, names.idLengths[i]),
                       names.idHashes[i]);
        }
    });
    if (groupSets && m_parFiles > 0) {
        for (Md* md = m_viewFirst; md != nullptr; md = md->viewNext) {
            if ((md->listFlags & kMdParWaiting) == 0)
                continue;
            if (GroupRarSet(md) == 0) {
                const size_t n = std::strlen(md->messageId);
                if (n != 0)
                    AddMid(md, md->messageId, n);
            }
        }
    }
    // The parent each reply names last, looked up on several threads: no
    // placeholder exists yet and a placeholder never replaces an entry, so
    // the walk below would find the same one (those not found it looks up
    // again, placeholders included).
    std::vector<Md*> lastParents(rows.size(), nullptr);
    RunOnThreads("MdParents", threads, [&](size_t t) {
        const size_t from = rows.size() * t / threads;
        const size_t to = rows.size() * (t + 1) / threads;
        for (size_t i = from; i < to; ++i) {
            if (i + kPrefetchAhead < to)
                __builtin_prefetch(rows[i + kPrefetchAhead]->references);
            const Md* md = rows[i];
            const char* refs = md->references;
            if (refs == nullptr || refs[0] == '\0' || (md->listFlags & (kMdDuplicateId | kMdRarMember)) != 0)
                continue;
            const char* open = nullptr;
            size_t idLength = 0;
            if (LastReference(refs, std::strlen(refs), &open, &idLength))
                lastParents[i] = m_ids->Find(std::string_view(open, idLength));
        }
    });
    int n = 0;
    // The walk meets the rows in the order read above (each only leaves its
    // own place), so the rows ahead are fetched from that order.
    size_t at = 0;
    for (Md* md = m_viewFirst; md != nullptr; ++at) {
        if (at + 2 * kPrefetchAhead < rows.size()) {
            const Md* ahead = rows[at + 2 * kPrefetchAhead];
            __builtin_prefetch(&ahead->listFlags);
            __builtin_prefetch(&ahead->references);
            __builtin_prefetch(&ahead->viewNext);
            const Md* parent = lastParents[at + kPrefetchAhead];
            if (parent != nullptr)
                __builtin_prefetch(&parent->firstChild);
        }
        Md* next = md->viewNext;
        if ((md->listFlags & kMdDuplicateId) == 0) {
            if ((md->listFlags & kMdReplyNamesPar) != 0 ||
                ((md->listFlags & kMdBetterCopy) != 0 && !showDuplicateVolumes)) {
                UnlinkView(md);
            } else if ((md->listFlags & kMdRarMember) == 0) {
                ThreadByReferences(md, at < rows.size() && rows[at] == md ? lastParents[at] : nullptr);
            }
            if (m_viewCount < all)
                ++m_viewCount;
            if (++n % kPumpEvery == 0)
                PumpWaitingMessages();
        }
        md = next;
    }
    if (groupSets) {
        LinkRarSets();
        LinkNumberedSets();
        LinkTsSets();
    }
    DestroySetTrees();
    m_ids.reset();
}

void MdList::FilterOwnThreads(int mode)
{
    Md* md = m_viewFirst;
    m_viewFirst = m_viewLast = nullptr;
    int shown = 0;
    int fresh = 0;
    while (md != nullptr) {
        Md* next = md->viewNext;
        const bool own = (SubtreeFlags(md) & kOwnThread) != 0;
        md->viewNext = md->viewPrev = nullptr;
        if (own == (mode == 1)) {
            AppendToView(md);
            ++shown;
            if (IsNewRow(md) && (md->listFlags & kMdReplyNamesPar) == 0)
                ++fresh;
        }
        md = next;
    }
    m_viewCount = shown;
    m_newCount = fresh;
}
