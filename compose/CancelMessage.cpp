/*
 * Builds the control message that withdraws a posted article and hands it on for sending.
 * CancelStoredArticle copies the article's text out of the message base under a hold,
 * BuildCancelMessage turns its header lines into an OutgoingMessage, and a submit step stores the
 * result. ChooseCancelServer and ReadCancelSubject supply the server list and the subject
 * separately. No state is kept between calls.
 */
#include "compose/CancelMessage.h"

#include <cstring>
#include <string>

#include "compose/NewsPost.h"
#include "compose/OutgoingMessage.h"
#include "core/Dates.h"
#include "core/Registry.h"
#include "core/TextConvert.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace {

constexpr int kMessageIdSize = 120;
constexpr int kFromSize = 150;
constexpr int kNewsgroupsSize = 1000;
constexpr int kSubjectSize = 600;

}  // namespace

// The wanted id comes from the first source that yields one, and the later sources are not tried
// when that id is unlisted. With listed ids 3 and 7, a wanted 7 selects index 1, while a wanted 9
// falls back to index 0. An empty list leaves selected at -1.
CancelServerChoice ChooseCancelServer(const igclass* group)
{
    CancelServerChoice choice;
    for (const sib* server = GetSibList(); server != nullptr; server = server->next)
        if (server->address[0] != '\0')
            choice.servers.push_back({server->id, SibDisplayName(server)});
    int32_t wanted = -1;
    uint32_t last = 0;
    if (group != nullptr && group->serverId >= 0)
        wanted = group->serverId;
    else if (ReadRegDword(RegRoot::CurrentUser, "LastPostSibID", &last) == 1)
        wanted = static_cast<int32_t>(last);
    else
        wanted = GetCurrentSibId();
    for (size_t i = 0; i < choice.servers.size() && choice.selected < 0; ++i)
        if (choice.servers[i].id == wanted)
            choice.selected = static_cast<int>(i);
    if (choice.selected < 0 && !choice.servers.empty())
        choice.selected = 0;
    return choice;
}

// The header checks come before the message is touched, but the newsgroup count is checked after
// subject, sender and references are set. A caller that gets the later NoNewsgroups therefore
// holds a partly filled message and must not submit it.
CancelResult BuildCancelMessage(const char* article, int32_t serverId, OutgoingMessage* message)
{
    char messageId[kMessageIdSize];
    char from[kFromSize];
    char newsgroups[kNewsgroupsSize];
    char subject[kSubjectSize];
    GetHeaderValue(article, "Message-ID:", messageId, sizeof messageId);
    GetHeaderValue(article, "From:", from, sizeof from);
    GetHeaderValue(article, "Newsgroups:", newsgroups, sizeof newsgroups);
    GetHeaderValue(article, "Subject:", subject, sizeof subject);
    if (newsgroups[0] == '\0')
        return CancelResult::NoNewsgroups;
    // The cancel names exactly one article: the first Message-ID of the field.
    const std::string id = MessageIdsOnly(messageId, true);
    if (id.empty())
        return CancelResult::NoMessageId;

    std::string cancelSubject = "cmsg cancel " + id;
    if (cancelSubject.size() > kSubjectSize - 1)
        cancelSubject.resize(kSubjectSize - 1);
    message->SetSubject(cancelSubject.c_str());
    message->SetSender(BlankedHeaderValue(from).c_str());
    message->SetReferences(id.c_str());

    // strtok cuts the local copy in place and skips runs of separators, so "a.b, c.d" gives two
    // names and no empty one. Index 0 is never a newsgroup, hence the test for a positive index.
    for (char* name = std::strtok(newsgroups, ", \t"); name != nullptr; name = std::strtok(nullptr, ", \t")) {
        const int32_t index = NgFindByName(name);
        if (index > 0)
            message->AddNewsgroup(index, serverId);
    }
    // Newsgroups unknown here cannot be posted to: nothing to send.
    if (message->GetNewsgroupCount() == 0)
        return CancelResult::NoNewsgroups;

    char date[64];
    FormatDate(date, "%u", GetUtcNow());
    const std::string text = std::string("Canceling a message on ") + date + " GMT\r\n" + "Original subject: \"" +
                             BlankedHeaderValue(subject) + "\"\r\n" + "Original Message-ID: " + id + "\r\n";
    message->SetText(text.c_str());
    return CancelResult::Queued;
}

CancelResult CancelStoredArticle(igclass* /*group*/, MsgBase* base, int32_t record, int32_t serverId,
                                 const CancelSubmitStep& submit)
{
    MbHold hold(base, "CancelMsg2");
    if (!hold || !base->ReadRecord(record))
        return CancelResult::RecordUnreadable;
    char* text = nullptr;
    const bool read = base->GetBodyText(&text, 0);
    // The text is already a separate buffer, so the hold ends here and neither building nor
    // submitting runs under it. The buffer is released on the failure path too, because memfree
    // comes before the test of read.
    hold.Release();
    const std::string article = read && text != nullptr ? text : "";
    memfree(text);
    if (!read)
        return CancelResult::RecordUnreadable;

    OutgoingMessage message;
    const CancelResult built = BuildCancelMessage(article.c_str(), serverId, &message);
    if (built != CancelResult::Queued)
        return built;
    return submit(message) ? CancelResult::Queued : CancelResult::SubmitFailed;
}

CancelResult CancelStoredArticle(igclass* group, MsgBase* base, int32_t record, int32_t serverId)
{
    return CancelStoredArticle(group, base, record, serverId,
                               [](OutgoingMessage& message) { return message.Submit(true).stored; });
}

std::string ReadCancelSubject(MsgBase* base, int32_t record)
{
    char subject[kSubjectSize] = {};
    {
        const MbHold hold(base, "CancelMsg1");
        if (!hold)
            return {};
        // A failed read may leave something in the buffer, so it is emptied to give the caller an
        // empty subject.
        if (!base->ReadRecord(record) || !base->GetSubject(subject, sizeof subject))
            subject[0] = '\0';
    }
    return subject;
}
