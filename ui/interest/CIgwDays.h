#pragma once
// The short wizard's "Newsgroup dates" page: how far back the first scan of
// the group's newsgroups goes, and automatic expiration.
#include "ui/interest/GroupSheetPage.h"

class QCheckBox;
class QLineEdit;
class WizardExpiryBox;

class CIgwDays : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwDays(QWidget* parent = nullptr);
    int DialogId() const override { return 185; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QLineEdit* DaysBackField() const { return m_daysBack; }
    QCheckBox* ExpiryBox() const;
    QCheckBox* DeleteDownloadedBox() const;
    QCheckBox* WithAttachmentsBox() const;
    QLineEdit* ExpiryDaysField() const;

private:
    QLineEdit* m_daysBack;
    WizardExpiryBox* m_expiry;
};
