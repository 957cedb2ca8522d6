#pragma once
// Expiry and compaction of group messages, run by the maintenance pass.

#include <cstdint>

class igclass;

// One pass over all groups: deletes old messages as each group's expiry
// settings say, drops header-only records whose articles left the server,
// recounts each group and compacts side-file bases. 1 when every group was
// handled, 0 when some group must be tried again later.
int ExpireGroupMessages();
// Whether group's base may be compacted now; otherwise logs why not and gives false.
bool MayCompactGroup(igclass* group);
// 0 when a header-only record's article is known to be gone from its server.
int ArticleStillOnServer(igclass* group, uint32_t flags, int newsgroup, int serverId, int64_t article);
