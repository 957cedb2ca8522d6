#pragma once
// Texts of counts, sizes, rates, part counters and the version; numbers read back from text;
// the text checksums. Stateless and safe on any thread.
#include <cstdint>

// Thousands separators. The text is padded on the left to width (1: no padding)
// and never exceeds size - 1 characters; returns the position of the terminator.
// A separated text that does not fit gives the plain digits, and when those do not
// fit either, size - 1 '*' characters.
char* FormatNumberCommas(uint32_t value, char* out, int width, int size);
char* FormatNumberCommas2(uint32_t value, char* out, int width, int size);
// Byte totals; a negative value keeps its '-' in front.
char* FormatInt64Commas(int64_t value, char* out, int width, int size);
// As FormatNumberCommas, but a text that does not fit gives the last size - 1 digits.
char* FormatNumberTail(uint32_t value, char* out, int width, int size);

// The following write at most 32 bytes and return the position of the terminator.
char* FormatInt64(int64_t value, char* out);
// Megabits per second: "%.0lf" from 100 up, "%.1lf" from 10 up, "%.2lf" below.
char* FormatMbits(double bytesPerSecond, char* out);
// "(%0*d/%d)": the part number zero-padded to the digits of the total, as "(003/120)".
char* FormatPartCounter(char* out, int part, int total);
// TB, GB, MB with two decimals (powers of 1000); below that "%d KB", or the value with
// separators and " bytes" when showBytes is on and it is under 10,000.
char* FormatSize(int64_t bytes, char* out, bool showBytes);
// "%3.1lf,  Rev. %d" of the program's version and revision.
char* FormatVersion(char* out);

// Leading decimal digits; 0 for an empty text; a value past 2^64 - 1 stays at 2^64 - 1.
uint64_t ParseUInt64(const char* text);
// Leading hexadecimal digits (either case) as a 32-bit number; returns the position
// of the first other character.
const char* ParseHexNumber(const char* text, uint32_t* value);

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion); a negative
// length runs to the terminator. Stored values depend on the missing inversion.
uint32_t Crc32Text(const void* data, int length);
// SHA-1 of the data folded to 32 bits by the same CRC over the 20 digest bytes.
uint32_t Sha1Crc(const void* data, int length);
