#include "ui/interest/CIgFlist.h"

#include "ui/reader/CFlistRvw.h"

namespace {

GroupSelectionList::Look FilesLook()
{
    GroupSelectionList::Look look;
    look.caption = "File List Selection";
    look.switches = {true, false};
    look.clearsEditedGroup = true;
    return look;
}

}  // namespace

CIgFlist::CIgFlist(QWidget* parent) : GroupSelectionList(FilesLook(), parent) {}

void CIgFlist::OnGroupClicked(igclass* group)
{
    SetEditedGroup(group);
    // Each click opens one more window, also on a group already shown.
    new CFlistRvw(group, this);
}
