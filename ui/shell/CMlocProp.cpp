/*
 * Builds the two-page sheet of a message collection and picks its title from the group's kind.
 */
#include "ui/shell/CMlocProp.h"

#include "ui/base/MessageBox.h"
#include "ui/shell/CMlFiltr.h"
#include "ui/shell/CMlGenrl.h"

QString MessageCollectionSheetTitle(const igclass* group)
{
    // The base class initialiser calls this before the constructor body runs, so a null group has
    // to yield a title too.
    if (group == nullptr)
        return QString();
    if (group->kind == kIgTextResults)
        return QStringLiteral("Message Search Properties");
    return DisplayString(group->GetDisplayName(true));
}

CMlocProp::CMlocProp(igclass* group, QWidget* parent) : GroupSheet(MessageCollectionSheetTitle(group), group, parent)
{
    m_general = new CMlGenrl(this);
    m_filter = new CMlFiltr(this);
    AddPage(m_general);
    AddPage(m_filter);
    Start();
}
