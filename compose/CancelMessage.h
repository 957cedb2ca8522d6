#pragma once
// Withdrawing a stored article: the cancel control message for an article of
// a group, built from the article's own header lines and handed to the outbox
// to be posted at once through the chosen news server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MsgBase;
class OutgoingMessage;
class igclass;

// What became of a cancel request.
enum class CancelResult
{
    Queued,            // the cancel message went to the outbox
    RecordUnreadable,  // the record cannot be made current: nothing was done
    NoNewsgroups,      // the article names no newsgroup: nothing is queued
    NoMessageId,       // the article has no usable Message-ID: nothing is queued
    SubmitFailed,      // the outbox did not take the message
};

// Shown once the request is queued.
inline constexpr const char* kCancelPostedText =
    "Your request to cancel the message has been posted.  It usually takes several hours for news servers to process "
    "cancellation requests.\r\n\r\nNote: Some news servers do not process cancellation requests.";
inline constexpr const char* kCancelPostedTitle = "Cancel request has been posted";

// The servers a cancel may go through and the one offered first.
struct CancelServerChoice
{
    struct Server
    {
        int32_t id = 0;
        std::string name;  // as the server list shows it
    };
    std::vector<Server> servers;  // every configured server that has an address
    int selected = -1;            // index into servers, -1 when there is none
};

// The servers for a cancel of an article of group: the group's server when
// it names one, else the registry's "LastPostSibID", else the current server;
// the first listed when no listed server has that id.
CancelServerChoice ChooseCancelServer(const igclass* group);

// The step that stores the built message in the outbox and sends it now;
// false when it was not stored.
using CancelSubmitStep = std::function<bool(OutgoingMessage&)>;

// Fills message with the cancel of the article whose stored text (header
// lines, an empty line, the body) is article: subject "cmsg cancel <id>",
// sender the article's From, references its Message-ID, each of its newsgroups
// known here with serverId as the posting server, and the text naming the
// article. Queued when message is ready to be submitted; NoNewsgroups or
// NoMessageId when there is nothing to cancel.
CancelResult BuildCancelMessage(const char* article, int32_t serverId, OutgoingMessage* message);

// The cancel of the article at record of base (a base of group), posted
// through the server serverId: reads the article under the base's lock,
// builds the message and hands it to submit.
CancelResult CancelStoredArticle(igclass* group, MsgBase* base, int32_t record, int32_t serverId,
                                 const CancelSubmitStep& submit);

// As above, stored in the outbox with OutgoingMessage::Submit and sent now.
CancelResult CancelStoredArticle(igclass* group, MsgBase* base, int32_t record, int32_t serverId);

// The subject of the record, read under the base's lock; empty when the
// record cannot be read.
std::string ReadCancelSubject(MsgBase* base, int32_t record);
