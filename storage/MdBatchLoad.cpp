// Loading the descriptors of a whole message base in batches: the walk reads
// and copies record images while the images of the batch before are parsed
// on worker threads; the texts of each finished batch are moved into the
// list's arena in record order.
#include "storage/MdBatchLoad.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/Tio.h"
#include "core/WorkerThread.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

constexpr size_t kBatch = 8192;         // records a batch
constexpr size_t kParallelFrom = 2048;  // smaller batches are parsed on the walking thread
constexpr size_t kChunk = 256;          // records a parser takes at a time
constexpr size_t kScratchBlock = 1 << 18;
constexpr int kMaxThreads = 8;

// Texts of descriptors being filled: blocks that stay in place until reset,
// each text preceded by its length so the list's copy keeps its room.
class Scratch : public MdTextScratch
{
public:
    char* Alloc(size_t n) override
    {
        const size_t need = sizeof(size_t) + n;
        if (m_blocks.empty() || m_used + need > m_size) {
            if (m_next < m_blocks.size() && need <= kScratchBlock) {
                ++m_next;
            } else {
                m_blocks.push_back(std::make_unique<char[]>(std::max(need, kScratchBlock)));
                m_sizes.push_back(std::max(need, kScratchBlock));
                m_next = m_blocks.size();
            }
            m_current = m_blocks[m_next - 1].get();
            m_size = m_sizes[m_next - 1];
            m_used = 0;
        }
        char* at = m_current + m_used;
        std::memcpy(at, &n, sizeof n);
        m_used += (need + 7) & ~size_t{7};
        return at + sizeof(size_t);
    }
    // Every block free again (kept for the next batch).
    void Reset()
    {
        m_next = 0;
        m_current = nullptr;
        m_size = 0;
        m_used = 0;
    }
    static size_t LengthOf(const char* text)
    {
        size_t n = 0;
        std::memcpy(&n, text - sizeof(size_t), sizeof n);
        return n;
    }

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<size_t> m_sizes;
    size_t m_next = 0;
    char* m_current = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
};

struct Item
{
    Md* md;
    MbRecordImage image;  // seg0 points into the batch's bytes once the batch is read
    size_t offset;
};

// One batch: the images read and the scratch of each parser (the workers',
// then the walking thread's).
struct Batch
{
    std::vector<Item> items;
    std::vector<unsigned char> bytes;
    std::vector<Scratch> scratch;

    void Clear()
    {
        items.clear();
        bytes.clear();
        for (Scratch& s : scratch)
            s.Reset();
    }
};

char* MoveText(MdList* list, char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = Scratch::LengthOf(text);
    char* copy = list->AllocText(n);
    std::memcpy(copy, text, n);
    return copy;
}

// Takes descriptors for items [from, to) and fills them from their images.
void ParseRange(Batch& batch, size_t from, size_t to, MdList* list, IgBase* group, Scratch* scratch)
{
    Md* mds[kChunk];
    const unsigned char* starts[MbRecordImage::kIndexedTags];
    for (size_t at = from; at < to; at += kChunk) {
        const size_t n = std::min(kChunk, to - at);
        MdGetMany(list, n, mds);
        for (size_t i = 0; i < n; ++i) {
            Item& item = batch.items[at + i];
            item.md = mds[i];
            item.image.IndexFields(starts);
            item.md->LoadImage(item.image, group, scratch);
            item.image.fieldStarts = nullptr;
        }
    }
}

// The parsers of one walk: workers that take chunks of the batch handed to
// them until none is left; the walking thread, waiting for a batch, takes
// chunks too.
class Parsers
{
public:
    Parsers(MdList* list, IgBase* group, int workers) : m_list(list), m_group(group), m_workers(workers) {}
    ~Parsers()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_pool.Join();
    }
    Parsers(const Parsers&) = delete;
    Parsers& operator=(const Parsers&) = delete;

    // Hands batch to the workers (started with the first batch).
    void Start(Batch* batch)
    {
        for (Item& item : batch->items)
            item.image.seg0 = batch->bytes.data() + item.offset;
        const size_t n = batch->items.size();
        if (n >= kParallelFrom && m_workers > 0 && m_pool.GetCount() == 0) {
            // Only the workers that could be started take part in the batches.
            int started = 0;
            while (started < m_workers && m_pool.Add([this, started] { Work(started); }))
                ++started;
            m_workers = started;
        }
        if (n < kParallelFrom || m_workers == 0) {
            ParseRange(*batch, 0, n, m_list, m_group, &batch->scratch.back());
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_batch = batch;
            m_next.store(0, std::memory_order_relaxed);
            m_chunks = (n + kChunk - 1) / kChunk;
            m_busy = m_workers;
            ++m_generation;
        }
        m_wake.notify_all();
    }

    // Parses with the workers until batch is done (when it was handed to them).
    void Finish(Batch* batch)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_batch != batch)
                return;
        }
        TakeChunks(*batch, &batch->scratch.back());
        std::unique_lock<std::mutex> hold(m_lock);
        m_done.wait(hold, [this] { return m_busy == 0; });
        m_batch = nullptr;
    }

private:
    void TakeChunks(Batch& batch, Scratch* scratch)
    {
        const size_t n = batch.items.size();
        for (;;) {
            const size_t chunk = m_next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= m_chunks)
                return;
            ParseRange(batch, chunk * kChunk, std::min(n, (chunk + 1) * kChunk), m_list, m_group, scratch);
        }
    }

    void Work(int index)
    {
        uint64_t seen = 0;
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [&] { return m_quit || m_generation != seen; });
                if (m_quit)
                    return;
                seen = m_generation;
                batch = m_batch;
            }
            TakeChunks(*batch, &batch->scratch[static_cast<size_t>(index)]);
            bool last = false;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                last = --m_busy == 0;
            }
            if (last)
                m_done.notify_all();
        }
    }

    MdList* m_list;
    IgBase* m_group;
    int m_workers;
    WorkerPool m_pool{"MdBatchParse"};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Batch* m_batch = nullptr;  // the batch handed out, until finished
    uint64_t m_generation = 0;
    int m_busy = 0;  // workers still on the batch
    bool m_quit = false;
    std::atomic<size_t> m_next{0};
    size_t m_chunks = 0;
};

// Waits for the batch's parse, moves its texts into the list in record order
// and appends its descriptors.
void FinishBatch(Parsers& parsers, Batch& batch, MdList* list, std::vector<Md*>* out)
{
    parsers.Finish(&batch);
    for (Item& item : batch.items) {
        Md* md = item.md;
        md->subFolder = MoveText(list, md->subFolder);
        md->references = MoveText(list, md->references);
        md->rowText = MoveText(list, md->rowText);
        out->push_back(md);
    }
    batch.Clear();
}

}  // namespace

// ---- MbRecordImage --------------------------------------------------------------

void MbRecordImage::IndexFields(const unsigned char** starts)
{
    std::fill(starts, starts + kIndexedTags, nullptr);
    fieldStarts = starts;
    const unsigned char* next = nullptr;
    for (const unsigned char* p = seg0; p != nullptr; p = next) {
        const int tag = TioIterate(p, nullptr, &next);
        if (tag == 0)
            break;
        if (tag < kIndexedTags && starts[tag] == nullptr)
            starts[tag] = p;
    }
}

const unsigned char* MbRecordImage::FieldList(int tag) const
{
    if (fieldStarts != nullptr && tag >= 0 && tag < kIndexedTags)
        return fieldStarts[tag];
    return seg0;
}

uint32_t MbRecordImage::GetAccNum(int32_t) const { return address != 0 ? accNum : 0; }

double MbRecordImage::GetDate() const
{
    double value = 0;
    if (TioGetDouble(FieldList(kMbTagDate), kMbTagDate, &value) == nullptr)
        value = 0;
    return value;
}

void MbRecordImage::GetPartCount(int* number, int* total) const
{
    if (number != nullptr)
        *number = partNumber;
    if (total != nullptr)
        *total = partTotal;
}

bool MbRecordImage::GetString(int tag, char* out, int size) const
{
    if (out == nullptr || size < 1)
        return false;
    out[0] = '\0';
    return seg0 != nullptr && TioGetStringN(FieldList(tag), tag, out, size) != nullptr;
}

bool MbRecordImage::GetInt(int tag, int32_t* value) const
{
    *value = 0;
    return seg0 != nullptr && TioGetInt(FieldList(tag), tag, value) != nullptr;
}

bool MbRecordImage::GetSubject(char* out, int size) const { return GetString(kMbTagSubject, out, size); }
bool MbRecordImage::GetFrom(char* out, int size) const { return GetString(kMbTagFrom, out, size); }
bool MbRecordImage::GetReferences(char* out, int size) const { return GetString(kMbTagReferences, out, size); }
bool MbRecordImage::GetNewsgroupName(char* out, int size) const { return GetString(kMbTagNewsgroup, out, size); }

bool MbRecordImage::GetOutboxText(char* out, int size) const
{
    // Outbox records are never read as images (their texts come from the base).
    if (out != nullptr && size > 0)
        out[0] = '\0';
    return false;
}

int32_t MbRecordImage::GetGroupNumber() const
{
    int32_t value = 0;
    if (kind != kMbKindOutbox)
        GetInt(kMbTagGroup, &value);
    return value;
}

int32_t MbRecordImage::GetLines() const
{
    int32_t value = 0;
    GetInt(kMbTagLines, &value);
    return value;
}

int64_t MbRecordImage::GetArticleNumber() const
{
    int64_t value = 0;
    if (seg0 != nullptr && TioGetInt64(FieldList(kMbTagArticle64), kMbTagArticle64, &value) != nullptr)
        return value;
    int32_t low = 0;
    GetInt(kMbTagArticle32, &low);
    return low;
}

int32_t MbRecordImage::GetTotalLines() const
{
    int32_t value = 0;
    if (GetInt(kMbTagTotalLines, &value))
        return value;
    GetInt(kMbTagLines, &value);
    return value;
}

int MbRecordImage::GetFieldLength(int tag) const { return seg0 != nullptr ? TioValueLength(FieldList(tag), tag) : -1; }

// ---- The walk ------------------------------------------------------------------------

bool LoadAllDescriptors(MsgBase* base, IgBase* group, MdList* list, std::vector<Md*>* out, const MdLoadStep& step,
                        int threads)
{
    if (threads <= 0)
        threads = static_cast<int>(std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads));
    base->Rewind();
    int32_t address = 0;
    int read = 0;
    if (base->GetKind() == kMbKindOutbox) {
        // The outbox's texts come from the base: one record at a time.
        while (base->ReadNext(&address)) {
            if (step && !step(++read))
                return false;
            Md* md = MdGet(list);
            if (md->Load(base, address, group) == 0) {
                MdRelease(md);
                continue;
            }
            out->push_back(md);
        }
        return true;
    }

    // Workers beside the walking thread, which parses too while it waits.
    Parsers parsers(list, group, threads - 1);
    Batch batches[2];
    for (Batch& b : batches) {
        b.scratch.resize(static_cast<size_t>(threads));
        b.items.reserve(kBatch);
    }
    int filling = 0;
    bool parsing = false;  // the other batch is being parsed
    bool stopped = false;
    auto dispatch = [&]() {
        if (parsing)
            FinishBatch(parsers, batches[1 - filling], list, out);
        parsers.Start(&batches[filling]);
        parsing = true;
        filling = 1 - filling;
    };
    while (base->ReadNext(&address)) {
        if (step && !step(++read)) {
            stopped = true;
            break;
        }
        // The same test Md::Load makes (a record pending deletion is not read).
        MbRecordImage image;
        if (!base->ReadRecord(address) || !base->GetCurrentImage(&image))
            continue;
        Batch& batch = batches[filling];
        const size_t offset = batch.bytes.size();
        batch.bytes.insert(batch.bytes.end(), image.seg0, image.seg0 + image.seg0Length);
        image.seg0 = nullptr;
        batch.items.push_back({nullptr, image, offset});
        if (batch.items.size() == kBatch)
            dispatch();
    }
    if (stopped) {
        // Records read but not parsed yet get no descriptor.
        batches[filling].Clear();
    } else if (!batches[filling].items.empty()) {
        dispatch();
    }
    if (parsing)
        FinishBatch(parsers, batches[1 - filling], list, out);
    return !stopped;
}
