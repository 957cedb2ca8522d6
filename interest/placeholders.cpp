// Stand-ins for the group objects until the interest-groups work lands: there
// are no groups, so walks end at once, and no search expression parses.
#include <cstdio>

#include "core/ConfigPlaceholders.h"
#include "core/Paths.h"
#include "interest/igclass.h"

namespace {
// The code SearchExpr::Parse gives while no expression syntax exists.
constexpr int kSearchExprUnavailable = 1;
}  // namespace

bool igclass::GetFolder(char* path, int size) const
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

bool igclass::CheckFreeSpace(int64_t) const { return true; }

igclass* igFirst(bool) { return nullptr; }
igclass* igNext(igclass*) { return nullptr; }
void igUnlock(igclass*) {}

SearchExpr::SearchExpr() = default;
SearchExpr::~SearchExpr() = default;

int SearchExpr::Parse(const char*)
{
    m_parsed = false;
    return kSearchExprUnavailable;
}

bool SearchExpr::Find(const char*) { return false; }

bool igclass::DeleteStoredFile(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    return NeedsSecureErase() ? SecureEraseFile(path) : EraseFile(path);
}

bool igclass::RebuildMessageBase() { return true; }

bool igclass::DeleteAllMessages() { return true; }

const char* igclass::GetDisplayName(const igclass* group, bool useDisplayName)
{
    if (group == nullptr)
        return "";
    if (useDisplayName && group->displayName[0] != '\0')
        return group->displayName;
    return group->name;
}

void DeleteCancelNotification(igclass*, int32_t) {}

bool CheckPendingDelete(igclass*, int32_t) { return false; }

bool undup::Rebuild() { return true; }
bool undup::Reset() { return true; }
bool undupmsg::Rebuild() { return true; }
bool undupmsg::Reset() { return true; }
bool undupcrc::Rebuild() { return true; }
bool undupcrc::Reset() { return true; }
bool BlockDb::Rebuild() { return true; }
bool BlockDb::Reset() { return true; }
