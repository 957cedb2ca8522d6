#pragma once
// What the composer prepares from a stored message before it opens: the
// header and attribution fields of a reply, follow-up or cancel message, the
// text and subject and files of a forward, and the check of a reply address.
//
// Texts from posts reach header lines: subjects and References lose their
// control characters here, and a reply address becomes a recipient only when
// it passes CheckReplyAddress (the composer asks the user about the others).
#include <cstdint>
#include <functional>
#include <string>

#include "compose/ComposeHeader.h"

class igclass;

// The newsgroup table lies above this library: the composer window hands in
// its look-ups.
struct NewsgroupLookup
{
    std::function<int(const std::string&)> findByName;  // index > 0 when known
    std::function<std::string(int)> nameOf;             // name of an index; empty when unknown
};

enum class ReplyAddressCheck
{
    kAccept,   // becomes the recipient as it is
    kConfirm,  // names "spam" or "remove": the user confirms or edits it first
    kUnsafe,   // blanks, control characters, '<', '>' or no address form: it
               // becomes a recipient only once the user has made it pass
};

// What the composer keeps of the message answered.
struct ReplyState
{
    std::string text;          // header lines, then the body, tabs expanded
    int bodyStart = -1;        // byte offset of the body's first line in text; -1 for none
    std::string sender;        // the record's sender
    std::string messageId;     // of the message answered
    std::string references;    // of the new message, at most 799 characters
    std::string replyAddress;  // kind bit 0: the address found
    ReplyAddressCheck addressCheck = ReplyAddressCheck::kAccept;  // its check; kAccept ones are recipients
};

constexpr const char* kForwardSeparator = " ----------  Forwarded Message Follows  ----------";

// Removes every byte below 32 and DEL.
std::string RemoveControlCharacters(const std::string& text);

// The check of a reply address (its first 99 characters).
ReplyAddressCheck CheckReplyAddress(const std::string& address);

// Adds address as the one recipient when it is not empty and passes the
// check or only names "spam" or "remove" (what the user confirmed); returns
// whether it did.
bool AcceptReplyAddress(ComposeHeader* header, const std::string& address);

// The References of a reply: references (blank-separated Message-IDs) cut
// from the end until, with a blank and messageId, they stay below 800
// characters, text after the last '>' dropped, then messageId appended.
std::string BuildReplyReferences(const std::string& references, const std::string& messageId);

// The subject of a reply: "Re: " put in front unless it begins with "Re:" in
// any case (then written "Re:"), an empty one kept empty, the part counter removed.
std::string BuildReplySubject(const std::string& subject);

// The reply, follow-up or cancel set-up (kind bits kCompose*) from record of
// group's message base, locked while it is read. False when the record
// cannot be read: the composer goes on as a new message.
bool PrepareReply(igclass* group, int32_t record, int kind, const NewsgroupLookup& lookup, ComposeHeader* header,
                  AttributionInfo* info, ReplyState* state);

// The forward set-up: the text to put in the body, the subject without its
// part counter, the message's stored files as attachments (a path over 399
// bytes is left out). False when the record cannot be read.
bool PrepareForward(igclass* group, int32_t record, ComposeHeader* header, std::string* preload);
