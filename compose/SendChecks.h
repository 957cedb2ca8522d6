#pragma once
// The checks "Send now" and "Hold message till later" make before a message
// goes to the outbox, as pure functions of the header and the body. The
// composer shows the texts and asks the questions.
#include <string>
#include <vector>

#include "compose/ComposeHeader.h"

constexpr const char* kNoRecipientText = "You must specify at least one recipient";
constexpr const char* kNoSubjectText = "Message has no subject.  Send anyway?";
constexpr const char* kAltTestCaption = "alt.test posting warning";
constexpr const char* kAltTestText =
    "Warning: If you post a message to an 'alt.test' newsgroup and do not have the words \"IGNORE\" and "
    "\"NOREPLY\" in the subject, you will get many reply messages from sites letting you know that they "
    "received your message.\n\nClick OK to send with the current subject or Cancel to cancel the send so you "
    "can edit the subject.";
constexpr const char* kContentCaption = "Message content error";
constexpr const char* kQuotedOnlyText =
    "Message consists entirely of quoted material.\nIt is considered bad form to post a message that has no "
    "original content.\n\nAre you sure you want to send this?";
constexpr const char* kSignatureOnlyText =
    "The message is blank except for the signature.\n\nDo you really want to send this?";
constexpr const char* kBlankText = "The message is entirely blank.\nDo you want to send this?";

// At least one e-mail recipient or one newsgroup (index > 0).
bool HasRecipient(const ComposeHeader& header);

// The subject begins with "cmsg cancel" (any case).
bool IsCancelSubject(const std::string& subject);

// The subject is empty and nothing is attached: ask before sending.
bool NeedsSubjectQuestion(const ComposeHeader& header);

// newsgroups: the names of the set newsgroups in ascending index order. True
// when the first one beginning with "alt.test" (this case) exists and the
// subject lacks "ignore" or "noreply" (any case).
bool NeedsAltTestWarning(const std::string& subject, const std::vector<std::string>& newsgroups);

enum class BodyContent
{
    kOwnText,        // the user wrote something: send without asking
    kQuotedOnly,     // only quoted lines (and attribution lines) before the signature
    kSignatureOnly,  // nothing but the signature
    kBlank,          // nothing at all
};

// Line by line up to the signature separator ("-- " alone on its line):
// leading blanks skipped, a line beginning with '>' or of the form
// "On <digit>... wrote:" is quoted, any other non-empty line is own text.
BodyContent CheckBodyContent(const std::string& body);

// The question for a body without own text; null for kOwnText.
const char* BodyContentQuestion(BodyContent content);
