// The search expression of the filters and the newsgroup exclusion. Until the
// interest-groups work builds its syntax no expression parses.
#include "core/SearchExpr.h"

namespace {
// The code Parse gives while no expression syntax exists.
constexpr int kSearchExprUnavailable = 1;
}  // namespace

SearchExpr::SearchExpr() = default;
SearchExpr::~SearchExpr() = default;

int SearchExpr::Parse(const char*)
{
    m_parsed = false;
    return kSearchExprUnavailable;
}

bool SearchExpr::Find(const char*) { return false; }
