/*
 * Turns numbers into short texts in buffers the caller provides, reads decimal and hexadecimal
 * numbers back, and computes two checksums. The separator functions go through Fit, which builds
 * the digits with Decimal and then decides on padding or a fallback; several other formatters go
 * through Put, which caps the output at 32 bytes. A formatter that writes returns the address of
 * the terminator, so that further text can be appended there. Sha1Crc feeds its digest to
 * Crc32Text, which uses a table built at compile time.
 */
#include "core/NumberFormat.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VantleVersion.h"
#include "core/CharClass.h"
#include "core/Digest.h"

namespace {

// Decimal digits of value, with ',' between groups of three when separated is set.
// The buffer holds a 64-bit value with sign and separators.
struct NumberText
{
    char text[32];
    int length;
};

// Digits are produced from the lowest up and then turned round: 1234567 builds "765,432,1" and
// returns "1,234,567". The do loop lets 0 give "0". At most 20 digits, 6 commas and a sign, 27
// characters, have to fit.
NumberText Decimal(uint64_t magnitude, bool negative, bool separated)
{
    char reversed[32];
    int n = 0;
    int digits = 0;
    do {
        if (separated && digits > 0 && digits % 3 == 0)
            reversed[n++] = ',';
        reversed[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude);
    if (negative)
        reversed[n++] = '-';
    NumberText t;
    for (int i = 0; i < n; ++i)
        t.text[i] = reversed[n - 1 - i];
    t.text[n] = '\0';
    t.length = n;
    return t;
}

// Places the separated text, or its fallback, right-aligned in width within size - 1 characters.
char* Fit(uint64_t magnitude, bool negative, bool tailDigits, char* out, int width, int size)
{
    if (!out || size <= 0)
        return out;
    const int limit = size - 1;
    const NumberText separated = Decimal(magnitude, negative, true);
    const char* text = separated.text;
    int length = separated.length;
    std::array<char, 32> stars{};
    NumberText plain;  // made only when the separated text does not fit
    // For 1234567, a size of 8 leaves 7 characters: the 9 of "1,234,567" are too many, but the
    // plain digits fit. With size 6 the result is "*****", or "34567" when tailDigits is set.
    if (length > limit) {
        plain = Decimal(magnitude, negative, false);
        if (tailDigits) {
            text = plain.text + (plain.length > limit ? plain.length - limit : 0);
            length = plain.length > limit ? limit : plain.length;
        } else if (plain.length <= limit) {
            text = plain.text;
            length = plain.length;
        } else {
            // limit < plain length, so the stars fit the array.
            std::memset(stars.data(), '*', static_cast<size_t>(limit));
            text = stars.data();
            length = limit;
        }
    }
    // A width beyond the buffer counts as limit. The length never exceeds limit here, so padding
    // and text together stay within it.
    int pad = (width < limit ? width : limit) - length;
    if (pad < 0)
        pad = 0;
    std::memset(out, ' ', static_cast<size_t>(pad));
    std::memcpy(out + pad, text, static_cast<size_t>(length));
    out[pad + length] = '\0';
    return out + pad + length;
}

__attribute__((format(printf, 2, 3))) char* Put(char* out, const char* format, ...)
{
    constexpr size_t Limit = 32;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so a cut text must be taken as 31
    // characters to find its terminator.
    int n = std::vsnprintf(out, Limit, format, args);
    va_end(args);
    if (n < 0) {
        out[0] = '\0';
        n = 0;
    }
    return out + (static_cast<size_t>(n) < Limit ? n : static_cast<int>(Limit) - 1);
}

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i is the effect of shifting byte i through eight steps, so that Crc32Text needs
        // one look-up per byte.
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

}  // namespace

char* FormatNumberCommas(uint32_t value, char* out, int width, int size)
{
    return Fit(value, false, false, out, width, size);
}

char* FormatNumberCommas2(uint32_t value, char* out, int width, int size)
{
    return Fit(value, false, false, out, width, size);
}

char* FormatInt64Commas(int64_t value, char* out, int width, int size)
{
    const bool negative = value < 0;
    // Negated as an unsigned number, because the lowest int64_t has no positive counterpart.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return Fit(magnitude, negative, false, out, width, size);
}

char* FormatNumberTail(uint32_t value, char* out, int width, int size)
{
    return Fit(value, false, true, out, width, size);
}

char* FormatInt64(int64_t value, char* out) { return Put(out, "%" PRId64, value); }

char* FormatMbits(double bytesPerSecond, char* out)
{
    // A NaN fails each comparison, so the negated test below turns it into 0 as well.
    double mbits = bytesPerSecond * 8.0 / 1000000.0;
    // A rate from a stalled or skewed clock must not overflow the caller's field.
    if (!(mbits >= 0))
        mbits = 0;
    if (mbits > 1e15)
        mbits = 1e15;
    // The format is chosen before rounding: 99.96 is shown as "100.0", while 100 is shown as
    // "100".
    if (mbits >= 100)
        return Put(out, "%.0lf", mbits);
    if (mbits >= 10)
        return Put(out, "%.1lf", mbits);
    return Put(out, "%.2lf", mbits);
}

char* FormatPartCounter(char* out, int part, int total)
{
    char digits[16];
    const int width = std::snprintf(digits, sizeof(digits), "%d", total);
    return Put(out, "(%0*d/%d)", width, part, total);
}

char* FormatSize(int64_t bytes, char* out, bool showBytes)
{
    const double value = static_cast<double>(bytes);
    if (value >= 1e12)
        return Put(out, "%.2lf TB", value / 1e12);
    if (value >= 1e9)
        return Put(out, "%.2lf GB", value / 1e9);
    if (value >= 1e6)
        return Put(out, "%.2lf MB", value / 1e6);
    // Adding 500 rounds to the nearest thousand: 1499 gives "1 KB" and 1500 gives "2 KB".
    if (value >= 10000 || !showBytes)
        return Put(out, "%" PRId64 " KB", static_cast<int64_t>((value + 500) / 1000));
    char* end = FormatInt64Commas(bytes, out, 1, 24);
    std::memcpy(end, " bytes", 7);
    return end + 6;
}

char* FormatVersion(char* out)
{
    // The minor number counts as one decimal digit: 4 and 2 give 4.2.
    const double version = (VANTLE_VERSION_MAJOR * 10 + VANTLE_VERSION_MINOR) / 10.0;
    return out + std::sprintf(out, "%3.1lf,  Rev. %d", version, VANTLE_VERSION_REVISION);
}

uint64_t ParseUInt64(const char* text)
{
    uint64_t value = 0;
    if (!text)
        return 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Tests value * 10 + digit against the maximum without computing it, as that would wrap.
        // Once at the maximum, further digits leave it there.
        if (value > (UINT64_MAX - digit) / 10)
            value = UINT64_MAX;
        else
            value = value * 10 + digit;
    }
    return value;
}

const char* ParseHexNumber(const char* text, uint32_t* value)
{
    uint32_t v = 0;
    if (text) {
        for (;; ++text) {
            const char c = *text;
            const int digit = HexDigitValue(c);
            if (digit < 0)
                break;
            // Older digits are shifted out, so of more than eight digits the last eight count:
            // "123456789" gives 0x23456789.
            v = (v << 4) | static_cast<uint32_t>(digit);
        }
    }
    if (value)
        *value = v;
    return text;
}

uint32_t Crc32Text(const void* data, int length)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (!data)
        return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t n = length < 0 ? std::strlen(static_cast<const char*>(data)) : static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i)
        crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Sha1Crc(const void* data, int length)
{
    static const char empty[1] = {0};
    if (!data)
        data = empty;
    const size_t n = length < 0 ? std::strlen(static_cast<const char*>(data)) : static_cast<size_t>(length);
    SHA1Context context;
    uint8_t digest[Sha1DigestSize] = {};
    SHA1Reset(&context);
    SHA1Input(&context, data, n);
    SHA1Result(&context, digest);
    return Crc32Text(digest, Sha1DigestSize);
}
