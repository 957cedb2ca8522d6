#pragma once
// Search items as the message base reaches them.
#include <cstdint>

class igclass;

// Cancels and deletes the search items that name record of group.
void DeleteSmi(igclass* group, int32_t record);
