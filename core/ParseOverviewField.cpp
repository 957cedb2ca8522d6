#include "core/ParseOverviewField.h"

#include <cstring>

char* ParseOverviewField(const char* line, char* buffer, int size, int n)
{
    if (buffer == nullptr || size < 1)
        return buffer;
    buffer[0] = '\0';
    if (line == nullptr || n < 0)
        return buffer;
    const char* field = line;
    for (int i = 0; i < n; ++i) {
        field = std::strchr(field, '\t');
        if (field == nullptr)
            return buffer;
        ++field;
    }
    // A field ends at the next tab or the end of the line; the line ending is
    // not part of the last field.
    size_t length = std::strcspn(field, "\t\r\n");
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    std::memcpy(buffer, field, length);
    buffer[length] = '\0';
    return buffer;
}
