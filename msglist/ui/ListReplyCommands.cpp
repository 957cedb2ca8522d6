/*
 * Takes no reply command: the answer is false whatever the arguments.
 */
#include "msglist/ui/ListReplyCommands.h"

#include "msglist/ui/CRowListView.h"

bool HandleReplyCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)view;
    (void)id;
    (void)code;
    (void)param;
    return false;
}
