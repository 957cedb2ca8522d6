#pragma once
// ExpandableString: a growable byte buffer for texts whose length is not known
// in advance. The contents are bytes and are not terminated inside the buffer;
// GetString hands out a terminated copy. Not shared between threads.
#include <cstddef>
#include <cstdint>

class ExpandableString
{
public:
    // Allocates initialCapacity bytes when above 0; every growth adds growthStep
    // bytes beyond what the request needs, so small appends rarely reallocate.
    ExpandableString(int initialCapacity, int growthStep);
    virtual ~ExpandableString();
    ExpandableString(const ExpandableString&) = delete;
    ExpandableString& operator=(const ExpandableString&) = delete;

    // Empties the buffer; when it held bytes it is replaced by a 1-byte buffer.
    void Clear();
    // Makes room for n more bytes.
    void Reserve(size_t n);
    // Appends one byte; a NUL is ignored.
    void AddChar(char c);
    // Appends n bytes; nothing for n of 0 or less.
    void AddBytes(const void* bytes, int64_t n);
    // Appends a terminated text without its terminator.
    void AddString(const char* text);
    // Appends the text and CR LF.
    void AddLine(const char* text);
    // Appends the printf-formatted text in full.
    void AddFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A new terminated copy of the contents; the caller frees it with memfree.
    char* GetString() const;

    size_t GetLength() const { return m_length; }
    // The contents (not terminated); null before the first allocation.
    const char* GetBuffer() const { return m_buffer; }

private:
    void Grow(size_t newCapacity, const char* memoryType);

    size_t m_growthStep;
    char* m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
};
