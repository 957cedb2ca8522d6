#include "ui/interest/IGHtml.h"

#include "interest/HtmlIndex.h"

namespace {

GroupSelectionList::Look HtmlLook()
{
    GroupSelectionList::Look look;
    look.caption = "HTML Document List";
    look.switches = {true, false};
    return look;
}

}  // namespace

IGHtml::IGHtml(QWidget* parent) : GroupSelectionList(HtmlLook(), parent) {}

void IGHtml::OnGroupClicked(igclass* group)
{
    // The page's boxes belong to the main frame, the dialog's owner.
    BuildHtmlIndex(group, parentWidget() != nullptr ? parentWidget() : this);
}
