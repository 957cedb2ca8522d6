/*
 * Gives the shared group list the caption, switches, column widths and list sizes it needs for
 * pictures.
 */
#include "ui/interest/IGPic.h"

#include "shell/NotBuilt.h"

namespace {

GroupSelectionList::Look PictureLook()
{
    GroupSelectionList::Look look;
    look.caption = "Picture gallery selection list";
    look.switches = {false, true};
    look.timer = true;
    look.clearsEditedGroup = true;
    // Differs from the message list's "msgrcw", so the two dialogs do not share one widths value.
    look.widthsValue = "picrcw";
    look.widths[0] = 245;
    look.widths[1] = 85;
    look.largeWidths[0] = 260;
    look.largeWidths[1] = 108;
    look.listSize = QSize(405, 285);
    look.largeListSize = QSize(465, 320);
    return look;
}

}  // namespace

IGPic::IGPic(QWidget* parent) : GroupSelectionList(PictureLook(), parent) {}

void IGPic::OnGroupClicked(igclass* /*group*/) { ShowNotBuiltYet("CGallery::ShowGroup"); }
