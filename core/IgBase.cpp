#include "core/IgBase.h"

#include <algorithm>
#include <cstdio>

#include "core/ConfigAccessors.h"
#include "core/Paths.h"

bool IgBase::GetFolder(char* path, int size) const
{
    if (path == nullptr || size <= 0)
        return false;
    const int n = std::snprintf(path, static_cast<size_t>(size), "%s/Projects/%d", GetDataFolder(), number);
    if (n < 0 || n >= size) {
        path[0] = '\0';
        return false;
    }
    return true;
}

bool IgBase::CheckFreeSpace(int64_t) const { return true; }

bool IgBase::DeleteStoredFile(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    return NeedsSecureErase() ? SecureEraseFile(path) : EraseFile(path);
}

bool IgBase::RebuildMessageBase() { return true; }

bool IgBase::DeleteAllMessages() { return true; }

const char* IgBase::GetDisplayName(const IgBase* group, bool useDisplayName)
{
    if (group == nullptr)
        return "";
    if (useDisplayName && group->displayName[0] != '\0')
        return group->displayName;
    return group->name;
}

void IgBase::AddMessageCount(int delta, bool notify)
{
    int64_t old = messageCount.load(std::memory_order_relaxed);
    while (!messageCount.compare_exchange_weak(old, std::max<int64_t>(old + delta, 0), std::memory_order_relaxed)) {
    }
    changed.store(true, std::memory_order_relaxed);
    if (notify)
        PostGroupCounts();
}

void IgBase::ReplaceCurrentMessage(int32_t oldRecord, int32_t newRecord)
{
    int32_t expected = oldRecord;
    if (oldRecord != 0 && currentMessage.compare_exchange_strong(expected, newRecord))
        changed.store(true, std::memory_order_relaxed);
}

bool IgBase::MakeFilesSubfolder(const char* subFolder, char* out, int) const
{
    if (out == nullptr)
        return false;
    char folder[kPathSize];
    if (!GetFolder(folder, sizeof folder))
        return false;
    const bool hasSub = subFolder != nullptr && subFolder[0] != '\0';
    const int n = std::snprintf(out, kPathSize, "%s/Files/%s%s", folder, hasSub ? subFolder : "", hasSub ? "/" : "");
    if (n < 0 || n >= kPathSize) {
        out[0] = '\0';
        return false;
    }
    return CreatePath(out, true);
}

void IgBase::PostGroupCounts() { countsPosted.fetch_add(1, std::memory_order_relaxed); }

bool IgBase::TestNewsgroup(int index) const
{
    std::shared_lock<std::shared_mutex> hold(newsgroupSetGuard);
    return newsgroupSet.Test(index);
}

Bitvec IgBase::CopyNewsgroupSet() const
{
    std::shared_lock<std::shared_mutex> hold(newsgroupSetGuard);
    return newsgroupSet;
}

void IgBase::GrowNewsgroupSet(int bits)
{
    std::unique_lock<std::shared_mutex> hold(newsgroupSetGuard);
    if (newsgroupSet.GetSize() < bits)
        newsgroupSet.Resize(bits);
}
