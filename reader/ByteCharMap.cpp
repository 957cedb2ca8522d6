/*
 * Decodes stored bytes to UTF-16 and records for each byte the index of its character. Build picks
 * the encoding line by line and fills text and map in one pass; CharOfByte reads the map directly
 * and ByteOfChar searches it backwards. The search needs the map to be non-decreasing, which holds
 * because the output index only grows. Before the first Build both lookups give 0.
 */
#include "reader/ByteCharMap.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/TextConvert.h"

namespace {

// The character of each Windows-1252 byte, taken from the program's own
// converter so both agree.
const std::array<char16_t, 256>& Windows1252Table()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> out{};
        for (int b = 0; b < 256; ++b) {
            const char in[2] = {static_cast<char>(b), '\0'};
            char utf8[8] = {};
            const int length = b == 0 ? 0 : Windows1252ToUtf8(in, utf8, sizeof utf8);
            const auto* u = reinterpret_cast<const unsigned char*>(utf8);
            // The byte's own value stands unless the converter gives a 2- or 3-byte sequence. Byte
            // 0x80 converts to E2 82 AC, which is put together as 0x2000 | 0x80 | 0x2C = 0x20AC,
            // the euro sign. Byte 0 would be an empty string, so it skips the converter.
            char32_t c = static_cast<char32_t>(b);
            if (length == 2)
                c = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
            else if (length == 3)
                c = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
            out[static_cast<size_t>(b)] = static_cast<char16_t>(c);
        }
        return out;
    }();
    return table;
}

}  // namespace

void ByteCharMap::Build(const char* text, size_t length)
{
    // A line gives at most one UTF-16 unit a byte (a 4-byte sequence gives
    // two), so the text is written in place and cut to size at the end.
    m_text.resize(length);
    m_charOfByte.resize(length + 1);
    char16_t* out = m_text.data();
    int32_t* charOf = m_charOfByte.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int32_t n = 0;
    size_t position = 0;
    while (position < length) {
        const void* hit = std::memchr(text + position, '\n', length - position);
        // The line feed belongs to its line, and the last line may lack one. A byte that isn't
        // valid UTF-8 thus turns only its own line to Windows-1252.
        const size_t end = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text) + 1 : length;
        unsigned char high = 0;
        // The OR of all bytes stays below 0x80 only when the line is pure ASCII, which needs no
        // validation or decoding.
        for (size_t i = position; i < end; ++i)
            high |= bytes[i];
        if (high < 0x80) {
            for (size_t i = position; i < end; ++i) {
                charOf[i] = n;
                out[n++] = static_cast<char16_t>(bytes[i]);
            }
        } else if (IsValidUtf8(text + position, end - position)) {
            size_t i = position;
            while (i < end) {
                const unsigned char lead = bytes[i];
                // The lead byte alone can give the length because the line has already passed
                // IsValidUtf8; the reads at i + k rely on that too.
                const size_t count = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                char32_t c = count == 1   ? lead
                             : count == 2 ? (lead & 0x1Fu)
                             : count == 3 ? (lead & 0x0Fu)
                                          : (lead & 0x07u);
                for (size_t k = 1; k < count; ++k)
                    c = (c << 6) | (bytes[i + k] & 0x3Fu);
                // Every byte of the sequence points at the first unit. "é" followed by "A" (C3 A9
                // 41) gives the map 0, 0, 1, 2, the last being the end entry.
                for (size_t k = 0; k < count; ++k)
                    charOf[i + k] = n;
                if (c >= 0x10000) {
                    // A surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and
                    // whose lower ten give 0xDE00.
                    c -= 0x10000;
                    out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
                    out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
                } else {
                    out[n++] = static_cast<char16_t>(c);
                }
                i += count;
            }
        } else {
            const std::array<char16_t, 256>& table = Windows1252Table();
            for (size_t i = position; i < end; ++i) {
                charOf[i] = n;
                out[n++] = table[bytes[i]];
            }
        }
        position = end;
    }
    charOf[length] = n;
    m_text.resize(static_cast<size_t>(n));
}

int32_t ByteCharMap::CharOfByte(size_t offset) const
{
    if (m_charOfByte.empty())
        return 0;
    return m_charOfByte[std::min(offset, m_charOfByte.size() - 1)];
}

size_t ByteCharMap::ByteOfChar(int32_t index) const
{
    if (m_charOfByte.empty() || index <= 0)
        return 0;
    // Finds the first byte with this index or a higher one. In the map 0, 0, 1, 2 index 1 gives
    // byte 2.
    const auto it = std::lower_bound(m_charOfByte.begin(), m_charOfByte.end(), index);
    return static_cast<size_t>(it - m_charOfByte.begin());
}
