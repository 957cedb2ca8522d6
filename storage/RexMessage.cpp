/*
 * Fetches a message's text, matches the expression against it, and frees the text before returning
 * the result.
 */
#include "storage/RexMessage.h"

#include "core/RexClass.h"
#include "core/memalloc.h"
#include "storage/Message.h"

bool MatchMessageBody(RexClass& rex, Message* message)
{
    if (message == nullptr)
        return false;
    char* body = message->GetText(0);
    const bool matched = rex.rex_cmp(body);
    memfree(body);
    return matched;
}
