#pragma once
// What a caller hands to a new composer (the e-mail recipients and the files
// to attach, which the composer takes over), the header of the message being
// written and the fields of the message answered that the attribution line
// reads. All plain data: the windows edit them in place.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bitvec.h"

class igclass;
struct Signature;

constexpr size_t kRecipientAddressSize = 100;  // characters of one address
constexpr size_t kAttachmentPathSize = 400;    // bytes of one path

struct RecipientNode
{
    std::string address;  // up to kRecipientAddressSize characters
};

struct AttachmentNode
{
    std::string path;              // up to kAttachmentPathSize - 1 bytes; a longer one is refused
    bool storedEncrypted = false;  // the file lies enciphered in a group folder
};

using RecipientList = std::vector<RecipientNode>;
using AttachmentList = std::vector<AttachmentNode>;

// Field sizes of the header, terminator included.
constexpr size_t kComposeSubjectSize = 600;
constexpr size_t kComposeAnsweredSubjectSize = 600;
constexpr size_t kComposeNameSize = 50;  // identity and account names
constexpr size_t kComposeReferencesSize = 800;

// The most characters a composer pane holds; typing, pasting, quoting and
// inserting files stop there.
constexpr int kComposeTextLimit = 200000;

// Message kinds given to the composer (bits).
constexpr int kComposeEmail = 0x1;   // e-mail; when answering, reply to the sender
constexpr int kComposeNews = 0x2;    // news; when answering, follow up in the newsgroups
constexpr int kComposeCancel = 0x4;  // a cancel message for the message answered

struct ComposeHeader
{
    igclass* currentGroup = nullptr;  // the main window's group, for "Current group"
    int serverId = -1;                // news server to post through; -1 = not chosen
    std::string subject;
    std::string answeredSubject;  // subject of the message answered (cancel messages)
    std::string customHeaders;    // lines ending in CR LF; empty for none
    RecipientList recipients;
    AttachmentList attachments;  // sent in list order
    const Signature* signature = nullptr;
    std::string identityName;
    std::string accountName;
    Bitvec newsgroups;          // one bit per newsgroup index; index 0 is never a newsgroup
    bool noArchive = false;     // add "X-No-Archive"
    bool quoteAtStart = false;  // the clipboard holds text to quote when the window opens
};

// The fields of the message answered that the attribution template reads.
// Sizes are those of the texts kept, terminator included.
struct AttributionInfo
{
    std::string identityName;  // 50
    std::string accountName;   // 50
    std::string from;          // 150: "From:" line
    std::string replyTo;       // 150: "Reply-to:" line, else the From text
    std::string organization;  // 80
    std::string newsgroup;     // 100: the first newsgroup of "Newsgroups:"
    std::string messageId;     // 120
    std::string subject;       // 600: subject of the message answered
    double date = 0;           // local time value of "Date:", else the stored date
    int32_t lines = 0;         // "Lines:" as a number
};

// Appends path to list; a path longer than kAttachmentPathSize - 1 bytes, or
// an empty one, is refused (false), never cut.
bool AddAttachment(AttachmentList* list, const std::string& path, bool storedEncrypted);
