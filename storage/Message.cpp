#include "storage/Message.h"

#include "core/memalloc.h"

// Placeholder bodies: replaced by the real implementation.
int Message::Append(const void*, int64_t) { return 0; }
int Message::AppendString(const char*) { return 0; }
void Message::EndWrite() {}
void Message::Rewind() {}
int64_t Message::Read(void*, int64_t) { return 0; }
int Message::GetChar() { return 0; }
char* Message::GetText(int64_t) { return static_cast<char*>(memcalloc(1, "msgbuf")); }
int Message::ReadLine(char*, int) { return 0; }
int Message::ReadPartLine(char*, int) { return 0; }
int Message::SkipPartHeader(char*, int) { return 0; }
void Message::Deletebody() {}
void Message::MsgCleanup() {}
void Message::AbortMessage() {}
void Message::Store() {}
void Message::LinkMulti(Message*, int) {}
Message* Message::NextPart() { return nullptr; }
void Message::EndChain() {}
void Message::AbortChain() {}
void Message::AppendMessage(Message*, int, bool, int*, int*, int*, int*) {}
Message* Message::CloneHeaders() { return nullptr; }
void Message::RenameAttachedFile(const char*, const char*) {}
void Message::SetFromOverview(const char*) {}
void Message::AddXMailer() {}
void Message::SetSubject(const char*) {}
void Message::GetSubject(char*, int) const {}
void Message::SetFrom(const char*) {}
void Message::GetFrom(char*, int) const {}
void Message::SetMessageId(const char*) {}
void Message::GetMessageId(char*, int) const {}
void Message::SetReferences(const char*) {}
void Message::SetNewsgroupName(const char*) {}
void Message::SetTag45Text(const char*) {}
void Message::SetSearchText1(const char*) {}
void Message::SetSearchText2(const char*) {}
void Message::SetMessageIdList(const char*) {}
void Message::SetMessageIdList2(const char*) {}
void Message::SetSubFolder(const char*) {}
int32_t Message::GetRecord() { return 0; }
int64_t Message::GetTotalBytes() { return 0; }
int64_t Message::GetTotalLines() { return 0; }
void Message::AddAttachedFile(const char*, double) {}
int Message::GetAttachedFile(int, char*, int) const { return 0; }
int Message::CountAttachedFiles() const { return 0; }
Message* MessageGet(int32_t) { return nullptr; }
void MessageRelease(Message*) {}
void MessageFreeAll() {}
bool SetMessageCacheLimits() { return false; }
MemCache& GetMessageCache()
{
    static MemCache cache;
    return cache;
}
MessagePoolStatistics GetMessagePoolStatistics() { return {}; }
int GetPartsHeldInChains() { return 0; }
bool IsUuLine(const char*) { return false; }
void SetMessageMemoryCache(MemCache*) {}
void SetMessageChunkLimit(int64_t) {}
void SetSpillFileCounter(uint32_t) {}
