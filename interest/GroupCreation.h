#pragma once
// Making a new interest group: the new group's defaults, the name it may
// take, and putting it on disk once its wizard finished.
//
// A group stays out of the group list while its wizard runs: the list is
// what screening, the scanner, the processing worker and the scanned set
// walk, and a group with no folder yet, which Cancel destroys, must take no
// article. It is listed only after its folder was made.
#include <memory>
#include <string>

#include "interest/igclass.h"

// A new interest group with a new project number and the values the wizards
// start from: headers only, automatic expiration after 30 days, keeping
// downloaded messages and messages with attachments. Not listed.
std::unique_ptr<igclass> NewInterestGroup();

// Interest-group names hold at most this many bytes.
constexpr int kGroupNameLength = 219;

enum class GroupNameCheck
{
    Accepted,   // the wizard moves on
    Empty,      // nothing but blanks: ask for a name
    Duplicate,  // another interest group has it: ask for another
};

// Stores typed as the group's name (at most kGroupNameLength bytes, never
// cutting a UTF-8 character, trailing blanks cut), marks the group changed
// and renamed, and tells whether the name may be used: not empty, and no
// other listed interest group has it without regard to letter case.
GroupNameCheck StoreNewGroupName(igclass* group, const char* typed);

struct GroupCreation
{
    enum Outcome
    {
        Dropped,       // cancelled, or no name: nothing was written
        FolderFailed,  // its folder could not be made: nothing was written
        Created,       // on disk and listed
    };
    Outcome outcome = Dropped;
    igclass* group = nullptr;  // the listed group when Created
    std::string folder;        // the folder that could not be made
};

// Ends the making of group after its wizard: a wizard that did not finish, or
// a group without a name, destroys it. Otherwise its folder, message base and
// "Project.tio" are made; on success the group is listed, "ig.tio" rewritten
// and the scanned-newsgroup set rebuilt. When the folder cannot be made the
// group is destroyed too and the folder is named for the caller's box.
GroupCreation FinishGroupCreation(std::unique_ptr<igclass> group, bool finished);
