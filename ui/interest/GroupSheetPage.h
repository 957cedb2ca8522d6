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
// Keeps the buttons of the page shown before.
constexpr int kWizardKeepButtons = -1;
// The result of a wizard ended with Finish.
constexpr int kWizardFinished = 12325;
// Answers of OnWizardNext and OnWizardBack: the next (previous) page in
// order, or stay on this page; any other answer is the dialog id of the page
// to go to.
constexpr int kWizardGoOn = 0;
constexpr int kWizardStay = -1;

class GroupSheetPage : public QWidget
{
    Q_OBJECT
public:
    GroupSheetPage(const QString& tabTitle, int helpTopic, QWidget* parent = nullptr);
    const QString& TabTitle() const { return m_tabTitle; }
    int HelpTopic() const { return m_helpTopic; }
    // The page's dialog number, which wizard handlers name to jump to it
    // (0: none).
    virtual int DialogId() const { return 0; }
    // Fills the controls from the group under edit.
    virtual void OnSetActive() = 0;
    // Writes the controls into the group; false keeps the sheet on the page.
    virtual bool OnKillActive() = 0;
    // Next and Back of a wizard on this page, asked before the page is left
    // (OnKillActive runs afterwards, in both directions): kWizardGoOn,
    // kWizardStay or the dialog id of the page to show.
    virtual int OnWizardNext() { return kWizardGoOn; }
    virtual int OnWizardBack() { return kWizardGoOn; }
    // Finish of a wizard on this page.
    virtual bool OnWizardFinish() { return OnKillActive(); }
    // Cancel of the sheet or wizard on this page; false keeps it open.
    virtual bool OnQueryCancel() { return true; }
    // The wizard buttons the page enables (kWizard*, or kWizardKeepButtons).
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
