#pragma once
// The tutorial's "Files" page: messages with or without attached files, the
// file types wanted, and grayscale pictures.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CIgwI2 : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwI2(QWidget* parent = nullptr);
    int DialogId() const override { return 158; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QRadioButton* AttachmentRadio(int choice) const;  // tag 16: 3 both, 1 without, 2 with
    QCheckBox* FileNameBox() const { return m_fileName; }
    QRadioButton* TypeRadio(int rule) const;  // tag 21: 1 all, 0 these, 2 all but these
    QLineEdit* TypeList() const { return m_types; }
    QCheckBox* GrayscaleBox() const { return m_grayscale; }

private:
    void OnAttachmentClicked(int choice);
    void OnFileNameClicked(bool checked);
    void OnTypeClicked(int rule);
    void UpdateEnabling();

    QButtonGroup* m_attachments;
    QCheckBox* m_fileName;
    QButtonGroup* m_typeRule;
    QLineEdit* m_types;
    QLabel* m_example;
    QCheckBox* m_grayscale;
};
