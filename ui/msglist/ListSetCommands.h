#pragma once
// The message list's commands of file sets: RAR, split and transport-stream sets downloaded as sets through their
// dialogs.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleSetCommand(CRowListView& view, int id, int code, intptr_t param);
