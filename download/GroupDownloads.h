#pragma once
// A group's stored records turned into download requests: one message
// (StrtMsgDl), every tagged message (QueueTaggedMessages), a multipart post
// whose parts are partly missing (BuildMultipartRequest,
// QueueMultipartRequests), and search hits stored as records first
// (AddMp3Message).
#include <cstdint>
#include <string>

class igclass;
class Message;
class Mph;
class MsgBase;
class MultipartRequest;
class Oig;
struct RdcSet;
struct SearchHit;

// Queues the download of one stored message (holder "StrtMsgDl"). True when
// something was queued. fileSet (the token StartRdc gave, or null) is the
// post-processing set the message is a member of: the end of its download is
// noticed there.
bool StrtMsgDl(igclass* group, int32_t record, void* owner, bool lock, RdcSet* fileSet = nullptr);

// Queues every tagged message of group, and multipart heads with parts to fetch.
void QueueTaggedMessages(igclass* group);
// Builds the request of group's multipart head at headRecord and puts it at
// the front of list (linked through listNext). Null when there is no head.
MultipartRequest* BuildMultipartRequest(igclass* group, Oig* context, int32_t headRecord, void* owner, uint32_t flags,
                                        double date, MultipartRequest** list);
// Queues each request of list that needs fetching and frees the others.
void QueueMultipartRequests(Oig* context, MultipartRequest* list);
// Stores a search hit as a record of group (single or multipart), optionally
// queued; the record address, 0 when nothing was stored.
int32_t AddMp3Message(igclass* group, SearchHit* hit, bool queue, bool lock);

// Installs what the layers below ask of the download engine: the removal of
// a deleted message's downloads (igclass::MessageDelete reaches DeleteDownload),
// the observers' notices of a removed download, and the end of a multipart
// request's decode thread when the request is freed. Called once at start-up,
// before any group is shown or queued.
void InstallGroupDownloads();

// A multipart search hit stored part by part (here and by the shown list):
// the Message-ID list of one part's record, the entry of the hit's list at
// *cursor opened with '<' (the head keeps the whole list); *cursor moves to
// the next entry.
std::string NextPartMessageIdList(const char** cursor);
// Stores part in base (locked by the caller) and lists it in head as part n,
// new, with status and date; false when the base refused it.
bool AddHitPart(MsgBase* base, Mph* head, int n, Message* part, uint32_t status, double date);
