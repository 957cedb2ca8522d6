#pragma once
// A group's stored records turned into download requests: one message
// (StrtMsgDl), every tagged message (igclass::QueueTaggedMessages), a
// multipart post whose parts are partly missing (igclass::BuildMultipartRequest,
// igclass::QueueMultipartRequests), and search hits stored as records first
// (igclass::AddMp3Message). The igclass members are declared in
// interest/igclass.h and defined here, at the download engine's layer.
#include <cstdint>

class igclass;

// Queues the download of one stored message (holder "StrtMsgDl"). True when
// something was queued.
bool StrtMsgDl(igclass* group, int32_t record, void* owner, bool lock);

// Installs what the layers below ask of the download engine: the removal of
// a deleted message's downloads (igclass::MessageDelete reaches DeleteDownload),
// the observers' notices of a removed download, and the end of a multipart
// request's decode thread when the request is freed. Called once at start-up,
// before any group is shown or queued.
void InstallGroupDownloads();
