/*
 * Turns down every command, so the caller always gets false back.
 */
#include "msglist/ui/ListFileCommands.h"

#include "msglist/ui/CRowListView.h"

bool HandleFileCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)view;
    (void)id;
    (void)code;
    (void)param;
    return false;
}
