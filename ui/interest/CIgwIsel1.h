#pragma once
// The tutorial's introduction to include and exclude filters: text only.
#include "ui/interest/GroupSheetPage.h"

class CIgwIsel1 : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwIsel1(QWidget* parent = nullptr);
    int DialogId() const override { return 160; }
    void OnSetActive() override {}
    bool OnKillActive() override { return true; }
    int WizardButtons() const override { return kWizardBack | kWizardNext; }
};
