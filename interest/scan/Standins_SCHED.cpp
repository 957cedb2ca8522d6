// Stand-ins for what the scanner's per-server scan calls and whose work lands
// in another branch; each goes when its owner's implementation arrives.
#include "transfer/scan/GleanorScan.h"

// Owner: the newsgroup scan (transfer/scan). Until it lands a newsgroup scan
// finds nothing to do.
int StartGleanorDownloads(Nntp* /*task*/, sib* /*server*/, int32_t /*newsgroupId*/, NgEntry* /*entry*/)
{
    return kScanDone;
}
