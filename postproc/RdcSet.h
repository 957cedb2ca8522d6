#pragma once
// File sets waiting for post-processing: RAR volume sets with their PAR2
// files, files cut into numbered pieces (split sets) and transport-stream
// recordings cut into numbered pieces (TS sets). Each member is one message of
// a group. The code that queues the downloads builds a set and starts it; the
// end of every member download arrives as a notice; once the last member has
// ended the set is joined or extracted on the decompression worker and stored
// as one new message.
//
// Sets are named by their id. The download records carry a set as an RdcSet
// pointer whose value is that id (RdcSetToken), never the address of a set, so
// a record that outlives its set names nothing and is never dereferenced.
//
// Locks: "rdccs" guards the pending-set list, "rdmcs" the notice queue,
// "RdcDecompressCS" the decompression queue. No two of them are ever held
// together; debug builds assert it.
#include <cstdint>
#include <string>
#include <vector>

#include "interest/MessageProcessing.h"
#include "interest/igclass.h"

class RAR3class;

// Member flags.
constexpr uint32_t kRdmEnded = 1;     // the member's end was noted
constexpr uint32_t kRdmWhole = 2;     // it arrived whole
constexpr uint32_t kRdmDeleted = 4;   // deleted or failed
constexpr uint32_t kRdmReplaced = 8;  // its message was replaced by a new record, now in the entry
// A plain file of the set's order (an .nfo beside RAR volumes): the set
// waits for it and its outcome covers it, but it is neither extracted nor
// deleted with the volumes.
constexpr uint32_t kRdmCarried = 16;

// The creator's action bit that forces the PAR2 check.
constexpr uint32_t kRdcForcePar = 0x200000;

struct RdcMember
{
    int32_t record = 0;
    uint32_t flags = 0;
};

struct RdcSet
{
    RdcSet() = default;
    RdcSet(const RdcSet&) = delete;
    RdcSet& operator=(const RdcSet&) = delete;

    // Copies the save subfolder, blanks trimmed and its length limited.
    void SetSubfolder(const char* text);
    // Adds a member message.
    void AddMember(int32_t record, uint32_t memberFlags = 0) { members.push_back({record, memberFlags}); }
    int MemberCount() const { return static_cast<int>(members.size()); }
    int FindMember(int32_t record) const;
    // Gives rar the PAR2 files of the members that arrived whole; the first
    // other file names the archive (without a numeric extension) and, when
    // none is chosen yet, the first record. A member that did not arrive whole
    // asks for the repair. Returns the number of PAR2 files.
    int CollectParFiles(RAR3class& rar, std::string* archiveName);

    uint32_t id = 0;        // given by StartRdc
    IgRef group;            // the group whose base holds the members
    std::string name;       // base name; a RAR set's first volume path once chosen
    std::string subfolder;  // save subfolder, may be empty
    std::vector<RdcMember> members;
    uint32_t action = 0;           // the creator's options (kRdcForcePar)
    int endedCount = 0;            // members whose end has been noted
    bool parRepairWanted = false;  // PAR2 members exist and a member did not arrive whole
    bool join = true;
    bool deleteMembers = false;  // delete the member messages after a good result
    bool splitSet = false;
    bool tsSet = false;
    // Files that are neither volumes nor pieces (or pieces not to be joined),
    // with their PAR2 files: the set is verified and repaired, nothing is
    // extracted or joined.
    bool plainSet = false;
    // Members are still joining (the posts of one queue command of the
    // message list): the set is not processed before CloseOpenSet, however
    // many of its members have ended.
    bool open = false;
    int32_t firstRecord = -1;  // the member lending its header to the result
    int32_t joinedRecord = 0;  // the joined message of a set made by AddSplitFileSet
    int dataMembers = 0;       // RAR volumes, split or TS pieces
    int parMembers = 0;        // PAR2 files
    int lowestPiece = 999999999;
    int highestVolume = 0;
    int highestPar = 0;
    double sizeCorrection = 1.0;
    bool sizeCorrectionKnown = false;
    // Written by the set's processing: the new record of the stored result
    // (0 none) and whether the set was processed completely. Tests read them.
    int32_t resultRecord = 0;
    bool succeeded = false;
};

// The value a download record carries for the set with that id, and back.
RdcSet* RdcSetToken(uint32_t id);
uint32_t RdcSetId(const RdcSet* token);

// Takes the set over: starts the workers when they do not run, queues it for
// processing at once when every member has ended, else keeps it pending.
// Returns the set's token for the download records.
RdcSet* StartRdc(std::unique_ptr<RdcSet> set);
// An open set (started with open set) takes its members one by one: each
// joins before its download is queued, so that its end is never missed.
// False when the set is not pending or no longer open.
bool AddOpenSetMember(RdcSet* token, int32_t record);
// Takes record out of the open set again (its download was not queued).
void DropOpenSetMember(RdcSet* token, int32_t record);
// No member joins any more: the set gets its name and is processed once
// every member has ended (at once when all have); a set left without
// members is freed.
void CloseOpenSet(RdcSet* token, const std::string& name);
// Notices. Nothing is queued for a null set, when no set is pending, or for a
// record not above 0. True when the notice was queued.
bool QueueRdm(uint32_t setId, bool whole, const IgBase* group, int32_t record, int32_t newRecord,
              double sizeCorrection);
bool QueueRdmDeleted(uint32_t setId, const IgBase* group, int32_t record);
// Ends a processed RAR set: deletes its members when asked (with result as the
// record that replaces them) and frees it, on the notice worker.
void QueueFinishRdm(std::unique_ptr<RdcSet> set, int32_t result, bool deleteMembers);
// True when a pending set of group has record as a member (the answer of
// CheckRdcMessage); a record not above 0:
// whether group has any pending set.
bool IsPendingSetMember(const IgBase* group, int32_t record);
// The size correction of a pending set; 1.0 for none, an unknown set or one
// whose correction is not known yet.
double GetSizeCorrection(uint32_t setId);
// The token of the pending set of group that has record as a member; null
// when none has (or record is not above 0).
RdcSet* PendingSetToken(const IgBase* group, int32_t record);
// Makes a one-member RAR set of a joined file (path names its RAR volume) and starts it.
void AddSplitFileSet(igclass* group, int32_t record, const char* path, bool deleteMembers);
// Writes the report of pending sets to path.
void ReportRarStatus(const char* path);

// --- Start-up and shutdown ---
// Installs the answers the group code asks through the pending-file-set seam
// (decoding/PendingFileSets.h) and how the decompression worker finds the
// group the message list shows. wakeBackMp answers WakeBackMP (may be null).
void InstallFileSetPostProcessing(ShownGroupQuery shownGroup, void (*wakeBackMp)());
// Raises the workers' stop, wakes them and joins them within timeoutMs each;
// true when both ended. A later StartRdc starts them again.
bool StopRdcWorkers(unsigned timeoutMs);
// Frees every pending set, queued notice and queued set (after StopRdcWorkers).
void FreeRdcSets();
