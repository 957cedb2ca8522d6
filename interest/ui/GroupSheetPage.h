#pragma once
// One page of a group property sheet (GroupSheet). It keeps no copy of the
// group: it fills its controls from the group under edit when it becomes
// active and writes them back when it is left.
#include <QString>
#include <QWidget>

#include "shell/EditedGroup.h"

class QLabel;

// Wizard buttons a page asks for when it becomes active.
constexpr int kWizardBack = 1;
constexpr int kWizardNext = 2;
constexpr int kWizardFinish = 4;
// The result of a wizard ended with Finish.
constexpr int kWizardFinished = 12325;

class GroupSheetPage : public QWidget
{
    Q_OBJECT
public:
    GroupSheetPage(const QString& tabTitle, int helpTopic, QWidget* parent = nullptr);
    const QString& TabTitle() const { return m_tabTitle; }
    int HelpTopic() const { return m_helpTopic; }
    // Fills the controls from the group under edit.
    virtual void OnSetActive() = 0;
    // Writes the controls into the group; false keeps the sheet on the page.
    virtual bool OnKillActive() = 0;
    // Finish of a wizard on this page.
    virtual bool OnWizardFinish() { return OnKillActive(); }
    // The wizard buttons the page enables (kWizard*).
    virtual int WizardButtons() const { return 0; }

protected:
    // The group under edit (null when none: the page then does nothing).
    static igclass* Group() { return GetEditedGroup(); }
    static void MarkChanged(igclass* group);
    // A heading of format with the name filled in, shown as plain text.
    static QLabel* MakeHeading(const char* format, const char* name, QWidget* parent);

private:
    QString m_tabTitle;
    int m_helpTopic;
};
