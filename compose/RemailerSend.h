#pragma once
// The mail that carries a message through a remailer: built apart from its
// sending, so what goes to the remailer can be checked on its own.
#include <string>

#include "compose/Sending.h"

class Message;

// Writes into mail the remailer mail for one recipient (e-mail) or one
// newsgroup (news) of record: the head with the remailer's commands, the body
// prefix and the record's body file; *to gets the remailer's address. False
// with the sending error set when the named remailer is no longer listed
// ("Specified remailer has been removed") or the body file cannot be read
// whole: nothing is to be sent then.
bool BuildRemailerMail(const DeliveryRecord& record, const char* recipient, const char* newsgroup,
                       const char* references, Message* mail, std::string* to);
