/*
 * Keeps a resizable set of small integers as packed bits, with set operations, searches, counts
 * and a hex text form. Bit i is bit i % 8 of byte i / 8, lowest bit first, and m_size counts bits,
 * not bytes. Storage is sized by Create, which starts afresh, or Resize, which keeps the content;
 * Free drops it and leaves an empty vector. Whatever writes whole bytes must leave the unused bits
 * of the last byte clear, because LastSet, Or and Equals read whole bytes without masking them.
 */
#include "core/Bitvec.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/CharClass.h"
#include "core/memalloc.h"

namespace {

constexpr const char* kStorageType = "Bitvec";
constexpr const char* kTextType = "bvstr";

// Set bits of every byte value.
constexpr std::array<unsigned char, 256> kBitCounts = [] {
    std::array<unsigned char, 256> counts{};
    for (int value = 0; value < 256; ++value) {
        int bits = 0;
        for (int v = value; v != 0; v >>= 1)
            bits += v & 1;
        counts[value] = static_cast<unsigned char>(bits);
    }
    return counts;
}();

// Storage bytes of a vector of size bits; 64-bit arithmetic so that INT_MAX does not wrap.
int ByteCount(int size) { return size > 0 ? static_cast<int>((static_cast<int64_t>(size) + 7) / 8) : 0; }

// byte must not be 0: the loop stops only at a set bit. LastSet tests for that before calling.
int HighestBit(unsigned char byte)
{
    int bit = 7;
    while (!(byte & (1u << bit)))
        --bit;
    return bit;
}

}  // namespace

Bitvec::Bitvec(int size) { Resize(size); }

Bitvec::Bitvec(const Bitvec& other) { *this = other; }

// The self check must come before Free, which would otherwise destroy the source. An empty source
// leaves this vector empty, without storage.
Bitvec& Bitvec::operator=(const Bitvec& other)
{
    if (this == &other)
        return *this;
    Free();
    int bytes = ByteCount(other.m_size);
    if (bytes > 0) {
        m_bits = static_cast<unsigned char*>(memalloc(bytes, kStorageType));
        std::memcpy(m_bits, other.m_bits, bytes);
        m_size = other.m_size;
    }
    return *this;
}

void Bitvec::Free()
{
    if (m_bits)
        memfree(m_bits);
    m_bits = nullptr;
    // A size without storage would send the next Test into a null block.
    m_size = 0;
}

void Bitvec::Reset() { Free(); }

// Old contents are dropped even when the size stays the same; Resize is the call that keeps them.
void Bitvec::Create(int size)
{
    Free();
    if (size <= 0)
        return;
    m_bits = static_cast<unsigned char*>(memcalloc(ByteCount(size), kStorageType));
    m_size = size;
}

// Keeps the bits that fit the new size and adds clear ones. A change within the same byte count,
// such as 10 to 16 bits, reuses the block; the added bits are already clear because they were
// padding.
bool Bitvec::Resize(int size)
{
    if (size == m_size)
        return true;
    if (size <= 0) {
        Free();
        return true;
    }
    int oldBytes = ByteCount(m_size);
    int newBytes = ByteCount(size);
    if (newBytes != oldBytes) {
        auto* bits = static_cast<unsigned char*>(memalloc(newBytes, kStorageType));
        int kept = oldBytes < newBytes ? oldBytes : newBytes;
        if (kept > 0)
            std::memcpy(bits, m_bits, kept);
        std::memset(bits + kept, 0, newBytes - kept);
        if (m_bits)
            memfree(m_bits);
        m_bits = bits;
    }
    m_size = size;
    // A shrink inside the last byte leaves dropped bits there.
    ClearPadding();
    return true;
}

// Drops zero bytes from the end but keeps slackBits, rounded up to bytes, after the last nonzero
// byte. With 100 bits (13 bytes), highest set bit 20 and a slack of 10, last is 2 and wanted is 2
// + 1 + 2 = 5, so the size becomes 40. The result is true only when the vector shrank; with no bit
// set and no slack it ends up empty.
bool Bitvec::Trim(int slackBits)
{
    int bytes = ByteCount(m_size);
    if (bytes == 0)
        return false;
    int last = bytes - 1;
    while (last >= 0 && m_bits[last] == 0)
        --last;
    int64_t wanted = static_cast<int64_t>(last) + 1 + (slackBits > 0 ? (static_cast<int64_t>(slackBits) + 7) / 8 : 0);
    if (wanted >= bytes)
        return false;
    Resize(static_cast<int>(wanted * 8));
    return true;
}

// n counts bits, so bytes must supply n / 8 bytes rounded up. A null pointer gives a vector of n
// bits with nothing copied in.
void Bitvec::SetBytes(const unsigned char* bytes, int n)
{
    Create(n);
    if (m_size == 0 || !bytes)
        return;
    std::memcpy(m_bits, bytes, ByteCount(m_size));
    ClearPadding();
}

// Fills the whole buffer for n bits, whatever this vector's size. With 5 bits here and n = 20, one
// byte is copied and two are zeroed; with 20 bits here and n = 12, two are copied and the second
// is masked with 0x0F.
void Bitvec::CopyTo(unsigned char* bytes, int n) const
{
    int total = ByteCount(n);
    if (!bytes || total == 0)
        return;
    int bits = m_size < n ? m_size : n;
    int copied = ByteCount(bits);
    if (copied > 0)
        std::memcpy(bytes, m_bits, copied);
    std::memset(bytes + copied, 0, total - copied);
    // The buffer holds n bits: a vector longer than n must not leave its bits n.. in the last byte.
    if (bits % 8 != 0)
        bytes[copied - 1] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
}

// Bit 10 is tested in byte 1 with mask 4. The range check also protects an empty vector, which has
// no storage to read.
bool Bitvec::Test(int i) const { return i >= 0 && i < m_size && (m_bits[i / 8] & (1u << (i % 8))) != 0; }

void Bitvec::Set(int i)
{
    if (i >= 0 && i < m_size)
        m_bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
}

// Grows to i + extra bits, or to i + 1 when extra is not positive, so that a run of rising indexes
// need not resize each time. Setting bit 100 with extra 50 in a smaller vector makes it 150 bits
// long.
void Bitvec::SetGrow(int i, int extra)
{
    if (i < 0)
        return;
    if (i >= m_size) {
        // Bit INT_MAX would need a size past the 32-bit range.
        if (i == INT_MAX)
            return;
        int64_t size = static_cast<int64_t>(i) + (extra > 0 ? extra : 1);
        Resize(size > INT_MAX ? INT_MAX : static_cast<int>(size));
    }
    Set(i);
}

void Bitvec::Clear(int i)
{
    if (i >= 0 && i < m_size)
        m_bits[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
}

// Both ends are included and may come in either order. A range wholly outside the vector ends up
// with a > b after clamping, and FillRange then does nothing.
void Bitvec::SetRange(int a, int b)
{
    if (b < a) {
        int t = a;
        a = b;
        b = t;
    }
    if (a < 0)
        a = 0;
    if (b > m_size - 1)
        b = m_size - 1;
    FillRange(a, b, true);
}

// Sets or clears bits a..b (both inside the vector): whole bytes at once, the
// ends bit by bit.
void Bitvec::FillRange(int a, int b, bool on)
{
    for (int i = a; i <= b;) {
        // A whole byte is written only when i starts it and b reaches its last bit. For 5..18,
        // bits 5 to 7 go singly, 8 to 15 as one byte, and 16 to 18 singly.
        if (i % 8 == 0 && b - i >= 7) {
            m_bits[i / 8] = on ? 0xFF : 0;
            if (b - i == 7)
                break;
            i += 8;
        } else {
            if (on)
                Set(i);
            else
                Clear(i);
            if (i == b)
                break;
            ++i;
        }
    }
}

// Both ends are included, but they are not swapped as in SetRange: with b < a nothing is cleared.
void Bitvec::ClearRange(int a, int b)
{
    if (a < 0)
        a = 0;
    if (b > m_size - 1)
        b = m_size - 1;
    FillRange(a, b, false);
}

void Bitvec::ClearAll()
{
    if (m_bits)
        std::memset(m_bits, 0, ByteCount(m_size));
}

void Bitvec::SetAll()
{
    if (!m_bits)
        return;
    std::memset(m_bits, 0xFF, ByteCount(m_size));
    ClearPadding();
}

namespace {

// Bit index (counted from the start of bits) of the first bit at or after byte
// from that differs from skip (0x00 or 0xFF), or -1 when none does before byte
// end. Whole 8-byte words are compared at once, since subscribed newsgroup sets
// are large and sparse.
[[gnu::always_inline]] inline int FirstDifferingBit(const unsigned char* bits, int from, int end, unsigned char skip)
{
    const uint64_t skipWord = skip ? ~uint64_t{0} : 0;
    for (; from + 8 <= end; from += 8) {
        uint64_t word;
        std::memcpy(&word, bits + from, 8);  // little-endian: byte order is bit order
        // The XOR leaves a 1 wherever a bit differs from skip, so the lowest 1 is the answer for
        // either search. With skip 0xFF, a byte 0xF7 gives 0x08, which is bit 3.
        if (word != skipWord)
            return from * 8 + __builtin_ctzll(word ^ skipWord);
    }
    // The last bytes, fewer than eight, go singly so that no word is read past end.
    for (; from < end; ++from)
        if (bits[from] != skip)
            return from * 8 + __builtin_ctz(static_cast<unsigned>(bits[from] ^ skip));
    return -1;
}

}  // namespace

// The search starts after i, so -1 begins at bit 0 and feeding each result back in visits the set
// bits in rising order until -1 comes back.
int Bitvec::NextSet(int i) const
{
    if (i < -1)
        i = -1;
    // This also catches an empty vector, whose m_bits is null, before its first byte is read.
    if (i >= m_size - 1)
        return -1;
    const int start = i + 1;
    const int bytes = ByteCount(m_size);
    int byte = start / 8;
    // Inside the first byte only the bits from start on count.
    unsigned value = m_bits[byte] >> (start % 8);
    int found;
    if (value != 0) {
        found = start + __builtin_ctz(value);
    } else {
        found = FirstDifferingBit(m_bits, byte + 1, bytes, 0x00);
        if (found < 0)
            return -1;
    }
    return found < m_size ? found : -1;
}

int Bitvec::NextClear(int i) const
{
    if (i < -1)
        i = -1;
    if (i >= m_size - 1)
        return -1;
    const int start = i + 1;
    const int bytes = ByteCount(m_size);
    int byte = start / 8;
    // Inverting makes clear bits read as 1; the 0xFF mask drops the upper bits of the unsigned,
    // which would otherwise look like clear bits of this byte.
    unsigned value = (~static_cast<unsigned>(m_bits[byte]) & 0xFFu) >> (start % 8);
    int found;
    if (value != 0) {
        found = start + __builtin_ctz(value);
    } else {
        found = FirstDifferingBit(m_bits, byte + 1, bytes, 0xFF);
        if (found < 0)
            return -1;
    }
    // Clear padding looks like a hit here. With 10 bits all set, NextClear(8) finds bit 10, which
    // is past the end and becomes -1.
    return found < m_size ? found : -1;
}

int Bitvec::LastSet() const
{
    for (int byte = ByteCount(m_size) - 1; byte >= 0; --byte) {
        if (m_bits[byte] != 0)
            return byte * 8 + HighestBit(m_bits[byte]);
    }
    return -1;
}

// Counts from up to but not including to; a negative or too large to means the end of the vector.
// For 3 to 30, bits 3 to 7 are tested singly, bytes 1 and 2 come from the table, and bits 24 to 29
// are tested singly.
int Bitvec::CountSet(int from, int to) const
{
    int end = (to >= 0 && to <= m_size) ? to : m_size;
    if (from < 0)
        from = 0;
    if (from >= end)
        return 0;
    int count = 0;
    int i = from;
    // Leading bits up to the next byte boundary.
    while (i < end && i % 8 != 0) {
        count += Test(i);
        ++i;
    }
    // Whole bytes, two per step.
    int byte = i / 8;
    // When the range lies inside one byte, the leading loop has already reached end. The trailing
    // loop therefore starts at the larger of byte * 8 and i, so that no bit is counted twice.
    int wholeEnd = end / 8;
    for (; byte + 1 < wholeEnd; byte += 2)
        count += kBitCounts[m_bits[byte]] + kBitCounts[m_bits[byte + 1]];
    if (byte < wholeEnd) {
        count += kBitCounts[m_bits[byte]];
        ++byte;
    }
    // Trailing bits of the last partial byte.
    for (i = byte * 8 > i ? byte * 8 : i; i < end; ++i)
        count += Test(i);
    return count;
}

void Bitvec::Or(const Bitvec& other)
{
    if (this == &other)
        return;
    // Growing first gives every byte of other a place to go; the vector never shrinks here.
    if (other.m_size > m_size)
        Resize(other.m_size);
    // The other's padding is clear, so no bit past its size comes over.
    int bytes = ByteCount(other.m_size);
    for (int byte = 0; byte < bytes; ++byte)
        m_bits[byte] |= other.m_bits[byte];
}

// Bits beyond other's storage count as clear there, so they are cleared here. The size stays as it
// was.
void Bitvec::And(const Bitvec& other)
{
    if (this == &other)
        return;
    int bytes = ByteCount(m_size);
    int otherBytes = ByteCount(other.m_size);
    int common = bytes < otherBytes ? bytes : otherBytes;
    for (int byte = 0; byte < common; ++byte)
        m_bits[byte] &= other.m_bits[byte];
    if (bytes > common)
        std::memset(m_bits + common, 0, bytes - common);
}

// Compares the sets, not the sizes: 5 bits and 100 bits are equal when both hold just bit 2. Clear
// padding makes the byte comparison valid, and the extra bytes of the longer one must be zero.
bool Bitvec::Equals(const Bitvec& other) const
{
    if (this == &other)
        return true;
    int bytes = ByteCount(m_size);
    int otherBytes = ByteCount(other.m_size);
    int common = bytes < otherBytes ? bytes : otherBytes;
    if (common > 0 && std::memcmp(m_bits, other.m_bits, common) != 0)
        return false;
    const Bitvec& longer = bytes > otherBytes ? *this : other;
    int longerBytes = bytes > otherBytes ? bytes : otherBytes;
    for (int byte = common; byte < longerBytes; ++byte) {
        if (longer.m_bits[byte] != 0)
            return false;
    }
    return true;
}

char* Bitvec::ToText() const
{
    int bytes = ByteCount(m_size);
    // Room for the B, up to 11 characters of a 32-bit number, the colon, two digits per byte and
    // the terminator.
    size_t length = 1 + 11 + 1 + 2 * static_cast<size_t>(bytes) + 1;
    auto* text = static_cast<char*>(memalloc(length, kTextType));
    // Ten bits with 0 and 9 set give "B10:0102": bytes in storage order, high digit first. The
    // memalloc block passes to the caller.
    int at = std::snprintf(text, length, "B%d:", static_cast<int>(m_size));
    static const char kDigits[] = "0123456789abcdef";
    char* out = text + at;
    for (int byte = 0; byte < bytes; ++byte) {
        *out++ = kDigits[m_bits[byte] >> 4];
        *out++ = kDigits[m_bits[byte] & 0xF];
    }
    *out = '\0';
    return text;
}

// Reads the form ToText writes. The old contents go first, so a refused text leaves the vector
// empty.
bool Bitvec::FromText(const char* text)
{
    Free();
    if (!text || text[0] != 'B')
        return false;
    const char* p = text + 1;
    if (*p < '0' || *p > '9')
        return false;
    int64_t size = 0;
    while (*p >= '0' && *p <= '9') {
        size = size * 10 + (*p - '0');
        // Testing after every digit stops a long run of digits before the total can overflow.
        if (size > kMaxTextSize)
            return false;
        ++p;
    }
    if (*p != ':')
        return false;
    ++p;
    Create(static_cast<int>(size));
    int bytes = ByteCount(m_size);
    // Text that ends early is accepted, and the remaining bytes stay as Create left them;
    // characters after the last needed byte are ignored.
    for (int byte = 0; byte < bytes && *p != '\0'; ++byte, p += 2) {
        int high = HexDigitValue(p[0]);
        int low = high < 0 ? -1 : HexDigitValue(p[1]);
        if (low < 0) {
            Free();
            return false;
        }
        m_bits[byte] = static_cast<unsigned char>(high << 4 | low);
    }
    ClearPadding();
    return true;
}

// For 10 bits the mask is 3, which keeps bits 8 and 9 of byte 1. A multiple of 8 has no padding,
// and m_size / 8 would then index past the storage.
void Bitvec::ClearPadding()
{
    if (m_size % 8 != 0)
        m_bits[m_size / 8] &= static_cast<unsigned char>((1u << (m_size % 8)) - 1);
}
