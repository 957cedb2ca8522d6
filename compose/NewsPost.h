#pragma once
// The article of a news post and the checks its header values pass. Header
// values reach the article from stored records, received articles and the
// user's settings: none may start a line of its own or carry more than it
// names.
#include <string>

#include "compose/Sending.h"

class Message;

// True when subject begins with "cmsg cancel" in any letter case: the post is
// a cancel control message.
bool IsCancelSubject(const char* subject);

// text with every CR, LF and NUL made a blank.
std::string BlankedHeaderValue(std::string text);
// The Message-IDs of a References text ("<local@domain>", no blank or control
// character inside), separated by one blank; with firstOnly only the first.
// Anything else is left out.
std::string MessageIdsOnly(const std::string& references, bool firstOnly);
// The lines of custom headers that have the form "Name: value" (a name of
// printable characters without ':', a colon and a blank), each ending CR LF.
// Every other line is left out and logged.
std::string CheckedCustomHeaders(const std::string& text);

// Writes the article into message: the header lines in their order, an empty
// line, then the record's body file. newsgroupsLine is the whole
// "Newsgroups: ..." line with its CR LF. False when the body file cannot be
// read whole (the sending error says so): nothing is to be posted then.
bool BuildArticle(const DeliveryRecord& record, const char* newsgroupsLine, Message* message);
