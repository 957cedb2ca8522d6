#pragma once
// The message list's commands of deleting: by selection, thread, age, state, sender or site, and old messages.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleDeleteCommand(CRowListView& view, int id, int code, intptr_t param);
