// Loading the descriptors of a whole message base in batches: the walk reads
// and copies record images while the images of the batch before are parsed
// on worker threads; the texts of each finished batch are moved into the
// list's arena in record order.
#include "storage/MdBatchLoad.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "core/Tio.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

constexpr size_t kBatch = 8192;         // records a batch
constexpr size_t kParallelFrom = 2048;  // smaller batches are parsed on the walking thread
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

// One batch: the images read and the scratch of each worker.
struct Batch
{
    std::vector<Item> items;
    std::vector<unsigned char> bytes;
    std::vector<Scratch> scratch;
    std::vector<std::thread> workers;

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

void ParseRange(Batch& batch, size_t from, size_t to, IgBase* group, Scratch* scratch)
{
    for (size_t i = from; i < to; ++i)
        batch.items[i].md->LoadImage(batch.items[i].image, group, scratch);
}

// Starts parsing the batch (on workers when it is large enough).
void StartParse(Batch& batch, IgBase* group, int threads)
{
    for (Item& item : batch.items)
        item.image.seg0 = batch.bytes.data() + item.offset;
    const size_t n = batch.items.size();
    if (n < kParallelFrom || threads <= 1) {
        ParseRange(batch, 0, n, group, &batch.scratch[0]);
        return;
    }
    const size_t slice = (n + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    for (int t = 0; t < threads; ++t) {
        const size_t from = static_cast<size_t>(t) * slice;
        const size_t to = std::min(n, from + slice);
        if (from >= to)
            break;
        batch.workers.emplace_back(ParseRange, std::ref(batch), from, to, group,
                                   &batch.scratch[static_cast<size_t>(t)]);
    }
}

// Waits for the batch's parse, moves its texts into the list in record order
// and appends its descriptors.
void FinishBatch(Batch& batch, MdList* list, std::vector<Md*>* out)
{
    for (std::thread& worker : batch.workers)
        worker.join();
    batch.workers.clear();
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

uint32_t MbRecordImage::GetAccNum(int32_t) const { return address != 0 ? accNum : 0; }

double MbRecordImage::GetDate() const
{
    double value = 0;
    if (TioGetDouble(seg0, kMbTagDate, &value) == nullptr)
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
    return seg0 != nullptr && TioGetStringN(seg0, tag, out, size) != nullptr;
}

bool MbRecordImage::GetInt(int tag, int32_t* value) const
{
    *value = 0;
    return seg0 != nullptr && TioGetInt(seg0, tag, value) != nullptr;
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
    if (seg0 != nullptr && TioGetInt64(seg0, kMbTagArticle64, &value) != nullptr)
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

int MbRecordImage::GetFieldLength(int tag) const { return seg0 != nullptr ? TioValueLength(seg0, tag) : -1; }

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
            FinishBatch(batches[1 - filling], list, out);
        StartParse(batches[filling], group, threads);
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
        batch.items.push_back({MdGet(list), image, offset});
        if (batch.items.size() == kBatch)
            dispatch();
    }
    if (stopped) {
        // Descriptors taken for records not parsed yet go back unfilled.
        for (Item& item : batches[filling].items)
            MdRelease(item.md);
        batches[filling].Clear();
    } else if (!batches[filling].items.empty()) {
        dispatch();
    }
    if (parsing)
        FinishBatch(batches[1 - filling], list, out);
    return !stopped;
}
