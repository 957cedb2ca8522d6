#pragma once
// The tutorial's "Group type" page: bodies or headers only, and automatic
// expiration.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class WizardExpiryBox;

class CIgwHdBdy : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwHdBdy(QWidget* parent = nullptr);
    int DialogId() const override { return 404; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int OnWizardNext() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QRadioButton* BodiesButton() const;
    QRadioButton* HeadersButton() const;
    QCheckBox* ExpiryBox() const;
    QCheckBox* DeleteDownloadedBox() const;
    QCheckBox* WithAttachmentsBox() const;
    QLineEdit* DaysField() const;

private:
    void OnKindClicked(int headersOnly);
    void Store();

    QButtonGroup* m_kind;
    WizardExpiryBox* m_expiry;
};
