#pragma once
// What adding search hits and .nzb entries to the shown list leaves to do
// once a whole chain is in: the downloads to queue, each with its file set.
#include <cstdint>
#include <utility>
#include <vector>

struct RdcSet;
struct SearchHit;

struct SearchHitQueue
{
    // Each record to download with the file set it belongs to (an address
    // only: the set is started, and replaced by its token, at the end).
    std::vector<std::pair<int32_t, const RdcSet*>> downloads;
};

// The record flags a hit may bring: the tag bit, and for hits of the
// newsgroup index (.nzb entries, "news:" links) the located bit that has
// their articles fetched by Message-ID. Nothing else: a hit never marks its
// message downloaded, posted by the user or the like.
uint32_t SearchHitRecordFlags(const SearchHit& hit);
