#pragma once
// "Handheld": whether the group's messages go to a handheld device, and how
// many messages, days and characters it keeps there. Also a page of the
// subscribed-newsgroup and file-folder sheets, editing the group they edit.
#include "ui/interest/GroupSheetPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class CIgpHand : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgpHand(QWidget* parent = nullptr);
    int DialogId() const override { return 357; }
    void OnSetActive() override {}
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardFinish; }

    QCheckBox* SyncBox() const { return m_sync; }
    QLineEdit* Messages() const { return m_messages; }
    QLineEdit* Days() const { return m_days; }
    QLineEdit* Characters() const { return m_chars; }

private:
    void UpdateControls();

    QCheckBox* m_sync;
    QLineEdit* m_messages;
    QLineEdit* m_days;
    QLineEdit* m_chars;
    QLabel* m_labels[3];
};
