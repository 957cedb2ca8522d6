// Stand-ins until the newsgroup-search work lands: the search client has no
// server selection yet and no search item names a record.
#include "search/SearchSelections.h"
#include "search/Smi.h"

char* GetCurrentMp3SearchServers() { return nullptr; }
char* GetCurrentBinarySearchServers() { return nullptr; }

void DeleteSmi(igclass*, int32_t) {}
