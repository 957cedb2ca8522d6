#pragma once
// What adding search hits and .nzb entries to the shown list leaves to do
// once a whole chain is in: the downloads to queue, each with its file set.
#include <cstdint>
#include <utility>
#include <vector>

#include "storage/SearchHit.h"

struct RdcSet;
class sib;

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

// "news:" links clicked in a message: "server/id", or "scheme://server/id".
enum class NewsLinkError
{
    None,
    NoForm,         // no "/" after the server part
    ServerTooLong,  // a server part of 100 characters or more
    BadMessageId,   // the Message-ID could not be sent to a server as it is
    NoServer,       // no news server is configured
};
constexpr const char* kNewsLinkFormText = "The message ID does not have the form \"server/id\"";
constexpr const char* kNewsLinkServerText = "The address of the news server is too long";
constexpr const char* kNewsLinkCaption = "Error downloading message";

// The hit of one article named by a link (subject the link, sender and date
// as given, now for a date of 0), fetched by its Message-ID. The server part
// only chooses among the configured servers (*server, may be null): nothing
// ever connects to a host a link names. A refused Message-ID is logged.
NewsLinkError MakeNewsLinkHit(const char* link, const char* sender, double date, SearchHitPtr* hit,
                              sib** server = nullptr);
