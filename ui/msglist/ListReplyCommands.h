#pragma once
// The message list's commands of reply, forward, cancel, reading-window, find and "news:" commands, and search hits.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleReplyCommand(CRowListView& view, int id, int code, intptr_t param);
