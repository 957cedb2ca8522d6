#pragma once
// Stored flag changes the message list gathers during a long walk over many
// rows (tagging a selection) and writes together at the walk's end.
#include <cstdint>
#include <vector>

struct StoredFlagBatch
{
    struct Entry
    {
        int32_t record;
        uint32_t set;
        uint32_t clear;
    };
    std::vector<Entry> entries;
};
