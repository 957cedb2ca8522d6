#pragma once
// Records and frames written by hand for the record-file tests: TIO values
// spelled out byte by byte, and frames of a little-endian length and the
// record bytes, enciphered when the file's records are.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Crypt.h"
#include "core/Tio.h"

// One text or integer value of a TIO list, spelled out: the tag, the length
// and the value bytes (every value here is shorter than 128 bytes).
inline std::string Text(int tag, const std::string& value)
{
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(value.size()) + value;
}
inline std::string Int(int tag, unsigned char value)
{
    return {static_cast<char>(tag), '\x01', static_cast<char>(value)};
}
// The end byte of a TIO list.
inline const std::string kEnd(1, '\0');

inline std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string LengthBytes(int32_t length)
{
    const auto value = static_cast<uint32_t>(length);
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::string Frame(const std::vector<unsigned char>& record, bool enciphered)
{
    std::vector<unsigned char> bytes = record;
    if (enciphered)
        Encrypt(bytes.data(), static_cast<int>(bytes.size()));
    return LengthBytes(static_cast<int32_t>(bytes.size())) + std::string(bytes.begin(), bytes.end());
}

// A record of exactly size bytes: one text of tag 10 and the end byte.
inline std::vector<unsigned char> TextRecord(int size, char fill = 'n')
{
    // The tag byte, the length in base-128 groups, the text and the end byte.
    int textLength = size - 3;
    while (textLength > 0) {
        int groups = 1;
        for (int rest = textLength >> 7; rest != 0; rest >>= 7)
            ++groups;
        if (2 + groups + textLength == size)
            break;
        --textLength;
    }
    const std::string text(static_cast<size_t>(textLength), fill);
    std::vector<unsigned char> record(static_cast<size_t>(size) + 16);
    unsigned char* end = TioPutEnd(TioPutString(record.data(), 10, text.c_str()));
    record.resize(static_cast<size_t>(end - record.data()));
    return record;
}
