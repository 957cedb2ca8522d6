#pragma once
// The search client's current server selections, the defaults of the
// configuration's MP3 (tag 191) and binary (tag 203) search-server texts.
// Each answer is a new allocation (memalloc) the caller frees, or null when
// there is no selection.
char* GetCurrentMp3SearchServers();
char* GetCurrentBinarySearchServers();
