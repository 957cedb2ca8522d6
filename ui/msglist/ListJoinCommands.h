#pragma once
// The message list's commands of joins: split files concatenated and RAR sets extracted from the list.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleJoinCommand(CRowListView& view, int id, int code, intptr_t param);
