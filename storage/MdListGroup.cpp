// Multipart grouping in a message list: parts find their head by Subject
// (without the part counter) and sender; parts whose head is missing wait as
// pending parts for the combining pass, and parts with two counters whose
// numbering is not settled wait for the analysis of their posting dates.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/IgBase.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "storage/IgHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListIndex.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// Counting walks stop here: a damaged list cannot keep a pass going forever.
constexpr int kMaxPendingWalk = 50000000;
// CountAmbiguousParts and AnalyzeAmbiguousParts stop at this same limit, so the number of parts
// sorted into sets agrees with the count the progress percentage is divided by.
constexpr int kMaxAmbiguousWalk = 5000000;
// Part totals above this make an ambiguous set undecidable.
constexpr int kMaxAmbiguousTotal = 9000;

const char* GroupName(const IgBase* group) { return IgBase::GetDisplayName(group, true); }

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it there on a definition.
void ShowProgress(TaskStatus* status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShowProgress(TaskStatus* status, const char* format, ...)
{
    // Callers hand on the status pointer they were given, and null means the pass runs without a
    // progress display.
    if (status == nullptr)
        return;
    char text[kTaskTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    status->SetText(text);
}

// The Subject as a key: leading blanks skipped, then up to `cuts` part
// counters removed.
void MakeKeySubject(const char* subject, char* out, int cuts)
{
    while (*subject == ' ' || *subject == '\t')
        ++subject;
    CopyString(out, subject, kMdSubjectSize);
    for (int i = 0; i < cuts; ++i)
        CutPartCounter(out, false);
    // Cuts the key at the limit MakePending uses when it copies the Subject, so a long Subject is
    // looked up under the text it is kept under.
    out[kMphSubjectLimit] = '\0';
}

// What a Subject's part counters make of a descriptor.
enum class PartForm : uint8_t
{
    kNotRead,  // a head, a message with saved files, or a group that lists everything
    kMessage,  // no counter with a total above 1
    kOne,      // one counter
    kTwo,      // two counters, either total above 1
};

// The defaults describe an unread descriptor numbered 1 of 1. AddManyToList relies on kNotRead to
// send such descriptors through AddToList.
struct PartReading
{
    PartForm form = PartForm::kNotRead;
    int n1 = 1;
    int t1 = 1;
    int n2 = 1;
    int t2 = 1;
};

// Reads the counters of subject; for a part, its key Subject goes to key
// (kMdSubjectSize). Pure: safe on any thread.
PartReading ReadPartCounters(const char* subject, char* key)
{
    PartReading r;
    char name[kFileNameSize];
    const bool two = SubjectFileNameEx(subject, name, &r.n1, &r.t1, &r.n2, &r.t2);
    // Two counters matter only if one of them can number parts: 1/1 with 3/20 gives kTwo, while
    // 1/1 with 1/1 falls through to kMessage. A single 3/20 gives kOne, a single 1/1 kMessage.
    if (two && (r.t1 > 1 || r.t2 > 1)) {
        r.form = PartForm::kTwo;
        MakeKeySubject(subject, key, 2);
    } else if (r.t1 > 1) {
        r.form = PartForm::kOne;
        MakeKeySubject(subject, key, 1);
    } else {
        // The key is not written in this case, so a caller must look at the form before it reads
        // the key.
        r.form = PartForm::kMessage;
    }
    return r;
}

// Descriptors that go through the head or message path without their
// Subject's counters being read.
bool SkipsCounters(const Md* md, bool listsEverything)
{
    // These must stay the cases AddToList settles before it calls ReadPartCounters. If the two
    // drift apart, a descriptor could be placed differently in a large batch than on its own.
    return listsEverything || (md->flags & (kMbSavedFiles | kMbHasParts)) != 0;
}

// AddManyToList hands descriptors to the readers in chunks of this many;
// below kParallelFrom descriptors everything runs on the calling thread.
constexpr size_t kReadChunk = 16384;
constexpr size_t kReadBlock = 128;  // descriptors a reading thread takes at a time
constexpr size_t kParallelFrom = 20000;

}  // namespace

// --- Heads and their index ---

Mph* MdList::FindMph(const char* subject, const char* sender) const
{
    auto it = m_heads->map.find(MdHeadKey{subject, sender});
    return it != m_heads->map.end() ? it->second : nullptr;
}

// The first head under a Subject and sender keeps the place, as emplace does not replace an entry.
// A refused head does not get kMphInTree, so RemoveMphFromIndex later leaves the index alone for
// it.
bool MdList::InsertMph(Mph* mph)
{
    const bool inserted = m_heads->map.emplace(MdHeadKey{mph->subject, mph->sender}, mph).second;
    if (inserted)
        mph->flags |= kMphInTree;
    return inserted;
}

// The entry is found by the head's current Subject and sender, so a head has to leave the index
// before either text changes.
void MdList::RemoveMphFromIndex(Mph* mph)
{
    if ((mph->flags & kMphInTree) == 0)
        return;
    auto it = m_heads->map.find(MdHeadKey{mph->subject, mph->sender});
    // Erases the entry only if it points to this very head; another head under the same key keeps
    // its place.
    if (it != m_heads->map.end() && it->second == mph)
        m_heads->map.erase(it);
    mph->flags &= ~kMphInTree;
}

// Empties the index first, then takes heads off the front of the list one at a time. Each head is
// unlinked before it is deleted, so the list is whole whenever messages are pumped in between.
void MdList::FreeAllMph()
{
    IgHold("FreeAllMph", m_group);
    m_heads->map.clear();
    int n = 0;
    while (m_mphList != nullptr) {
        Mph* mph = m_mphList;
        m_mphList = mph->next;
        // The descriptor may have been given another head since, so its pointer is cleared only if
        // it still leads back to this one.
        if (mph->owner != nullptr && mph->owner->mph == mph)
            mph->owner->mph = nullptr;
        // Temporary heads are taken off the list but not deleted here.
        if ((mph->flags & kMphTemporary) == 0)
            delete mph;
        if (++n % 100 == 0)
            PumpWaitingMessages();
    }
    IgRelease("FreeAllMph", m_group);
}

// Clearing the pool destroys the pending parts, so both lists that point into it are emptied as
// well. Setting the used count to a full chunk makes the next MakePending allocate a new one.
void MdList::FreePendingLists()
{
    m_pendingFirst = m_pendingLast = nullptr;
    m_ambiguous = nullptr;
    m_pendingPool.clear();
    m_pendingUsed = kPendingChunk;
}

// Takes the part from a pool of fixed chunks. A chunk does not move when the pool grows, so the
// next pointers of the lists stay valid. The caller still has to fill in the numbers and totals
// and link the part into a list.
PendingPart* MdList::MakePending(Md* md, const char* subject, const char* sender)
{
    if (m_pendingUsed == kPendingChunk) {
        m_pendingPool.push_back(std::make_unique<PendingPart[]>(kPendingChunk));
        m_pendingUsed = 0;
    }
    PendingPart* part = &m_pendingPool.back()[m_pendingUsed++];
    *part = PendingPart{};
    part->articleNumber = md->articleNumber;
    part->date = md->date;
    part->flags = md->flags;
    part->accNum = md->accNum;
    part->record = md->record;
    part->lines = md->lines;
    // Parts of one post share one copy of their key texts.
    auto it = m_pendingKeys->map.find(MdHeadKey{subject, sender});
    if (it != m_pendingKeys->map.end()) {
        part->subject = it->first.subject.data();
        part->sender = it->first.sender.data();
    } else {
        part->subject = CopyText(subject, kMphSubjectLimit);
        part->sender = CopyText(sender, kMphSenderLimit);
        // The map serves as a set of texts here, so the value stays null. The key is built from
        // the copies, as the caller's buffers do not outlive the call.
        m_pendingKeys->map.emplace(MdHeadKey{part->subject, part->sender}, nullptr);
    }
    return part;
}

// Keeps the order of appending, which decides between two copies of a part: AddPendingPart gives
// the entry to the first one it meets.
void MdList::AppendPending(PendingPart* part)
{
    // A part coming from the ambiguous list still points to its old neighbour there. Without this
    // the pending list would run on into parts that do not belong to it.
    part->next = nullptr;
    if (m_pendingLast != nullptr)
        m_pendingLast->next = part;
    else
        m_pendingFirst = part;
    m_pendingLast = part;
}

int MdList::CountPendingParts() const
{
    int n = 0;
    for (const PendingPart* p = m_pendingFirst; p != nullptr && n < kMaxPendingWalk; p = p->next)
        ++n;
    return n;
}

int MdList::CountAmbiguousParts() const
{
    int n = 0;
    for (const PendingPart* p = m_ambiguous; p != nullptr && n < kMaxAmbiguousWalk; p = p->next)
        ++n;
    return n;
}

// --- Entry points ---

int MdList::AddToList(Md* md)
{
    // The checks run in a fixed order: saved files are listed as they are, heads get their Mph, an
    // outbox lists whatever remains, and only then are the Subject's counters read. A head in an
    // outbox therefore still gets its Mph.
    if (md == nullptr)
        return kMdDropped;
    if ((md->flags & kMbSavedFiles) != 0) {
        AddMessageList(md);
        return kMdListed;
    }
    char subject[kMdSubjectSize];
    char sender[kMbFromSize];
    md->GetSubject(subject, false);
    md->GetFrom(sender, sizeof sender);
    if ((md->flags & kMbHasParts) != 0) {
        MsgBase* base = m_group != nullptr ? m_group->messageBase : nullptr;
        // When the vector is not read here, EnsureParts loads it once the first part for this head
        // arrives.
        const bool readParts = base != nullptr && !base->UsesSideFiles();
        Mph* mph = AddMph(md, subject, sender, readParts);
        if (mph == nullptr)
            return kMdDropped;
        // Loading the vector may have changed the counts, so they are copied back from the head to
        // the descriptor.
        md->setParts = mph->partsExpected;
        md->setPartsPresent = mph->partsPresent;
        md->recordParts = mph->partsExpected;
        md->recordPartsPresent = mph->partsPresent;
        AddMessageList(md);
        return kMdListed;
    }
    if (m_group != nullptr && m_group->kind == kIgOutbox) {
        AddMessageList(md);
        return kMdListed;
    }
    char key[kMdSubjectSize];
    const PartReading reading = ReadPartCounters(subject, key);
    return PlaceRead(md, static_cast<int>(reading.form), key, sender, reading.n1, reading.t1, reading.n2, reading.t2,
                     true);
}

// Turns a reading into a result: kMdTaken when a head took the part or it now waits, kMdDropped
// when it was refused, kMdListed for an ordinary message. The form travels as an int because
// PartForm is local to this source file.
int MdList::PlaceRead(Md* md, int form, const char* key, const char* sender, int n1, int t1, int n2, int t2,
                      bool listMessages)
{
    switch (static_cast<PartForm>(form)) {
    case PartForm::kTwo: return PlacePart2(md, key, sender, n1, t1, n2, t2) != 0 ? kMdTaken : kMdDropped;
    case PartForm::kOne: return PlacePart(md, key, sender, n1, t1) != 0 ? kMdTaken : kMdDropped;
    default: break;
    }
    // AddParts comes here with listMessages false: an ordinary message is reported as taken
    // without being added to the list.
    if (!listMessages)
        return kMdTaken;
    AddMessageList(md);
    return kMdListed;
}

void MdList::AddManyToList(Md* const* mds, size_t count, int* results)
{
    // hardware_concurrency may return 0 when the number is unknown; that counts as one thread and
    // leads to the plain loop below.
    const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
    if (count < kParallelFrom || threads < 2) {
        for (size_t i = 0; i < count; ++i)
            results[i] = AddToList(mds[i]);
        return;
    }
    const bool listsEverything = m_group != nullptr && m_group->kind == kIgOutbox;
    // A chunk read ahead: the reading of each descriptor, with its key
    // Subject and sender kept in the texts of the block that read it. Blocks
    // are taken by whichever thread is free.
    struct Read
    {
        PartReading reading;
        uint32_t block = 0;
        // An offset and not a pointer, because the block's text vector may move its storage while
        // further keys are appended.
        uint32_t text = 0;  // key Subject, then sender
    };
    struct Chunk
    {
        size_t from = 0;
        size_t to = 0;
        std::vector<Read> reads;
        std::vector<std::vector<char>> texts;  // per block
        std::atomic<size_t> nextBlock{0};
        size_t blocks = 0;
    };
    auto readBlocks = [&](Chunk* chunk) {
        char subject[kMdSubjectSize];
        char sender[kMbFromSize];
        char key[kMdSubjectSize];
        for (;;) {
            // Each block number is handed out once per preparation, so no two threads write the
            // same readings or the same text vector.
            const size_t block = chunk->nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (block >= chunk->blocks)
                return;
            std::vector<char>& texts = chunk->texts[block];
            texts.clear();
            // In the chunk starting at 16384, block 3 covers descriptors 16768 to 16895. The last
            // block of the batch may be shorter, which the minimum with chunk->to takes care of.
            const size_t lo = chunk->from + block * kReadBlock;
            const size_t hi = std::min(chunk->to, lo + kReadBlock);
            for (size_t i = lo; i < hi; ++i) {
                Read& read = chunk->reads[i - chunk->from];
                // The two chunks are used again and again, so the reading left from an earlier
                // round has to be wiped. Otherwise a descriptor skipped below would be placed by
                // another one's counters.
                read = Read{};
                const Md* md = mds[i];
                if (md == nullptr || SkipsCounters(md, listsEverything))
                    continue;
                md->GetSubject(subject, false);
                md->GetFrom(sender, sizeof sender);
                read.reading = ReadPartCounters(subject, key);
                if (read.reading.form == PartForm::kMessage)
                    continue;
                read.block = static_cast<uint32_t>(block);
                read.text = static_cast<uint32_t>(texts.size());
                // Both texts are stored with their terminating zero, since the placing loop finds
                // the sender by stepping over the key and its zero.
                texts.insert(texts.end(), key, key + std::strlen(key) + 1);
                texts.insert(texts.end(), sender, sender + std::strlen(sender) + 1);
            }
        }
    };
    // Resets a chunk for new descriptors. It may run only while no reader is at work on the chunk,
    // because it resizes the vectors the readers write to.
    auto prepare = [&](Chunk* chunk, size_t from) {
        chunk->from = from;
        chunk->to = std::min(count, from + kReadChunk);
        chunk->reads.resize(chunk->to - chunk->from);
        // Rounds up, so a partial block is counted too. With 20000 descriptors the second chunk
        // holds 3616, which makes 29 blocks, the last with 32 descriptors.
        chunk->blocks = (chunk->to - chunk->from + kReadBlock - 1) / kReadBlock;
        chunk->texts.resize(chunk->blocks);
        chunk->nextBlock.store(0, std::memory_order_relaxed);
    };
    // Results must be those of AddToList in arrival order: which copy of a
    // part wins and which part makes a head depend on it. So only the reading
    // runs ahead, on the other threads, while this thread places the chunk
    // before in order, then helps read the next one.
    Chunk chunks[2];
    prepare(&chunks[0], 0);
    {
        // A reader that cannot be started is not needed: this thread reads
        // whatever blocks are left.
        WorkerPool pool("MdListRead");
        // One thread fewer than the total is started, as the calling thread reads along.
        for (unsigned t = 1; t < threads; ++t)
            (void)pool.Add([&readBlocks, &chunks] { readBlocks(&chunks[0]); });
        readBlocks(&chunks[0]);
        pool.Join();
    }
    // The two chunks swap roles at each turn: the one read ahead in this turn is the one placed in
    // the next.
    for (size_t from = 0, k = 0; from < count; from += kReadChunk, ++k) {
        Chunk& current = chunks[k % 2];
        Chunk& ahead = chunks[(k + 1) % 2];
        WorkerPool pool("MdListRead");
        const bool more = from + kReadChunk < count;
        if (more) {
            prepare(&ahead, from + kReadChunk);
            for (unsigned t = 1; t < threads; ++t)
                (void)pool.Add([&readBlocks, &ahead] { readBlocks(&ahead); });
        }
        for (size_t i = current.from; i < current.to; ++i) {
            const Read& read = current.reads[i - current.from];
            Md* md = mds[i];
            // Covers null descriptors, heads and messages with saved files as well as groups that
            // list everything. AddToList handles them here, in their place in the order.
            if (read.reading.form == PartForm::kNotRead) {
                results[i] = AddToList(md);
                continue;
            }
            if (read.reading.form == PartForm::kMessage) {
                AddMessageList(md);
                results[i] = kMdListed;
                continue;
            }
            const char* key = current.texts[read.block].data() + read.text;
            const char* sender = key + std::strlen(key) + 1;
            const PartReading& r = read.reading;
            results[i] = PlaceRead(md, static_cast<int>(r.form), key, sender, r.n1, r.t1, r.n2, r.t2, true);
        }
        if (more)
            readBlocks(&ahead);
        // The chunk read ahead becomes the current one in the next turn, so its readers have to be
        // finished before the loop goes on.
        pool.Join();
    }
}

// Takes parts and heads as AddToList does, but leaves ordinary messages out of the list. What it
// has no use for, a null descriptor included, is reported as taken and not as dropped.
int MdList::AddParts(Md* md)
{
    if (md == nullptr || (m_group != nullptr && m_group->kind == kIgOutbox))
        return kMdTaken;
    if ((md->flags & kMbSavedFiles) != 0)
        return kMdTaken;
    char subject[kMdSubjectSize];
    char sender[kMbFromSize];
    md->GetSubject(subject, false);
    md->GetFrom(sender, sizeof sender);
    if ((md->flags & kMbHasParts) != 0) {
        Mph* mph = AddMph(md, subject, sender, true);
        if (mph == nullptr)
            return kMdDropped;
        md->setParts = mph->partsExpected;
        md->setPartsPresent = mph->partsPresent;
        // The combiner's list keeps heads out of its view.
        AppendToAll(md);
        ++m_allCount;
        return kMdTaken;
    }
    char key[kMdSubjectSize];
    const PartReading reading = ReadPartCounters(subject, key);
    return PlaceRead(md, static_cast<int>(reading.form), key, sender, reading.n1, reading.t1, reading.n2, reading.t2,
                     false);
}

// Builds a head from a descriptor, indexes it and links it into the list of heads. It returns
// null, with the descriptor unlinked again, when the vector cannot be loaded or another head
// already holds the same Subject and sender.
Mph* MdList::AddMph(Md* md, const char* subject, const char* sender, bool readParts)
{
    IgHold("AddMph", m_group);
    Mph* mph = new Mph;
    mph->list = this;
    mph->SetSubject(SkipRe(subject, false));
    mph->SetSender(sender);
    mph->owner = md;
    md->mph = mph;
    mph->headRecord = md->record;
    mph->group = m_group;
    mph->partsExpected = md->recordParts;
    mph->partsPresent = md->recordPartsPresent;
    mph->newestPart = md->accNum;
    if ((md->flags & kMbSecondCounter) != 0)
        mph->flags |= kMphSecondCounter;
    bool ok = true;
    if (readParts && mph->Load(m_group, md->record) == 0)
        ok = false;
    if (ok && !InsertMph(mph))
        ok = false;
    if (!ok) {
        // The descriptor was linked to the head above and would be left with a dangling pointer
        // after the delete.
        md->mph = nullptr;
        delete mph;
        IgRelease("AddMph", m_group);
        return nullptr;
    }
    IgRelease("AddMph", m_group);
    IgHold("AddMph2", m_group);
    mph->next = m_mphList;
    m_mphList = mph;
    IgRelease("AddMph2", m_group);
    return mph;
}

// Makes sure the head's vector exists: a listed head read without its parts
// loads them now; a head only in memory gets an empty one.
static bool EnsureParts(Mph* mph)
{
    if (mph->HasParts())
        return true;
    if (mph->headRecord != 0) {
        // Load may overwrite the expected count even when it fails, so the old value is kept to
        // size the empty vector made in its place.
        const int expected = mph->partsExpected;
        if (mph->Load(mph->group, mph->headRecord) != 0)
            return true;
        mph->partsExpected = static_cast<uint16_t>(expected);
    }
    return mph->AllocParts(mph->partsExpected);
}

// Puts a part into its head's entry and returns 1, or returns 0 when the number is out of range or
// the entry is taken. Only the number is checked, against the head's own expected count; the total
// in the part's Subject plays no role here.
int MdList::FillEntry(Mph* mph, int number, Md* md)
{
    if (number < 0 || number > mph->partsExpected || !EnsureParts(mph))
        return 0;
    // EnsureParts may have loaded a vector with a different expected count, so the range is
    // checked a second time.
    if (number > mph->partsExpected)
        return 0;
    Mpe* e = mph->TouchEntry(number);
    // A record other than 0 marks an entry as taken, so the first copy of a part stays and a later
    // one is refused.
    if (e == nullptr || e->record != 0)
        return 0;
    e->record = md->record;
    e->status = md->flags;
    e->articleNumber = md->articleNumber;
    e->accNum = md->accNum;
    e->date = md->date;
    e->lines = md->lines;
    e->flags = kMpeNew;
    // Entry 0 may be filled, but it does not count towards the parts present, which are numbered
    // from 1.
    if (number >= 1)
        ++mph->partsPresent;
    mph->newestPart = std::max(mph->newestPart, md->accNum);
    mph->flags |= kMphChanged;
    if (m_group != nullptr)
        m_group->AddMessageCount(-1, false);
    return 1;
}

int MdList::AddMpeMd(Md* md, const char* subject, const char* sender, int number, int total)
{
    char key[kMdSubjectSize];
    MakeKeySubject(subject, key, 1);
    return PlacePart(md, key, sender, number, total);
}

// Expects a key that already has its counter removed. A part with a known head goes straight into
// its entry; otherwise it is queued under the same key until AddPendingPart finds or makes the
// head.
int MdList::PlacePart(Md* md, const char* key, const char* sender, int number, int total)
{
    // An overflowing counter gives a negative number: refused like one too high.
    if (total > kMphMaxParts || total < 0 || number < 0)
        return 0;
    IgHold("AddMpeMd", m_group);
    int result = 1;
    Mph* mph = FindMph(key, sender);
    if (mph != nullptr) {
        result = FillEntry(mph, number, md);
    } else {
        PendingPart* part = MakePending(md, key, sender);
        part->number = number;
        part->total = total;
        AppendPending(part);
    }
    IgRelease("AddMpeMd", m_group);
    return result;
}

int MdList::AddMpeMd2(Md* md, const char* subject, const char* sender, int number1, int total1, int number2, int total2)
{
    char key[kMdSubjectSize];
    MakeKeySubject(subject, key, 2);
    return PlacePart2(md, key, sender, number1, total1, number2, total2);
}

// Decides which of two counters numbers the part. A known head settles it at once; without one the
// part waits for the analysis, or goes by the second counter if the analysis is switched off.
int MdList::PlacePart2(Md* md, const char* key, const char* sender, int number1, int total1, int number2, int total2)
{
    if (number1 < 0 || number2 < 0 || total1 < 0 || total2 < 0)
        return 0;
    const bool analyse = cfg.analyseAmbiguousParts.Get() != 0;
    IgHold("AddMpeMd2", m_group);
    int result = 1;
    Mph* mph = FindMph(key, sender);
    if (mph != nullptr) {
        int number = number1;
        // For a part numbered 2 and 7, a head with kMphSecondCounter takes entry 7 and one without
        // it entry 2. With the analysis off the flag is set on the head, so later parts follow the
        // same counter.
        if ((mph->flags & kMphSecondCounter) != 0 || !analyse) {
            mph->flags |= kMphSecondCounter;
            number = number2;
        }
        result = FillEntry(mph, number, md);
    } else {
        PendingPart* part = MakePending(md, key, sender);
        part->number = number1;
        part->total = total1;
        part->number2 = number2;
        part->total2 = total2;
        if (analyse) {
            // The set key covers the Subject alone, so parts from several senders under one
            // Subject are analysed together. Their heads stay separate, because FindMph compares
            // the sender as well.
            part->setKey = Crc32Text(key, static_cast<int>(std::strlen(key)));
            // Parts are added at the front, so this list runs from the newest arrival to the
            // oldest, unlike the pending list.
            part->next = m_ambiguous;
            m_ambiguous = part;
        } else {
            // Numbered by the second counter: the head made for it says so.
            part->number = number2;
            part->total = total2;
            part->flags |= kMbSecondCounter;
            AppendPending(part);
        }
    }
    IgRelease("AddMpeMd2", m_group);
    return result;
}

// Moves a waiting part into its head and makes the head if there is none yet. It returns 0 for a
// part that cannot be placed and leaves it to the caller what happens to the message.
int MdList::AddPendingPart(PendingPart* part, int* changedCount)
{
    if (part->total < 0 || part->total > kMphMaxParts || part->number < 0)
        return 0;
    IgHold("AddPendingPart", m_group);
    Mph* mph = FindMph(part->subject, part->sender);
    IgRelease("AddPendingPart", m_group);
    if (mph == nullptr) {
        IgHold("AddPendingPart2", m_group);
        mph = new Mph;
        mph->list = this;
        // The pending part's texts already live in the arena.
        mph->subject = const_cast<char*>(part->subject);
        mph->sender = const_cast<char*>(part->sender);
        mph->group = m_group;
        mph->AllocParts(part->total);
        // Passes the choice of counter on to the head, so parts that reach PlacePart2 later are
        // numbered the same way.
        if ((part->flags & kMbSecondCounter) != 0)
            mph->flags |= kMphSecondCounter;
        mph->next = m_mphList;
        m_mphList = mph;
        InsertMph(mph);
        // A new head counts as one message, while each part placed takes one off. Three waiting
        // parts of one post thus change the count by 1 - 3 = -2: three messages have become one.
        if (m_group != nullptr)
            m_group->AddMessageCount(1, false);
        IgRelease("AddPendingPart2", m_group);
    }
    if (part->number > mph->partsExpected || !EnsureParts(mph))
        return 0;
    Mpe* e = mph->TouchEntry(part->number);
    if (e == nullptr || e->record != 0)
        return 0;
    e->record = part->record;
    e->status = part->flags;
    e->articleNumber = part->articleNumber;
    e->accNum = part->accNum;
    e->date = part->date;
    e->lines = part->lines;
    e->flags = kMpeNew;
    if (part->number >= 1)
        ++mph->partsPresent;
    mph->newestPart = std::max(mph->newestPart, part->accNum);
    // Counts a head only when it changes from unchanged to changed, however many parts it
    // receives.
    if ((mph->flags & kMphChanged) == 0) {
        mph->flags |= kMphChanged;
        ++*changedCount;
    }
    if (m_group != nullptr)
        m_group->AddMessageCount(-1, false);
    return 1;
}

// --- The combining pass ---

void MdList::ProcessPendingParts(TaskStatus* status)
{
    if (g_Stopping.load(std::memory_order_acquire))
        return;
    if (m_group != nullptr)
        m_group->lastCombineTime.store(GetLocalNow(), std::memory_order_relaxed);
    const int pending = CountPendingParts();
    int changed = 0;
    // FillEntry may have changed heads without any part waiting, and those have to be stored too.
    // The pass ends early only if both counts are 0.
    for (Mph* mph = m_mphList; mph != nullptr; mph = mph->next) {
        if ((mph->flags & kMphChanged) != 0)
            ++changed;
    }
    if (pending == 0 && changed == 0)
        return;
    MsgBase* base = m_group != nullptr ? m_group->messageBase : nullptr;
    if (pending > 0) {
        LogEvent(g_EventLog.load(), kEventNote, "Processing %d pending parts for %s", pending, GroupName(m_group));
        if (status != nullptr) {
            status->SetActive(1);
            status->SetTotal(pending);
        }
        ShowProgress(status, "Combining multipart sections (%d%%)", 0);
        int done = 0;
        int shown = 0;
        for (PendingPart* part = m_pendingFirst; part != nullptr; part = part->next) {
            if (AddPendingPart(part, &changed) == 0) {
                // A part no head can take (a repost of a part already held
                // included) would come back at every pass: it goes.
                if (base != nullptr && part->record != 0)
                    base->DeleteMessage(part->record, 0);
                if (m_group != nullptr)
                    m_group->AddMessageCount(-1, false);
            }
            ++done;
            // The product needs 64 bits: at the walk limit of 50000000 parts, times 100 gives
            // 5000000000, more than an int holds.
            const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / pending);
            if (percent > shown) {
                shown = percent;
                ShowProgress(status, "Combining multipart sections (%d%%)", percent);
                if (status != nullptr)
                    status->SetDone(done);
            }
            if ((done & 63) == 0)
                PumpWaitingMessages();
            if (g_Stopping.load(std::memory_order_relaxed))
                break;
        }
        // Only the list is emptied. The parts keep their place in the pool until FreePendingLists
        // clears it.
        m_pendingFirst = m_pendingLast = nullptr;
    }
    // Counted again over the whole list, so that the storing step below has an exact total for its
    // percentage.
    changed = 0;
    for (Mph* mph = m_mphList; mph != nullptr; mph = mph->next) {
        if ((mph->flags & kMphChanged) != 0)
            ++changed;
    }
    if (changed > 0 && !g_Stopping.load(std::memory_order_relaxed)) {
        LogEvent(g_EventLog.load(), kEventNote, "Processing %d messages with new parts for %s", changed,
                 GroupName(m_group));
        ShowProgress(status, "Storing combined multipart records (%d%%)", 0);
        int stored = 0;
        int shown = 0;
        for (Mph* mph = m_mphList; mph != nullptr; mph = mph->next) {
            if ((mph->flags & kMphChanged) == 0)
                continue;
            mph->Store(this);
            ++stored;
            // The total was counted before this walk. A head marked as changed since then could
            // push the result past 100, hence the cap.
            const int percent = std::min(100, static_cast<int>(static_cast<int64_t>(stored) * 100 / changed));
            if (percent > shown) {
                shown = percent;
                ShowProgress(status, "Storing combined multipart records (%d%%)", percent);
            }
            PumpWaitingMessages();
            if (g_Stopping.load(std::memory_order_relaxed))
                break;
        }
    }
    if (m_group != nullptr)
        m_group->PostGroupCounts();
    LogEvent(g_EventLog.load(), kEventNote, "Finished processing pending parts for %s", GroupName(m_group));
}

// Combines the waiting parts without storing heads or deleting refused messages. The changed heads
// keep their flag, so a later ProcessPendingParts can still store them.
void MdList::ProcessPendingPartsInMemory()
{
    int changed = 0;
    for (PendingPart* part = m_pendingFirst; part != nullptr; part = part->next)
        AddPendingPart(part, &changed);
    m_pendingFirst = m_pendingLast = nullptr;
}

// --- Ambiguous parts ---

int DecideAmbiguousSet(const std::vector<AmbiguousCell>& cells, int maxTotal1, int maxTotal2, AmbiguousWalk* walk)
{
    // The result is 0 for undecided, 1 if the first counter numbers the parts and 2 if the second
    // does.
    if (maxTotal1 > kMaxAmbiguousTotal || maxTotal2 > kMaxAmbiguousTotal)
        return 0;
    // The cells of the (second number, first number) matrix that are filled:
    // a later part in a cell replaces the earlier, and a cell is filled when
    // its date is not 0. Only these are walked, in the order the dense matrix
    // would walk them, so the steps and sums are the same without its size.
    struct Cell
    {
        int row;     // second number
        int column;  // first number
        double date;
    };
    std::unordered_map<int64_t, size_t> at;
    std::vector<Cell> filled;
    filled.reserve(cells.size());
    for (const AmbiguousCell& c : cells) {
        if (c.number1 < 0 || c.number2 < 0 || c.number1 > maxTotal1 || c.number2 > maxTotal2)
            continue;
        // A first number is at most 9000, so a factor of 9001 gives each cell its own key: second
        // number 2 with first number 5 becomes 18007.
        const int64_t key = static_cast<int64_t>(c.number2) * (kMaxAmbiguousTotal + 1) + c.number1;
        auto [it, inserted] = at.emplace(key, filled.size());
        if (inserted)
            filled.push_back(Cell{c.number2, c.number1, c.date});
        else
            filled[it->second].date = c.date;
    }
    // Has to wait until all cells are read: the map holds positions in this vector, and erasing
    // shifts them. A later part without a date also empties a cell that had one.
    std::erase_if(filled, [](const Cell& c) { return c.date == 0; });

    AmbiguousWalk w;
    // Sorts the cells by line and by position within it, then adds up the date differences between
    // neighbours in the same line. Gaps between positions are passed over, and a step back in time
    // is left out of both the count and the sum.
    auto walkLines = [&](auto lineOf, auto posOf, int64_t* steps, double* sum) {
        std::sort(filled.begin(), filled.end(), [&](const Cell& a, const Cell& b) {
            return lineOf(a) != lineOf(b) ? lineOf(a) < lineOf(b) : posOf(a) < posOf(b);
        });
        for (size_t i = 1; i < filled.size(); ++i) {
            if (lineOf(filled[i]) != lineOf(filled[i - 1]))
                continue;
            if (filled[i].date >= filled[i - 1].date) {
                ++*steps;
                *sum += filled[i].date - filled[i - 1].date;
            }
        }
    };
    // Along a row the second number stays fixed and the first one advances; the column walk below
    // does the opposite.
    walkLines([](const Cell& c) { return c.row; }, [](const Cell& c) { return c.column; }, &w.rowSteps, &w.rowSum);
    walkLines([](const Cell& c) { return c.column; }, [](const Cell& c) { return c.row; }, &w.columnSteps,
              &w.columnSum);
    if (walk != nullptr)
        *walk = w;
    // With no step or a single one the sum already is the average, which also avoids dividing by
    // 0.
    const double rowAverage = w.rowSteps > 1 ? w.rowSum / static_cast<double>(w.rowSteps) : w.rowSum;
    const double columnAverage = w.columnSteps > 1 ? w.columnSum / static_cast<double>(w.columnSteps) : w.columnSum;
    // Parts of one file are taken to be posted close together. With first numbers 1 and 2, second
    // numbers 1 to 3 and dates 10, 11, 12 and 20, 21, 22, the rows average 30 / 3 = 10 and the
    // columns 4 / 4 = 1, so the second counter numbers the parts. Columns with steps and rows
    // without any give the same answer; a tie or no steps at all leaves the first counter.
    if ((w.columnSteps > 0 && w.rowSteps == 0) || (rowAverage > 0 && columnAverage > 0 && rowAverage > columnAverage))
        return 2;
    return 1;
}

// Settled parts move to the pending list and not into heads, so this has to run before
// ProcessPendingParts if they are to be combined in the same round.
void MdList::AnalyzeAmbiguousParts(TaskStatus* status)
{
    if (g_Stopping.load(std::memory_order_acquire))
        return;
    const int count = CountAmbiguousParts();
    if (count == 0)
        return;
    LogEvent(g_EventLog.load(), kEventNote, "Analyzing %d ambiguous parts for %s", count, GroupName(m_group));
    ShowProgress(status, "Analyzing ambiguous parts (%d%%)", 0);
    // Sets in the order their first part stands in the list, parts of a set
    // in list order.
    std::vector<std::vector<PendingPart*>> sets;
    std::unordered_map<uint32_t, size_t> setOf;
    int walked = 0;
    for (PendingPart* p = m_ambiguous; p != nullptr && walked < kMaxAmbiguousWalk; p = p->next, ++walked) {
        auto [it, inserted] = setOf.emplace(p->setKey, sets.size());
        if (inserted)
            sets.emplace_back();
        sets[it->second].push_back(p);
    }
    // The sets now hold the pointers. The list must have been walked to its end before this, since
    // AppendPending overwrites the next pointers below.
    m_ambiguous = nullptr;
    int done = 0;
    int shown = 0;
    for (auto& set : sets) {
        int decision = 0;
        // A lone part has no neighbour to compare dates with. It is settled only if one of its
        // totals is 1, which makes it complete by itself: 5/20 followed by 1/1 gives decision 2
        // and part 1 of 1.
        if (set.size() == 1) {
            PendingPart* p = set[0];
            if (p->total == 1)
                decision = 1;
            else if (p->total2 == 1)
                decision = 2;
        } else {
            int max1 = 0;
            int max2 = 0;
            std::vector<AmbiguousCell> cells;
            cells.reserve(set.size());
            for (const PendingPart* p : set) {
                max1 = std::max(max1, p->total);
                max2 = std::max(max2, p->total2);
                cells.push_back(AmbiguousCell{p->number, p->number2, p->date});
            }
            decision = DecideAmbiguousSet(cells, max1, max2);
        }
        if (decision == 0) {
            if (m_group != nullptr)
                m_group->PostGroupCounts();
        } else {
            for (PendingPart* p : set) {
                // AddPendingPart reads only number and total, so the second pair is moved there,
                // and the flag tells a new head which counter was chosen.
                if (decision == 2) {
                    p->number = p->number2;
                    p->total = p->total2;
                    p->flags |= kMbSecondCounter;
                }
                AppendPending(p);
            }
        }
        done += static_cast<int>(set.size());
        const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / count);
        if (percent > shown) {
            shown = percent;
            ShowProgress(status, "Analyzing ambiguous parts (%d%%)", percent);
        }
        // Messages are pumped and the stop flag is checked between sets, so a set is either
        // appended whole or not at all.
        PumpWaitingMessages();
        if (g_Stopping.load(std::memory_order_relaxed))
            break;
    }
    LogEvent(g_EventLog.load(), kEventNote, "Finished analyzing ambiguous parts for %s", GroupName(m_group));
}
