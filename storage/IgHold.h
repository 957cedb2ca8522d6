#pragma once
// The group hold counter: how many users a group's message base and the
// message list's record changes have right now. While it is above 0 the list's
// group-event drain keeps away from the group. Labels name the caller for
// diagnostics only and are not kept.
class IgBase;

// Adds one to the group's hold counter; a null group does nothing.
void IgHold(const char* label, IgBase* group, const char* reason = nullptr);
// Subtracts one, never below 0; a null group does nothing. Returns 0.
int IgRelease(const char* label, IgBase* group);
