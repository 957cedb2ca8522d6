#pragma once
// The tutorial's first page: what an interest group is, and its name. Next
// checks the name.
#include "ui/interest/GroupSheetPage.h"

class QLineEdit;

class CIgwI1 : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwI1(QWidget* parent = nullptr);
    int DialogId() const override { return 157; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int OnWizardNext() override;
    int WizardButtons() const override { return kWizardNext; }

    QLineEdit* NameField() const { return m_name; }

private:
    QLineEdit* m_name;
};
