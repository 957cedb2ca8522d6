/*
 * Runs the folder chooser for a group's save folder and hands a chosen path to both the group and
 * its field.
 */
#include "ui/interest/SaveFolderBrowse.h"

#include <QByteArray>
#include <QLineEdit>
#include <cstdio>

#include "core/Paths.h"
#include "core/SystemIntegration.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"

bool BrowseForSaveFolder(igclass* group, QLineEdit* field)
{
    if (group == nullptr)
        return false;
    char folder[kPathSize];
    const QByteArray current = field->text().toUtf8();
    // A typed path longer than the buffer is cut to fit and still terminated.
    std::snprintf(folder, sizeof folder, "%s", current.constData());
    if (BrowseForFolder("Save directory for attached files", folder, sizeof folder, current.constData()) == 0)
        return false;
    group->SetSaveFolder(folder);
    field->setText(DisplayString(folder));
    field->setModified(false);
    return true;
}
