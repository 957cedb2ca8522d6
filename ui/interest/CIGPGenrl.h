#pragma once
// "General options" of an interest group: its name, whether it is enabled,
// headers only or bodies, the attachment choice and the display filter it
// leads to, the crosspost limit, the home folder, the scan priority and
// minutes, password protection and the posting identity.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class ProtectionBoxes;

class CIGPGenrl : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIGPGenrl(QWidget* parent = nullptr);
    int DialogId() const override { return 130; }
    void OnSetActive() override;
    bool OnKillActive() override;
    // In a creation wizard: the name check; the page is written when it is left.
    int OnWizardNext() override;
    int WizardButtons() const override { return kWizardNext; }

    QLineEdit* NameEdit() const { return m_name; }
    QCheckBox* EnableBox() const { return m_enable; }
    QRadioButton* HeadersRadio(int headersOnly) const;  // 0 bodies, 1 headers only
    QRadioButton* AttachmentRadio(int choice) const;    // 3 both, 1 without, 2 with
    QCheckBox* FileNameBox() const { return m_fileName; }
    QCheckBox* CrosspostBox() const { return m_crosspost; }
    QLineEdit* CrosspostLimit() const { return m_crosspostLimit; }
    QLineEdit* HomeFolder() const { return m_home; }
    QLineEdit* Priority() const { return m_priority; }
    QLineEdit* Minutes() const { return m_minutes; }
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QComboBox* Identity() const { return m_identity; }
    QPushButton* IdentitiesButton() const { return m_identities; }

private:
    void Fill();
    void FillIdentities(const igclass* group);
    void OnIdentityChosen(int index);
    void OnAttachmentChoice(int choice);
    void OnFileNameClicked(bool on);
    void OnCrosspostClicked(bool on);
    void UpdateCrosspost();
    bool RefuseEncrypt();

    QLineEdit* m_name;
    QCheckBox* m_enable;
    QButtonGroup* m_headers;
    QButtonGroup* m_attachments;
    QCheckBox* m_fileName;
    QCheckBox* m_crosspost;
    QLineEdit* m_crosspostLimit;
    QLabel* m_crosspostLabels[2];
    QLineEdit* m_home;
    QLineEdit* m_priority;
    QScrollBar* m_prioritySpin;
    QLineEdit* m_minutes;
    QCheckBox* m_password;
    QCheckBox* m_encrypt;
    ProtectionBoxes* m_protection;
    QComboBox* m_identity;
    QPushButton* m_identities;
    bool m_filled = false;
};

// Writes the display filter of type into the group (tags 45 and 46), marked
// changed; an unknown type leaves the filter as it is.
void SetGroupFilterType(igclass* group, int type);
