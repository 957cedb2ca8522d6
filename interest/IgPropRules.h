#pragma once
// What the interest-group property pages decide without windows: the typed
// priority and the enabled flag it drives, the display filter an attachment
// choice leads to, the scope a headers-only group may search, the servers a
// group must name, and the start date of a rescan going back some days.
#include <cstdint>
#include <vector>

class igclass;

// The priority a typed number stands for: below 0 gives 0, 100 or more 99.
int ClampPriority(int64_t typed);

// Stores a typed priority when, clamped, it differs from the stored one; the
// group is then enabled exactly when the priority is not 0, and marked
// changed. True when the priority was written.
bool StoreTypedPriority(igclass* group, int64_t typed);

// The display-filter type an attachment choice leads to (after a click on it):
// choice 2 without a required file name gives 1 ("All messages"); choice 2
// with one gives 5 ("Messages that may have files") while a group is being
// created or its filter is of type 1, else 0 (the filter stays); choices 1
// and 3 give 1.
int DisplayFilterTypeForChoice(int choice, bool fileNameRequired, bool creating, int currentType);

// A group that keeps headers only cannot search message bodies: scope 0
// becomes 3 ("subject and sender address"), marked changed. True when the
// scope was changed.
bool FitScopeToHeadersOnly(igclass* group);

// Whether the server choice may be left: every enabled server, or at least
// one of the configured servers' bits in the mask.
bool ServerChoiceValid(int allServers, uint32_t mask, const std::vector<int>& configuredServerIds);
// The same for a group and the configured servers.
bool ServerChoiceValid(const igclass& group);

// The start date of a rescan going back days from nowUtc (time values of
// core/Dates.h): nowUtc less days × 86,400 seconds; a date before zero or
// after now is now.
double RescanStartDate(int64_t days, double nowUtc);
