#pragma once
// The data kernels of the attachment encoders, one translation unit per
// instruction set, chosen once per process like the decoders' (core/Simd.h,
// VANTLE_SIMD). Every kernel writes exactly the bytes of the scalar one; the
// choice changes speed only. Base64 and UU have no SSE2 kernel: without byte
// shuffles the scalar tables are as fast.
//
// The kernels work memory to memory; the body writer feeds them the blocks it
// reads and hands them room in its output buffer.
#include <cstddef>
#include <cstdint>

#include "core/Simd.h"

// ---- yEnc ----
// yEnc data lines end with CR LF once they hold this many characters (an escape
// at the end can make a line one longer).
constexpr uint32_t kYencLineLength = 128;

// Encodes in[0, n) as yEnc data, continuing the line whose length is *column
// (0 at a line start) and leaving the length of the unfinished last line
// there. Each byte b becomes b + 42 (mod 256); the result is escaped ('='
// followed by the result + 64) when it is NUL, LF, CR or '=', when it is TAB
// or blank at a line's start, after a line's 127th character or as the part's
// last byte (partEnds: in[n - 1] is the last byte of the part), and when it is
// '.' at a line's start. A line reaching 128 characters gets CR LF, counted in
// *lines. Returns the bytes written; out needs YencEncodeBound(n) bytes (the
// vector kernels store whole registers past the bytes they keep).
using YencEncodeKernel = size_t (*)(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                    uint64_t* lines);

constexpr size_t YencEncodeBound(size_t n) { return 2 * n + (2 * n / kYencLineLength + 2) * 2 + 64; }

size_t YencEncodeScalar(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds, uint64_t* lines);
size_t YencEncodeSse2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds, uint64_t* lines);
size_t YencEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds, uint64_t* lines);
size_t YencEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds, uint64_t* lines);

// One byte by the line rules above; the scalar kernel and the vector kernels'
// line starts, line ends and tails.
inline uint8_t* YencEncodeByte(uint8_t b, uint8_t* o, uint32_t* column, bool last, uint64_t* lines)
{
    const uint8_t c = static_cast<uint8_t>(b + 42);
    bool escape;
    switch (c) {
    case 0:
    case '\n':
    case '\r':
    case '=': escape = true; break;
    case '\t':
    case ' ': escape = *column == 0 || *column >= kYencLineLength - 1 || last; break;
    case '.': escape = *column == 0; break;
    default: escape = false; break;
    }
    if (escape) {
        o[0] = '=';
        o[1] = static_cast<uint8_t>(c + 64);
        o += 2;
        *column += 2;
    } else {
        *o++ = c;
        *column += 1;
    }
    if (*column >= kYencLineLength) {
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
        *column = 0;
        ++*lines;
    }
    return o;
}

// Byte shuffles that widen an 8-byte group of encoded characters by its
// escapes, for a group whose escaped positions are the bits of the index. The
// shuffle reads a register holding the group's characters in bytes 0-7 and
// the same plus 64 in bytes 8-15: an escaped character is taken from the
// upper half after a zero byte, to which equals adds the '='. length is 8
// plus the escapes; markBits has a bit per '=' written.
struct YencExpandTables
{
    uint8_t idx[256][16];
    uint8_t equals[256][16];
    uint8_t length[256];
    uint16_t markBits[256];
};
extern const YencExpandTables kYencExpand;

// ---- Base64 (MIME) ----
// Bytes per base64 line: 57 give 76 characters.
constexpr size_t kBase64LineBytes = 57;

// Encodes in[0, n) as base64 lines of 76 characters (the standard alphabet),
// each followed by CR LF; the last line is shorter when n is not a multiple of
// 57, its last group padded with '='. A caller streaming a file passes whole
// lines except at the file's end. Returns the bytes written; out needs
// Base64EncodeBound(n) bytes.
using Base64EncodeKernel = size_t (*)(const uint8_t* in, size_t n, uint8_t* out);

constexpr size_t Base64EncodeBound(size_t n) { return (n + kBase64LineBytes - 1) / kBase64LineBytes * 78 + 64; }

size_t Base64EncodeScalar(const uint8_t* in, size_t n, uint8_t* out);
size_t Base64EncodeSsse3(const uint8_t* in, size_t n, uint8_t* out);
size_t Base64EncodeAvx2(const uint8_t* in, size_t n, uint8_t* out);

// ---- UU ----
// Bytes per full UU line: 45 give the length character, 60 characters and CR LF.
constexpr size_t kUuLineBytes = 45;

// Encodes in[0, n) as UU lines of 45 bytes (the last one shorter): the length
// character (count + 32), four characters per three bytes, each 6-bit value v
// written as v + 32 except 0, written as the grave accent, then CR LF. The
// missing bytes of a short line's last group count as zero. Returns the bytes
// written; out needs UuEncodeBound(n) bytes.
using UuEncodeKernel = size_t (*)(const uint8_t* in, size_t n, uint8_t* out);

constexpr size_t UuEncodeBound(size_t n) { return (n + kUuLineBytes - 1) / kUuLineBytes * 63 + 64; }

size_t UuEncodeScalar(const uint8_t* in, size_t n, uint8_t* out);
size_t UuEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out);
size_t UuEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out);

// Scalar helpers the vector kernels finish lines with. One group of up to
// three bytes (count 1 to 3) as four characters.
void Base64EncodeGroup(const uint8_t* in, size_t count, uint8_t* out);
void UuEncodeGroup(const uint8_t* in, size_t count, uint8_t* out);

// ---- Choice ----
YencEncodeKernel YencEncodeKernelFor(SimdLevel level);
Base64EncodeKernel Base64EncodeKernelFor(SimdLevel level);
UuEncodeKernel UuEncodeKernelFor(SimdLevel level);
// The kernels of the process's level (GetSimdLevel()).
YencEncodeKernel ChosenYencEncodeKernel();
Base64EncodeKernel ChosenBase64EncodeKernel();
UuEncodeKernel ChosenUuEncodeKernel();
