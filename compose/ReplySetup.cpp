// Reply, follow-up, cancel and forward set-up from a stored message.
#include "compose/ReplySetup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/Dates.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

// Limits only the search for "spam" and "remove"; CheckReplyAddress tests the whole address for
// forbidden characters and length.
constexpr size_t kAddressCheckLength = 99;
constexpr size_t kAttributionFromSize = 150;
constexpr size_t kAttributionOrganizationSize = 80;
constexpr size_t kAttributionNewsgroupSize = 100;
constexpr size_t kAttributionMessageIdSize = 120;
constexpr size_t kAttributionSubjectSize = 600;

// size counts a terminating NUL, like the buffer sizes passed here, so 150 keeps 149 characters.
// It must be at least 1, as size - 1 would wrap around at 0.
std::string Limit(std::string text, size_t size)
{
    if (text.size() > size - 1)
        text.resize(size - 1);
    return text;
}

// The value of a header line of text, at most size - 1 characters; empty when absent.
std::string HeaderValue(const std::string& text, const char* name, size_t size)
{
    std::string value(size, '\0');
    GetHeaderValue(text.c_str(), name, value.data(), static_cast<int>(size));
    // Cuts the string at the first NUL; c_str() supplies one even when the buffer is filled to its
    // end.
    value.resize(std::strlen(value.c_str()));
    return value;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Offset of the first line after the empty line that ends the header lines.
int FindBodyStart(const std::string& text)
{
    // For "A: b\r\n\r\nHi" the match is at 4, the line ends are skipped up to 8, and 8 is
    // returned.
    const size_t end = text.find("\r\n\r");
    if (end == std::string::npos)
        return -1;
    // Further empty lines are skipped as well, so the offset is that of the first line with
    // something on it.
    size_t p = end;
    while (p < text.size() && (text[p] == '\r' || text[p] == '\n'))
        ++p;
    // A lone '\r' may have been skipped after the last '\n'; stepping back puts the offset at the
    // start of that line.
    while (p > 0 && text[p - 1] != '\n')
        --p;
    return static_cast<int>(p);
}

std::string Address(const std::string& from)
{
    // Zeroed first, so that an extraction which writes nothing gives an empty string.
    char address[kRecipientAddressSize] = {};
    ExtractEmailAddress(from.c_str(), address, sizeof address);
    return address;
}

// What the record and its stored text give, read under the base's lock.
struct StoredMessage
{
    std::string text;
    std::string subject;
    std::string from;
    std::string messageId;
    std::string references;
    std::string newsgroup;
    std::string fileNames;
    int serverId = -1;
    double date = 0;
};

// Copies everything into strings while the base is locked; the lock ends with hold on return, so
// callers work on the copies without it. Only a failed ReadRecord makes a locked read fail: a
// missing body just leaves text empty.
bool ReadStored(igclass* group, int32_t record, const char* reason, StoredMessage* stored)
{
    MsgBase* base = group ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (record <= 0)
        return false;
    const MbHold hold(base, reason);
    if (!hold)
        return false;
    bool ok = base->ReadRecord(record);
    if (ok) {
        char* body = nullptr;
        if (base->GetBodyText(&body, 0) && body)
            stored->text = body;
        // The body text and the file names arrive in buffers this function has to free, once they
        // are copied.
        memfree(body);
        char subject[kMbSubjectSize] = {};
        char from[kMbFromSize] = {};
        char messageId[kMbMessageIdSize] = {};
        char references[kMbReferencesSize] = {};
        char newsgroup[kMbNewsgroupSize] = {};
        base->GetSubject(subject, sizeof subject);
        base->GetFrom(from, sizeof from);
        base->GetMessageId(messageId, sizeof messageId);
        base->GetReferences(references, sizeof references);
        base->GetNewsgroupName(newsgroup, sizeof newsgroup);
        stored->subject = subject;
        stored->from = from;
        stored->messageId = messageId;
        stored->references = references;
        stored->newsgroup = newsgroup;
        stored->serverId = base->GetTag21();
        stored->date = base->GetDate();
        char* names = base->GetFileNames(group);
        if (names)
            stored->fileNames = names;
        memfree(names);
    }
    return ok;
}

// Comma and blank both end a name, so "a.b, c.d" gives "a.b", an empty name and "c.d". Empty and
// unknown names look up as 0 and are passed over, which keeps index 0 out of the set.
void SetNewsgroups(const std::string& list, const NewsgroupLookup& lookup, Bitvec* set)
{
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(", ", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        const int index = name.empty() || !lookup.findByName ? 0 : lookup.findByName(name);
        if (index > 0)
            set->SetGrow(index, 1);
        start = end + 1;
    }
}

}  // namespace

std::string RemoveControlCharacters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127)
            out += c;
    return out;
}

ReplyAddressCheck CheckReplyAddress(const std::string& address)
{
    for (char c : address) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == ' ' || c == '<' || c == '>')
            return ReplyAddressCheck::kUnsafe;
    }
    // An address that would not fit the recipient buffer with its NUL is refused, not cut: a cut
    // one would name somebody else.
    if (address.size() >= kRecipientAddressSize || !LooksLikeEmailAddress(address.c_str()))
        return ReplyAddressCheck::kUnsafe;
    // Reached only by addresses that passed the tests above, so kUnsafe takes precedence over
    // kConfirm. The lowered copy lets "NoSpam" match too.
    const std::string lower = Lower(address.substr(0, kAddressCheckLength));
    if (lower.find("spam") != std::string::npos || lower.find("remove") != std::string::npos)
        return ReplyAddressCheck::kConfirm;
    return ReplyAddressCheck::kAccept;
}

bool AcceptReplyAddress(ComposeHeader* header, const std::string& address)
{
    if (address.empty() || CheckReplyAddress(address) == ReplyAddressCheck::kUnsafe)
        return false;
    // Replaces the whole recipient list; nothing entered before is kept.
    header->recipients.assign(1, RecipientNode{address});
    return true;
}

std::string BuildReplyReferences(const std::string& references, const std::string& messageId)
{
    std::string kept = RemoveControlCharacters(references);
    const std::string id = RemoveControlCharacters(messageId);
    // Drops one ID at a time from the end. The 2 stands for the blank and the NUL: with a
    // messageId of 50 characters, references are cut to 747 or fewer, as 747 + 50 + 2 is below
    // 800. A list without a blank is emptied, which ends the loop.
    while (!kept.empty() && kept.size() + id.size() + 2 >= kComposeReferencesSize) {
        const size_t blank = kept.rfind(' ');
        kept.resize(blank == std::string::npos ? 0 : blank);
        while (!kept.empty() && kept.back() == ' ')
            kept.pop_back();
    }
    const size_t close = kept.rfind('>');
    kept.resize(close == std::string::npos ? 0 : close + 1);
    if (!kept.empty())
        kept += ' ';
    kept += id;
    // Matters only when messageId alone is too long, since the loop has already made room for any
    // shorter one.
    return Limit(kept, kComposeReferencesSize);
}

std::string BuildReplySubject(const std::string& subject)
{
    std::string result = RemoveControlCharacters(subject);
    if (!result.empty()) {
        // "RE: x" becomes "Re: x" without a second prefix, while "x" becomes "Re: x".
        if (result.size() >= 3 && Lower(result.substr(0, 3)) == "re:")
            result.replace(0, 3, "Re:");
        else
            result.insert(0, "Re: ");
    }
    // CutPartCounter edits a character buffer in place, so the string is padded with NULs to the
    // full size and shortened to its first NUL afterwards. Limit leaves room for at least one NUL.
    std::string buffer = Limit(result, kComposeSubjectSize);
    buffer.resize(kComposeSubjectSize, '\0');
    CutPartCounter(buffer.data(), false);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Reads the record once, then fills three results: header for the new message, info for the
// attribution line and state for what the composer keeps. Nothing in them is touched when the read
// fails. The bits of kind add to the common part: e-mail looks for a reply address, news and
// cancel set the newsgroups.
bool PrepareReply(igclass* group, int32_t record, int kind, const NewsgroupLookup& lookup, ComposeHeader* header,
                  AttributionInfo* info, ReplyState* state)
{
    StoredMessage stored;
    if (!ReadStored(group, record, "EDITMSG1", &stored))
        return false;

    // ExpandTabs takes a memalloc buffer and returns the one to use from then on, so only the
    // returned pointer is copied and freed. The body offset is taken afterwards, because expanding
    // tabs moves the text.
    char* expanded = static_cast<char*>(memalloc(stored.text.size() + 1, "replytext"));
    std::memcpy(expanded, stored.text.c_str(), stored.text.size() + 1);
    expanded = ExpandTabs(expanded);
    state->text = expanded;
    memfree(expanded);
    state->bodyStart = FindBodyStart(state->text);
    const std::string& text = state->text;
    const bool haveText = !text.empty();

    state->sender = stored.from;
    std::string messageId = stored.messageId;
    std::string references = stored.references;
    // With a stored text its header lines decide; the record's own fields serve only when there is
    // no text.
    if (haveText) {
        messageId = HeaderValue(text, "Message-ID:", kMbMessageIdSize);
        references = HeaderValue(text, "References:", kMbReferencesSize);
    }
    state->messageId = RemoveControlCharacters(messageId);
    header->serverId = stored.serverId;

    header->answeredSubject = Limit(RemoveControlCharacters(stored.subject), kComposeAnsweredSubjectSize);
    // The cancel subject carries the cleaned Message-ID, and its first words are what
    // IsCancelSubject looks for.
    header->subject = (kind & kComposeCancel) ? Limit("cmsg cancel " + state->messageId, kComposeSubjectSize)
                                              : BuildReplySubject(stored.subject);

    info->from = HeaderValue(text, "From:", kAttributionFromSize);
    info->replyTo = HeaderValue(text, "Reply-to:", kAttributionFromSize);
    if (info->replyTo.empty())
        info->replyTo = info->from;
    info->organization = HeaderValue(text, "Organization:", kAttributionOrganizationSize);
    info->lines = std::atoi(HeaderValue(text, "Lines:", 20).c_str());
    const std::string newsgroups = HeaderValue(text, "Newsgroups:", kComposeReferencesSize);
    info->newsgroup = newsgroups.empty() ? Limit(stored.newsgroup, kAttributionNewsgroupSize)
                                         : Limit(newsgroups.substr(0, newsgroups.find(',')), kAttributionNewsgroupSize);
    info->messageId = HeaderValue(text, "Message-ID:", kAttributionMessageIdSize);
    info->subject = Limit(stored.subject, kAttributionSubjectSize);
    const std::string date = HeaderValue(text, "Date:", 100);
    // The record's date stands in when the line is absent, and is also handed to the parser as its
    // fallback.
    info->date = date.empty() ? stored.date : ParseRfc822Date(date.c_str(), stored.date);

    if (kind & kComposeEmail) {
        // The address is sought in Reply-to, then in From, then in the record's sender; the first
        // one found is used.
        std::string address = Address(HeaderValue(text, "Reply-to:", kAttributionFromSize));
        if (address.empty())
            address = Address(info->from);
        if (address.empty())
            address = Address(stored.from);
        state->replyAddress = address;
        state->addressCheck = CheckReplyAddress(address);
        // Any other result leaves the recipients alone: the address and its check stay in state,
        // where the composer finds them.
        if (!address.empty() && state->addressCheck == ReplyAddressCheck::kAccept)
            AcceptReplyAddress(header, address);
    }

    // A cancel refers to just the message it cancels, not to the thread before it.
    state->references = (kind & kComposeCancel) ? Limit(state->messageId, kComposeReferencesSize)
                                                : BuildReplyReferences(references, state->messageId);

    if (kind & (kComposeNews | kComposeCancel)) {
        // The Newsgroups line comes first, then the name of the subscribed group the record was
        // opened from, then the newsgroup stored in the record.
        std::string list = newsgroups;
        if (list.empty() && group && group->kind == kIgSubscribed && lookup.nameOf)
            list = lookup.nameOf(group->newsgroupIndex);
        if (list.empty())
            list = stored.newsgroup;
        SetNewsgroups(list, lookup, &header->newsgroups);
    }
    return true;
}

bool PrepareForward(igclass* group, int32_t record, ComposeHeader* header, std::string* preload)
{
    StoredMessage stored;
    if (!ReadStored(group, record, "EDITMSG2", &stored))
        return false;
    *preload = std::string("\r\n\r\n") + kForwardSeparator + "\r\n\r\n" + stored.text;

    // The subject gets no prefix. As in BuildReplySubject, it is padded for the in-place cut;
    // assigning from c_str() drops the padding.
    std::string subject = Limit(RemoveControlCharacters(stored.subject), kComposeSubjectSize);
    subject.resize(kComposeSubjectSize, '\0');
    CutPartCounter(subject.data(), false);
    header->subject = subject.c_str();

    const std::string& names = stored.fileNames;
    // A list that begins with '|' is split at '|', so its paths may contain commas; any other list
    // is split at commas.
    const char separator = !names.empty() && names[0] == '|' ? '|' : ',';
    header->attachments.clear();
    // "|a.jpg|b.jpg" gives an empty piece, which is skipped, then a.jpg and b.jpg. After the last
    // piece start is past size(), which ends the loop.
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find(separator, start);
        if (end == std::string::npos)
            end = names.size();
        if (end > start)
            AddAttachment(&header->attachments, names.substr(start, end - start), group->FilesEncrypted());
        start = end + 1;
    }
    return true;
}
