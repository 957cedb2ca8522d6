#pragma once
// The group a group property sheet edits, and the flag of a sheet that runs
// as a creation wizard. Both are program-wide and belong to the window thread:
// the opener of a sheet publishes the group (holding a reference on it) for
// as long as the sheet runs, and every page reads and writes that group.
#include "interest/igclass.h"

// The group under edit, or null when no sheet runs.
igclass* GetEditedGroup();

// Publishes group as the group under edit for the holder's lifetime, with a
// reference on it, and puts back the previous one afterwards.
class EditedGroupHold
{
public:
    explicit EditedGroupHold(igclass* group);
    ~EditedGroupHold();
    EditedGroupHold(const EditedGroupHold&) = delete;
    EditedGroupHold& operator=(const EditedGroupHold&) = delete;

private:
    IgRef m_hold;
    igclass* m_previous;
};

// Set while a group sheet runs as a wizard: its pages drive Back, Next and
// Finish, and the home folder may be edited.
bool IsCreatingGroup();
void SetCreatingGroup(bool on);
