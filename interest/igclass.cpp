/*
 * Builds an interest group's settings, finds its folder, opens its message base, keeps its
 * counters and searches the shared list of groups. Construct fills in the configured defaults, and
 * InitNamed, InitSubscribed or Duplicate then make the group a particular one. The message base
 * and the online context are made on first demand; the destructor lets both go, but deletes the
 * base only if the group made it. Setters mark the group through the changed flag, and those for
 * the message and new counts also post the figures. Work that must not overlap takes the busy
 * flag, and the finders walk the list with igFirst and igNext.
 */
#include "interest/igclass.h"
#include "interest/OnlineContexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/ConfigAccessors.h"
#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "decoding/PendingFileSets.h"
#include "interest/GroupFolder.h"
#include "interest/IgEvents.h"
#include "interest/IgList.h"
#include "storage/MsgBase.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Counts runs of Construct, not living groups: the destructor does not lower it and the default
// constructor does not raise it.
std::atomic<int> g_constructed{0};

// Bits a new group's newsgroup set has beyond the known newsgroups.
constexpr int kNewsgroupSlack = 500;
constexpr int kLongNameSize = 221;

// Ids count from 0, so the highest id plus one is the number of bits needed; an answer below -1
// still gives 0, not a negative size.
int KnownNewsgroups() { return std::max(GetTransferHooks().GetHighestNewsgroupId() + 1, 0); }

void CopyFolderText(char* out, const char* text) { CopyString(out, text != nullptr ? text : "", kIgFolderSize); }

}  // namespace

// ---- Construction -------------------------------------------------------------------

igclass::igclass() { number = -1; }

igclass::igclass(int projectNumber) { Construct(projectNumber); }

// The number stays -1 until every setting is in place. A projectNumber of 0 draws a new one from
// g_i4id; any other value is taken as given.
void igclass::Construct(int projectNumber)
{
    number = -1;
    name[0] = '\0';
    displayName[0] = '\0';
    // A configured count of zero or less falls back to kIgHeaderCountDefault.
    headerCount = cfg.newGroupMaxHeaders.Get() > 0 ? cfg.newGroupMaxHeaders.Get() : kIgHeaderCountDefault;
    storeInSaveFolder = cfg.newGroupStoreDirect.Get();
    deleteFilesWithMessages = cfg.newGroupDeleteFiles.Get();
    CopyFolderText(saveFolder, cfg.newGroupStorageFolder.Get().c_str());
    CopyFolderText(favoriteFolder, cfg.newGroupStorageFolder.Get().c_str());
    expiryOn = cfg.newGroupExpiration.Get();
    deleteDownloaded = cfg.newGroupExpireDownloaded.Get();
    expireWithAttachments = cfg.newGroupExpireAttachments.Get();
    passwordProtected = cfg.newGroupProtected.Get();
    encryptAttachments = cfg.newGroupEncryptAttachments.Get();
    expiryDays = cfg.newGroupExpireDays.Get();
    handheldMessages = cfg.handheldParam1.Get();
    handheldDays = cfg.handheldParam2.Get();
    handheldChars = cfg.handheldParam3.Get();
    kind = kIgInterest;
    enabled = 1;
    headersOnly = 1;
    attachmentChoice = 3;
    fileTypeRule = 1;
    scope = 1;
    fileNameRequired = 1;
    priority = 5;
    allServers = 1;
    serverMask = 0;
    syntax = 0;
    namesScrambled = 1;
    displayFilterType = 1;
    displayFilterKind = 0;
    displayFilterOption13 = 1;
    displayFilterOption16 = 1;
    gallerySortKey = 0;
    gallerySortAscending = 1;
    filesSortKey = 0;
    filesSortAscending = 1;
    keptFlag22 = 1;
    keptNumber23 = 120;
    keptNumber68 = 2.3;
    listStale = 0;
    taggedMark = 0;
    autoFetchHeaders = 0;
    // With a highest known id of 1200 the set gets 1201 + 500 = 1701 bits, so newsgroups learned
    // later fit for a while without growth.
    newsgroupSet.Resize(KnownNewsgroups() + kNewsgroupSlack);
    serverId = -1;
    refreshTime = GetLocalNow();
    number = projectNumber != 0 ? projectNumber : g_i4id.assign(kGroupNumberCounter);
    g_constructed.fetch_add(1, std::memory_order_relaxed);
}

igclass::~igclass()
{
    // The exchange empties m_online before Destroy runs, so the context is handed over for
    // destruction once.
    if (Oig* context = m_online.exchange(nullptr))
        GetOnlineContextHooks().Destroy(context);
    IgList::ForgetDestroyed(this);
    FreeGroupNotifications(this);
    CloseMessageBase();
    if (m_ownsBase)
        delete messageBase;
    // A base the group did not make is neither closed nor deleted here, only forgotten.
    messageBase = nullptr;
}

namespace {
OnlineContextHooks g_defaultOnlineHooks;
std::atomic<OnlineContextHooks*> g_onlineHooks{nullptr};
}  // namespace

// Only the pointer is kept, so the hooks object must outlive its use. Null brings back the default
// hooks.
void InstallOnlineContextHooks(OnlineContextHooks* hooks) { g_onlineHooks.store(hooks); }

OnlineContextHooks& GetOnlineContextHooks()
{
    OnlineContextHooks* hooks = g_onlineHooks.load();
    return hooks != nullptr ? *hooks : g_defaultOnlineHooks;
}

// Returns the group's online context, making it at the first call. The unlocked look keeps later
// calls cheap; the lock lets one thread at a time create.
Oig* igclass::OpenSession()
{
    if (Oig* context = m_online.load(std::memory_order_acquire))
        return context;
    std::lock_guard<std::mutex> hold(m_onlineLock);
    // Another thread may have created the context while this one waited for the lock; without this
    // second look there would be two.
    Oig* context = m_online.load(std::memory_order_acquire);
    if (context == nullptr) {
        context = GetOnlineContextHooks().Create(this);
        // The release store pairs with the acquire load above, so a thread that sees the pointer
        // also sees the finished context. A null from Create is stored too, and the next call
        // tries again.
        m_online.store(context, std::memory_order_release);
    }
    return context;
}

// False when no context could be made; otherwise the answer is that of the installed hooks.
bool igclass::FetchHeaders(int count, bool automatic)
{
    Oig* context = OpenSession();
    if (context == nullptr)
        return false;
    return GetOnlineContextHooks().FetchHeaders(this, context, count, automatic);
}

int igConstructedCount() { return g_constructed.load(std::memory_order_relaxed); }

void igclass::InitNamed(const char* groupName) { CopyString(name, groupName != nullptr ? groupName : "", 220); }

void igclass::InitSubscribed(int server, int newsgroup)
{
    kind = kIgSubscribed;
    scope = 1;
    serverId = server;
    newsgroupIndex = newsgroup;
    newsgroupSet.SetGrow(newsgroup, 1000);
    char newsgroupName[kLongNameSize] = {};
    const sib* record = FindSib(server);
    // A known server and newsgroup give a name such as "misc.test  (Main)"; if either lookup
    // fails, newsgroup 42 on server 3 becomes "42 (3)". GetShortName relies on the server part
    // starting at the parenthesis.
    if (record != nullptr && GetTransferHooks().GetNewsgroupName(newsgroup, newsgroupName, sizeof newsgroupName))
        std::snprintf(name, sizeof name, "%s  (%s)", newsgroupName, SibDisplayName(record));
    else
        std::snprintf(name, sizeof name, "%d (%d)", newsgroup, server);
}

// Copies the settings into a new, unlisted group that the caller owns. Counters, the message base,
// the display name and the home folder are not carried over, so the copy starts with a folder and
// base of its own. A null or empty newName keeps the present name.
std::unique_ptr<igclass> igclass::Duplicate(const char* newName) const
{
    // Project number 0 makes Construct give the copy a fresh number, which also decides its
    // project folder.
    auto copy = std::make_unique<igclass>(0);
    CopyString(copy->name, newName != nullptr && newName[0] != '\0' ? newName : name, sizeof copy->name);
    CopyString(copy->keptText50, keptText50, sizeof copy->keptText50);
    CopyString(copy->keptText60, keptText60, sizeof copy->keptText60);
    CopyString(copy->identity, identity, sizeof copy->identity);
    copy->syntax = syntax;
    copy->includeText = includeText;
    copy->excludeText = excludeText;
    CopyString(copy->extensionList, extensionList, sizeof copy->extensionList);
    copy->minimumSize = minimumSize;
    copy->maximumSize = maximumSize;
    copy->headerCount = headerCount;
    copy->attachmentChoice = attachmentChoice;
    copy->crosspostLimitOn = crosspostLimitOn;
    copy->crosspostLimit = crosspostLimit;
    copy->keptFlag22 = keptFlag22;
    copy->keptNumber23 = keptNumber23;
    copy->fileTypeRule = fileTypeRule;
    copy->noGrayscale = noGrayscale;
    copy->keptNumber68 = keptNumber68;
    copy->scope = scope;
    copy->fileNameRequired = fileNameRequired;
    copy->priority = priority;
    copy->headerLimit = headerLimit;
    copy->newsgroupSet = CopyNewsgroupSet();
    copy->kind = kind;
    copy->headersOnly = headersOnly;
    copy->enabled = enabled;
    copy->displayFilterKind = displayFilterKind;
    copy->displayFilterOption13 = displayFilterOption13;
    copy->displayFilterOption16 = displayFilterOption16;
    copy->headersChosen = headersChosen;
    copy->gallerySortKey = gallerySortKey;
    copy->gallerySortAscending = gallerySortAscending;
    copy->filesSortKey = filesSortKey;
    copy->filesSortAscending = filesSortAscending;
    copy->expiryOn = expiryOn;
    copy->expiryDays = expiryDays;
    copy->deleteDownloaded = deleteDownloaded;
    copy->expireWithAttachments = expireWithAttachments;
    copy->passwordProtected = passwordProtected;
    copy->encryptAttachments = encryptAttachments;
    copy->protectedSwitch = protectedSwitch;
    copy->allServers = allServers;
    copy->serverMask = serverMask;
    copy->newsgroupSubfolders = newsgroupSubfolders;
    copy->subjectAsFileName = subjectAsFileName;
    copy->serverId = serverId;
    copy->newsgroupIndex = newsgroupIndex;
    CopyString(copy->saveFolder, saveFolder, sizeof copy->saveFolder);
    CopyString(copy->favoriteFolder, favoriteFolder, sizeof copy->favoriteFolder);
    copy->displayFilterType = displayFilterType;
    CopyString(copy->displayFilterName, displayFilterName, sizeof copy->displayFilterName);
    copy->handheldOn = handheldOn;
    copy->handheldMessages = handheldMessages;
    copy->handheldDays = handheldDays;
    copy->handheldChars = handheldChars;
    copy->namesScrambled = namesScrambled;
    copy->askFileName = askFileName;
    // The filters are compiled afresh from the copied texts, so this has to follow the copying of
    // syntax, includeText and excludeText.
    copy->CompileFilters();
    copy->changed = true;
    return copy;
}

// False when the folder path does not fit or cannot be created. The result of opening the base
// does not affect the answer.
bool igclass::CreateFolder()
{
    char folder[kPathSize];
    if (!GetFolder(folder, sizeof folder) || !CreatePath(folder, false))
        return false;
    OpenMessageBase(0);
    BuildScannedNewsgroupSet();
    igCommit(this);
    return true;
}

// ---- Names ----------------------------------------------------------------------------

const char* igclass::GetDisplayName(bool preferDisplayName) const
{
    return preferDisplayName && displayName[0] != '\0' ? displayName : name;
}

// A negative size stands for 220. Unless full is set, the text is cut at its first parenthesis and
// the blanks before it: "misc.test  (Main)" becomes "misc.test".
void igclass::GetShortName(char* buffer, int size, bool full) const
{
    if (size < 0)
        size = 220;
    if (buffer == nullptr || size == 0)
        return;
    CopyString(buffer, GetDisplayName(true), size);
    if (full)
        return;
    if (char* open = std::strchr(buffer, '(')) {
        // The test against buffer stops the walk at the start of the text; a name beginning with a
        // parenthesis ends up empty.
        while (open > buffer && open[-1] == ' ')
            --open;
        *open = '\0';
    }
}

// The buffer must hold 220 characters. A subscribed group loses the server part stored in its name
// and gets the server's present display name instead, so a renamed server shows correctly; other
// kinds keep their full name.
void igclass::GetListName(char* buffer) const
{
    GetShortName(buffer, 220, kind != kIgSubscribed);
    if (kind != kIgSubscribed)
        return;
    if (const sib* server = FindSib(serverId)) {
        const size_t used = std::strlen(buffer);
        // The limit is the room left after the name, so a long name cuts the server part short
        // rather than overrunning the buffer.
        std::snprintf(buffer + used, 220 - used, "  (%s)", SibDisplayName(server));
    }
}

// ---- Folders --------------------------------------------------------------------------

bool GetProjectFolder(int projectNumber, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return false;
    const char* data = GetDataFolder();
    const size_t length = std::strlen(data);
    // Data folders "/d" and "/d/" both lead to "/d/Projects/7" for project 7.
    const bool slash = length > 0 && data[length - 1] == '/';
    const int n =
        std::snprintf(out, static_cast<size_t>(size), "%s%sProjects/%d", data, slash ? "" : "/", projectNumber);
    // A cut path is refused and emptied, because it could name another group's folder:
    // "Projects/12" short of one character is "Projects/1".
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// The home folder wins when one is set; otherwise the path follows from the project number. A path
// that does not fit gives false and an empty buffer.
bool igclass::GetFolder(char* path, int size) const
{
    if (path == nullptr || size <= 0)
        return false;
    if (homeFolder[0] == '\0')
        return GetProjectFolder(number, path, size);
    if (static_cast<int>(std::strlen(homeFolder)) >= size) {
        path[0] = '\0';
        return false;
    }
    CopyString(path, homeFolder, size);
    return true;
}

// Drops control characters and trailing slashes, then stores the path. Null or empty returns the
// group to its standard project folder.
void igclass::SetHomeFolder(const char* path)
{
    char clean[kIgFolderSize] = {};
    int used = 0;
    for (const char* p = path != nullptr ? path : ""; *p != '\0' && used < kIgFolderSize - 1; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F)
            clean[used++] = *p;
    // Stopping at one character keeps the root folder "/" from becoming an empty path, which would
    // mean the standard folder.
    while (used > 1 && clean[used - 1] == '/')
        clean[--used] = '\0';
    char standard[kPathSize];
    // The standard folder is stored as empty, so the group keeps following the data folder if that
    // moves. The comparison needs the trailing slashes gone, as GetProjectFolder writes none.
    if (GetProjectFolder(number, standard, sizeof standard) && std::strcmp(clean, standard) == 0)
        clean[0] = '\0';
    if (std::strcmp(clean, homeFolder) != 0) {
        CopyString(homeFolder, clean, sizeof homeFolder);
        changed = true;
    }
}

// Tries the group's own folder, then the registry's "favdir", then HOME, and last "/".
void igclass::GetFavoriteFolder(char* out, int size) const
{
    if (out == nullptr || size <= 0)
        return;
    if (favoriteFolder[0] != '\0') {
        CopyString(out, favoriteFolder, size);
        return;
    }
    if (GetRegString("favdir", out, size) && out[0] != '\0')
        return;
    const char* home = std::getenv("HOME");
    CopyString(out, home != nullptr && home[0] != '\0' ? home : "/", size);
    AddBackslash(out, size);
}

// Keeps the path up to and including its last slash: "/pics/a.jpg" stores "/pics/". A path without
// a slash changes nothing.
void igclass::SetFavoriteFolder(const char* filePath)
{
    if (filePath == nullptr)
        return;
    char folder[kIgFolderSize];
    CopyString(folder, filePath, sizeof folder);
    if (char* slash = std::strrchr(folder, '/'))
        slash[1] = '\0';
    else
        return;
    CopyString(favoriteFolder, folder, sizeof favoriteFolder);
    // The registry copy is what GetFavoriteFolder offers to groups that have no favorite folder
    // themselves.
    WriteRegString("favdir", folder);
    changed = true;
}

// ---- Message base ---------------------------------------------------------------------

MsgBase* igclass::OpenMessageBase(int)
{
    // An open base is returned as it is; the integer argument has no effect.
    if (messageBase != nullptr && messageBase->IsOpen())
        return messageBase;
    if (messageBase == nullptr) {
        messageBase = new MsgBase(this);
        m_ownsBase = true;
    }
    // Opening is tried first, and a base is created only when that fails. If both fail the caller
    // gets null, but the MsgBase object stays for the next attempt.
    if (messageBase->Open(this, number, "New", displayName, protectedSwitch)) {
        NoteBaseOpened();
        return messageBase;
    }
    if (!messageBase->Create(this, number, "New", displayName, protectedSwitch))
        return nullptr;
    NoteBaseOpened();
    // The exchange lets only the first creation commit the group.
    if (!baseCreated.exchange(true))
        igCommit(this);
    return messageBase;
}

// Needs a messageBase that has just been opened or created. The group is marked changed only when
// the recorded layout differs.
void igclass::NoteBaseOpened()
{
    const int layout = messageBase->UsesSideFiles() ? 1 : 0;
    if (sideFileLayout != layout) {
        sideFileLayout = layout;
        changed = true;
    }
    // A base left dirty was rebuilt at the open: its lists need the
    // background multipart worker.
    if (messageBase->WasLeftDirty()) {
        // Set before the wake, so the worker finds the work waiting.
        backgroundWork = 1;
        WakeBackMP();
    }
}

// The MsgBase object is kept, so OpenMessageBase can open it again.
void igclass::CloseMessageBase()
{
    if (messageBase != nullptr && m_ownsBase && messageBase->IsOpen())
        messageBase->Close();
}

void igclass::PostGroupCounts()
{
    IgBase::PostGroupCounts();
    PostGroupCountsFor(number);
}

// Holds the busy flag while the base is closed, reopened and rebuilt. A caller that already holds
// the flag would wait for itself forever.
bool igclass::RebuildMessageBase()
{
    BusyWait();
    CloseMessageBase();
    MsgBase* base = OpenMessageBase(0);
    const bool ok = base != nullptr;
    if (ok)
        base->Rebuild();
    // OpenMessageBase commits only when it creates a base; one that merely opened is noted as
    // created here.
    if (ok && !baseCreated.exchange(true))
        igCommit(this);
    // These marks are set even when the base could not be opened.
    refreshTime = 0;
    backgroundBookkeeping = 0;
    backgroundWork = 1;
    listStale = 1;
    changed = true;
    // The flag is freed before the worker is woken, so the worker need not wait for this call.
    BusyClear();
    WakeBackMP();
    return ok;
}

// ---- Counters -------------------------------------------------------------------------

void igclass::SetMessageCount(int n)
{
    const int64_t value = std::max(n, 0);
    // The exchange stores the value and tells whether it was new, so setting the same count posts
    // nothing.
    if (messageCount.exchange(value) == value)
        return;
    changed = true;
    PostGroupCounts();
}

void igclass::SetNewCount(int n)
{
    const int32_t value = std::max(n, 0);
    if (newCount.exchange(value) == value)
        return;
    changed = true;
    PostGroupCounts();
}

void igclass::AddNewCount(int delta)
{
    int32_t old = newCount.load();
    // A failed exchange reloads old, and the sum is worked out again, so additions from several
    // threads are not lost. The count stops at 0: 3 with a delta of -5 gives 0.
    while (!newCount.compare_exchange_weak(old, std::max<int32_t>(old + delta, 0))) {
    }
    changed = true;
    PostGroupCounts();
}

void igclass::SetTaggedCount(int value)
{
    if (taggedMark.exchange(value) != value)
        changed = true;
}

void igclass::SetCurrentMessage(int32_t record, int row)
{
    currentMessage = record;
    currentRow = row;
    changed = true;
}

// The mark is stored before the worker is woken; clearing it wakes nobody.
void igclass::SetListStale(int value)
{
    listStale = value;
    changed = true;
    if (value != 0)
        WakeBackMP();
}

void igclass::EnableAutoHeaders()
{
    autoFetchHeaders = 1;
    changed = true;
}

void igclass::SetLimitHeaders(int value)
{
    headerCountLimit = value;
    changed = true;
}

// Rule 1 or an empty list takes every file, rule 0 only listed types, and rule 2 only unlisted
// ones. The list holds extensions separated by blanks, with or without a leading dot.
bool igclass::IsFileTypeWanted(const char* fileName) const
{
    if (fileTypeRule == 1 || extensionList[0] == '\0')
        return true;
    char kind[64];
    GetFileExtension(fileName != nullptr ? fileName : "", kind, sizeof kind, true);
    bool listed = false;
    const char* p = extensionList;
    while (*p != '\0' && !listed) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end != '\0' && *end != ' ')
            ++end;
        if (end > p) {
            char entry[kExtensionListSize];
            const int length = std::min<int>(static_cast<int>(end - p), kExtensionListSize - 1);
            std::memcpy(entry, p, static_cast<size_t>(length));
            entry[length] = '\0';
            const char* bare = entry[0] == '.' ? entry + 1 : entry;
            char entryKind[64];
            FileSetKind(bare, entryKind, sizeof entryKind);
            // A file without an extension matches no entry, so rule 0 refuses it and rule 2 takes
            // it.
            listed = kind[0] != '\0' && CompareNoCase(kind, entryKind) == 0;
        }
        p = end;
    }
    return listed ? fileTypeRule == 0 : fileTypeRule == 2;
}

// The shared guard keeps the set from growing during the search while letting other readers in. A
// start below -1 is raised to -1.
int igclass::NextNewsgroup(int n) const
{
    std::shared_lock<std::shared_mutex> hold(newsgroupSetGuard);
    return newsgroupSet.NextSet(n < -1 ? -1 : n);
}

// ---- Busy flag ------------------------------------------------------------------------

bool igclass::BusyTry()
{
    std::lock_guard<std::mutex> hold(m_busyLock);
    if (m_busy)
        return false;
    m_busy = true;
    return true;
}

void igclass::BusyWait()
{
    std::unique_lock<std::mutex> hold(m_busyLock);
    // The condition is tested again after each wake, since another waiter may have taken the flag
    // first.
    m_busyFree.wait(hold, [this] { return !m_busy; });
    m_busy = true;
}

// No owner is recorded, so only the code that took the flag may clear it.
void igclass::BusyClear()
{
    {
        std::lock_guard<std::mutex> hold(m_busyLock);
        m_busy = false;
    }
    // Notifying after the lock is released spares the woken threads a wait on the mutex.
    m_busyFree.notify_all();
}

// ---- Finders --------------------------------------------------------------------------

namespace {

// Returns the first group that passes the test, or null. The test runs inside the list walk, so it
// should be short.
template <typename Test>
igclass* FindFirst(bool wait, Test test)
{
    for (igclass* group = igFirst(wait); group != nullptr; group = igNext(group)) {
        if (test(group)) {
            // Leaving the walk early means igNext will not reach the end, so the hold must be
            // given back here. The caller receives the group without it.
            igUnlock(group);
            return group;
        }
    }
    return nullptr;
}

}  // namespace

igclass* FindSubscribedGroup(int serverId, int newsgroup, bool wait)
{
    return FindFirst(wait, [&](const igclass* g) {
        return g->kind == kIgSubscribed && g->serverId == serverId && g->newsgroupIndex == newsgroup;
    });
}

// Unlike FindGroupByNumber, this does not pass over groups marked as removed.
igclass* FindGroupOnServer(int projectNumber, int serverId)
{
    return FindFirst(true, [&](const igclass* g) { return g->number == projectNumber && g->serverId == serverId; });
}

igclass* FindGroupByNumber(int projectNumber)
{
    return FindFirst(true, [&](const igclass* g) { return g->number == projectNumber && !igIsRemoved(g); });
}

igclass* FindMp3Group()
{
    return FindFirst(true, [](const igclass* g) { return g->kind == kIgMp3Results; });
}

igclass* FindTextSearchGroup()
{
    return FindFirst(true, [](const igclass* g) { return g->kind == kIgTextResults; });
}

// The mask may combine several kinds, since one shared bit is enough. Protected groups are left
// out only when asked and while their names are hidden.
int CountGroups(int kindMask, bool leaveOutProtected)
{
    int count = 0;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if ((group->kind & kindMask) == 0)
            continue;
        if (leaveOutProtected && group->IsProtected() && AreProtectedNamesHidden())
            continue;
        ++count;
    }
    return count;
}

void ClearServerFromGroups(int serverId)
{
    // The mask has 32 bits, and a shift by a number outside 0 to 31 is undefined.
    if (serverId < 0 || serverId >= 32)
        return;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        const uint32_t bit = 1u << serverId;
        if ((group->serverMask & bit) != 0) {
            // For server 3 the bit is 8, so a mask of 0x0A becomes 0x02.
            group->serverMask &= ~bit;
            group->changed = true;
        }
    }
}
