/*
 * Answers character questions by table lookup. The tables are built at compile time and stay
 * constant, so the functions need no lock or start-up step and do not depend on the locale.
 */
#pragma once
// One 256-entry character class table and the two ASCII folding tables that
// every file-name and subject rule uses. Bytes 0x80-0xFF have no class and fold
// to themselves.
#include <array>
#include <cstdint>

// All eight bits of the uint8_t are taken; a further class needs a wider type here, in the table
// and in HasCharClass.
enum CharClassBits : uint8_t
{
    kCcDigit = 0x01,
    kCcLetter = 0x02,
    kCcLower = 0x04,
    kCcUpper = 0x08,
    kCcName = 0x10,   // letters, digits and ! " # $ & - _ ~
    kCcOpen = 0x20,   // ( [ {
    kCcClose = 0x40,  // ) ] }
    kCcHex = 0x80,
};

namespace charclass_detail {
constexpr std::array<uint8_t, 256> MakeClassTable()
{
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = kCcDigit | kCcName | kCcHex;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = kCcLetter | kCcUpper | kCcName;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = kCcLetter | kCcLower | kCcName;
    // From here on bits are added with |=, so these loops must follow the plain assignments above,
    // which would wipe them. 'A' ends as 0x02 | 0x08 | 0x10 | 0x80 = 0x9A, 'G' as 0x1A.
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] |= kCcHex;
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] |= kCcHex;
    for (char c : {'!', '"', '#', '$', '&', '-', '_', '~'})
        t[static_cast<uint8_t>(c)] |= kCcName;
    for (char c : {'(', '[', '{'})
        t[static_cast<uint8_t>(c)] |= kCcOpen;
    for (char c : {')', ']', '}'})
        t[static_cast<uint8_t>(c)] |= kCcClose;
    return t;
}
constexpr std::array<uint8_t, 256> MakeFoldTable(bool upper)
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<uint8_t>(c);
    // The two cases lie 32 apart, so one loop serves both directions: for 'a' (97) the upper table
    // gets t[97] = 65 and the lower table t[65] = 97.
    for (int c = 'a'; c <= 'z'; ++c)
        t[upper ? c : c - 32] = static_cast<uint8_t>(upper ? c - 32 : c);
    return t;
}
}  // namespace charclass_detail

inline constexpr std::array<uint8_t, 256> kCharClass = charclass_detail::MakeClassTable();
inline constexpr std::array<uint8_t, 256> kFoldUpper = charclass_detail::MakeFoldTable(true);
inline constexpr std::array<uint8_t, 256> kFoldLower = charclass_detail::MakeFoldTable(false);

// One matching bit is enough, which IsAlnumChar relies on. The cast keeps bytes from 0x80 up,
// negative where char is signed, inside the table.
inline bool HasCharClass(char c, uint8_t bits) { return (kCharClass[static_cast<uint8_t>(c)] & bits) != 0; }
inline bool IsDigitChar(char c) { return HasCharClass(c, kCcDigit); }
inline bool IsLetterChar(char c) { return HasCharClass(c, kCcLetter); }
inline bool IsAlnumChar(char c) { return HasCharClass(c, kCcDigit | kCcLetter); }
inline bool IsNameChar(char c) { return HasCharClass(c, kCcName); }
inline bool IsHexChar(char c) { return HasCharClass(c, kCcHex); }
// 0-15 for a hex digit of either case, -1 for any other character.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
inline char FoldUpper(char c) { return static_cast<char>(kFoldUpper[static_cast<uint8_t>(c)]); }
inline char FoldLower(char c) { return static_cast<char>(kFoldLower[static_cast<uint8_t>(c)]); }
