#pragma once
// The body of a downloaded message as the list reads it for a find: both the
// find command and the header-search filter read it this way.
#include <cstdint>
#include <string>

#include "core/memalloc.h"
#include "msglist/RowStatus.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"

// Whether the descriptor's message has a body to read: downloaded, and not
// on its way out of the group.
inline bool IsBodyReadable(const Md& md)
{
    return (md.flags & kStatusHeaderOnly) == 0 && (md.listFlags & kMdGoingAway) == 0;
}

// The record's body text into body; false when the record has none. The
// caller holds the base's lock.
inline bool ReadBodyText(MsgBase& base, int32_t record, std::string* body)
{
    char* text = nullptr;
    const bool read = base.ReadRecord(record) && base.GetBodyText(&text, 0) && text != nullptr;
    if (read)
        body->assign(text);
    if (text != nullptr)
        memfree(text);
    return read;
}
