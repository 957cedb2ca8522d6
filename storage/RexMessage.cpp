// RexClass::MatchMessage, declared with the expression engine in core and
// defined here, where the message object is.
#include "core/RexClass.h"

#include "core/memalloc.h"
#include "storage/Message.h"

bool RexClass::MatchMessage(Message* message)
{
    if (message == nullptr)
        return false;
    char* body = message->GetText(0);
    const bool matched = rex_cmp(body);
    memfree(body);
    return matched;
}
