#include "core/Base64Kernel.h"

#include <algorithm>
#include <cstring>

#include "core/Base64KernelImpl.h"

namespace {

constexpr uint8_t ValueOf(int c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return kBase64Pad;
    return kBase64Bad;
}

struct ValueTable
{
    uint8_t v[256];
    constexpr ValueTable() : v()
    {
        for (int c = 0; c < 256; c++)
            v[c] = ValueOf(c);
    }
};
constexpr ValueTable kTable;

// Tables of each character's value already in its place of the 24-bit group,
// so a group costs four lookups and three ORs; a bad character (or '=') sets
// bit 24 so one test finds it.
struct PlacedTables
{
    uint32_t t[4][256];
    constexpr PlacedTables() : t()
    {
        for (int c = 0; c < 256; c++) {
            uint8_t v = ValueOf(c);
            for (int k = 0; k < 4; k++)
                t[k][c] = v >= 64 ? 0x01000000u : static_cast<uint32_t>(v) << (18 - 6 * k);
        }
    }
};
constexpr PlacedTables kPlaced;

Base64Kernel KernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return Base64KernelAvx2;
    case SimdLevel::Ssse3: return Base64KernelSsse3;
    case SimdLevel::Sse2:  // without byte shuffles a vector kernel was no faster than the tables
    case SimdLevel::Scalar: break;
    }
    return Base64KernelScalar;
}

Base64Kernel ChosenKernel()
{
    static const Base64Kernel kernel = KernelFor(GetSimdLevel());
    return kernel;
}

bool IsLineJunk(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const uint8_t kBase64Values[256] = {
#define V(c) kTable.v[c]
#define V16(b)                                                                                                         \
    V(b), V(b + 1), V(b + 2), V(b + 3), V(b + 4), V(b + 5), V(b + 6), V(b + 7), V(b + 8), V(b + 9), V(b + 10),         \
        V(b + 11), V(b + 12), V(b + 13), V(b + 14), V(b + 15)
    V16(0),   V16(16),  V16(32),  V16(48),  V16(64),  V16(80),  V16(96),  V16(112),
    V16(128), V16(144), V16(160), V16(176), V16(192), V16(208), V16(224), V16(240),
#undef V16
#undef V
};

ptrdiff_t Base64KernelScalar(const char* text, size_t length, uint8_t* out)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    size_t groups = length / 4;
    uint8_t* o = out;
    for (size_t g = 0; g < groups; g++, p += 4) {
        uint32_t v = kPlaced.t[0][p[0]] | kPlaced.t[1][p[1]] | kPlaced.t[2][p[2]] | kPlaced.t[3][p[3]];
        if (v < 0x01000000u) {
            o[0] = static_cast<uint8_t>(v >> 16);
            o[1] = static_cast<uint8_t>(v >> 8);
            o[2] = static_cast<uint8_t>(v);
            o += 3;
            continue;
        }
        // Padding ends a group as "xx==" or "xxx="; like Base64Decode, a
        // padded group may be followed by more groups (joined encodings).
        uint8_t a = kTable.v[p[0]], b = kTable.v[p[1]], c = kTable.v[p[2]], d = kTable.v[p[3]];
        if (a >= 64 || b >= 64)
            return -1;
        if (c == kBase64Pad && d == kBase64Pad) {
            *o++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        } else if (c < 64 && d == kBase64Pad) {
            *o++ = static_cast<uint8_t>((a << 2) | (b >> 4));
            *o++ = static_cast<uint8_t>((b << 4) | (c >> 2));
        } else {
            return -1;
        }
    }
    return o - out;
}

ptrdiff_t DecodeBase64Groups(const char* text, size_t length, uint8_t* out)
{
    return ChosenKernel()(text, length, out);
}

ptrdiff_t DecodeBase64GroupsWith(SimdLevel level, const char* text, size_t length, uint8_t* out)
{
    return KernelFor(level)(text, length, out);
}

void Base64LineDecoder::SetSimdLevel(SimdLevel level) { kernel = KernelFor(level); }

ptrdiff_t Base64LineDecoder::DecodeLine(const char* line, size_t length, uint8_t* out)
{
    while (length > 0 && IsLineJunk(line[length - 1]))
        length--;
    size_t total = static_cast<size_t>(carryCount) + length;
    size_t whole = total / 4 * 4;
    size_t left = total - whole;
    // The whole groups are checked as they are decoded; the characters to be
    // carried are checked here.
    for (size_t i = length - std::min(left, length); i < length; i++)
        if (kBase64Values[static_cast<uint8_t>(line[i])] == kBase64Bad)
            return -1;
    ptrdiff_t written = 0;
    if (whole > 0) {
        // The carried characters and the first ones of the line make one group.
        size_t fromLine = 0;
        uint8_t first[3];
        int firstBytes = 0;
        if (carryCount > 0) {
            char group[4];
            memcpy(group, carry, static_cast<size_t>(carryCount));
            fromLine = 4 - static_cast<size_t>(carryCount);
            memcpy(group + carryCount, line, fromLine);
            ptrdiff_t n = Base64KernelScalar(group, 4, first);
            if (n < 0)
                return -1;
            firstBytes = static_cast<int>(n);
        }
        ptrdiff_t rest = (kernel ? kernel : ChosenKernel())(
            line + fromLine, whole - static_cast<size_t>(carryCount) - fromLine, out + firstBytes);
        if (rest < 0)
            return -1;
        memcpy(out, first, static_cast<size_t>(firstBytes));
        written = firstBytes + rest;
    }
    // The characters after the last whole group wait for the next line.
    char next[4];
    for (size_t k = 0; k < left; k++) {
        size_t idx = whole + k;  // position in carry + line
        next[k] = idx < static_cast<size_t>(carryCount) ? carry[idx] : line[idx - static_cast<size_t>(carryCount)];
    }
    memcpy(carry, next, left);
    carryCount = static_cast<int>(left);
    return written;
}
