#pragma once
// The group objects as the engine's lower layers see them: their kind, their
// folder, the scan switch, the walk over all groups, free-space checks, and
// the search expressions of filters. Until the interest-groups work lands,
// there are no groups and no search expression compiles.
#include <atomic>
#include <cstdint>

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

class igclass
{
public:
    igclass() = default;
    virtual ~igclass() = default;
    igclass(const igclass&) = delete;
    igclass& operator=(const igclass&) = delete;

    // The group's own folder when one is set, else "<data folder>/Projects/<number>";
    // no trailing '/'. False when it does not fit in size.
    bool GetFolder(char* path, int size) const;
    // False (after the low-disk warning) when the free space of the group's
    // folder, less bytes, is below that drive's reserve.
    bool CheckFreeSpace(int64_t bytes) const;

    // Under password protection.
    bool IsProtected() const { return protectedSwitch; }
    // Attachment files stored encrypted.
    bool FilesEncrypted() const { return protectedSwitch; }
    // Deleted files are overwritten first.
    bool NeedsSecureErase() const { return protectedSwitch; }
    // Deletes one stored file of the group (overwritten first when the group
    // asks for secure erasing); true when it is gone.
    bool DeleteStoredFile(const char* path);
    // Rebuilds the group's message base; true on success.
    bool RebuildMessageBase();
    // Empties the group: deletes its record file and message folders and
    // reopens the base; true on success.
    bool DeleteAllMessages();
    // The group's name, or its display name, for log texts.
    static const char* GetDisplayName(const igclass* group, bool useDisplayName);

    static constexpr int kNameSize = 100;
    static constexpr uint32_t kLiveMark = 0x122110;

    int kind = kIgInterest;            // one of kIg*
    int number = 0;                    // group number
    int scanning = 0;                  // the scanning switch: 1 while the scanner works for the group
    uint32_t liveMark = kLiveMark;     // while the object is valid
    char name[kNameSize] = {};         // group name
    char displayName[kNameSize] = {};  // display name, may be empty
    MsgBase* messageBase = nullptr;    // the group's message base, once opened
    bool protectedSwitch = false;      // handed to MsgBase::Open and MsgBase::Create
    std::atomic<int> holdCount{0};     // users of the message base and list changes (IgHold), never below 0
    std::atomic<int> rebuildCount{0};  // raised by every rebuild of the group's record file
};

// Group events, as the message base reaches them. Until the interest-groups
// work lands no observer exists, so nothing is queued and nothing waits.
// Removes from every observer queue of group the queued events naming record.
void DeleteCancelNotification(igclass* group, int32_t record);
// True while a deletion of files of group and record waits in the group-file
// deletion queue.
bool CheckPendingDelete(igclass* group, int32_t record);

// The duplicate and blocked-sender databases as maintenance reaches them:
// Rebuild expires old rows and compacts, Reset deletes and re-creates the file.
// Until those databases exist both succeed without touching a file.
namespace undup {
bool Rebuild();
bool Reset();
}  // namespace undup
namespace undupmsg {
bool Rebuild();
bool Reset();
}  // namespace undupmsg
namespace undupcrc {
bool Rebuild();
bool Reset();
}  // namespace undupcrc
namespace BlockDb {
bool Rebuild();
bool Reset();
}  // namespace BlockDb

// Walks all groups under the group-list lock: igFirst references the first
// group, igNext releases the given one and references the following one (null
// at the end), igUnlock releases a reference without moving on.
igclass* igFirst(bool wait);
igclass* igNext(igclass* group);
void igUnlock(igclass* group);

// A search expression of the filters and the newsgroup exclusion.
class SearchExpr
{
public:
    SearchExpr();
    ~SearchExpr();
    SearchExpr(const SearchExpr&) = delete;
    SearchExpr& operator=(const SearchExpr&) = delete;

    // 0 when text is a valid expression, else an error code.
    [[nodiscard]] int Parse(const char* text);
    // True when the parsed expression matches text.
    bool Find(const char* text);

private:
    bool m_parsed = false;
};
