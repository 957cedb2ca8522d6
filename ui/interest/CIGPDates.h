#pragma once
// "Dates" of an interest group: when its newsgroups were last checked, how
// many days the next scan goes back, and message expiration.
#include <cstdint>

#include "ui/interest/GroupSheetPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CIGPDates : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIGPDates(QWidget* parent = nullptr);
    int DialogId() const override { return 107; }
    // Refreshes every control from the group.
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QLineEdit* LastCheck() const { return m_lastCheck; }
    QLineEdit* ScanDays() const { return m_scanDays; }
    QPushButton* SetScanDaysButton() const { return m_setScanDays; }
    QLineEdit* ExpiryDays() const { return m_expiryDays; }
    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }

    // The number of days last applied in this run, -1 when none.
    static int LastAppliedScanDays();
    static void ForgetScanDays();

private:
    // "Set scan days": applies the typed number (an empty field only forgets
    // the remembered one).
    void ApplyScanDays();
    void UpdateControls();

    QLineEdit* m_lastCheck;
    QLineEdit* m_scanDays;
    QPushButton* m_setScanDays;
    QLineEdit* m_expiryDays;
    QLabel* m_expiryLabel;
    QCheckBox* m_expiry;
    QCheckBox* m_deleteDownloaded;
    QCheckBox* m_withAttachments;
};

// The latest last-scan date of the group's newsgroups (UTC), 0 when it has
// none or no date is known.
double LatestScanDate(const igclass& group);
// Every newsgroup of the group, on every server, starts its marks days back
// from now (UTC). False when a store could not be written.
bool SetGroupScanDays(const igclass& group, int64_t days);
