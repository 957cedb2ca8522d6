// Stand-ins until the newsgroup-search work lands: the search client has no
// server selection yet.
#include "search/SearchSelections.h"

char* GetCurrentMp3SearchServers() { return nullptr; }
char* GetCurrentBinarySearchServers() { return nullptr; }
