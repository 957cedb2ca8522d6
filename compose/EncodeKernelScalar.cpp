// The reference encoders every vector kernel is checked against, the expansion
// tables of the yEnc vector kernels and the choice of kernel.
#include "compose/EncodeKernels.h"

namespace {

// The index is a 6-bit value, 0 to 63; the literal's terminating NUL is a 65th element that no
// masked index reaches.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Walks the 8 characters of a group for each possible escape mask, with o as the next output
// position. Mask 0x05 escapes characters 0 and 2: idx becomes 0x80, 8, 1, 0x80, 10, 3, 4, 5, 6, 7,
// equals holds '=' at 0 and 3, length is 10 and markBits is 9 (bits 0 and 3).
constexpr YencExpandTables MakeExpandTables()
{
    YencExpandTables t{};
    for (int m = 0; m < 256; m++) {
        int o = 0;
        for (int j = 0; j < 8; j++) {
            if (m & (1 << j)) {
                // The byte shuffle writes zero for an index with its top bit set, so adding equals
                // leaves exactly '=' there.
                t.idx[m][o] = 0x80;
                t.equals[m][o] = '=';
                t.markBits[m] = static_cast<uint16_t>(t.markBits[m] | 1u << o);
                t.idx[m][o + 1] = static_cast<uint8_t>(8 + j);
                o += 2;
            } else {
                t.idx[m][o] = static_cast<uint8_t>(j);
                o++;
            }
        }
        // The unused tail shuffles to zero as well. Mask 0xFF fills all 16 places, the most a
        // group can need, so this loop then does nothing.
        for (int k = o; k < 16; k++)
            t.idx[m][k] = 0x80;
        t.length[m] = static_cast<uint8_t>(o);
    }
    return t;
}

// A 6-bit value as a UU character: the grave accent stands for 0, which as a
// blank would be stripped at line ends by mail gateways.
inline uint8_t UuChar(uint32_t v) { return static_cast<uint8_t>(v ? v + 32 : '`'); }

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// table would be private to this translation unit.
const YencExpandTables kYencExpand = MakeExpandTables();

// The line length lives in *column between calls, so a part can be fed in blocks, with partEnds
// set only for the block that holds its last byte. With n of 0 nothing is written and the column
// stays. Byte 19 becomes 61, which is '=', and goes out as '=' and '}' (61 + 64).
size_t YencEncodeScalar(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds, uint64_t* lines)
{
    uint8_t* o = out;
    for (size_t i = 0; i < n; i++)
        o = YencEncodeByte(in[i], o, column, partEnds && i + 1 == n, lines);
    return static_cast<size_t>(o - out);
}

// Packs the bytes into 24 bits, first byte highest, and reads only count of them. The single byte
// 0x4D gives the values 19 and 16 and so "TQ==".
void Base64EncodeGroup(const uint8_t* in, size_t count, uint8_t* out)
{
    const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (count > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
                       (count > 2 ? in[2] : 0);
    out[0] = static_cast<uint8_t>(kBase64Alphabet[v >> 18]);
    out[1] = static_cast<uint8_t>(kBase64Alphabet[(v >> 12) & 63]);
    out[2] = count > 1 ? static_cast<uint8_t>(kBase64Alphabet[(v >> 6) & 63]) : '=';
    out[3] = count > 2 ? static_cast<uint8_t>(kBase64Alphabet[v & 63]) : '=';
}

// For n = 58 this writes a full line of 78 bytes, then one padded group with CR LF, 84 bytes in
// all. A short line in the middle of a stream would put padding inside the data, hence whole lines
// until the end.
size_t Base64EncodeScalar(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    for (size_t at = 0; at < n; at += kBase64LineBytes) {
        const size_t line = n - at < kBase64LineBytes ? n - at : kBase64LineBytes;
        for (size_t g = 0; g < line; g += 3, o += 4)
            Base64EncodeGroup(in + at + g, line - g < 3 ? line - g : 3, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    return static_cast<size_t>(o - out);
}

// Unlike base64 a short group has no padding sign: 0x4D alone gives "30" and two grave accents,
// and only the line's length character tells how many bytes count.
void UuEncodeGroup(const uint8_t* in, size_t count, uint8_t* out)
{
    const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (count > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
                       (count > 2 ? in[2] : 0);
    out[0] = UuChar(v >> 18);
    out[1] = UuChar((v >> 12) & 63);
    out[2] = UuChar((v >> 6) & 63);
    out[3] = UuChar(v & 63);
}

// The length character counts input bytes, not characters: a full line starts with 'M' (45 + 32 =
// 77). For n = 0 no line is written, not even one of length zero.
size_t UuEncodeScalar(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    for (size_t at = 0; at < n; at += kUuLineBytes) {
        const size_t line = n - at < kUuLineBytes ? n - at : kUuLineBytes;
        *o++ = static_cast<uint8_t>(line + 32);
        for (size_t g = 0; g < line; g += 3, o += 4)
            UuEncodeGroup(in + at + g, line - g < 3 ? line - g : 3, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    return static_cast<size_t>(o - out);
}

// The level is taken as given, so the caller must pass one the processor supports.
YencEncodeKernel YencEncodeKernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return YencEncodeAvx2;
    case SimdLevel::Ssse3: return YencEncodeSsse3;
    case SimdLevel::Sse2: return YencEncodeSse2;
    case SimdLevel::Scalar: break;
    }
    return YencEncodeScalar;
}

Base64EncodeKernel Base64EncodeKernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return Base64EncodeAvx2;
    case SimdLevel::Ssse3: return Base64EncodeSsse3;
    case SimdLevel::Sse2:
    case SimdLevel::Scalar: break;
    }
    return Base64EncodeScalar;
}

UuEncodeKernel UuEncodeKernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return UuEncodeAvx2;
    case SimdLevel::Ssse3: return UuEncodeSsse3;
    case SimdLevel::Sse2:
    case SimdLevel::Scalar: break;
    }
    return UuEncodeScalar;
}

// The static is set on the first call, under the language's thread-safe initialization; a later
// change of level has no effect on it.
YencEncodeKernel ChosenYencEncodeKernel()
{
    static const YencEncodeKernel kernel = YencEncodeKernelFor(GetSimdLevel());
    return kernel;
}

Base64EncodeKernel ChosenBase64EncodeKernel()
{
    static const Base64EncodeKernel kernel = Base64EncodeKernelFor(GetSimdLevel());
    return kernel;
}

UuEncodeKernel ChosenUuEncodeKernel()
{
    static const UuEncodeKernel kernel = UuEncodeKernelFor(GetSimdLevel());
    return kernel;
}
