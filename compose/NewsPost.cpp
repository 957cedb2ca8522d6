#include "compose/Sending.h"

// Placeholder until news posting lands.
int PostNewsMessage(const DeliveryRecord& /*record*/, Bitvec* /*remaining*/, SendLog* /*log*/) { return 0; }

int PostArticle(const DeliveryRecord& /*record*/, const char* /*newsgroupsLine*/) { return 0; }
