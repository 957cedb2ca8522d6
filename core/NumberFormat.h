#pragma once
// Texts of counts, sizes, rates, part counters and the version; numbers read back from text;
// the text checksums.
#include <cstdint>

// Thousands separators. The text is padded on the left to width (1: no padding)
// and never exceeds size - 1 characters; returns the position of the terminator.
char* FormatNumberCommas(uint32_t value, char* out, int width, int size);
char* FormatNumberCommas2(uint32_t value, char* out, int width, int size);
char* FormatInt64Commas(int64_t value, char* out, int width, int size);
char* FormatNumberTail(uint32_t value, char* out, int width, int size);

char* FormatInt64(int64_t value, char* out);
char* FormatMbits(double bytesPerSecond, char* out);
char* FormatPartCounter(char* out, int part, int total);
char* FormatSize(int64_t bytes, char* out, bool showBytes);
// "%3.1lf,  Rev. %d" of the program's version and revision.
char* FormatVersion(char* out);

uint64_t ParseUInt64(const char* text);
const char* ParseHexNumber(const char* text, uint32_t* value);

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion); a negative
// length runs to the terminator. Stored values depend on the missing inversion.
uint32_t Crc32Text(const void* data, int length);
// SHA-1 of the data folded to 32 bits by the same CRC over the 20 digest bytes.
uint32_t Sha1Crc(const void* data, int length);
