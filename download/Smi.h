#pragma once
// Search items as the message base and the download engine reach them. A
// search item (smiclass) stands for one message found by a search or named by
// an .nzb file: its Message-IDs (one per part) and the newsgroups it was seen
// in. Items are shared: one serves every part of the post and every
// connection working on it.
//
// The items of stored .nzb messages and news addresses are built here from
// the message's Message-ID list (record tag 51) and newsgroup list (tag 50).
// Items of the search service come from the search client through
// SmiService, which it installs at start-up; until then (and in programs
// without it) every ask for one answers none with status kDlSearchFailed.
//
// Locks: "smics" guards the item list and is taken before "SmiCancelCS"
// (the queue of cancellations that arrived while "smics" was busy).
// DeleteSmi never waits for "smics", so a holder of a message base may call it.
#include <cstdint>

#include "storage/SearchHit.h"

class IgBase;

// Longest Message-ID of an item (without terminator) and the buffer sizes the
// callers give.
constexpr int kSmiMessageIdLength = 117;
constexpr int kSmiMessageIdSize = kSmiMessageIdLength + 1;
constexpr int kSmiNewsgroupSize = 256;

// Status of SetupNzbMessage when the stored message has no Message-ID list.
constexpr int kSmiUnreadable = -3;

class smiclass : public OwnedSearchItem
{
public:
    ~smiclass() override = default;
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
    // The shared item of the stored .nzb or news message record of group,
    // its use count raised; null with status kSmiUnreadable and "Error
    // reading header message." when the message has no Message-ID list. An
    // item is shared only while the record names the Message-IDs it was built
    // from: a record at the address of one that went gets an item of its own
    // even when no cancellation reached the list.
    virtual smiclass* SetupNzbMessage(IgBase* group, int32_t record, char* errorText, int errorSize, int* status);
    // Cancels the items built from record of group: an idle one is deleted,
    // one in use is deleted at its last NotBusy.
    virtual void DeleteSmi(IgBase* group, int32_t record);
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
// Deletes every listed item, in use or not (once, at shutdown).
void FreeSmiItems();
// Listed items (for tests and reports).
int CountSmiItems();

// The list of shared items holds at most this many idle ones: beyond it, the
// oldest idle item goes.
constexpr int kSmiListBound = 25;
