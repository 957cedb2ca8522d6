#pragma once
// The message list's commands of downloading: the selected messages, threads, the whole group, the tagged messages, all
// parts of a post, the icon click and opening what arrived.
#include <cstdint>

class CRowListView;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleDownloadCommand(CRowListView& view, int id, int code, intptr_t param);
