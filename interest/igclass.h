#pragma once
// The group model: every interest group, subscribed newsgroup, mail box,
// folder, outbox, pending-parts holder and search result is one igclass, kept
// in one global list that any thread may walk. Its settings live in the
// group's "Project.tio" (interest/ProjectFile.cpp); the lists of groups in
// "ig.tio" and "pig.tio" (interest/GroupLists.h).
//
// Lifetime: a listed group lives while it is listed or referenced. A walker
// (igFirst/igNext/igUnlock) or an IgRef holds a reference; igRemove of a held
// group only marks it removed, and the last release unlinks it under the
// "iglists" lock and then, with the lock released, deletes its folder and the
// object. The finders return a pointer without a reference: only the window
// thread, which alone removes groups, may use it beyond the call; any other
// thread that keeps a group takes an IgRef.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Bitvec.h"
#include "core/IgBase.h"

class Message;
class Oig;
struct IgFilters;

// Sizes of the group's fixed texts, terminator included.
constexpr int kIgFolderSize = 400;     // home, save and favourite folders
constexpr int kIgIdentitySize = 50;    // 73
constexpr int kIgFilterNameSize = 50;  // 46
constexpr int kIgKeptTextSize = 400;   // 50 and 60
constexpr int kIgHeaderCountDefault = 2000000;

// The id counter (g_i4id) that numbers groups.
constexpr int kGroupNumberCounter = 1;

class igclass : public IgBase
{
public:
    // A detached group with the members' own defaults and project number -1,
    // as the lower layers' tests build one: it reads no setting, draws no
    // number and is not listed.
    igclass();
    // The defaults of a new group with that project number; 0 draws the next
    // group number from the id counters. Not listed: igInsert lists it.
    explicit igclass(int projectNumber);
    ~igclass() override;

    // Names the group (at most 219 characters).
    void InitNamed(const char* groupName);
    // Makes the group the subscribed newsgroup of (server, newsgroup): kind 8,
    // that newsgroup's bit, and the name "<newsgroup>  (<server>)" or
    // "<newsgroup id> (<server id>)" when either is unknown.
    void InitSubscribed(int serverId, int newsgroup);
    // A new group with a new number copying this one's settings (not its
    // counters, current message, home folder or display name), marked changed.
    // Not listed.
    std::unique_ptr<igclass> Duplicate(const char* newName) const;
    // Creates the group folder, opens the message base, commits the project
    // file. False when the folder cannot be created.
    bool CreateFolder();

    // --- Names ---
    using IgBase::GetDisplayName;
    // The display name when asked for and set, else the name.
    const char* GetDisplayName(bool preferDisplayName) const;
    // The display name or name; unless full, cut at the first "(" without the
    // blanks before it. size below 0 means 220.
    void GetShortName(char* buffer, int size, bool full) const;
    // As GetShortName (220 bytes); a subscribed newsgroup shows its server's
    // display name in parentheses while the server exists.
    void GetListName(char* buffer) const;

    // --- Folders ---
    bool GetFolder(char* path, int size) const override;
    // Stores path without a trailing '/' and control characters; empty when
    // it is the default folder. Marks the group changed when it differs.
    void SetHomeFolder(const char* path);
    const char* GetHomeFolder() const { return homeFolder; }
    // The favourite folder, else the registry value "favdir", else the home folder.
    void GetFavoriteFolder(char* out, int size) const;
    // The folder part of filePath becomes the favourite folder and "favdir".
    void SetFavoriteFolder(const char* filePath);

    // --- Project file (interest/ProjectFile.cpp) ---
    // Loads "Project.tio" from the group folder (after storing homeFolder when
    // not empty). 1 when read, 0 when missing, of a wrong size or damaged (the
    // start-up log says which); the group keeps its defaults then.
    int LoadProject(int projectNumber, const char* home);

    // --- Message base ---
    // The open base, opening or creating "New" when needed; null on failure.
    MsgBase* OpenMessageBase(int priority);
    void CloseMessageBase();
    // Takes note of what an open found: the file layout (tag 82) and a base
    // left dirty, which wakes the background multipart worker.
    void NoteBaseOpened();
    bool RebuildMessageBase() override;

    // Asks the navigation tree to show the group's counts again (frame
    // command 0x0C20 with the group's number).
    void PostGroupCounts() override;

    // --- Counters: every change marks the group changed; counts stay >= 0 ---
    void SetMessageCount(int n);
    void SetNewCount(int n);
    void AddNewCount(int delta);
    void SetTaggedCount(int value);
    void SetCurrentMessage(int32_t record, int row);
    void SetListStale(int value);
    // The next set newsgroup bit after n (-1 = from the start); negative for none.
    int NextNewsgroup(int n) const;
    void EnableAutoHeaders();
    void SetLimitHeaders(int value);
    // The message list should redraw; TakeListChanged reads and clears it.
    void SetListChanged() { listChanged = true; }
    bool TakeListChanged() { return listChanged.exchange(false); }

    // Whether the file-type rule keeps a file of that name: always for rule 1
    // or an empty list; else its file-set kind is compared, without regard to
    // case, with each listed extension reduced the same way.
    bool IsFileTypeWanted(const char* fileName) const;

    // --- Busy flag: exclusive work on the whole group ---
    bool BusyTry();
    void BusyWait();
    void BusyClear();

    // --- Filters ---
    // Compiles the include and exclude texts with the group's syntax; a text
    // that does not compile keeps its text and has no filter.
    void CompileFilters();
    bool HasIncludeFilter() const;
    bool HasExcludeFilter() const;

    // The group's online context (for kind 8 bound to its server and
    // newsgroup), made on first use; null when it cannot be made.
    Oig* OpenSession();
    // Fetches up to count new headers of the group's newsgroup from its
    // server; automatic marks a fetch the timer started. False when nothing
    // was queued.
    bool FetchHeaders(int count, bool automatic);
    // The context made by OpenSession, or null (no new one is made).
    Oig* GetSession() const { return m_online.load(std::memory_order_acquire); }

    // ===== Folders, stored files and messages (interest/GroupStorage.cpp, GroupMessages.cpp) =====
    // Files go straight into the save folder: tag 33 with a save folder set.
    bool StoresInSaveFolder() const { return storeInSaveFolder != 0 && saveFolder[0] != '\0'; }
    // Stored file names are counter values only: tag 55 outside a save
    // folder, or a file-folder group.
    bool HidesFileNames() const { return (encryptAttachments != 0 && !StoresInSaveFolder()) || kind == kIgFileFolder; }
    // The files folder with a final '/': the save folder (with the
    // newsgroup's sub-folder under tag 72) when files are stored there, else
    // the group folder's "Files". newsgroup -1: none. False on overflow.
    bool GetFilesFolder(char* out, int newsgroup) const;
    // The save folder with a final '/' (with the newsgroup's sub-folder under
    // tags 33 and 72); a file folder without one first gets its "Files".
    bool GetSaveFolder(char* out, int newsgroup);
    // Stores path (empty: the group folder's "Files/"); marks the group changed.
    void SetSaveFolder(const char* path);
    // GetFilesFolder, created.
    bool MakeFilesFolder(char* out, int newsgroup) const;
    // The files folder, then subFolder (each component made safe) and '/',
    // created. out holds kPathSize bytes.
    bool MakeFilesSubfolder(const char* subFolder, char* out, int newsgroup) const override;
    // A listed file's path: the name itself when files are stored in the save
    // folder, else the record's folder (GetSubfold) and the name's last part.
    bool GetStoredFilePath(int32_t record, const char* name, char* out, bool lock);
    // Removes folder and each parent while empty, never the files folder nor
    // anything outside it.
    void RemoveEmptyFolders(const char* folder);
    // Deletes a stored file (its name on disk, overwritten first when the
    // group asks), then its emptied folders inside the files folder.
    bool DeleteStoredFile(const char* path) override;
    // For a picture name: tells the gallery and deletes its thumbnail.
    void DeleteGalleryThumbnail(int32_t record, const char* fileName);
    // Stored names "<stem>-<n>" (n from id counter 7); only "<n>" when names
    // are hidden or nothing usable is left.
    void MakeFileName(const char* name, char* out, int size);
    // A new folder for the files of one job (an .nzb order, a RAR set)
    // directly inside parent, an existing folder below the files folder: named
    // as MakeFileName names a file, but without a number, unless a file or
    // folder of that name is there already ("-1", "-2", ... then; a stored-name
    // number alone when names are hidden or nothing usable is left). out
    // (size bytes) receives the folder's name. False when no folder could be
    // made.
    bool MakeJobFolder(const char* parent, const char* name, char* out, int size);
    void MakeStoredFileName(const char* subject, bool useFileName, char* out, int size);
    // A folder name from a subject, its part counter cut (with cutFileName the
    // file name it names too): each '/'- or '\\'-separated component one safe
    // name, joined by '/', at most size - 1 characters. False when nothing
    // usable is left.
    bool SubjectFolderName(const char* subject, bool cutFileName, char* out, int size) const;
    bool CheckFreeSpace(int64_t bytes) const override;
    // Stores message; tell counts and announces it. The record address, 0 on failure.
    int32_t AddMessage(class Message* message, bool tell);
    // Deletes one message with its files; 1 when deleted. withFiles deletes
    // the files also from a save folder (a saver asked for it).
    int MessageDelete(int32_t record, bool lock, bool sendCode3, bool countNew, bool reexamine, bool withFiles);
    void ForgetMessage(int32_t record);
    // Deletes the files of fileList (the record's list) as MessageDelete does.
    void DeleteMessageFiles(int32_t record, const char* fileList, bool withFiles, bool lock);
    // Deletes a message's files and keeps the message.
    bool DeleteMessageAttachments(int32_t record, bool lock, bool withFiles);
    // Empties the group: its base, "msg" and "Gallery", the files its records
    // list and, when it is the group's own, the whole "Files" folder.
    bool DeleteAllMessages() override;
    void NoteMessageAdded();
    std::atomic<int32_t> headerOnlyCount{0};  // header-only messages since the multipart worker's visit
    std::atomic<int32_t> storedFileCount{0};  // files stored in this run
    std::atomic<int32_t> messagesAdded{0};    // messages stored in this run
    std::atomic<int> largeBatchState{0};
    std::atomic<bool> refreshPending{false};
    // ===== end of folders, stored files and messages =====

    // --- Run-time state ---
    std::atomic<bool> baseCreated{false};    // 32: the base was created or rebuilt in this run
    std::atomic<int> listStale{1};           // 79
    std::atomic<int32_t> newCount{0};        // 42
    std::atomic<int> taggedMark{1};          // 44
    std::atomic<int> backgroundWork{0};      // the background multipart worker should visit
    std::atomic<bool> firstPassDone{false};  // the multipart worker's first pass of this run is done
    std::atomic<double> refreshTime{0};      // when that worker last refreshed the group
    std::atomic<bool> nameChanged{false};    // lists showing names must refill
    std::atomic<bool> listChanged{false};    // the message list should redraw

    // --- Settings: the "Project.tio" tag of each ---
    char homeFolder[kIgFolderSize] = {};             // list files; empty = default folder
    std::string includeText;                         // 13
    std::string excludeText;                         // 14
    int syntax = 0;                                  // 88: 0 words, 1 regular expression
    int scope = 1;                                   // 24
    int crosspostLimitOn = 0;                        // 26
    int crosspostLimit = 0;                          // 25
    int priority = 5;                                // 29
    int allServers = 1;                              // 75
    uint32_t serverMask = 0;                         // 74
    char saveFolder[kIgFolderSize] = {};             // 20
    char favoriteFolder[kIgFolderSize] = {};         // 57
    int storeInSaveFolder = 0;                       // 33
    int deleteFilesWithMessages = 0;                 // 34
    int newsgroupSubfolders = 0;                     // 72
    int noGrayscale = 0;                             // 67
    int passwordProtected = 0;                       // 54
    int encryptAttachments = 0;                      // 55
    int expiryOn = 0;                                // 31
    int expiryDays = 30;                             // 30
    int deleteDownloaded = 1;                        // 77
    int expireWithAttachments = 0;                   // 40
    char identity[kIgIdentitySize] = {};             // 73
    int displayFilterType = 1;                       // 45
    char displayFilterName[kIgFilterNameSize] = {};  // 46
    int displayFilterKind = 0;                       // 41
    int displayFilterOption13 = 1;                   // 47
    int displayFilterOption16 = 1;                   // 48
    int headerCount = kIgHeaderCountDefault;         // 38
    int currentRow = 0;                              // 87
    int serverId = -1;                               // 35 (kind 8)
    int64_t lastArticle = 0;                         // 84, low half in 37 (kind 8)
    int handheldOn = 0;                              // 61
    int handheldMessages = 500;                      // 62
    int handheldDays = 5;                            // 63
    int handheldChars = 8000;                        // 64
    int headersChosen = 0;                           // 65
    int gallerySortKey = 0;                          // 52
    int gallerySortAscending = 1;                    // 53
    int filesSortKey = 0;                            // 58
    int filesSortAscending = 1;                      // 59
    int namesScrambled = 1;                          // 70
    int keptFlag22 = 1;                              // 22
    int keptNumber23 = 120;                          // 23
    double keptNumber68 = 2.3;                       // 68
    char keptText50[kIgKeptTextSize] = {};           // 50
    char keptText60[kIgKeptTextSize] = {};           // 60
    int backgroundBookkeeping = 0;                   // 78
    int32_t recordFileId = 0;                        // 81
    int sideFileLayout = 0;                          // 82
    int askFileName = 0;                             // 89
    int autoFetchHeaders = 0;                        // 83: the automatic header fetch takes this group (kind 8)
    int headerCountLimit = 0;                        // 90: fetches are limited to the header count

    // ==== Screening (interest/Screening.cpp) ====
    // The compiled include and exclude filters of the moment: immutable, and
    // replaced whole by CompileFilters, so a reader keeps what it took even
    // while the filters are compiled again. Never null.
    std::shared_ptr<const IgFilters> GetFilters() const;
    // Whether the group takes an overview message (stage 0 bodies, 1 headers
    // only); a refusal ORs its reason bits (kScreen*) into *reasons. The
    // file-name duplicate test runs once per article: *duplicateTested marks it
    // done, and later groups reuse its result.
    int MatchOverview(Message* message, const char* subject, const char* sender, int stage, const char* fileName,
                      int serverId, int newsgroup, uint32_t* reasons, int* duplicateTested);
    // Whether the group takes a fetched article (its header lines) before its body.
    int MatchArticle(Message* article, int newsgroup, uint32_t* reasons);
    // False (logged and counted) when the global exclude filter searches header
    // and body and matches the group's filter text.
    bool PassesGlobalExclude(Message* message);
    // The text the group's filters see: message itself when no filter exists
    // or the scope is 0, else a new Message (the caller releases it) holding
    // the subject (scopes 1, 3) and a blank and the sender (scopes 2, 3).
    Message* MakeFilterText(Message* message);

private:
    // Swapped and copied under m_filtersLock; the filters themselves are never changed.
    mutable std::mutex m_filtersLock;
    std::shared_ptr<const IgFilters> m_filters;
    // ==== end of screening ====

private:
    friend struct IgListAccess;
    void Construct(int projectNumber);

    // The online context (OnlineContextHooks made it); destroyed with the group.
    std::atomic<Oig*> m_online{nullptr};
    std::mutex m_onlineLock;

    // Guarded by the "iglists" lock.
    igclass* m_next = nullptr;
    uint32_t m_refs = 0;
    bool m_removed = false;
    bool m_listed = false;

    bool m_ownsBase = false;
    std::mutex m_busyLock;
    std::condition_variable m_busyFree;
    bool m_busy = false;
};

// Group events, as the message base reaches them. Until the interest-groups
// work lands no observer exists, so nothing is queued and nothing waits.
// Removes from every observer queue of group the queued events naming record.
void DeleteCancelNotification(igclass* group, int32_t record);
// True while a deletion of files of group and record waits in the group-file
// deletion queue.
bool CheckPendingDelete(igclass* group, int32_t record);

// The duplicate and blocked-sender databases.
#include "interest/BlockDb.h"
#include "interest/DupDb.h"

// Walks all groups under the group-list lock: igFirst references the first
// group, igNext releases the given one and references the following one (null
// at the end), igUnlock releases a reference without moving on.
igclass* igFirst(bool wait);
igclass* igNext(igclass* group);
void igUnlock(igclass* group);

// A reference on a listed group, released when the handle goes. Move-only.
class IgRef
{
public:
    IgRef() = default;
    // Takes a new reference on group (null gives an empty handle). The caller
    // must know the group is alive: it holds another reference, or it is the
    // window thread.
    static IgRef Hold(igclass* group);
    // Adopts a reference the caller already holds (from igFirst or igNext).
    static IgRef Adopt(igclass* group);
    ~IgRef() { Reset(); }
    IgRef(IgRef&& other) noexcept : m_group(other.m_group) { other.m_group = nullptr; }
    IgRef& operator=(IgRef&& other) noexcept;
    IgRef(const IgRef&) = delete;
    IgRef& operator=(const IgRef&) = delete;

    igclass* get() const { return m_group; }
    igclass* operator->() const { return m_group; }
    explicit operator bool() const { return m_group != nullptr; }
    void Reset();

private:
    explicit IgRef(igclass* group) : m_group(group) {}
    igclass* m_group = nullptr;
};

// --- The list ---

// Lists a group at the tail (holder label "Constructor") and returns it; the
// list owns it from now on.
igclass* igInsert(std::unique_ptr<igclass> group);
// igFirst without waiting gives null while the list lock is busy; a removed
// group is completed by its last release.
// Removes a group (window thread). A held group stays listed, marked
// removed, until its last release.
void igRemove(igclass* group);
// The navigation tree drops the group's item; installed by the window that
// shows the tree (null: none). igRemove calls it first, on the window thread.
using GroupRemovedHook = void (*)(igclass* group);
void InstallGroupRemovedHook(GroupRemovedHook hook);
// True while group has been removed but is still held.
bool igIsRemoved(const igclass* group);
// References a group holds now (for tests and the lock report).
uint32_t igReferences(const igclass* group);
// Shutdown, window thread alone: destroys every group.
void igDeleteAll();
// Commits every group whose changed mark is set.
void igCommitAll();
// Writes the group's "Project.tio" through a temporary file. 1 when written
// (or while writing is off after a failed start), 0 when it could not be
// written: the old file stays, the group stays changed and the failure is logged.
int igCommit(igclass* group);
// Groups ever constructed in this run.
int igConstructedCount();

// --- Finders: bare pointers for the window thread ---
igclass* FindSubscribedGroup(int serverId, int newsgroup, bool wait);
igclass* FindGroupOnServer(int projectNumber, int serverId);
// The group of that number, of any kind; null when none (removed meanwhile).
igclass* FindGroupByNumber(int projectNumber);
igclass* FindMp3Group();
igclass* FindTextSearchGroup();
// The first group of kind 128, created (with its folder, committed and listed
// in "ig.tio") when missing; null when its folder cannot be made.
igclass* GetNewsgroupSearchGroup();
// Groups whose kind is in kindMask; with leaveOutProtected a protected group
// counts only while protected names are shown.
int CountGroups(int kindMask, bool leaveOutProtected);
// Takes the server's bit out of every group's server mask.
void ClearServerFromGroups(int serverId);
// "<data folder>/Projects/<number>".
bool GetProjectFolder(int number, char* out, int size);

// Grows every group's newsgroup bit vector to n bits (the newsgroup table
// calls it after loading and after each full listing).
void igExpandbv(int n);

// The scanned-newsgroup set: the union of the newsgroups of all enabled groups
// of kinds other than 8. It is built aside and published whole; readers take
// the published set and keep it while they use it.
class ScannedNewsgroupSet
{
public:
    ScannedNewsgroupSet();
    // The published set (never null).
    std::shared_ptr<const Bitvec> Get() const;
    void Publish(Bitvec bits);
    bool Test(int i) const { return Get()->Test(i); }

private:
    std::atomic<std::shared_ptr<const Bitvec>> m_bits;
};
extern ScannedNewsgroupSet ScannedNewsgroups;
// Rebuilds the set: (newsgroup-id counter + 801) bits, the newsgroups of every
// enabled group whose kind is not 8. Returns 0.
int BuildScannedNewsgroupSet(ScannedNewsgroupSet& set = ScannedNewsgroups);

// Reads the file-type filters ("bft.dat") at start (interest/BftFilter.h).
void LoadBftFile();
