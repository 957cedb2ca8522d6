#pragma once
// The message list's command of combining by hand: "Manually combine parts".
#include <cstdint>

class CRowListView;

// Handles "Manually combine parts" (3880); false for any other command.
bool HandleCombineCommand(CRowListView& view, int id, int code, intptr_t param);
