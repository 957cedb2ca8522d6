#pragma once
// A group object as the engine's lower layers see it: its kind, folder and
// message base, the counts the message list keeps, and the settings the
// message decoder reads. The group model (interest/igclass.h) derives from it
// and answers the virtual questions for real; the defaults here are those of a
// group without its own folder, disk reserve or rebuild work.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "core/Bitvec.h"

class MsgBase;

// Group kinds.
constexpr int kIgInterest = 1;            // interest group
constexpr int kIgEmail = 2;               // received e-mail
constexpr int kIgFileFolder = 4;          // file-folder group
constexpr int kIgSubscribed = 8;          // subscribed newsgroup
constexpr int kIgOutbox = 16;             // outbox
constexpr int kIgPendingParts = 32;       // pending parts
constexpr int kIgMp3Results = 64;         // MP3 search results
constexpr int kIgNewsgroupResults = 128;  // newsgroup search results
constexpr int kIgTextResults = 256;       // text message search results

class IgBase
{
public:
    IgBase() = default;
    virtual ~IgBase() = default;
    IgBase(const IgBase&) = delete;
    IgBase& operator=(const IgBase&) = delete;

    // The group's own folder when one is set, else "<data folder>/Projects/<number>";
    // no trailing '/'. False when it does not fit in size.
    virtual bool GetFolder(char* path, int size) const;
    // False (after the low-disk warning) when the free space of the group's
    // folder, less bytes, is below that drive's reserve.
    virtual bool CheckFreeSpace(int64_t bytes) const;

    // Under password protection.
    bool IsProtected() const { return protectedSwitch; }
    // Attachment files stored encrypted.
    bool FilesEncrypted() const { return protectedSwitch; }
    // Deleted files are overwritten first.
    bool NeedsSecureErase() const { return protectedSwitch; }
    // Deletes one stored file of the group (overwritten first when the group
    // asks for secure erasing); true when it is gone.
    virtual bool DeleteStoredFile(const char* path);
    // Rebuilds the group's message base; true on success.
    virtual bool RebuildMessageBase();
    // Empties the group: deletes its record file and message folders and
    // reopens the base; true on success.
    virtual bool DeleteAllMessages();
    // The group's name, or its display name, for log texts.
    static const char* GetDisplayName(const IgBase* group, bool useDisplayName);

    // Names hold at most 220 characters.
    static constexpr int kNameSize = 221;

    int kind = kIgInterest;            // one of kIg*
    int number = 0;                    // group number
    int scanning = 0;                  // the scanning switch: 1 while the scanner works for the group
    char name[kNameSize] = {};         // group name
    char displayName[kNameSize] = {};  // display name, may be empty
    MsgBase* messageBase = nullptr;    // the group's message base, once opened
    bool protectedSwitch = false;      // handed to MsgBase::Open and MsgBase::Create
    std::atomic<int> holdCount{0};     // users of the message base and list changes (IgHold), never below 0
    std::atomic<int> rebuildCount{0};  // raised by every rebuild of the group's record file

    // --- What the message decoder reads of a group ---
    // The files folder for a message: the group's files folder (its folder and
    // "Files"), then subFolder when not empty, and a final '/'; every folder is
    // created. False when the path does not fit in kPathSize (out empty) or cannot
    // be created (out keeps the path, so the caller can name it).
    virtual bool MakeFilesSubfolder(const char* subFolder, char* out, int newsgroup) const;
    static constexpr int kExtensionListSize = 400;
    Bitvec newsgroupSet;  // newsgroup numbers the group scans (kind 1)
    // The newsgroup list's workers grow every group's set (igExpandbv) while
    // other threads read it: a thread other than the group's creator reads and
    // grows the set only through these, under the set's own lock.
    bool TestNewsgroup(int index) const;
    Bitvec CopyNewsgroupSet() const;
    void GrowNewsgroupSet(int bits);
    template <typename Reader>
    void ReadNewsgroupSet(Reader&& reader) const
    {
        std::shared_lock<std::shared_mutex> hold(newsgroupSetGuard);
        reader(newsgroupSet);
    }
    mutable std::shared_mutex newsgroupSetGuard;
    int enabled = 1;                              // takes part in scanning and processing
    int headersOnly = 0;                          // 1 keeps headers only (kind 1)
    int attachmentChoice = 3;                     // 1 without files, 2 with files, 3 both
    int fileNameRequired = 0;                     // only messages whose subject names a file
    int fileTypeRule = 1;                         // 1 all types, 0 only listed, 2 all but listed
    char extensionList[kExtensionListSize] = {};  // blank-separated extensions for the rule
    int32_t minimumSize = 0;                      // bytes; 0 = no limit
    int32_t maximumSize = 0;                      // bytes; 0 = no limit
    int subjectAsFileName = 0;                    // decoded files are named after the subject
    int32_t newsgroupIndex = 0;                   // 36: the newsgroup of a subscribed newsgroup (kind 8)
    int headerLimit = 0;                          // 39: scan time limit in minutes (kind 1); 0 = none

    // --- Counts and multipart combining, as the message list keeps them ---
    std::atomic<int64_t> messageCount{0};    // messages shown for the group (heads count once)
    std::atomic<int32_t> currentMessage{0};  // the remembered current message (record address)
    std::atomic<bool> changed{false};        // the group's "Project.tio" needs writing
    std::atomic<double> lastCombineTime{0};  // local time of the last combining pass
    int32_t headTag21 = -1;                  // written as tag 21 of new multipart heads; -1 none
    std::atomic<int> countsPosted{0};        // group-count refreshes posted to the navigation tree

    // Adds delta to the message count, never below 0, and marks the group
    // changed; with notify the navigation tree refreshes the group's counts
    // (PostGroupCounts).
    void AddMessageCount(int delta, bool notify);
    // Asks the navigation tree to refresh the group's counts (its command
    // 0x0C20). The group model posts it; here it only counts the request in
    // countsPosted.
    virtual void PostGroupCounts();
    // When the remembered current message is oldRecord it becomes newRecord and
    // the group is marked changed.
    void ReplaceCurrentMessage(int32_t oldRecord, int32_t newRecord);
};
