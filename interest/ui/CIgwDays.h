#pragma once
// The short wizard's "Newsgroup dates" page: how far back the first scan of
// the group's newsgroups goes, and automatic expiration.
#include "interest/ui/GroupSheetPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;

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
    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }
    QLineEdit* ExpiryDaysField() const { return m_days; }

private:
    void UpdateEnabling();

    QLineEdit* m_daysBack;
    QCheckBox* m_expiry;
    QCheckBox* m_deleteDownloaded;
    QCheckBox* m_withAttachments;
    QLineEdit* m_days;
    QLabel* m_daysLabel;
};
