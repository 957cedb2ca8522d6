#pragma once
// The shown form of stored message bytes. Each line is read as UTF-8 when it
// is valid UTF-8, else as Windows-1252 (one character a byte). The map ties
// every stored byte to its character (UTF-16 unit) of the shown text, so that
// spans, the caret, find and clicks can go from one to the other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteCharMap
{
public:
    // Decodes length bytes of text.
    void Build(const char* text, size_t length);

    const std::u16string& Text() const { return m_text; }
    // Character (UTF-16 index) of the byte at offset; every byte of a UTF-8
    // sequence gives its character. offset == length gives the text's end.
    int32_t CharOfByte(size_t offset) const;
    // First byte of the character at index; the byte count past the end.
    size_t ByteOfChar(int32_t index) const;
    size_t ByteCount() const { return m_charOfByte.empty() ? 0 : m_charOfByte.size() - 1; }

private:
    std::u16string m_text;
    std::vector<int32_t> m_charOfByte;  // one per byte and one for the end
};
