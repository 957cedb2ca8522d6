/*
 * Sets up the shared group list for messages, with unread and total counts, and turns a click on a
 * group into its review window.
 */
#include "ui/interest/IGMsg.h"

#include "ui/reader/CMsgRevw.h"

namespace {

GroupSelectionList::Look MessageLook()
{
    GroupSelectionList::Look look;
    look.caption = "Message selection list";
    look.switches = {true, true};
    look.timer = true;
    look.clearsEditedGroup = true;
    look.widthsValue = "msgrcw";
    look.widths[0] = 280;
    look.widths[1] = 100;
    look.largeWidths[0] = 291;
    look.largeWidths[1] = 110;
    look.listSize = QSize(405, 285);
    look.largeListSize = QSize(465, 320);
    return look;
}

}  // namespace

IGMsg::IGMsg(QWidget* parent) : GroupSelectionList(MessageLook(), parent) {}

void IGMsg::OnGroupClicked(igclass* group)
{
    // Comes before Open, so the group is already the one under edit when the review window starts.
    SetEditedGroup(group);
    CMsgRevw::Open(group, this);
}
