// Record operations of a record file: writing, reading, rewriting and freeing
// record chains, header fields, multipart chains and sequential reading.
//
// Every change that replaces a record's bytes writes the new copy first
// (continuation blocks, then the first block) and frees the old blocks after,
// so a crash at any moment leaves at least one whole copy for the rebuild.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memalloc.h"
#include "storage/AuxFile.h"
#include "storage/CFio.h"
#include "storage/FioInternal.h"
#include "storage/VTFile.h"

namespace {
// Size of the block buffers the record operations keep on the stack. Reads and writes go through
// them with m_blockSize bytes, so m_blockSize must not exceed this value.
constexpr int kMaxBlock = 8192;

// Copies stream bytes [offset, offset + n) of a record into out. The stream is
// segment 0 (len0), zeros up to stored0, then segment 1 (len1).
void FillStream(unsigned char* out, int64_t offset, int n, const void* seg0, int len0, int stored0, const void* seg1,
                int len1)
{
    // The callers must pass stored0 no smaller than len0, since segment 1 is placed by stored0
    // alone. A segment of length 0 may be a null pointer, because its branch is then not entered.
    const unsigned char* s0 = static_cast<const unsigned char*>(seg0);
    const unsigned char* s1 = static_cast<const unsigned char*>(seg1);
    // Each pass handles the zone that holds stream position k and stops at that zone's end. With
    // len0 5, stored0 8 and len1 4, a call for offset 6 and n 4 gives two zeros (positions 6 and
    // 7), then the first two bytes of segment 1.
    for (int i = 0; i < n;) {
        int64_t k = offset + i;
        if (k < len0) {
            int take = static_cast<int>(std::min<int64_t>(n - i, len0 - k));
            memcpy(out + i, s0 + k, static_cast<size_t>(take));
            i += take;
        } else if (k < stored0) {
            int take = static_cast<int>(std::min<int64_t>(n - i, stored0 - k));
            memset(out + i, 0, static_cast<size_t>(take));
            i += take;
        } else if (k - stored0 < len1) {
            int take = static_cast<int>(std::min<int64_t>(n - i, len1 - (k - stored0)));
            memcpy(out + i, s1 + (k - stored0), static_cast<size_t>(take));
            i += take;
        } else {
            // Past the end of segment 1 the rest of the block is cleared, so the unused tail of a
            // last block holds zeros and not leftovers from the buffer.
            memset(out + i, 0, static_cast<size_t>(n - i));
            break;
        }
    }
}

// Copies the part of a block's data that lies in a wanted range into its buffer.
void CopyOut(const unsigned char* data, int64_t start, int n, int64_t from, int len, char* dest)
{
    // A null dest means the caller did not ask for this segment, so ReadRecLocked can call this
    // for both segments of every block.
    if (dest == nullptr || len <= 0)
        return;
    // The overlap of the block's range and the wanted range, both in stream positions. For a block
    // with start 100 and n 50 and a wanted range from 120 with len 100, a is 120 and b is 150: 30
    // bytes go from data + 20 to dest. The next block, starting at 150, continues at dest + 30.
    int64_t a = std::max<int64_t>(start, from), b = std::min<int64_t>(start + n, from + len);
    if (a < b)
        memcpy(dest + (a - from), data + (a - start), static_cast<size_t>(b - a));
}
}  // namespace

// --- Checks ---

bool CFio::CheckRecordHeader(const unsigned char* block, int32_t address)
{
    (void)address;
    // These checks run before any length or link of the block is used. Callers size buffers and
    // walk chains by these fields, so a new field that steers either needs its check here.
    int kind = GetU16(block, kRhKind);
    // Sequence 0 marks a first block, while continuation blocks count from 1. A link that leads to
    // the middle of a chain therefore fails here even when the block itself is intact.
    if (GetU16(block, kRhMagic) != kFioBlockMagic || (kind != kFioRecord && kind != kFioPartRecord) ||
        GetU32(block, kRhSeq) != 0)
        return false;
    int32_t len0 = GetI32(block, kRhLen0), len1 = GetI32(block, kRhLen1);
    int32_t stored0 = GetI32(block, kRhStored0), stored1 = GetI32(block, kRhStored1);
    // The stored sizes are the room reserved for each segment and the lengths are the part in use,
    // so a length may be smaller than its room but not larger.
    if (len0 < 0 || len1 < 0 || len0 > stored0 || len1 > stored1)
        return false;
    // The chain is worked out from the stored sizes, not the lengths, because the reserved room
    // takes up blocks too. A negative count stands for sizes no chain can hold.
    int chain = FioChainBlocks(stored0, stored1, m_blockSize);
    if (chain < 0)
        return false;
    int32_t next = GetI32(block, kRhNext);
    // A record that needs continuation blocks must name one. The reverse is let through: a link on
    // a record that needs none only has to be a valid address.
    if (chain > 0 && next == 0)
        return false;
    if (next != 0 && !IsValidAddress(next))
        return false;
    // In the side-file layout only records live in the main file.
    if (m_sideFiles && address > 0 && kind != kFioRecord)
        return false;
    return true;
}

// Ties a block to its record by accession number and to its place by sequence number. A chain that
// strays into another record, skips a block or runs back on itself fails at the first wrong block,
// which is why the walkers pass the number they expect.
bool CFio::CheckContinuation(const unsigned char* block, uint32_t accNum, uint32_t sequence, int32_t address)
{
    if (GetU16(block, kRhMagic) != kFioBlockMagic || GetU16(block, kRhKind) != kFioContinuation ||
        GetU32(block, kRhAcc) != accNum || GetU32(block, kRhSeq) != sequence)
        return false;
    // In the side-file layout a positive address lies in the main file and a negative one in the
    // MpData file. Continuation blocks live only in the latter, so a positive address cannot be
    // one.
    if (m_sideFiles && address > 0)
        return false;
    int32_t next = GetI32(block, kRhNext);
    return next == 0 || IsValidAddress(next);
}

// Reads and checks a record's first block (bytes: 56 for header work, else a
// whole block). A free block fails quietly; a bad header is logged and marks
// the file damaged. Nothing is freed: the address may be stale.
bool CFio::ReadFirst(int32_t address, unsigned char* block, int bytes, bool listed)
{
    // With listed set, the caller vouches for the address and the range check is skipped.
    // ReadSequential does so for an address it has just taken from the main index.
    if (!listed && !IsValidAddress(address))
        return false;
    if (!ReadBlock(address, block, bytes))
        return false;
    // A free block is an ordinary result of a stale address, so it must be told apart before
    // CheckRecordHeader, which would reject it too and have the file marked damaged.
    if (GetU16(block, kRhMagic) == kFioBlockMagic && GetU16(block, kRhKind) == kFioFreeBlock)
        return false;
    if (!CheckRecordHeader(block, address)) {
        LogInvalid(kInvalidHeader);
        MarkDamaged();
        return false;
    }
    return true;
}

// --- Chains ---

bool CFio::WriteChain(int32_t first, unsigned char* block, const void* seg0, int len0, int stored0, const void* seg1,
                      int len1)
{
    const int b = m_blockSize;
    // The caller fills the identity fields of the block (magic, kind, accession number, links,
    // flags) beforehand. This method sets only the lengths, stored sizes and chain link, and
    // copies the accession number into the continuation blocks.
    int chain = FioChainBlocks(stored0, len1, b);
    if (chain < 0 || len0 < 0 || len1 < 0)
        return false;
    PutI32(block, kRhLen0, len0);
    PutI32(block, kRhLen1, len1);
    PutI32(block, kRhStored0, stored0);
    // Segment 1 gets no spare room: its stored size equals its length. Only segment 0 can later be
    // rewritten in place with a longer text.
    PutI32(block, kRhStored1, len1);
    PutU32(block, 52, 0);
    uint32_t acc = GetU32(block, kRhAcc);
    // The first block takes the start of the stream. With 8192-byte blocks and the 56-byte header
    // that is stream positions 0 to 8135, and the first continuation block starts at 8136.
    FillStream(block + kFioRecordHeaderBytes, 0, b - kFioRecordHeaderBytes, seg0, len0, stored0, seg1, len1);
    if (chain == 0) {
        PutI32(block, kRhNext, 0);
        return WriteBlock(first, block, b);
    }
    int32_t* addresses = static_cast<int32_t*>(memalloc(sizeof(int32_t) * static_cast<size_t>(chain), "fiobuf"));
    unsigned char* data = static_cast<unsigned char*>(memalloc(static_cast<size_t>(chain) * b, "fiobuf"));
    int taken = 0;
    bool ok = true;
    // All blocks are taken before any is filled, because each continuation header names the block
    // after it. Running out halfway means nothing has been written yet, and the blocks taken so
    // far go back below.
    for (; taken < chain; taken++) {
        addresses[taken] = TakeBlock(true);
        if (addresses[taken] == 0) {
            ok = false;
            break;
        }
    }
    // The whole chain is built in memory first, which lets neighbouring blocks be written with a
    // single call.
    if (ok) {
        int64_t offset = b - kFioRecordHeaderBytes;
        for (int i = 0; i < chain; i++) {
            unsigned char* c = data + static_cast<size_t>(i) * b;
            PutU16(c, kRhMagic, kFioBlockMagic);
            PutU16(c, kRhKind, kFioContinuation);
            PutU32(c, kRhAcc, acc);
            // Sequence numbers start at 1 and follow the chain order, which is what
            // CheckContinuation expects. The last block gets link 0.
            PutU32(c, kRhSeq, static_cast<uint32_t>(i + 1));
            PutI32(c, kRhNext, i + 1 < chain ? addresses[i + 1] : 0);
            PutU32(c, 16, 0);
            FillStream(c + kFioContinuationHeaderBytes, offset, b - kFioContinuationHeaderBytes, seg0, len0, stored0,
                       seg1, len1);
            offset += b - kFioContinuationHeaderBytes;
        }
        // Continuation blocks first, gathered into runs of neighbouring blocks;
        // the first block, which makes the chain a record, last.
        for (int i = 0; ok && i < chain;) {
            int run = 1;
            // MpData addresses are negative block numbers, so neighbouring blocks have addresses
            // that fall by one: -20, -21, -22 form a run of 3. A run is kept to 256 blocks, and
            // the next one starts where it stopped.
            if (m_sideFiles)
                while (i + run < chain && addresses[i + run] == addresses[i] - run && run < 256)
                    run++;
            if (run > 1)
                ok = WriteRun(addresses[i], data + static_cast<size_t>(i) * b, run);
            else
                ok = WriteBlock(addresses[i], data + static_cast<size_t>(i) * b, b);
            i += run;
        }
        if (ok) {
            // Until this block is on its way no record names the new chain. When first is the
            // address of an existing record, as in rewrite, that record keeps its old bytes and
            // old chain up to this write.
            PutI32(block, kRhNext, addresses[0]);
            ok = WriteBlock(first, block, b);
        }
    }
    // Only the blocks taken here are given back. The first block belongs to the caller, which
    // frees it if it was newly taken and leaves it alone if it holds an existing record.
    if (!ok) {
        // The blocks taken go back; the file is damaged when a write failed.
        for (int i = 0; i < taken; i++) {
            if (m_sideFiles) {
                if (addresses[i] < 0)
                    m_mpIndex->SetFreeBlock(-addresses[i]);
            } else {
                FreeBlock(addresses[i]);
            }
        }
    }
    memfree(addresses);
    memfree(data);
    return ok;
}

void CFio::DropBlock(int32_t address, bool raw)
{
    // In the old layout a normal delete hands the block to the background worker, which returns it
    // to the free list later. With raw set, or in the side-file layout, the block is freed at once
    // within the present operation.
    if (!m_sideFiles && !raw)
        ReleaseBlock(address);
    else
        FreeBlock(address);
}

// Frees continuation blocks from next to the end of the chain. firstSequence is the number the
// first of them must carry: 1 for a whole chain, or a higher one when delseg1 cuts off only the
// tail.
bool CFio::FreeChain(int32_t next, uint32_t accNum, uint32_t firstSequence, bool raw)
{
    unsigned char head[kFioContinuationHeaderBytes];
    for (uint32_t seq = firstSequence; next != 0; seq++) {
        // Each block is checked before it is dropped, so a broken link cannot free a block of
        // another record. The walk stops at the first mismatch and leaves the rest as it is; the
        // blocks freed before it stay freed.
        if (seq > kFioMaxContinuationBlocks || !IsValidAddress(next) ||
            !ReadBlock(next, head, kFioContinuationHeaderBytes) || !CheckContinuation(head, accNum, seq, next)) {
            LogInvalid(kInvalidContinuation);
            MarkDamaged();
            return false;
        }
        // The link must be read before the block is dropped, since freeing overwrites the block's
        // header.
        int32_t after = GetI32(head, kRhNext);
        DropBlock(next, raw);
        next = after;
    }
    return true;
}

// Does the reading for ReadRec, addseg1 and ReadSequential, which already hold the operation
// guard. With out null only the first block is read and checked, and nextRecord is still filled
// in.
int CFio::ReadRecLocked(int32_t address, FioRecordOut* out, int32_t* nextRecord, bool listed)
{
    unsigned char block[kMaxBlock];
    const int b = m_blockSize;
    if (!ReadFirst(address, block, b, listed))
        return 0;
    // The header values are copied out now because the same buffer is used again for each
    // continuation block below.
    int len0 = GetI32(block, kRhLen0), len1 = GetI32(block, kRhLen1);
    int stored0 = GetI32(block, kRhStored0);
    uint32_t acc = GetU32(block, kRhAcc);
    if (nextRecord != nullptr)
        *nextRecord = GetI32(block, kRhNextRec);
    if (out == nullptr)
        return 1;
    out->Clear();
    out->flags = GetU32(block, kRhFlags);
    out->partNumber = GetU16(block, kRhPartNum);
    out->partTotal = GetU16(block, kRhPartTotal);
    out->accNum = acc;
    out->mpHead = GetI32(block, kRhMpHead);
    // The two list fields mean different things by kind. In an old-layout plain record they hold
    // the previous and next record of the list; in a part record they hold its owner and the next
    // part of the chain.
    out->owner = GetI32(block, kRhPrev);
    out->mpLink = GetI32(block, kRhNextRec);
    out->kind = GetU16(block, kRhKind);
    // Segment 1 begins after the room reserved for segment 0, not after its used length. With len0
    // 100 and stored0 400, its first byte is at stream position 400.
    int64_t off1 = std::max(len0, stored0);
    int64_t end = 0;
    // The buffer is larger than the data: len0 plus the slack, plus 60 more bytes, with everything
    // behind the data zeroed. A caller's own buffer is used only if all of that fits; otherwise
    // one is allocated.
    if (out->wantSeg0) {
        out->cap0 = len0 + kFioSlackBytes;
        const size_t bytes = static_cast<size_t>(out->cap0) + 60;
        if (out->seg0Buffer != nullptr && bytes <= static_cast<size_t>(out->seg0BufferSize)) {
            // The data fills [0, len0) below; the rest reads as zeros.
            out->seg0 = out->seg0Buffer;
            std::memset(out->seg0 + len0, 0, bytes - static_cast<size_t>(len0));
        } else {
            out->seg0 = static_cast<char*>(memcalloc(bytes, "fiobuf"));
        }
        out->len0 = len0;
        end = len0;
    }
    if (out->wantSeg1) {
        out->cap1 = len1;
        out->seg1 = static_cast<char*>(memcalloc(static_cast<size_t>(out->cap1) + 60, "fiobuf"));
        out->len1 = len1;
        end = off1 + len1;
    }
    // end is the last stream position wanted, so the walk below goes no further than needed. If
    // only segment 0 is wanted and it has 3000 bytes, an 8192-byte first block already covers it
    // and no continuation block is read.
    int64_t start = 0;
    int n = b - kFioRecordHeaderBytes;
    CopyOut(block + kFioRecordHeaderBytes, start, n, 0, out->seg0 ? len0 : 0, out->seg0);
    CopyOut(block + kFioRecordHeaderBytes, start, n, off1, out->seg1 ? len1 : 0, out->seg1);
    start += n;
    int32_t next = GetI32(block, kRhNext);
    n = b - kFioContinuationHeaderBytes;
    // start is the stream position of the block about to be read, and seq the number it must
    // carry. A chain that ends or breaks before end is reached fails the whole read, so a caller
    // does not get a half-filled segment.
    for (uint32_t seq = 1; start < end; seq++) {
        if (next == 0 || seq > kFioMaxContinuationBlocks || !IsValidAddress(next) || !ReadBlock(next, block, b) ||
            !CheckContinuation(block, acc, seq, next)) {
            LogInvalid(kInvalidContinuation);
            MarkDamaged();
            bool w0 = out->wantSeg0, w1 = out->wantSeg1;
            out->Clear();
            out->wantSeg0 = w0;
            out->wantSeg1 = w1;
            return 0;
        }
        CopyOut(block + kFioContinuationHeaderBytes, start, n, 0, out->seg0 ? len0 : 0, out->seg0);
        CopyOut(block + kFioContinuationHeaderBytes, start, n, off1, out->seg1 ? len1 : 0, out->seg1);
        start += n;
        next = GetI32(block, kRhNext);
    }
    return 1;
}

int CFio::ReadRec(int32_t address, FioRecordOut* out)
{
    if (out != nullptr)
        out->Clear();
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "ReadRec");
    return ReadRecLocked(address, out, nullptr);
}

// --- Writing records ---

int32_t CFio::WriteRec(uint32_t flags, int partNumber, int partTotal, const void* seg0, int len0, const void* seg1,
                       int len1, uint32_t* accNumOut, bool inMpData, uint32_t accNum, int32_t mpHead)
{
    if (accNumOut != nullptr)
        *accNumOut = 0;
    // The sum is made in 64 bits so that a len0 near the int limit cannot wrap before the size
    // check. The slack is part of the check because it is stored with the record.
    if (!IsOpen() || len0 < 0 || len1 < 0 || FioChainBlocks(int64_t(len0) + kFioSlackBytes, len1, m_blockSize) < 0)
        return 0;
    OpGuard guard(this, "WriteRec");
    if (!BeginChange())
        return 0;
    // The block is taken after BeginChange and before an accession number is used up, so a lack of
    // space costs no number.
    int32_t first = TakeBlock(m_sideFiles && inMpData);
    if (first == 0)
        return 0;
    // A given accession number is kept as it is, and 0 asks for the next unused one. The counter
    // lives in the file header, so the header has to be marked as changed along with it.
    uint32_t acc = accNum;
    if (acc == 0) {
        acc = m_nextAccNum.fetch_add(1);
        m_headerChanged = true;
    }
    unsigned char block[kMaxBlock] = {};
    PutU16(block, kRhMagic, kFioBlockMagic);
    PutU16(block, kRhKind, kFioRecord);
    PutU32(block, kRhAcc, acc);
    PutI32(block, kRhMpHead, mpHead);
    // In the old layout the new record names the present last record as its predecessor before it
    // is in the list. OldListAppend then sets the predecessor's forward link and moves the end of
    // the list, so this must be read before that call.
    PutI32(block, kRhPrev, m_sideFiles ? 0 : m_lastRecord);
    PutU32(block, kRhFlags, flags);
    PutU16(block, kRhPartNum, static_cast<uint16_t>(partNumber));
    PutU16(block, kRhPartTotal, static_cast<uint16_t>(partTotal));
    if (!WriteChain(first, block, seg0, len0, len0 + kFioSlackBytes, seg1, len1)) {
        if (m_sideFiles) {
            if (first < 0)
                m_mpIndex->SetFreeBlock(-first);
            else
                m_mainIndex->SetFreeBlock(first);
        } else {
            FreeBlock(first);
        }
        return 0;
    }
    // The list is extended only once the chain is completely written, so the list does not lead to
    // an unfinished record. The side-file layout has no list; there the main index finds the
    // records.
    if (!m_sideFiles && !OldListAppend(first, block))
        return 0;
    // The number is handed out only on success; on the failure paths the caller sees the 0 set at
    // the start.
    if (accNumOut != nullptr)
        *accNumOut = acc;
    return first;
}

int32_t CFio::rewrite(int32_t address, uint32_t flags, int partNumber, int partTotal, const void* seg0, int len0,
                      const void* seg1, int len1, uint32_t newAccNum, int32_t newMpHead)
{
    if (!IsOpen() || len0 < 0 || len1 < 0 || FioChainBlocks(int64_t(len0) + kFioSlackBytes, len1, m_blockSize) < 0)
        return 0;
    OpGuard guard(this, "rewrite");
    unsigned char old[kFioRecordHeaderBytes];
    if (!ReadFirst(address, old, kFioRecordHeaderBytes) || !BeginChange())
        return 0;
    unsigned char block[kMaxBlock] = {};
    // Starting from the old header keeps what the parameters don't cover, above all the list or
    // part links. The record stays at its address, so nothing that points to it has to change.
    memcpy(block, old, kFioRecordHeaderBytes);
    // For both newAccNum and newMpHead, 0 means keep the present value. A part chain therefore
    // cannot be emptied through this call; SetMpHead can do that.
    if (newAccNum != 0)
        PutU32(block, kRhAcc, newAccNum);
    if (newMpHead != 0)
        PutI32(block, kRhMpHead, newMpHead);
    PutU32(block, kRhFlags, flags);
    PutU16(block, kRhPartNum, static_cast<uint16_t>(partNumber));
    PutU16(block, kRhPartTotal, static_cast<uint16_t>(partTotal));
    // The new continuation blocks are all freshly taken, and only the first block is written over.
    // If this fails, the old continuation blocks have not been touched.
    if (!WriteChain(address, block, seg0, len0, len0 + kFioSlackBytes, seg1, len1))
        return 0;
    // The new copy is complete: only now the old continuation blocks go.
    FreeChain(GetI32(old, kRhNext), GetU32(old, kRhAcc), 1, false);
    return address;
}

// Replaces segment 0 inside the room it already has, taking and freeing no blocks. Segment 1 keeps
// its place because stored0 doesn't change. A text longer than stored0 is refused with 0, and the
// caller then has to use rewrite.
int CFio::rewriteseg0(int32_t address, const void* seg0, int len)
{
    if (!IsOpen() || len < 0)
        return 0;
    OpGuard guard(this, "rewriteseg0");
    const int b = m_blockSize;
    unsigned char first[kMaxBlock];
    if (!ReadFirst(address, first, b))
        return 0;
    int stored0 = GetI32(first, kRhStored0);
    if (len > stored0)
        return 0;
    uint32_t acc = GetU32(first, kRhAcc);
    // Continuation blocks that segment 0 reaches, read and checked before anything changes.
    int64_t end = len;
    // Counts the continuation blocks the new text reaches into. With 8192-byte blocks the first
    // one holds 8136 bytes, so a length of 8000 needs none and a length of 10000 needs one.
    int64_t start = b - kFioRecordHeaderBytes;
    int needed = 0;
    for (int64_t s = start; s < end; s += b - kFioContinuationHeaderBytes)
        needed++;
    unsigned char* blocks = nullptr;
    int32_t* where = nullptr;
    if (needed > 0) {
        blocks = static_cast<unsigned char*>(memalloc(static_cast<size_t>(needed) * b, "fiobuf"));
        where = static_cast<int32_t*>(memalloc(sizeof(int32_t) * static_cast<size_t>(needed), "fiobuf"));
    }
    int32_t next = GetI32(first, kRhNext);
    bool ok = true;
    for (int i = 0; i < needed; i++) {
        unsigned char* c = blocks + static_cast<size_t>(i) * b;
        if (next == 0 || !IsValidAddress(next) || !ReadBlock(next, c, b) ||
            !CheckContinuation(c, acc, static_cast<uint32_t>(i + 1), next)) {
            LogInvalid(kInvalidContinuation);
            MarkDamaged();
            ok = false;
            break;
        }
        where[i] = next;
        next = GetI32(c, kRhNext);
    }
    // The change begins only when every block involved has been read and checked, so a broken
    // chain is found while the record is still unaltered.
    if (ok)
        ok = BeginChange();
    if (ok) {
        const unsigned char* in = static_cast<const unsigned char*>(seg0);
        int64_t s = start;
        // Whole blocks are written back, although only the first copy bytes of data are new. The
        // last block reached may also hold the start of segment 1, which must survive.
        for (int i = 0; ok && i < needed; i++) {
            int n = b - kFioContinuationHeaderBytes;
            unsigned char* c = blocks + static_cast<size_t>(i) * b + kFioContinuationHeaderBytes;
            int64_t copy = std::min<int64_t>(n, end - s);
            memcpy(c, in + s, static_cast<size_t>(copy));
            ok = WriteBlock(where[i], blocks + static_cast<size_t>(i) * b, b);
            s += n;
        }
        if (ok) {
            int64_t copy = std::min<int64_t>(b - kFioRecordHeaderBytes, end);
            memcpy(first + kFioRecordHeaderBytes, in, static_cast<size_t>(copy));
            // The new length goes out with the first block, after the continuation blocks. When
            // the text got shorter, old bytes may remain between len and stored0; readers stop at
            // len0, so they are not seen.
            PutI32(first, kRhLen0, len);
            ok = WriteBlock(address, first, b);
        }
    }
    memfree(blocks);
    memfree(where);
    return ok ? 1 : 0;
}

int32_t CFio::addseg1(int32_t address, uint32_t flags, int partNumber, int partTotal, const void* data, int len,
                      bool moveDown)
{
    if (!IsOpen() || len < 0)
        return 0;
    OpGuard guard(this, "addseg1");
    unsigned char old[kFioRecordHeaderBytes];
    // Only a record without a second segment qualifies; one that has one must go through delseg1
    // first. The lengths in the header decide this, not the flags.
    if (!ReadFirst(address, old, kFioRecordHeaderBytes) || GetI32(old, kRhLen1) != 0)
        return 0;
    int stored0 = GetI32(old, kRhStored0);
    if (FioChainBlocks(stored0, len, m_blockSize) < 0)
        return 0;
    // Segment 0 is read back because WriteChain builds a complete new chain, and the bytes where
    // segment 1 will start share blocks with segment 0.
    FioRecordOut current;
    current.wantSeg0 = true;
    if (!ReadRecLocked(address, &current, nullptr) || !BeginChange()) {
        current.Clear();
        return 0;
    }
    int32_t target = address;
    if (moveDown && m_sideFiles) {
        // With moveDown the record also moves to a lower free block of the file it is already in.
        // MpData blocks are compared by number without the sign: a record at -50 with -20 free
        // moves, because 20 is below 50.
        int32_t lower = PeekBlock(address < 0);
        bool isLower = address > 0 ? (lower > 0 && lower < address) : (lower < 0 && -lower < -address);
        if (isLower)
            target = TakeBlock(address < 0);
        // If no block could be taken after all, the record is rewritten at its old address, which
        // is not an error.
        if (target == 0)
            target = address;
    }
    unsigned char block[kMaxBlock] = {};
    memcpy(block, old, kFioRecordHeaderBytes);
    PutU32(block, kRhFlags, flags);
    // A negative part number or total leaves the stored one unchanged.
    if (partNumber >= 0)
        PutU16(block, kRhPartNum, static_cast<uint16_t>(partNumber));
    if (partTotal >= 0)
        PutU16(block, kRhPartTotal, static_cast<uint16_t>(partTotal));
    bool ok = WriteChain(target, block, current.seg0, current.len0, stored0, data, len);
    current.Clear();
    if (!ok) {
        // Only a block taken for the move is given back. When the target is the old address, the
        // block still holds the record and must not be marked free.
        if (target != address) {
            if (target < 0)
                m_mpIndex->SetFreeBlock(-target);
            else
                m_mainIndex->SetFreeBlock(target);
        }
        return 0;
    }
    // After a move the old first block goes only now that the copy is complete. The caller must
    // store the returned address, since the one it passed in no longer names the record.
    if (target != address) {
        if (m_hooks != nullptr)
            m_hooks->DeleteCancelNotification(address);
        FreeBlock(address);
    }
    FreeChain(GetI32(old, kRhNext), GetU32(old, kRhAcc), 1, false);
    return target;
}

int CFio::delseg1(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "delseg1");
    const int b = m_blockSize;
    unsigned char first[kMaxBlock];
    if (!ReadFirst(address, first, b))
        return 0;
    // A record that has no second segment counts as success and is not written again.
    if (GetI32(first, kRhLen1) == 0 && GetI32(first, kRhStored1) == 0)
        return 1;
    uint32_t acc = GetU32(first, kRhAcc);
    // The number of continuation blocks needed for segment 0 alone, with its reserved room. If
    // keep is 2, the walk below ends on the block with sequence 2 and everything from sequence 3
    // on is freed.
    int keep = FioChainBlocks(GetI32(first, kRhStored0), 0, b);
    if (!BeginChange())
        return 0;
    // Walk to the last block segment 0 needs, checking the blocks on the way.
    int32_t cut = address;
    int32_t next = GetI32(first, kRhNext);
    unsigned char c[kMaxBlock];
    for (int i = 1; i <= keep; i++) {
        if (next == 0 || !IsValidAddress(next) || !ReadBlock(next, c, b) ||
            !CheckContinuation(c, acc, static_cast<uint32_t>(i), next)) {
            LogInvalid(kInvalidContinuation);
            MarkDamaged();
            return 0;
        }
        // cut ends up as the last block to keep and c still holds its contents, which the write
        // further down relies on. With keep 0 the loop does not run, and cut stays the first block
        // itself.
        cut = next;
        next = GetI32(c, kRhNext);
    }
    // The shorter lengths first: a crash after this leaves surplus blocks that
    // the rebuild drops, never a record that claims blocks it lost.
    PutI32(first, kRhLen1, 0);
    PutI32(first, kRhStored1, 0);
    if (cut == address)
        PutI32(first, kRhNext, 0);
    if (!WriteBlock(address, first, b))
        return 0;
    // Here the kept chain reaches past the first block, so its last block needs its link cleared
    // too. This has to happen before FreeChain, or the chain would still lead into blocks that may
    // soon belong to another record.
    if (cut != address) {
        PutI32(c, kRhNext, 0);
        if (!WriteBlock(cut, c, b))
            return 0;
    }
    FreeChain(next, acc, static_cast<uint32_t>(keep + 1), false);
    return 1;
}

// --- Header fields ---

uint32_t CFio::ReadFlags(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "ReadFlags");
    unsigned char h[kFioRecordHeaderBytes];
    return ReadFirst(address, h, sizeof h) ? GetU32(h, kRhFlags) : 0;
}

// Works through ChangeFlags by clearing all bits not in flags. With 0x9 stored and 0x3 given, (0x9
// | 0x3) & 0x3 leaves 0x3. If the flags are equal already, nothing is written.
int CFio::WriteFlags(int32_t address, uint32_t flags)
{
    // Every bit set as given: the bits of flags set, all others cleared.
    return ChangeFlags(address, flags, ~flags);
}

// Reading and writing happen under one guard, so flags changed by another thread in between are
// not lost. A bit named in both set and clear ends up cleared.
int CFio::ChangeFlags(int32_t address, uint32_t set, uint32_t clear)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "ChangeFlags");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h))
        return 0;
    const uint32_t flags = GetU32(h, kRhFlags);
    const uint32_t changed = (flags | set) & ~clear;
    if (changed == flags)
        return 1;
    if (!BeginChange())
        return 0;
    PutU32(h, kRhFlags, changed);
    return WriteBlock(address, h, sizeof h) ? 1 : 0;
}

// Applies many flag changes under one guard. It returns how many entries of changes took effect,
// not how many records were written, and done gets a 1 at the original position of each of them.
int CFio::ChangeFlagsMany(const FlagChange* changes, int count, unsigned char* done)
{
    if (done != nullptr && count > 0)
        std::memset(done, 0, static_cast<size_t>(count));
    if (!IsOpen() || count <= 0)
        return 0;
    OpGuard guard(this, "ChangeFlagsMany");
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    // Sorting the indexes leaves the caller's array alone, and the stable sort keeps several
    // changes to one record in the order given. This matters because a later change can undo an
    // earlier one.
    std::stable_sort(order.begin(), order.end(),
                     [changes](int a, int b) { return changes[a].address < changes[b].address; });
    // Pass 1: every header, read in file order. A write drops the read-ahead
    // window it lands in, so nothing is written before all are read.
    struct Header
    {
        int first = 0;  // index into order of the record's first change
        int last = 0;
        bool read = false;
        bool changed = false;
        unsigned char bytes[kFioRecordHeaderBytes];
    };
    std::vector<Header> headers;
    headers.reserve(static_cast<size_t>(count));
    // The former setting is restored afterwards, not simply switched off, so a surrounding
    // operation that reads ahead would keep its setting.
    const bool wasReadingAhead = m_readingAhead;
    m_readingAhead = true;
    for (int k = 0; k < count;) {
        const int32_t address = changes[order[static_cast<size_t>(k)]].address;
        Header header;
        header.first = k;
        // Gathers all changes to one address into a single read and at most one write. last is one
        // past the final change of the group.
        while (k < count && changes[order[static_cast<size_t>(k)]].address == address)
            ++k;
        header.last = k;
        header.read = ReadFirst(address, header.bytes, kFioRecordHeaderBytes);
        if (header.read) {
            const uint32_t flags = GetU32(header.bytes, kRhFlags);
            uint32_t changed = flags;
            // The changes are applied one after the other to the value in memory. From 0x5,
            // setting 0x2 gives 0x7 and then clearing 0x1 gives 0x6, so only 0x6 is written.
            for (int j = header.first; j < header.last; ++j) {
                const FlagChange& change = changes[order[static_cast<size_t>(j)]];
                changed = (changed | change.set) & ~change.clear;
            }
            header.changed = changed != flags;
            PutU32(header.bytes, kRhFlags, changed);
        }
        headers.push_back(header);
    }
    m_readingAhead = wasReadingAhead;
    // Pass 2: the changed headers, in file order.
    int made = 0;
    bool began = false;
    for (const Header& header : headers) {
        bool ok = header.read;
        if (ok && header.changed) {
            // BeginChange runs only when a header really has to be written, and not again once it
            // has succeeded. A batch that alters nothing leaves the file untouched.
            if (!began && !BeginChange())
                ok = false;
            else {
                began = true;
                ok = WriteBlock(changes[order[static_cast<size_t>(header.first)]].address, header.bytes,
                                kFioRecordHeaderBytes);
            }
        }
        if (!ok)
            continue;
        // An entry whose bits were already as wanted counts as done too, just as ChangeFlags
        // returns 1 for it. Entries of an unreadable record stay 0 and don't hold up the others.
        for (int j = header.first; j < header.last; ++j) {
            ++made;
            if (done != nullptr)
                done[order[static_cast<size_t>(j)]] = 1;
        }
    }
    return made;
}

int CFio::WritePartCount(int32_t address, int partNumber, int partTotal)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "WritePartCount");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h))
        return 0;
    // The header holds both numbers in 16 bits, so the comparison is made after the same cut;
    // otherwise a larger number would look different on each call and be written again.
    if (GetU16(h, kRhPartNum) == static_cast<uint16_t>(partNumber) &&
        GetU16(h, kRhPartTotal) == static_cast<uint16_t>(partTotal))
        return 1;
    if (!BeginChange())
        return 0;
    PutU16(h, kRhPartNum, static_cast<uint16_t>(partNumber));
    PutU16(h, kRhPartTotal, static_cast<uint16_t>(partTotal));
    return WriteBlock(address, h, sizeof h) ? 1 : 0;
}

uint32_t CFio::GetAccNum(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "GetAccNum");
    unsigned char h[kFioRecordHeaderBytes];
    return ReadFirst(address, h, sizeof h) ? GetU32(h, kRhAcc) : 0;
}

int CFio::GetSegSize(int32_t address, int segment)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "GetSegSize");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h))
        return 0;
    // Segment 0 gives the first length and any other value the second. It is the used length; the
    // reserved room is not included.
    return GetI32(h, segment == 0 ? kRhLen0 : kRhLen1);
}

int32_t CFio::GetMpHead(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "GetMpHead");
    unsigned char h[kFioRecordHeaderBytes];
    return ReadFirst(address, h, sizeof h) ? GetI32(h, kRhMpHead) : 0;
}

// Replaces the head of the part chain and returns the former one, so the caller can carry on with
// the old parts. The parts themselves are not touched. A return of 0 can also mean that there was
// no chain before.
int32_t CFio::SetMpHead(int32_t address, int32_t firstPart)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "SetMpHead");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h) || !BeginChange())
        return 0;
    int32_t previous = GetI32(h, kRhMpHead);
    PutI32(h, kRhMpHead, firstPart);
    // The flag is set whatever firstPart is, so a record given a chain head of 0 still carries it.
    PutU32(h, kRhFlags, GetU32(h, kRhFlags) | kRecHasParts);
    WriteBlock(address, h, sizeof h);
    return previous;
}

int32_t CFio::GetMpLink(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "GetMpLink");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h))
        return 0;
    // In a plain record the same field holds the next record of the list. Following it as a part
    // link would lead into unrelated records, so the kind is checked first.
    if (GetU16(h, kRhKind) != kFioPartRecord) {
        MarkDamaged();
        return 0;
    }
    return GetI32(h, kRhNextRec);
}

// --- Moving records ---

// Writes a record's first block at target (already taken) and frees the old
// one: the copy first, so a crash in between leaves two copies, never none.
bool CFio::WriteFirstCopy(int32_t target, int32_t address, unsigned char* block)
{
    if (!WriteBlock(target, block, m_blockSize))
        return false;
    if (m_hooks != nullptr)
        m_hooks->DeleteCancelNotification(address);
    FreeBlock(address);
    return true;
}

// Moves a record into the MpData file, or to a lower block within it, and returns the address it
// has afterwards. Only the first block moves: continuation blocks don't name it, so they stay
// where they are. An unchanged address means it was not moved, and 0 means no block could be
// taken.
int32_t CFio::MoveRecord(int32_t address, bool intoMpData, bool lock)
{
    (void)intoMpData;
    if (address == 0)
        return 0;
    if (!IsOpen() || !m_sideFiles)
        return address;
    // lock is false for a caller that is already inside an operation, as LinkMp is.
    if (lock)
        Enter("MoveRecord");
    int32_t result = address;
    unsigned char block[kMaxBlock];
    int32_t lower = PeekBlock(true);
    // A record in the main file moves in any case. One already in MpData moves only if the lowest
    // free block there has a smaller number than its own.
    bool move = address > 0 || (lower < 0 && -lower < -address);
    if (move && ReadFirst(address, block, m_blockSize) && BeginChange()) {
        int32_t target = TakeBlock(true);
        if (target != 0) {
            if (WriteFirstCopy(target, address, block))
                result = target;
            else
                m_mpIndex->SetFreeBlock(-target);
        } else {
            result = 0;
        }
    }
    if (lock)
        Leave();
    return result;
}

// Unlike MoveRecord this stays within the record's own file, whichever that is, and moves only to
// a lower block. The result is the address to use from now on, whether or not the record moved.
int32_t CFio::MoveUpHeader(int32_t address, bool lock)
{
    if (!IsOpen() || !m_sideFiles || address == 0)
        return address;
    if (lock)
        Enter("MoveUpHeader");
    int32_t result = address;
    int32_t lower = PeekBlock(address < 0);
    bool isLower = address > 0 ? (lower > 0 && lower < address) : (lower < 0 && -lower < -address);
    unsigned char block[kMaxBlock];
    if (isLower && ReadFirst(address, block, m_blockSize) && BeginChange()) {
        int32_t target = TakeBlock(address < 0);
        if (target != 0 && WriteFirstCopy(target, address, block))
            result = target;
    }
    if (lock)
        Leave();
    return result;
}

// --- Multipart chains ---

int CFio::LinkMp(int32_t part, int32_t head)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, m_sideFiles ? "LinkMp2" : "LinkMp");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(head, h, sizeof h) || GetU16(h, kRhKind) != kFioRecord || !BeginChange())
        return 0;
    // In the side-file layout parts must lie in MpData. A result of 0 or above means the part is
    // still in the main file or found no block, and then it cannot be linked.
    if (m_sideFiles && part > 0) {
        part = MoveRecord(part, true, false);
        if (part >= 0)
            return 0;
    }
    unsigned char p[kFioRecordHeaderBytes];
    if (!ReadFirst(part, p, sizeof p))
        return 0;
    // An old-layout part leaves the record list first: its list fields become
    // the owner and the next part. The head may be its neighbour in the list,
    // so the head is read again after the unlink changed it.
    if (!m_sideFiles && GetU16(p, kRhKind) == kFioRecord &&
        (!OldUnlink(part, p) || !ReadFirst(head, h, sizeof h) || GetU16(h, kRhKind) != kFioRecord))
        return 0;
    // The part first: it names the head's present chain, so a crash before the
    // head is written leaves a part the rebuild links again.
    PutU16(p, kRhKind, kFioPartRecord);
    // The owner is the head's accession number in the side-file layout and the head's address in
    // the old one. The number stays right when the head moves to another block.
    PutI32(p, kRhPrev, m_sideFiles ? static_cast<int32_t>(GetU32(h, kRhAcc)) : head);
    // The new part goes to the front of the chain. If the head names part 7 and part 9 is linked,
    // 9 gets 7 as its next part and the head then names 9.
    PutI32(p, kRhNextRec, GetI32(h, kRhMpHead));
    if (!WriteBlock(part, p, sizeof p))
        return 0;
    PutI32(h, kRhMpHead, part);
    if (m_sideFiles)
        PutU32(h, kRhFlags, GetU32(h, kRhFlags) | kRecHasParts);
    return WriteBlock(head, h, sizeof h) ? 1 : 0;
}

// Links the marked entries of parts in front of chain, from the last index down, and returns the
// new chain start. The head record itself is not written: the caller stores the result there. If
// headAccNum is 0 in the side-file layout, a new number is reserved for the head and returned
// through it.
int32_t CFio::LinkMpAll(int lastIndex, FioPartSlot* parts, uint32_t* headAccNum, int32_t chain)
{
    if (!IsOpen() || parts == nullptr || headAccNum == nullptr)
        return 0;
    OpGuard guard(this, "LinkMpAll");
    // The owner field of a part: the head's accession number, or in the old
    // layout the head's address, found by its accession number. An old-layout
    // head that does not exist yet cannot be named: nothing is linked then.
    int32_t owner = 0;
    if (!m_sideFiles) {
        owner = *headAccNum != 0 ? OldFindRecord(*headAccNum, chain) : 0;
        if (owner == 0)
            return chain;
    }
    if (!BeginChange())
        return 0;
    if (*headAccNum == 0) {
        *headAccNum = m_nextAccNum.fetch_add(1);
        m_headerChanged = true;
    }
    if (m_sideFiles)
        return LinkPartsInMpData(lastIndex, parts, static_cast<int32_t>(*headAccNum), chain, true);
    int32_t previous = chain;
    unsigned char block[kMaxBlock];
    for (int i = lastIndex; i >= 0; i--) {
        FioPartSlot& slot = parts[i];
        if (slot.address == 0 || (slot.status & 1) == 0)
            continue;
        // The mark is cleared before the part is read, so an entry that fails below is not tried
        // again by a later call.
        slot.status &= ~1u;
        if (!ReadFirst(slot.address, block, m_blockSize))
            continue;
        // A plain record must leave the record list before its list fields are overwritten, since
        // OldUnlink finds its neighbours through the copy in block. A part record is in no list
        // and is only given new links.
        if (GetU16(block, kRhKind) == kFioRecord && !OldUnlink(slot.address, block))
            continue;
        PutU16(block, kRhKind, kFioPartRecord);
        PutI32(block, kRhPrev, owner);
        PutI32(block, kRhNextRec, previous);
        if (!WriteBlock(slot.address, block, m_blockSize))
            continue;
        // previous moves on only after a successful write, so a part that failed is left out and
        // the chain stays connected. Parts at 30, 20 and 10 handled in that order with chain 0
        // give 10, 20, 30 and a return of 10.
        previous = slot.address;
    }
    return previous;
}

int CFio::MoveParts(int lastIndex, FioPartSlot* parts)
{
    if (!IsOpen() || !m_sideFiles || parts == nullptr)
        return 0;
    OpGuard guard(this, "MoveParts");
    if (!BeginChange())
        return 0;
    LinkPartsInMpData(lastIndex, parts, 0, 0, false);
    return 1;
}

// The side-file layout links a post's parts in batches of kLinkBatch entries,
// in the order of linking one by one: from the last index down, each part in
// the main file taking the lowest free "MpData.vtl" block. A batch reads its
// first blocks and writes their new copies in runs of neighbouring blocks;
// the old main-file blocks are freed, also in runs, only after every copy is
// written, so a crash at any moment leaves each part at least once. A failed
// write marks the file damaged (the next open rebuilds the chains from the
// parts' owner fields); the entries it touched keep their old addresses.
// Without link, only the marked parts in the main file move, as they are, and
// the marks stay.
int32_t CFio::LinkPartsInMpData(int lastIndex, FioPartSlot* parts, int32_t owner, int32_t chain, bool link)
{
    // A batch bounds both the buffers and the length of a run. The links run on across batches
    // through previous.
    constexpr int kLinkBatch = 64;
    constexpr int b = kFioBlockSize;
    struct Item
    {
        int index;     // the entry
        int32_t from;  // its record now; 0 when it is not linked
        int32_t to;    // its record once linked
    };
    std::vector<Item> items;
    for (int i = lastIndex; i >= 0; i--) {
        FioPartSlot& slot = parts[i];
        if (slot.address == 0 || (slot.status & 1) == 0 || (!link && slot.address < 0))
            continue;
        if (link)
            slot.status &= ~1u;
        items.push_back(Item{i, slot.address, 0});
    }
    // A record named twice is linked once, for the entry handled first.
    {
        // Sorting pairs of address and position puts equal addresses together with the earliest
        // handled entry first. Each later one gets from 0, which all steps below take as an entry
        // to skip.
        std::vector<std::pair<int32_t, size_t>> byAddress;
        byAddress.reserve(items.size());
        for (size_t k = 0; k < items.size(); k++)
            byAddress.emplace_back(items[k].from, k);
        std::sort(byAddress.begin(), byAddress.end());
        for (size_t k = 1; k < byAddress.size(); k++)
            if (byAddress[k].first == byAddress[k - 1].first)
                items[byAddress[k].second].from = 0;
    }
    auto file = [this](int32_t address) -> VTFile& { return address < 0 ? m_mpData->File() : *m_main; };
    auto blockOf = [](int32_t address) { return address < 0 ? -address : address; };
    // Positions of a batch ordered by block, and the runs of neighbouring blocks in that order.
    std::vector<size_t> order;
    auto sortByBlock = [&order, &blockOf](const Item* batch, size_t count, bool target) {
        order.clear();
        for (size_t p = 0; p < count; p++)
            if (batch[p].from != 0)
                order.push_back(p);
        // Sorted by file first and block number second, so MpData blocks come before main-file
        // blocks. The batch itself keeps its order, because the links depend on it; only the
        // positions in order are sorted.
        std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            const int32_t ax = target ? batch[x].to : batch[x].from;
            const int32_t ay = target ? batch[y].to : batch[y].from;
            if ((ax < 0) != (ay < 0))
                return ax < 0;
            return blockOf(ax) < blockOf(ay);
        });
    };
    auto runLength = [&order, &blockOf](const Item* batch, size_t at, bool target) {
        auto address = [&](size_t k) { return target ? batch[order[k]].to : batch[order[k]].from; };
        size_t n = 1;
        // Extends the run while the file stays the same and the block numbers rise by one. Blocks
        // 10, 11, 12 and 15 in one file give a run of 3 and then a run of 1.
        while (at + n < order.size() && (address(at + n) < 0) == (address(at) < 0) &&
               blockOf(address(at + n)) == blockOf(address(at)) + static_cast<int32_t>(n))
            n++;
        return n;
    };

    // Room for one batch, no more than the entries need (a short post links a few).
    const size_t capacity = std::min<size_t>(kLinkBatch, items.size());
    std::unique_ptr<unsigned char[]> blocks(new unsigned char[capacity * b]);
    // Run data is in block order and blocks is in batch order, so each read and write copies
    // between the two. The run buffer is used again at the end for the empty blocks.
    std::unique_ptr<unsigned char[]> run(new unsigned char[capacity * b]);
    std::vector<int32_t> freed;  // main-file blocks whose copies are written
    int32_t previous = chain;
    for (size_t start = 0; start < items.size(); start += kLinkBatch) {
        Item* batch = items.data() + start;
        const size_t count = std::min<size_t>(kLinkBatch, items.size() - start);
        // The first blocks, as ReadFirst reads and checks them.
        for (size_t p = 0; p < count; p++)
            if (batch[p].from != 0 && !IsValidAddress(batch[p].from))
                batch[p].from = 0;
        sortByBlock(batch, count, false);
        for (size_t at = 0; at < order.size();) {
            const size_t n = runLength(batch, at, false);
            const int32_t first = batch[order[at]].from;
            const int got = file(first).Read(blockOf(first), run.get(), static_cast<int>(n) * b);
            for (size_t j = 0; j < n; j++) {
                Item& item = batch[order[at + j]];
                unsigned char* block = blocks.get() + order[at + j] * b;
                // A short read costs only the entries it did not reach. In a run of three with two
                // blocks read, the third entry drops out and the first two go on.
                if (static_cast<int>(j + 1) * b > got) {
                    item.from = 0;
                    continue;
                }
                std::memcpy(block, run.get() + j * b, b);
                if (GetU16(block, kRhMagic) == kFioBlockMagic && GetU16(block, kRhKind) == kFioFreeBlock) {
                    item.from = 0;
                } else if (!CheckRecordHeader(block, item.from)) {
                    LogInvalid(kInvalidHeader);
                    MarkDamaged();
                    item.from = 0;
                }
            }
            at += n;
        }
        // Each part's place and its links, in the order of linking.
        for (size_t p = 0; p < count; p++) {
            Item& item = batch[p];
            if (item.from == 0)
                continue;
            // A part already in MpData keeps its block and is written again in place. An entry
            // without a free block drops out before previous is changed, so the chain passes over
            // it.
            item.to = item.from > 0 ? TakeBlock(true) : item.from;
            if (item.to == 0) {
                item.from = 0;
                continue;
            }
            if (!link)
                continue;
            unsigned char* block = blocks.get() + p * b;
            PutU16(block, kRhKind, kFioPartRecord);
            PutI32(block, kRhPrev, owner);
            PutI32(block, kRhNextRec, previous);
            previous = item.to;
        }
        // The new first blocks.
        sortByBlock(batch, count, true);
        for (size_t at = 0; at < order.size();) {
            const size_t n = runLength(batch, at, true);
            for (size_t j = 0; j < n; j++)
                std::memcpy(run.get() + j * b, blocks.get() + order[at + j] * b, b);
            const int32_t first = batch[order[at]].to;
            const bool ok = WriteRun(first < 0 ? -blockOf(first) : first, run.get(), static_cast<int>(n));
            for (size_t j = 0; j < n; j++) {
                Item& item = batch[order[at + j]];
                if (!ok) {
                    // Only a block taken for this move goes back to the index. For a part that was
                    // in MpData already, the block is its own and stays in use.
                    if (item.from > 0)
                        m_mpIndex->SetFreeBlock(-item.to);
                    item.from = 0;
                    continue;
                }
                if (item.from > 0)
                    freed.push_back(item.from);
                // The caller's entry gets the new address only when its copy has been written, so
                // it should read the addresses from parts again after the call.
                parts[item.index].address = item.to;
            }
            at += n;
        }
    }
    // The old main-file blocks, once every copy is on its way.
    if (m_hooks != nullptr)
        for (int32_t address : freed)
            m_hooks->DeleteCancelNotification(address);
    std::sort(freed.begin(), freed.end());
    const size_t empties = std::min(capacity, freed.size());
    std::memset(run.get(), 0, empties * b);
    // A block with just the magic number and zeros reads as a free block. One set of these serves
    // all runs, so a run of freed blocks is limited to the number prepared here.
    for (size_t j = 0; j < empties; j++)
        PutU16(run.get() + j * b, kRhMagic, kFioBlockMagic);
    for (size_t at = 0; at < freed.size();) {
        size_t n = 1;
        while (at + n < freed.size() && n < empties && freed[at + n] == freed[at] + static_cast<int32_t>(n))
            n++;
        WriteRun(freed[at], run.get(), static_cast<int>(n));
        // A block is offered in the index only after the old record in it has been overwritten.
        for (size_t j = 0; j < n; j++)
            m_mainIndex->SetFreeBlock(freed[at + j]);
        at += n;
    }
    return previous;
}

// --- Deleting ---

int CFio::UnlinkRec(int32_t address)
{
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "UnlinkRec");
    unsigned char h[kFioRecordHeaderBytes];
    if (!ReadFirst(address, h, sizeof h))
        return 0;
    // Without a record list there is nothing to unlink here, so the file is only marked as changed
    // and the record stays.
    if (m_sideFiles) {
        MarkDirty();
        return 1;
    }
    if (!BeginChange())
        return 0;
    return OldUnlink(address, h) ? 1 : 0;
}

int CFio::DeleteRecord(int32_t address, bool lock, bool raw)
{
    if (!IsOpen())
        return 0;
    // The hook is called before the lock is taken and before the record is checked, so it also
    // runs for an address that turns out to hold no record. With raw set, the hook, the unlinking,
    // the delete worker and the flush request are all left out.
    if (m_hooks != nullptr && !raw)
        m_hooks->DeleteCancelNotification(address);
    if (lock)
        Enter("DeleteRecord");
    int result = 0;
    unsigned char h[kFioRecordHeaderBytes];
    if (ReadFirst(address, h, sizeof h) && BeginChange()) {
        // The first block goes first: the record vanishes at once, and blocks
        // left behind by a crash are orphans the rebuild drops.
        if (!m_sideFiles && !raw)
            OldUnlink(address, h);
        DropBlock(address, raw);
        // The chain start comes from the header copy read before the first block was dropped, as
        // the block itself no longer holds it.
        FreeChain(GetI32(h, kRhNext), GetU32(h, kRhAcc), 1, raw);
        result = 1;
    }
    if (lock)
        Leave();
    // The flush is requested after the lock taken here has been released.
    if (result != 0 && !raw)
        RequestFlush(2);
    return result;
}

// Frees a part and its continuation blocks but leaves the chain around it alone: the head or the
// neighbouring part still names it, and changing that is up to the caller.
int CFio::DelPartRec(int32_t address, int32_t head, bool raw)
{
    if (!IsOpen())
        return 0;
    if (m_hooks != nullptr && !raw)
        m_hooks->DeleteCancelNotification(address);
    OpGuard guard(this, "DelPartRec");
    unsigned char h[kFioRecordHeaderBytes];
    // Only a part record: a stale address may hold a plain record whose list
    // field happens to equal the head's address.
    if (!ReadFirst(address, h, sizeof h) || GetU16(h, kRhKind) != kFioPartRecord)
        return 0;
    // head is compared only in the old layout, where the owner field is an address. In the
    // side-file layout that field is an accession number, so the argument has no effect there.
    if (!m_sideFiles && head != 0 && GetI32(h, kRhPrev) != head)
        return 0;
    if (!BeginChange())
        return 0;
    DropBlock(address, raw);
    FreeChain(GetI32(h, kRhNext), GetU32(h, kRhAcc), 1, raw);
    if (!raw)
        RequestFlush(2);
    return 1;
}

// --- Cutting the files ---

int CFio::TruncMain()
{
    if (!IsOpen() || !m_sideFiles || IsDamaged())
        return 0;
    OpGuard guard(this, "TruncMain");
    // The length is a count of blocks, one more than the highest block in use: a last set bit of
    // 41 gives 42. At least one block is always kept. A damaged file is not cut, as its index may
    // not show every record.
    int length = m_mainIndex->LastSet() + 1;
    if (length < 1)
        length = 1;
    if (m_main->GetSize() > length && !m_main->SetLength(length))
        return 0;
    return length;
}

int CFio::TruncMp()
{
    if (!IsOpen() || !m_sideFiles || IsDamaged())
        return 0;
    OpGuard guard(this, "TruncMp");
    int length = m_mpIndex->LastSet() + 1;
    if (length < kFioFirstMpBlock)
        length = kFioFirstMpBlock;
    // Unlike TruncMain, this also sets the length when the file is shorter than the index says, so
    // it can lengthen the file as well as cut it.
    if (m_mpData->File().GetSize() != length && !m_mpData->File().SetLength(length))
        return 0;
    return length;
}

// --- Sequential reading ---

void CFio::Rewind() { m_position = m_sideFiles ? 0 : -1; }

// Returns the next record's address and reads it into out, or 0 at the end or on a failed read. A
// failed read leaves the position where it was, so a caller that wants to go on past it must set
// the position itself.
int32_t CFio::ReadSequential(FioRecordOut* out)
{
    if (out != nullptr)
        out->Clear();
    if (!IsOpen())
        return 0;
    OpGuard guard(this, "ReadRec");
    int32_t address;
    if (m_sideFiles) {
        // The position is the address returned last, and Findset gives the next block in use after
        // it. Records written during the pass at higher addresses are therefore still found.
        address = m_mainIndex->Findset(static_cast<int>(m_position));
        if (address <= 0)
            return 0;
    } else {
        // In the old layout the position is the record to read next. The start is -1 because 0
        // already means the end of the list: the last record has next 0, and the call after it
        // returns 0.
        address = m_position == -1 ? m_firstRecord : static_cast<int32_t>(m_position);
        if (address == 0)
            return 0;
    }
    int32_t nextRecord = 0;
    m_readingAhead = true;
    // In the side-file layout the address comes from the main index just now.
    const int read = ReadRecLocked(address, out, &nextRecord, m_sideFiles);
    m_readingAhead = false;
    if (!read)
        return 0;
    // The link was taken from the header while the record was read, so the old-layout pass can go
    // on even if the caller deletes the record just returned.
    m_position = m_sideFiles ? address : nextRecord;
    return address;
}

// The value means different things in the two layouts: the record read last with side files, the
// record to read next without. It should only be given back to SetPosition, not used as the
// address of the current record.
int64_t CFio::GetPosition() const { return m_position; }

void CFio::SetPosition(int64_t position) { m_position = position; }
