/*
 * Keeps a side file's header fields and its bit vector of used blocks in memory and writes them
 * back as one image. Create and Open fill that state; the methods that alter bits work under
 * m_lock and call Changed, which also marks the owner dirty. Flush writes the state only when it
 * has changed, then syncs the file. A set bit means the block is in use, and m_hint, kept at 1 or
 * above, is where the search for a clear bit begins.
 */
#include "storage/AuxFile.h"

#include <cstring>

#include "core/NamedLockHold.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/FioFormat.h"

// The callers already hold m_lock. The flag stays up until Flush has written everything.
void AuxFile::Changed()
{
    m_changed = true;
    if (m_owner != nullptr)
        m_owner->MarkDirty();
}

bool AuxFile::Create(const char* path, int kind, uint32_t flags)
{
    if (!m_file.Open(path, true, true, m_owner))
        return false;
    {
        // The inner scope releases the lock before Flush, which takes the same lock itself.
        NamedLockHold call(m_lock, "InitializeHeader");
        m_kind = kind;
        m_flags = flags;
        m_hint = 1;
        m_bits.Reset();
        m_changed = true;
    }
    return Flush(true);
}

bool AuxFile::Open(const char* path)
{
    if (!m_file.Open(path, false, true, m_owner))
        return false;
    unsigned char header[kFioBlockSize];
    // A file too short for the header fields or without the magic number is closed again, before
    // any member is overwritten.
    if (m_file.Read(0, header, kFioBlockSize) < kAuxHeaderBytes || GetU32(header, 0) != kFioMagic) {
        m_file.Close();
        return false;
    }
    NamedLockHold call(m_lock, "Open");
    m_flags = GetU32(header, 8);
    // Index 0 is GetFreeBlock's failure value, so the search must not start below 1.
    m_hint = GetI32(header, 20) < 1 ? 1 : GetI32(header, 20);
    m_kind = static_cast<int>(GetU32(header, 44));
    int bits = GetI32(header, 40);
    m_bits.Reset();
    if ((m_flags & kAuxHasVector) != 0 && bits > 0) {
        // The limit keeps the rounding below from overflowing an int and caps the buffer at 128
        // MiB.
        if (bits > (1 << 30)) {
            m_file.Close();
            return false;
        }
        int bytes = (bits + 7) / 8;
        unsigned char* data = static_cast<unsigned char*>(memcalloc(static_cast<size_t>(bytes), "auxvec"));
        int got = m_file.Read(1, data, bytes);
        // A short vector reads its missing tail as clear: the file is rebuilt anyway when it was not clean.
        if (got < bytes)
            memset(data + (got > 0 ? got : 0), 0, static_cast<size_t>(bytes - (got > 0 ? got : 0)));
        m_bits.SetBytes(data, bits);
        memfree(data);
    }
    m_changed = false;
    return true;
}

void AuxFile::Close() { m_file.Close(); }

int AuxFile::GetFreeBlock(bool take, int start)
{
    NamedLockHold call(m_lock, "GetFreeBlock");
    // Clear bits below the hint are passed over until SetFreeBlock lowers it or Clearall or
    // Initialize resets it.
    int from = start > m_hint ? start : m_hint;
    // The first pass searches the vector as it is; the second runs only after it has been grown.
    for (int attempt = 0; attempt < 2; attempt++) {
        int i = m_bits.NextClear(from - 1);
        if (i >= 0 && i >= from) {
            if (take) {
                m_bits.Set(i);
                m_hint = i + 1;
                Changed();
            } else {
                m_hint = i;
            }
            return i;
        }
        int size = m_bits.GetSize();
        // Grows by about a fifth plus some room, in multiples of 4096: 0 becomes 8192, and 8192
        // becomes 18925 / 4096 * 4096 = 16384.
        int grown = size == 0 ? 8192 : (size + size / 5 + 9095) / 4096 * 4096;
        // A start far past the end needs more: with from at 20000 and grown at 16384, the new size
        // is 20480 + 4096 = 24576, so the bit at from exists.
        if (grown <= from)
            grown = (from + 4096) / 4096 * 4096 + 4096;
        m_bits.Resize(grown);
    }
    return 0;
}

void AuxFile::SetFreeBlock(int i)
{
    NamedLockHold call(m_lock, "SetFreeBlock");
    m_bits.Clear(i);
    // Freeing block 12 with the hint at 50 moves the hint to 12, so the block is found again;
    // freeing block 80 leaves it at 50.
    if (i < m_hint && i >= 1)
        m_hint = i;
    Changed();
}

void AuxFile::SetBitExpand(int i, int extra)
{
    NamedLockHold call(m_lock, "SetBitExpand");
    m_bits.SetGrow(i, extra);
    Changed();
}

bool AuxFile::BlockInUse(int i)
{
    NamedLockHold call(m_lock, "BlockInUse");
    return m_bits.Test(i);
}

int AuxFile::Findset(int i)
{
    NamedLockHold call(m_lock, "Findset");
    return m_bits.NextSet(i);
}

int AuxFile::Countset()
{
    NamedLockHold call(m_lock, "Countset");
    return m_bits.CountSet(0, -1);
}

int AuxFile::Getsize()
{
    NamedLockHold call(m_lock, "Getsize");
    return m_bits.GetSize();
}

void AuxFile::Setsize(int bits)
{
    NamedLockHold call(m_lock, "Setsize");
    m_bits.Resize(bits);
    Changed();
}

void AuxFile::Clearall()
{
    NamedLockHold call(m_lock, "Clearall");
    m_bits.ClearAll();
    // With all bits clear, an old hint would hide the free blocks below it.
    m_hint = 1;
    Changed();
}

void AuxFile::Initialize(int bits)
{
    NamedLockHold call(m_lock, "Initialize");
    m_bits.Create(bits);
    m_hint = 1;
    Changed();
}

// Replaces only kind and flags; bits and hint stay, and the owner is not marked dirty.
void AuxFile::InitializeHeader(int kind, uint32_t flags)
{
    NamedLockHold call(m_lock, "InitializeHeader");
    m_kind = kind;
    m_flags = flags;
    m_changed = true;
}

int AuxFile::LastSet()
{
    NamedLockHold call(m_lock, "Findset");
    return m_bits.LastSet();
}

bool AuxFile::Flush(bool truncate)
{
    // Held through the write, so no bit can change between the copy and the clearing of m_changed.
    NamedLockHold call(m_lock, "Flush");
    if (!m_file.IsOpen())
        return false;
    if (m_changed) {
        bool vector = (m_flags & kAuxHasVector) != 0;
        if (vector)
            m_bits.Trim(4096);
        // Read after Trim, so the stored count matches the vector copied below.
        int bits = vector ? m_bits.GetSize() : 0;
        int bytes = (bits + 7) / 8;
        // Whole blocks, so a shorter vector leaves no stale bytes in its last block.
        int total = (kFioBlockSize + bytes + kFioBlockSize - 1) / kFioBlockSize * kFioBlockSize;
        // 100 bits take 13 bytes; with the header that is (512 + 13 + 511) / 512 = 2 blocks, or
        // 1024 bytes.
        unsigned char* data = static_cast<unsigned char*>(memcalloc(static_cast<size_t>(total), "auxvec"));
        // The offsets of flags, hint, bit count and kind must match those Open reads.
        PutU32(data, 0, kFioMagic);
        PutU32(data, 4, 1);
        PutU32(data, 8, m_flags);
        PutI32(data, 20, m_hint < 1 ? 1 : m_hint);
        PutU32(data, 24, kFioBlockSize);
        PutI32(data, 40, bits);
        PutU32(data, 44, static_cast<uint32_t>(m_kind));
        if (bytes > 0)
            m_bits.CopyTo(data + kFioBlockSize, bits);
        // The header block alone for "MpData.vtl": its other blocks are records.
        int writeBytes = vector ? total : kFioBlockSize;
        bool ok = m_file.Write(0, data, writeBytes);
        memfree(data);
        if (!ok)
            return false;
        // Only a file with a vector is cut; without one, the blocks after the header hold records
        // that a cut would destroy.
        if (vector && truncate && !m_file.SetLength(total / kFioBlockSize))
            return false;
        // Reached only after the write and any cut succeeded; after a failure the flag stays set
        // and the next Flush writes again.
        m_changed = false;
    }
    return m_file.Flush();
}
