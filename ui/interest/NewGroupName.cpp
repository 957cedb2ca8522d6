/*
 * Translates the result of StoreNewGroupName into the wizard's permission to move on, with an
 * error box for an empty or a taken name.
 */
#include "ui/interest/NewGroupName.h"

#include "interest/GroupCreation.h"
#include "ui/base/MessageBox.h"

bool CheckNewGroupName(QWidget* parent, igclass* group, const QString& typed)
{
    // The temporary UTF-8 bytes live until the call returns, no longer.
    switch (StoreNewGroupName(group, typed.toUtf8().constData())) {
    case GroupNameCheck::Accepted: return true;
    case GroupNameCheck::Empty:
        ShowBox(parent, QStringLiteral("You must specify a name for this Interest Group"),
                QStringLiteral("Need interest group name"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    case GroupNameCheck::Duplicate:
        ShowBox(parent,
                QStringLiteral("The name you specified has already been assigned to another Interest Group.  Please "
                               "select a different name."),
                QStringLiteral("Duplicate name"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    // Reached only by a result outside the three cases: refused without a box.
    return false;
}
