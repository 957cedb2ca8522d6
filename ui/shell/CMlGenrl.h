/*
 * Declares a property page whose expiry, password and encryption controls and home folder edit are
 * kept as members and handed out through accessors.
 */
#pragma once
// "General options" of a message collection: expiration, password
// protection and the (read-only) home folder.
#include "ui/interest/GroupSheetPage.h"
#include "ui/interest/ProtectionBoxes.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class CMlGenrl : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CMlGenrl(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool OnKillActive() override;
    // CMlocProp adds this page first, so it offers Next without Back.
    int WizardButtons() const override { return kWizardNext; }

    // The accessors give out the live widgets, not copies of their state, so a caller that changes
    // one changes the page.
    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }
    QLineEdit* ExpiryDays() const { return m_days; }
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QLineEdit* HomeFolder() const { return m_home; }

private:
    void UpdateExpiryBoxes();

    QCheckBox* m_expiry;
    QCheckBox* m_deleteDownloaded;
    QCheckBox* m_withAttachments;
    QLabel* m_daysLabel;
    QLineEdit* m_days;
    QCheckBox* m_password;
    QCheckBox* m_encrypt;
    ProtectionBoxes* m_protection;
    QLineEdit* m_home;
};
