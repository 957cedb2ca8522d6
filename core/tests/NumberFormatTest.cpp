/*
 * Checks the number formatters and the two number readers against tables of inputs, each with the
 * exact text or value expected. The 32-bit separator formatters run through RunFormatter, which
 * also guards the output bounds, while the other tests call their functions directly on local
 * buffers. The formatters return a pointer to the terminating null, so their loops compare that
 * end with strlen.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/NumberFormat.h"

namespace {

using Formatter = char* (*)(uint32_t, char*, int, int);

// Runs one separator formatter and checks the returned end and the size bound.
std::string RunFormatter(Formatter format, uint32_t value, int width, int size)
{
    char out[64];
    // The '#' fill makes a write at out[size] visible. size must therefore stay below 64; the
    // largest row uses 40.
    std::memset(out, '#', sizeof(out));
    char* end = format(value, out, width, size);
    EXPECT_EQ(end, out + std::strlen(out));
    EXPECT_LE(static_cast<int>(std::strlen(out)), size - 1);
    EXPECT_EQ(out[size], '#') << "wrote past size";
    return out;
}

}  // namespace

TEST(NumberFormat, ThousandsSeparators)
{
    // size counts the terminating null. "1,234,567" has 9 characters and needs size 10, so size 9
    // falls back to the 7 plain digits and size 6 leaves room for 5 stars. With width 12 and size
    // 11 the text may hold 10 characters, which leaves one space of padding.
    const struct
    {
        uint32_t value;
        int width;
        int size;
        const char* expected;
    } rows[] = {
        {1234567, 1, 20, "1,234,567"},
        {0, 1, 20, "0"},
        {1234567, 12, 20, "   1,234,567"},
        {1234567, 1, 9, "1234567"},       // separators do not fit: plain digits
        {1234567, 1, 6, "*****"},         // digits do not fit either
        {1234567, 12, 11, " 1,234,567"},  // padded only up to size - 1
        {999, 1, 14, "999"},
        {1000, 1, 14, "1,000"},
        {4294967295u, 1, 14, "4,294,967,295"},
        {4294967295u, 1, 40, "4,294,967,295"},
        {12, 40, 6, "   12"},  // padding stops at size - 1
        {5, 1, 1, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RunFormatter(FormatNumberCommas, row.value, row.width, row.size), row.expected) << row.value;
        EXPECT_EQ(RunFormatter(FormatNumberCommas2, row.value, row.width, row.size), row.expected) << row.value;
    }

    // FormatNumberTail differs when the digits do not fit: size 6 keeps the last 5 digits,
    // "34567", where the comma formatters print stars.
    const struct
    {
        uint32_t value;
        int width;
        int size;
        const char* expected;
    } tails[] = {
        {1234567, 1, 20, "1,234,567"}, {1234567, 1, 9, "1234567"}, {1234567, 1, 6, "34567"},
        {1234567, 8, 6, "34567"},      {1234, 7, 20, "  1,234"},
    };
    for (const auto& row : tails)
        EXPECT_EQ(RunFormatter(FormatNumberTail, row.value, row.width, row.size), row.expected) << row.value;
}

TEST(NumberFormat, Int64Texts)
{
    // With separators 1000000000000 takes 17 characters, so size 16 gives the 13 plain digits.
    const struct
    {
        int64_t value;
        int width;
        int size;
        const char* expected;
    } rows[] = {
        {1000000000000LL, 1, 16, "1000000000000"},
        {1000000000000LL, 1, 40, "1,000,000,000,000"},
        {9223372036854775807LL, 1, 40, "9,223,372,036,854,775,807"},
        {-1234567, 1, 40, "-1,234,567"},
        {0, 3, 40, "  0"},
    };
    for (const auto& row : rows) {
        char out[64];
        char* end = FormatInt64Commas(row.value, out, row.width, row.size);
        EXPECT_STREQ(out, row.expected);
        EXPECT_EQ(end, out + std::strlen(out));
    }

    // INT64_MIN has no positive counterpart in int64_t, so a formatter that simply negated its
    // input would overflow on it.
    const struct
    {
        int64_t value;
        const char* expected;
    } plain[] = {{0, "0"}, {-5, "-5"}, {1234567890123LL, "1234567890123"}, {INT64_MIN, "-9223372036854775808"}};
    for (const auto& row : plain) {
        char out[32];
        char* end = FormatInt64(row.value, out);
        EXPECT_STREQ(out, row.expected);
        EXPECT_EQ(end, out + std::strlen(out));
    }
}

TEST(NumberFormat, SizesRatesAndPartCounters)
{
    // Units step by 1000. 999999 is still below a megabyte and rounds up to 1000 KB. With
    // showBytes the exact count is kept below 10,000, so 9999 gives bytes and 10000 gives 10 KB.
    const struct
    {
        int64_t bytes;
        bool showBytes;
        const char* expected;
    } sizes[] = {
        {999999, true, "1000 KB"},
        {1000000, true, "1.00 MB"},
        {9999, true, "9,999 bytes"},
        {9999, false, "10 KB"},
        {499, false, "0 KB"},
        {0, true, "0 bytes"},
        {10000, true, "10 KB"},
        {1234567890, true, "1.23 GB"},
        {1000000000000LL, true, "1.00 TB"},
        {2500000000000LL, false, "2.50 TB"},
    };
    for (const auto& row : sizes) {
        char out[64];
        char* end = FormatSize(row.bytes, out, row.showBytes);
        EXPECT_STREQ(out, row.expected) << row.bytes;
        EXPECT_EQ(end, out + std::strlen(out));
    }

    // 12500000 bytes per second times 8 is 100 million bits, shown as 100. Decimals drop away as
    // the number grows, a negative rate reads as zero, and 1e300 is held at 10 to the 15th.
    const struct
    {
        double bytesPerSecond;
        const char* expected;
    } rates[] = {
        {12500000, "100"}, {1250000, "10.0"}, {125000, "1.00"}, {0, "0.00"}, {-5, "0.00"}, {1e300, "1000000000000000"},
    };
    for (const auto& row : rates) {
        char out[64];
        char* end = FormatMbits(row.bytesPerSecond, out);
        EXPECT_STREQ(out, row.expected) << row.bytesPerSecond;
        EXPECT_EQ(end, out + std::strlen(out));
    }

    // The part is padded with zeros to the number of digits in total: 3 of 120 becomes 003, 7 of
    // 10 becomes 07.
    const struct
    {
        int part;
        int total;
        const char* expected;
    } parts[] = {{3, 120, "(003/120)"}, {3, 9, "(3/9)"}, {120, 120, "(120/120)"}, {0, 0, "(0/0)"}, {7, 10, "(07/10)"}};
    for (const auto& row : parts) {
        char out[64];
        char* end = FormatPartCounter(out, row.part, row.total);
        EXPECT_STREQ(out, row.expected);
        EXPECT_EQ(end, out + std::strlen(out));
    }
}

TEST(NumberFormat, ReadingNumbers)
{
    // Reading stops at the first character that is not a digit, and leading spaces are not
    // skipped, so " 12" gives 0.
    const struct
    {
        const char* text;
        uint64_t value;
    } decimals[] = {
        {"", 0},
        {"0", 0},
        {"12345 rest", 12345},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},  // past the top stays at the top
        {" 12", 0},
        {"x12", 0},
        {nullptr, 0},
    };
    for (const auto& row : decimals)
        EXPECT_EQ(ParseUInt64(row.text), row.value) << (row.text ? row.text : "(null)");

    const struct
    {
        const char* text;
        uint32_t value;
        size_t used;
    } hexes[] = {
        {"CADBBE3D", 0xCADBBE3D, 8},
        {"cadbbe3d tail", 0xCADBBE3D, 8},
        {"1fG", 0x1F, 2},
        {"", 0, 0},
        {"g", 0, 0},
        {"0x10", 0, 1},
        {"ffffffff", 0xFFFFFFFF, 8},
    };
    for (const auto& row : hexes) {
        // The start value 12345 proves that zero is written even when no digit was read, as for
        // "g". "0x10" stops at the x after one digit.
        uint32_t value = 12345;
        const char* end = ParseHexNumber(row.text, &value);
        EXPECT_EQ(value, row.value) << row.text;
        EXPECT_EQ(static_cast<size_t>(end - row.text), row.used) << row.text;
    }
}
