#pragma once
// The web-archive message locator: a message found by the text search carries
// the address of its page on the web archive (record text 45). GetMsgLocMsg
// fetches that page with the web client (transfer/WebGet.h, which fetches only
// pages of the archive's site) and ParseLocatorPage turns its HTML into a
// message with ordinary headers and a text body, decoded and stored in place
// of the header-only record like a downloaded article.
//
// Results: the stored record address, or a kDl* code (download/DownloadResult.h):
// kDlNoHeader (record missing), kDlConnectFailed (page not fetched, the web
// client's text as the error), kDlErrorText (the page says the message is
// gone), kDlUnavailable (decoding made nothing), kDlDeleted, kDlStopped (the
// user's cancel; the record stays as it was).
#include <cstdint>
#include <string>

class OisSession;

constexpr int kLocatorErrorSize = 1024;
// How long the page may go without a byte.
constexpr int kLocatorReadSeconds = 30;

constexpr const char* kLocatorGoneText = "This message is no longer available on the server.";

// What the page gives the message: the header lines (each ending in CR LF,
// then an empty line) and the body, and the fields set on the message.
struct LocatorMessage
{
    std::string headers;
    std::string body;
    std::string from;
    std::string subject;
    double date = 0;
};

// True when the page says the message is gone.
bool LocatorPageSaysGone(const char* page);

// Builds the message text of a page; recordFrom, recordSubject and
// recordDate stand where the page gives no usable value.
LocatorMessage BuildLocatorMessage(const char* page, const char* recordFrom, const char* recordSubject,
                                   double recordDate);

int GetMsgLocMsg(OisSession* session, int32_t record, const char* subject, uint32_t flags, char* errorText,
                 char* failureText, int failureSize);
int ParseLocatorPage(OisSession* session, const char* page, int32_t record, const char* messageId, double date,
                     const char* from, uint32_t flags, char* errorText, char* failureText, int failureSize);
