#include "interest/GroupLists.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ActiveFile.h"
#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/GroupFiles.h"
#include "transfer/sib.h"

namespace {

// A list file larger than this is taken as damaged.
constexpr int64_t kMaxListFileSize = 1000000;
constexpr int kHighestListTag = 2100;
constexpr int kHighestGroupTag = 20;
// Bytes the writer gives each group, and at least this many in all.
constexpr size_t kListBytesPerGroup = 500;
constexpr size_t kListMinimumBytes = 100;
// Numbered folders that recovery collects at most; with that many it removes no group.
constexpr int kMaxRecoveredFolders = 20000;
// Bits a subscription set grows by when a newsgroup is added past its end.
constexpr int kSubscriptionGrowth = 1000;
// Active-file ids and descriptions of the two lists.
constexpr int kIgListActiveId = 15;
constexpr int kPigListActiveId = 16;
constexpr int kActiveOpening = 2;

std::atomic<bool> g_listsRead{false};
std::mutex g_writeLock;

std::string DataFile(const char* name) { return std::string(GetDataFolder()) + "/" + name; }

bool IsFolder(const char* path)
{
    struct stat info;
    return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates and loads the group of one list record; destroyed when its project
// file cannot be read twice. rewrite is set when only the second try read it.
void LoadListedGroup(int number, const char* folder, bool* rewrite)
{
    auto group = std::make_unique<igclass>(number > 0 ? number : -1);
    if (group->LoadProject(number, folder) == 0) {
        if (group->LoadProject(number, folder) == 0)
            return;
        *rewrite = true;
    }
    igInsert(std::move(group));
}

// Reads one list file. damaged is set when the file is missing, too large or
// damaged: recovery runs then.
void ReadOneList(const std::string& path, bool* damaged, bool* rewrite)
{
    const int64_t size = GroupFileSize(path);
    if (size < 0) {
        *damaged = true;
        return;
    }
    if (size > kMaxListFileSize) {
        StartupLog("File appears to be corrupt. Size = %d", static_cast<int>(size));
        *damaged = true;
        return;
    }
    std::vector<unsigned char> bytes;
    if (!ReadGroupFile(path, size, 1, &bytes) ||
        TioValidate(bytes.data(), kHighestListTag, static_cast<int>(size), static_cast<int>(size)) != kTioValid) {
        StartupLog("Record is corrupt");
        *damaged = true;
        return;
    }
    const unsigned char* list = bytes.data();
    int32_t count = 0;
    TioGetInt(list, 10, &count);
    StartupLog("Setting up %d groups", count);
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* record = TioFind(list, 100 + i);
        if (record == nullptr) {
            StartupLog("Group record is missing for group %d", i);
            *damaged = true;
            return;
        }
        const int length = TioValueLength(list, 100 + i);
        if (TioValidate(record, kHighestGroupTag, length, length) != kTioValid) {
            StartupLog("Group record is corrupt");
            *damaged = true;
            return;
        }
        int32_t number = 0;
        TioGetInt(record, 10, &number);
        char folder[kIgFolderSize] = {};
        TioGetStringN(record, 11, folder, sizeof folder);
        LoadListedGroup(number, folder, rewrite);
    }
}

// The numbers of the sub-folders of "Projects" whose names begin with a
// number above 0, at most kMaxRecoveredFolders; full is set when that many
// were found. False when the folder cannot be read.
bool CollectProjectFolders(std::set<int>* numbers, bool* full)
{
    const std::string projects = std::string(GetDataFolder()) + "/Projects";
    DIR* folder = opendir(projects.c_str());
    if (folder == nullptr) {
        StartupLog("Unable to scan Projects directories: %s", (projects + "/*.*").c_str());
        return false;
    }
    while (const dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        const std::string path = projects + "/" + name;
        if (!IsFolder(path.c_str()))
            continue;
        errno = 0;
        const long number = std::strtol(name, nullptr, 10);
        if (number <= 0 || number > INT32_MAX || errno == ERANGE)
            continue;
        numbers->insert(static_cast<int>(number));
        if (static_cast<int>(numbers->size()) >= kMaxRecoveredFolders) {
            *full = true;
            break;
        }
    }
    closedir(folder);
    if (*full) {
        StartupLog("Accumulated maximum directories of %d", kMaxRecoveredFolders);
    }
    return true;
}

}  // namespace

bool GroupListsRead() { return g_listsRead.load(); }

void ResetGroupListsRead() { g_listsRead.store(false); }

bool WriteGroupList(bool subscribed)
{
    if (!g_listsRead.load() || g_StartupFailed.load())
        return true;
    std::lock_guard<std::mutex> hold(g_writeLock);
    std::vector<std::pair<int, std::string>> entries;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        // A removed group still held by a walker is gone for the user: listing
        // it would bring it back at the next start without its folder.
        if ((group->kind == kIgSubscribed) != subscribed || igIsRemoved(group))
            continue;
        char standard[kPathSize] = {};
        GetProjectFolder(group->number, standard, sizeof standard);
        const char* home = group->GetHomeFolder();
        entries.emplace_back(group->number, std::strcmp(home, standard) == 0 ? "" : home);
    }
    std::vector<unsigned char> buffer(std::max(kListBytesPerGroup * entries.size(), kListMinimumBytes) + 16);
    unsigned char* p = TioPutInt(buffer.data(), 10, static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char record[kIgFolderSize + 32];
        unsigned char* r = TioPutInt(record, 10, entries[i].first);
        r = TioPutString(r, 11, entries[i].second.c_str());
        r = TioPutEnd(r);
        p = TioPutBlob(p, 100 + static_cast<int>(i), record, static_cast<int>(r - record));
    }
    p = TioPutEnd(p);
    const std::string path = DataFile(subscribed ? "pig.tio" : "ig.tio");
    if (ReplaceGroupFile(path, buffer.data(), static_cast<size_t>(p - buffer.data())))
        return true;
    LogEvent(g_EventLog.load(), kEventError, "Unable to write %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

void ReadGroupLists(ScannedNewsgroupSet& scanned)
{
    bool damaged = false;
    bool rewrite = false;
    const struct
    {
        const char* name;
        const char* label;
        int id;
    } lists[] = {{"ig.tio", "ig.tio group file", kIgListActiveId},
                 {"pig.tio", "pig.tio subscribed newsgroup file", kPigListActiveId}};
    for (const auto& list : lists) {
        const std::string path = DataFile(list.name);
        ActiveFileBegin(path.c_str(), list.label, list.id, kActiveOpening, 0, 0);
        ReadOneList(path, &damaged, &rewrite);
        ActiveFileEnd(list.id, 0);
    }
    g_listsRead.store(true);
    if (damaged) {
        StartupLog("Attempting to recover lost groups");
        RecoverGroups();
    }
    if (damaged || rewrite) {
        WriteGroupList(false);
        WriteGroupList(true);
    }
    // A new group never takes the number of a listed one, even when the
    // counter file is older than the lists or was lost: two groups would
    // share one project folder.
    int32_t highest = 0;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        highest = std::max(highest, group->number);
    if (g_i4id.lastvalue(kGroupNumberCounter) < highest)
        g_i4id.Set(kGroupNumberCounter, highest);
    BuildScannedNewsgroupSet(scanned);
}

int RecoverGroups()
{
    std::set<int> folders;
    bool full = false;
    if (!CollectProjectFolders(&folders, &full))
        return 0;
    int changes = 0;

    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        StartupLog("Checking group with ID %d", group->number);
        if (folders.erase(group->number) != 0) {
            StartupLog("Group/directory match for project # %d", group->number);
            continue;
        }
        char folder[kPathSize];
        if (group->GetFolder(folder, sizeof folder) && IsFolder(folder))
            continue;
        // With the folder list cut short a group's folder may only be unseen.
        if (full)
            continue;
        StartupLog("No directory for group %d.  Removing group.", group->number);
        igRemove(group);
        ++changes;
    }

    for (int number : folders) {
        StartupLog("Reconstructing lost project %d", number);
        auto group = std::make_unique<igclass>(number);
        if (group->LoadProject(number, "") != 0) {
            StartupLog("Successfully read project file for group %d", number);
            igInsert(std::move(group));
            ++changes;
        } else {
            StartupLog("Cannot find project file for group %d", number);
        }
    }

    // Subscriptions and subscribed-newsgroup groups must name each other.
    std::set<std::pair<int, int>> groups;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (group->kind == kIgSubscribed)
            groups.emplace(group->serverId, group->newsgroupIndex);
    bool saveConfig = false;
    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        for (int n = server->subscribed.NextSet(-1); n >= 0; n = server->subscribed.NextSet(n)) {
            if (groups.count({server->id, n}) != 0)
                continue;
            server->subscribed.Clear(n);
            server->groupVectorStale = true;
            saveConfig = true;
            ++changes;
        }
    }
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgSubscribed)
            continue;
        sib* server = FindSib(group->serverId);
        if (server == nullptr) {
            StartupLog("Cannot find server entry for group %d", group->number);
            continue;
        }
        if (group->newsgroupIndex >= 0 && !server->subscribed.Test(group->newsgroupIndex)) {
            server->subscribed.SetGrow(group->newsgroupIndex, kSubscriptionGrowth);
            server->groupVectorStale = true;
            saveConfig = true;
            ++changes;
        }
    }
    if (saveConfig) {
        cfg.saveNeeded = 1;
        StartupLog("Updating configuration file");
        cfg.SaveConfig();
    }

    if (changes == 0) {
        StartupLog("Finished recovery.  No groups were recovered.");
        return 0;
    }
    StartupLog("Updating group control file");
    WriteGroupList(false);
    WriteGroupList(true);
    StartupLog("Finished recovering groups");
    return 1;
}

igclass* GetSubscribedGroup(int serverId, int newsgroup)
{
    if (igclass* found = FindSubscribedGroup(serverId, newsgroup, true))
        return found;
    auto group = std::make_unique<igclass>(0);
    group->InitSubscribed(serverId, newsgroup);
    if (!group->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(group));
    WriteGroupList(true);
    return listed;
}

igclass* GetNewsgroupSearchGroup()
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgNewsgroupResults) {
            igUnlock(group);
            return group;
        }
    }
    auto group = std::make_unique<igclass>(0);
    group->kind = kIgNewsgroupResults;
    group->headersOnly = 1;
    group->InitNamed("Newsgroup Search");
    group->attachmentChoice = 3;
    group->enabled = 1;
    // The built-in display filter "Messages that may have files".
    group->displayFilterType = 5;
    CopyString(group->displayFilterName, "Messages that may have files", sizeof group->displayFilterName);
    if (!group->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(group));
    igCommit(listed);
    WriteGroupList(false);
    BuildScannedNewsgroupSet();
    return listed;
}
