#pragma once
// The tutorial's last page. Finish starts the scans of the group's newsgroups
// 30 days back; Cancel here asks first.
#include "ui/interest/GroupSheetPage.h"

class CIgwFin : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwFin(QWidget* parent = nullptr);
    int DialogId() const override { return 169; }
    void OnSetActive() override {}
    bool OnKillActive() override { return true; }
    int OnWizardBack() override;
    bool OnWizardFinish() override;
    bool OnQueryCancel() override;
    int WizardButtons() const override { return kWizardBack | kWizardFinish; }
};
