#include "compose/Sending.h"

// Placeholder until SMTP sending lands.
int DeliverEmail(const DeliveryRecord& /*record*/, std::string* /*recipients*/, SendLog* /*log*/) { return 0; }

int SendEmailMessage(const DeliveryRecord& /*record*/, const char* /*recipient*/) { return 0; }

int SmtpSend(const EmailAccount& /*account*/, const char* /*unresolvableText*/, const char* /*recipient*/,
             Message* /*message*/)
{
    return 0;
}
