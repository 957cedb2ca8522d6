#include "compose/Sending.h"

// Placeholder until sending through remailers lands.
int SendViaRemailer(const DeliveryRecord& /*record*/, const char* /*recipient*/, const char* /*newsgroup*/,
                    const char* /*references*/)
{
    return 0;
}
