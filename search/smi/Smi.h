#pragma once
// Search items as the message base reaches them.
#include <cstdint>

class IgBase;

// Cancels and deletes the search items that name record of group.
void DeleteSmi(IgBase* group, int32_t record);
