#pragma once
// How the folder pickers list file folders: which folders are shown, in what
// order, and how a long list is split into sub-menus of at most 20.
#include <vector>

class igclass;

// A menu lists up to this many folders flat.
inline constexpr int kFolderMenuFlatMax = 20;

// One sub-menu: the places first .. first + count - 1 of the sorted list.
struct FolderMenuRun
{
    int first = 0;
    int count = 0;
};

// Splits count sorted folders into sub-menus: none when count is at most 20
// (the list stays flat); else runs of count / ceil(count / 20) folders, the
// last run taking the rest once at most 20 or at most a run remain. 21 gives
// 10 and 11, 41 gives 13, 13 and 15; no run holds more than 20.
std::vector<FolderMenuRun> SplitFolderMenu(int count);

// A folder is protected when it is password protected or its files are
// encrypted; it is hidden while a protection password is set and was not
// given in this run.
bool IsFolderProtected(const igclass* folder);
bool IsFolderHidden(const igclass* folder);

// The listed folders (kind 4, not removed, not hidden) other than leaveOut,
// sorted by display name without regard to case; equal names keep list order.
// Bare pointers: window thread only.
std::vector<igclass*> CollectFolders(const igclass* leaveOut);

// The listed, visible folder of that group number, or null.
igclass* FindFolderByNumber(int number);
