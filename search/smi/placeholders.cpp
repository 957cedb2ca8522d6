// Stand-ins until the newsgroup-search work lands: no search item names a record.
#include "search/smi/Smi.h"

void DeleteSmi(IgBase*, int32_t) {}
