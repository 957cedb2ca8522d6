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
#include <cstdint>

class Message;
class OisSession;
class sib;
struct mrb;
class smiclass;

constexpr int kArticleErrorSize = 1024;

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
int GetNzbMsg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
              uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex);
int GetMessageBodyFromSearch(OisSession* session, mrb* request, sib* server, smiclass* item, const char* messageId,
                             int32_t record, int32_t currentMark, const char* subject, uint32_t flags, char* errorText,
                             char* failureText, Message* partMessage, int partIndex);
