#pragma once

// Reading the current outbox record's fields, shared by the outbox and its
// sending worker: a missing or unreadable field reads as empty or zero.

#include <cstdint>
#include <cstring>
#include <string>

#include "storage/MsgBase.h"

// The text of a field, cut at its first NUL and, with maxChars, to that length.
inline std::string FieldText(MsgBase* base, int tag, int maxChars = -1)
{
    const int length = base->GetFieldLength(tag);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (!base->GetString(tag, text.data(), length + 1))
        return std::string();
    text.resize(strnlen(text.c_str(), static_cast<size_t>(length)));
    if (maxChars >= 0 && text.size() > static_cast<size_t>(maxChars))
        text.resize(static_cast<size_t>(maxChars));
    return text;
}

inline int32_t FieldInt(MsgBase* base, int tag)
{
    int32_t value = 0;
    return base->GetInt(tag, &value) ? value : 0;
}

inline double FieldDouble(MsgBase* base, int tag)
{
    double value = 0;
    return base->GetDouble(tag, &value) ? value : 0;
}
