#pragma once
// The tutorial's introduction to choosing newsgroups: text only.
#include "ui/interest/GroupSheetPage.h"

class CIgwIng : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwIng(QWidget* parent = nullptr);
    int DialogId() const override { return 159; }
    void OnSetActive() override {}
    bool OnKillActive() override { return true; }
    int WizardButtons() const override { return kWizardBack | kWizardNext; }
};
