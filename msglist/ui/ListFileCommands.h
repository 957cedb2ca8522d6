#pragma once
// The message list's commands of archive records, archive marks, attachments saved, moved and opened, and moves to
// folders.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleFileCommand(CRowListView& view, int id, int code, intptr_t param);
