/*
 * Declares the first page of a newsgroup's settings. The igclass group holds the settings and the
 * widgets only show them: OnSetActive fills the controls, the radio and identity handlers store a
 * choice at once, and OnKillActive stores the rest or answers false to keep the user here.
 */
#pragma once
// "General options" of a subscribed newsgroup: its display name, the
// attachment and size rules, the posting identity, expiration, password
// protection and the home folder.
#include "ui/interest/GroupSheetPage.h"
#include "ui/interest/ProtectionBoxes.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CNGPGenrl : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CNGPGenrl(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool OnKillActive() override;
    // Offers Next without Back.
    int WizardButtons() const override { return kWizardNext; }

    QLineEdit* Nickname() const { return m_nickname; }
    // Null for any other value.
    QRadioButton* AttachmentRadio(int value) const;  // 3 both, 2 with, 1 without
    QLineEdit* MaximumSize() const { return m_maximum; }
    QLineEdit* MinimumSize() const { return m_minimum; }
    QComboBox* Identity() const { return m_identity; }
    QPushButton* IdentitiesButton() const { return m_identities; }
    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }
    QLineEdit* ExpiryDays() const { return m_days; }
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QLineEdit* HomeFolder() const { return m_home; }

private:
    void FillIdentities(const igclass* group);
    void OnIdentityChosen(int index);
    void OnIdentities();
    void OnAttachmentChoice(int value);
    void UpdateExpiryBoxes();
    // True means refused: the user has been told that encryption and direct storage cannot be
    // combined.
    bool RefuseEncrypt();

    QLabel* m_heading;
    QLineEdit* m_nickname;
    // The button ids are the values of attachmentChoice, so they cannot be renumbered without
    // changing what is stored.
    QButtonGroup* m_attachments;
    // In both size edits an empty text stands for no limit.
    QLineEdit* m_maximum;
    QLineEdit* m_minimum;
    QComboBox* m_identity;
    QPushButton* m_identities;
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
