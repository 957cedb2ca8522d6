#pragma once
// The rows of the group selection lists ("Message selection list", "Picture
// gallery selection list", "File List Selection", "HTML Document List"): which
// groups are listed, their texts, their counts and the once-a-second count
// update. The windows (ui/interest/GroupSelectionList.h) only show the rows.
//
// Window thread only: each row holds a reference on its group, and the counts
// are read without a lock while workers change them (a count shown may be a
// second old).
#include <cstdint>
#include <string>
#include <vector>

#include "interest/igclass.h"

struct GroupListRow
{
    IgRef group;
    std::string text;           // the group's list name
    std::string counts;         // the second column: "new/total", later "new"; empty without counts
    bool enabled = false;       // the group is enabled: the row carries the list's first state image
    int32_t shownNewCount = 0;  // the new count the row's counts were last written from
};

// The switches of a fill.
struct GroupListSwitches
{
    bool allGroups =
        true;  // every kind; else only groups that take messages with files, and only while thumbnails are made
    bool counts = true;  // the second column shows counts
};

// Fills rows from the global group list in its order: every group that is not
// protected, or every group while protected access is unlocked or protection
// is off. With counts a new count above the message count is first lowered to
// it in the group, and the row shows "new/total".
void FillGroupListCtrl(std::vector<GroupListRow>* rows, GroupListSwitches switches);

// The once-a-second step for rows filled with counts: a row whose group's new
// count differs from the count the row last showed shows the new count alone
// ("%d") from now on. changed receives the indices of the rows rewritten.
void UpdateGroupListCounts(std::vector<GroupListRow>* rows, std::vector<int>* changed);

// The version of the global group list: it grows whenever a group is constructed.
int GroupListVersion();

// Whether the rows must be filled again: the version differs from *version
// (which then takes the new value), or a listed group has been removed.
bool GroupListNeedsRefill(const std::vector<GroupListRow>& rows, int* version);
