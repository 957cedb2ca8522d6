// Stand-ins for the group objects until the interest-groups work lands: there
// are no groups, so walks end at once, and no search expression parses.
#include <cstdio>

#include "core/ConfigPlaceholders.h"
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
