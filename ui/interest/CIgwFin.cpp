/*
 * Closes the tutorial: it explains what happens next, picks the page that Back leads to and sets
 * the first scan's start on Finish. Only OnWizardFinish changes the group, so going back from here
 * leaves its scan start as it was.
 */
#include "ui/interest/CIgwFin.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/Dates.h"
#include "shell/GroupScanStart.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/interest/WizardText.h"

namespace {

constexpr int kNewsgroupsPage = 166;
constexpr int kFiltersPage = 135;
constexpr int kWithFiles = 2;
constexpr double kFirstScanDays = 30;

}  // namespace

CIgwFin::CIgwFin(QWidget* parent) : GroupSheetPage(QStringLiteral("Interest group completed"), 0, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Interest group completed"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Your interest group is ready. Press Finish to create it. Its first scan goes back 30 days "
                       "in each of its newsgroups."),
        this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Gleanor scans the group whenever it runs: start it with Run, or let its schedule start "
                       "it. Every setting of the group, and many more, can be changed later in the group's "
                       "properties."),
        this));
    layout->addStretch(1);
}

// Returns the dialog id of the page to show. An attachmentChoice of 2 leads to page 166; any other
// value, or no group, leads to 135.
int CIgwFin::OnWizardBack()
{
    // A group of messages with files skipped the filter pages on the way here.
    const igclass* group = Group();
    return group != nullptr && group->attachmentChoice == kWithFiles ? kNewsgroupsPage : kFiltersPage;
}

bool CIgwFin::OnWizardFinish()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    {
        const WaitCursor wait;
        // The start is counted from the moment of Finish, 30 times 86,400 seconds back. It must
        // agree with the 30 days promised in the page's text.
        SetGroupScanStart(*group, GetUtcNow() - kFirstScanDays * 86400.0);
    }
    MarkChanged(group);
    return true;
}

// Only Yes returns true; any other result of the box returns false.
bool CIgwFin::OnQueryCancel()
{
    return ShowBox(this, QStringLiteral("Cancel creation of Interest Group?"), QStringLiteral("Confirm cancellation"),
                   MessageBoxIcon::Question, MessageBoxButtons::YesNo) == MessageBoxResult::Yes;
}
