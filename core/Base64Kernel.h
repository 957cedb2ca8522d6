#pragma once
// Base64 decoding (standard alphabet A-Z a-z 0-9 + /, '=' padding), shared by
// core's Base64Decode and the MIME part decoder. Scalar, SSSE3 and AVX2
// kernels give the same results; the one in use follows GetSimdLevel(), with
// the scalar kernel at the SSE2 level (range comparisons in place of byte
// shuffles measured slower than its lookup tables).
#include <cstddef>
#include <cstdint>

#include "core/Simd.h"

// Decodes the whole groups of four in text[0, length); characters after the
// last whole group (length % 4 of them) are left alone. A group "xx==" gives
// one byte and "xxx=" two, wherever it stands (as core's Base64Decode reads
// them). out needs room for length / 4 * 3 bytes. Returns the bytes written,
// or -1 when any group holds a character outside the alphabet or an '='
// anywhere but as "xx==" or "xxx="; with -1 the contents of out are
// unspecified. No character is skipped: the caller removes line ends first.
ptrdiff_t DecodeBase64Groups(const char* text, size_t length, uint8_t* out);
// The same with a chosen kernel (tests, benchmarks); level must be supported.
ptrdiff_t DecodeBase64GroupsWith(SimdLevel level, const char* text, size_t length, uint8_t* out);

// One base64 data line of a MIME part whose groups may run across line ends
// (encoders that write 75- or 57-character lines). The 1 to 3 characters after
// the last whole group of a line are carried to the part's next data line. A
// line that holds a character outside the alphabet (blanks and CR excepted:
// trailing ones are dropped before decoding) adds nothing and leaves the
// carry as it was.
struct Base64LineDecoder
{
    char carry[4] = {};
    int carryCount = 0;
    ptrdiff_t (*kernel)(const char*, size_t, uint8_t*) = nullptr;  // null: the process-wide choice

    // Tests and benchmarks: decode with this level's kernel.
    void SetSimdLevel(SimdLevel level);

    // Decodes line[0, length) after the carry; out needs room for
    // (length + 3) / 4 * 3 bytes. Returns the bytes written, or -1 for a line
    // refused as garbage (nothing written).
    ptrdiff_t DecodeLine(const char* line, size_t length, uint8_t* out);
    // Characters still carried at the end of the part (1-3 means the part's
    // base64 ended with an incomplete group, which gives no bytes).
    int Leftover() const { return carryCount; }
};
