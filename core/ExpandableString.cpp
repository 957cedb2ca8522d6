/*
 * Collects text piece by piece in one heap block. The Add functions make room through Reserve,
 * which calls Grow when the free part is too small; AddString, AddLine and short AddFormat results
 * pass through AddBytes. Blocks come from memalloc and go back through memfree. m_length stays at
 * or below m_capacity, and the unsigned subtraction in Reserve relies on it.
 */
#include "core/ExpandableString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/memalloc.h"

ExpandableString::ExpandableString(int initialCapacity, int growthStep)
    : m_growthStep(growthStep > 0 ? static_cast<size_t>(growthStep) : 0)
{
    if (initialCapacity > 0) {
        m_capacity = static_cast<size_t>(initialCapacity);
        m_buffer = static_cast<char*>(memalloc(m_capacity, "xstring1"));
    }
}

ExpandableString::~ExpandableString()
{
    if (m_buffer)
        memfree(m_buffer);
}

void ExpandableString::Clear()
{
    // An empty string keeps the block it has, whatever its capacity, and a null buffer does not
    // get as far as memfree.
    if (m_length == 0)
        return;
    memfree(m_buffer);
    m_buffer = static_cast<char*>(memalloc(1, "xstring2"));
    m_capacity = 1;
    m_length = 0;
}

// newCapacity must be at least m_length, because the whole contents are copied before the old
// block goes.
void ExpandableString::Grow(size_t newCapacity, const char* memoryType)
{
    char* grown = static_cast<char*>(memalloc(newCapacity, memoryType));
    if (m_length)
        std::memcpy(grown, m_buffer, m_length);
    if (m_buffer)
        memfree(m_buffer);
    m_buffer = grown;
    m_capacity = newCapacity;
}

void ExpandableString::Reserve(size_t n)
{
    // With 10 of 12 bytes used, a step of 100 and n = 5, the 2 free bytes fall short and the new
    // capacity is 10 + 100 + 5 = 115.
    if (m_capacity - m_length < n)
        Grow(m_length + m_growthStep + n, "xstring3");
}

void ExpandableString::AddChar(char c)
{
    if (c == 0)
        return;
    Reserve(1);
    m_buffer[m_length++] = c;
}

void ExpandableString::AddBytes(const void* bytes, int64_t n)
{
    if (n <= 0)
        return;
    Reserve(static_cast<size_t>(n));
    std::memcpy(m_buffer + m_length, bytes, static_cast<size_t>(n));
    m_length += static_cast<size_t>(n);
}

void ExpandableString::AddString(const char* text)
{
    if (text)
        AddBytes(text, static_cast<int64_t>(std::strlen(text)));
}

void ExpandableString::AddLine(const char* text)
{
    AddString(text);
    AddBytes("\r\n", 2);
}

void ExpandableString::AddFormat(const char* format, ...)
{
    // Most results are short: format into a stack buffer first, and only when
    // the text does not fit there format a second time straight into the grown
    // buffer, so that no result is ever cut.
    char local[1500];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof local) {
        AddBytes(local, n);
    } else if (n > 0) {
        // vsnprintf also writes a terminator: room for it lies beyond the contents.
        Reserve(static_cast<size_t>(n) + 1);
        std::vsnprintf(m_buffer + m_length, static_cast<size_t>(n) + 1, format, again);
        // The terminator is not counted, so the next append overwrites it.
        m_length += static_cast<size_t>(n);
    }
    va_end(again);
}

char* ExpandableString::GetString() const
{
    char* text = static_cast<char*>(memalloc(m_length + 1, "xstring5"));
    if (m_length)
        std::memcpy(text, m_buffer, m_length);
    text[m_length] = 0;
    return text;
}
