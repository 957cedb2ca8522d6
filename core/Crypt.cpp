#include "core/Crypt.h"

namespace {

// The generator constants. Each multiplier leaves the remainder 1 when divided
// by 4 and each addend is odd, so every walk visits all residues of its
// modulus once per period.
constexpr uint32_t kStreamMultiplier = 0x65;  // A1: byte stream and pair walk
constexpr uint32_t kStreamAddend = 0x3B;      // B1: every walk over bytes
constexpr uint32_t kRotationMultiplier = 5;   // A2: rotation amounts, modulo 8
constexpr uint32_t kRotationAddend = 3;       // A3
constexpr uint32_t kRotationSeed = 6;         // R0

static_assert(kStreamMultiplier % 4 == 1 && kStreamAddend % 2 == 1);
static_assert(kRotationMultiplier % 4 == 1 && kRotationAddend % 2 == 1 && kRotationSeed < 8);

// The smallest power of two that is at least max(2, length).
uint32_t WalkModulus(uint32_t length)
{
    uint32_t modulus = 2;
    while (modulus < length)
        modulus <<= 1;
    return modulus;
}

// The positions below a limit visited by x -> (multiplier * x + addend) mod
// modulus, the first one a step after the seed.
class Walk
{
public:
    Walk(uint32_t limit, uint32_t modulus, uint32_t multiplier, uint32_t seed)
        : m_limit(limit), m_mask(modulus - 1), m_multiplier(multiplier), m_value(seed & (modulus - 1))
    {}

    uint32_t Next()
    {
        do
            m_value = (m_multiplier * m_value + kStreamAddend) & m_mask;
        while (m_value >= m_limit);
        return m_value;
    }

private:
    uint32_t m_limit;
    uint32_t m_mask;
    uint32_t m_multiplier;
    uint32_t m_value;
};

uint32_t ByteSum(const unsigned char* bytes, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
    return sum;
}

// The walk that moves the bytes: its multiplier and start come from the byte
// sum, which moving the bytes does not change.
Walk PermutationWalk(const unsigned char* bytes, uint32_t length)
{
    const uint32_t sum = ByteSum(bytes, length);
    return Walk(length, WalkModulus(length), (sum & ~3u) + 1, sum);
}

void XorStream(unsigned char* bytes, uint32_t length)
{
    uint32_t value = length & 0xFF;
    for (uint32_t j = 0; j < length; ++j) {
        value = (kStreamMultiplier * value + kStreamAddend) & 0xFF;
        bytes[j] ^= static_cast<unsigned char>(value);
    }
}

// Rotates the pairs left (Encrypt) or right (Decrypt) by their amounts.
void RotatePairs(unsigned char* bytes, uint32_t length, bool left)
{
    const uint32_t modulus = WalkModulus(length);
    Walk walk(length, modulus, kStreamMultiplier, length & (modulus - 1));
    uint32_t amount = kRotationSeed;
    for (uint32_t pair = 0; 2 * pair + 1 < length; ++pair) {
        const uint32_t a = walk.Next();
        const uint32_t c = walk.Next();
        amount = (kRotationMultiplier * amount + kRotationAddend) & 7;
        const uint32_t value = bytes[a] | (static_cast<uint32_t>(bytes[c]) << 8);
        const uint32_t shift = left ? amount : (16 - amount) & 15;
        const uint32_t rotated = ((value << shift) | (value >> ((16 - shift) & 15))) & 0xFFFF;
        bytes[a] = static_cast<unsigned char>(rotated & 0xFF);
        bytes[c] = static_cast<unsigned char>(rotated >> 8);
    }
}

}  // namespace

void Encrypt(void* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const auto n = static_cast<uint32_t>(length);
    // Every byte moves one step forward along the walk; the last goes to the first place.
    Walk walk = PermutationWalk(bytes, n);
    const uint32_t first = walk.Next();
    unsigned char carried = bytes[first];
    for (uint32_t k = 1; k < n; ++k) {
        const uint32_t position = walk.Next();
        const unsigned char taken = bytes[position];
        bytes[position] = carried;
        carried = taken;
    }
    bytes[first] = carried;
    XorStream(bytes, n);
    RotatePairs(bytes, n, true);
}

void Decrypt(void* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const auto n = static_cast<uint32_t>(length);
    RotatePairs(bytes, n, false);
    XorStream(bytes, n);
    // Every byte moves one step back along the same walk.
    Walk walk = PermutationWalk(bytes, n);
    const uint32_t first = walk.Next();
    const unsigned char firstByte = bytes[first];
    uint32_t previous = first;
    for (uint32_t k = 1; k < n; ++k) {
        const uint32_t position = walk.Next();
        bytes[previous] = bytes[position];
        previous = position;
    }
    bytes[previous] = firstByte;
}
