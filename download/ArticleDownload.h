#pragma once
// Article downloads of one session: ARTICLE by number in the session's
// newsgroup (GetMessage9), by Message-ID in the article's own newsgroup
// (GetIgMsg, GetMessageBody9) or through the search items (GetMp3Msg,
// GetNzbMsg, GetMessageBodyFromSearch). Each reads the article line by line
// (whole lines through ReadDataLine, dots unstuffed), tests the session's
// cancel marks after every line, and stores it in the group's base replacing
// the header-only record: decoded for a single article, raw (flag 0x1000)
// for a part, which the combine thread assembles.
//
// Results: the stored record address (GetMessage9, GetMessageBody9) or 0
// (the others) on success, else a kDl* code; errorText (1024) carries the text.
//
// A part download (a block of a multipart request, or partMessage given)
// stores the raw article with 0x1000, neither decoded nor announced; a given
// partMessage (an empty pooled Message of the caller's) receives a copy of
// the stored body for the combine. A
// store that fails (a full disk) ends with kDlDiskFull, and whatever the
// decoder saved for the article is deleted.
//
// Every ARTICLE argument passes CheckNntpArgument after bracketing; one that
// fails ends the fetch as unavailable (kDlUnavailable) with nothing sent and
// the checker's text in the error and failure texts.
#include <cstddef>
#include <cstdint>

class Message;
class NntpSession;
class OisSession;
class sib;
struct mrb;
class smiclass;

constexpr int kArticleErrorSize = 1024;

// The user's cancel, as the error text and the status line show it.
constexpr const char* kDownloadCanceledText = "Download canceled at your request";

// What the article reader asks of its surroundings while it reads.
class ArticleReadWatch
{
public:
    virtual ~ArticleReadWatch() = default;
    // Tested after every line: 0 goes on; any other value ends the read with it
    // (kDlDeleted, kDlStopped).
    virtual int CancelState() { return 0; }
    // Tested before the first line and then at every progress report (every
    // 64 KiB or 100 ms): false ends the read with kDlDiskFull.
    virtual bool HasRoom() { return true; }
    // The article bytes read so far (line lengths + 2), at most every 64 KiB or
    // 100 ms and at the end.
    virtual void Progress(int64_t /*bytes*/, int64_t /*delta*/) {}
};

// Reads the lines of an article after ARTICLE or BODY answered, up to the
// line ".", appending each line whole with CR LF to message, a leading ".."
// made "." (the dot-stuffing undone). 0 at the end of the article; else
// kIoFailed or kIoStopped (the session's read failed), or the watch's cancel
// or kDlDiskFull. *bytes (may be null) gets the bytes counted.
int ReadArticleLines(NntpSession* session, Message* message, int timeout, ArticleReadWatch& watch, int64_t* bytes);

// Brackets a Message-ID ("<" and ">" added when missing) into out and checks
// it as an ARTICLE argument. False, with the checker's text in reason, when
// it must not be sent.
bool PrepareMessageId(const char* messageId, char* out, size_t outSize, char* reason, int reasonSize);

int GetMessage9(OisSession* session, mrb* request, int32_t record, int32_t currentMark, const char* subject,
                uint32_t flags, char* errorText, Message* partMessage, int partIndex);
int GetMessageBody9(OisSession* session, mrb* request, uint32_t serial, sib* server, const char* newsgroup,
                    const char* messageId, int32_t record, int32_t currentMark, const char* subject, uint32_t flags,
                    char* errorText, Message* partMessage, bool rename, int newsgroupNumber, bool wantRange);
int GetIgMsg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
             uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex);
int GetIgMessageBody(OisSession* session, mrb* request, sib* server, int newsgroupNumber, const char* messageId,
                     int32_t record, int32_t currentMark, const char* subject, uint32_t flags, char* errorText,
                     char* failureText, Message* partMessage, int partIndex);
int GetMp3Msg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
              uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex);
// The web-archive locator's fetch of a located text-search result (a group
// of kind 256): it lives above this layer, so the program installs it at
// start-up. Arguments: the session, the record, the subject, the fetch flags,
// the error text (kArticleErrorSize) and the failure text with its size.
// Returns what a download returns (the stored record or a kDl* code). Until
// one is installed such fetches fail as a search-service failure.
using LocatorFetch = int (*)(OisSession* session, int32_t record, const char* subject, uint32_t flags, char* errorText,
                             char* failureText, int failureSize);
void InstallLocatorFetch(LocatorFetch fetch);
LocatorFetch GetLocatorFetch();
int GetNzbMsg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
              uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex);
int GetMessageBodyFromSearch(OisSession* session, mrb* request, sib* server, smiclass* item, const char* messageId,
                             int32_t record, int32_t currentMark, const char* subject, uint32_t flags, char* errorText,
                             char* failureText, Message* partMessage, int partIndex);
