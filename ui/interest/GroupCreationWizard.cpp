/*
 * Builds a new group, runs one of two modal wizards on it while the creating flag is set, then
 * passes the group and the wizard's result to FinishGroupCreation. If the folder fails, a message
 * box names it, and the caller gets whatever group came back, which may be null.
 */
#include "ui/interest/GroupCreationWizard.h"

#include <QDialog>
#include <memory>

#include "interest/GroupCreation.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CIgIntro.h"
#include "ui/interest/IGWiz.h"

namespace {

// The creating flag for the lifetime of the wizard.
class CreatingScope
{
public:
    CreatingScope() { SetCreatingGroup(true); }
    ~CreatingScope() { SetCreatingGroup(false); }
    CreatingScope(const CreatingScope&) = delete;
    CreatingScope& operator=(const CreatingScope&) = delete;
};

}  // namespace

igclass* RunCreationWizard(QWidget* parent, bool tutorial)
{
    std::unique_ptr<igclass> group = NewInterestGroup();
    bool finished = false;
    {
        const CreatingScope creating;
        // Declared after the flag, so the sheet is destroyed first. GroupSheet reads the flag in
        // its constructor, so the flag must be set before either wizard is made.
        std::unique_ptr<GroupSheet> wizard;
        if (tutorial)
            wizard = std::make_unique<CIgIntro>(group.get(), parent);
        else
            wizard = std::make_unique<IGWiz>(group.get(), parent);
        finished = RunModalDialog(wizard.get(), QDialog::Rejected) == kWizardFinished;
    }
    // The wizard is gone and the group no longer under edit.
    const GroupCreation made = FinishGroupCreation(std::move(group), finished);
    if (made.outcome == GroupCreation::FolderFailed)
        ShowBox(parent, QStringLiteral("Unable to create folder %1").arg(DisplayString(made.folder.c_str())),
                QStringLiteral("Error"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return made.group;
}

igclass* CreateInterestGroup(QWidget* parent, bool leaveOutProtected)
{
    return RunCreationWizard(parent, CountGroups(kIgInterest, leaveOutProtected) == 0);
}
