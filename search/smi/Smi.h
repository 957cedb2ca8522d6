#pragma once
// Search items as the message base and the download engine reach them. A
// search item (smiclass) stands for one message found by a search or named by
// an .nzb file: its Message-IDs (one per part) and the newsgroups it was seen
// in. The search client provides them through SmiService, which it installs
// at start-up; until then (and in programs without it) every ask for an item
// answers none with status kDlSearchFailed.
#include <cstdint>

class IgBase;

// Longest Message-ID of an item (without terminator) and the buffer sizes the
// callers give.
constexpr int kSmiMessageIdLength = 117;
constexpr int kSmiMessageIdSize = kSmiMessageIdLength + 1;
constexpr int kSmiNewsgroupSize = 256;

class smiclass
{
public:
    virtual ~smiclass() = default;
    // The index-th Message-ID into buffer (kSmiMessageIdSize bytes); false and
    // empty when the item has none at that index.
    virtual bool GetMessageId(int index, char* buffer) = 0;
    // The index-th newsgroup name into buffer (kSmiNewsgroupSize bytes); false
    // and empty past the last.
    virtual bool GetNewsgroupName(int index, char* buffer) = 0;
    // Moves newsgroup name to the front of the item's list.
    virtual void PreferNewsgroup(const char* name) = 0;
    // Records the server that fetched the item.
    virtual void SetSession(int serverId) = 0;
    // Releases one use of the item; the caller must not touch it afterwards.
    virtual void NotBusy() = 0;
};

// What the search client provides. The defaults are a program without one.
class SmiService
{
public:
    virtual ~SmiService() = default;
    // The item of a message found by a search, or null with *status (a kDl*
    // code) and errorText (errorSize bytes) set.
    virtual smiclass* SetupMessage(int searchId, const char* searchKey, const char* source, bool newsgroupSearch,
                                   char* errorText, int errorSize, int* status);
    // The item of the message record of group requested by an .nzb file, or
    // null as SetupMessage.
    virtual smiclass* SetupNzbMessage(IgBase* group, int32_t record, char* errorText, int errorSize, int* status);
    // Cancels and deletes the search items that name record of group.
    virtual void DeleteSmi(IgBase* /*group*/, int32_t /*record*/) {}
};
// Installs the search client's services (null restores the defaults). It must
// outlive every call.
void InstallSmiService(SmiService* service);
SmiService& GetSmiService();

// The installed service's calls.
smiclass* SetupMessage(int searchId, const char* searchKey, const char* source, bool newsgroupSearch, char* errorText,
                       int errorSize, int* status);
smiclass* SetupNzbMessage(IgBase* group, int32_t record, char* errorText, int errorSize, int* status);
// Cancels and deletes the search items that name record of group.
void DeleteSmi(IgBase* group, int32_t record);
