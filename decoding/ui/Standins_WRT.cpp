// Stand-ins until the .nzb download orders land. Owner of each:
//   QueueFiles (decoding/post/NzbOrders.h): helper ORD (branch i18-orders).
#include "decoding/post/NzbOrders.h"

int QueueFiles(NzbClass&, igclass*, const char*, bool, bool, bool) { return 0; }
