/*
 * Declares a wizard page that sits between other pages. It fills its controls when the frame
 * activates it and gives them back to the group under edit when it is left; the accessors expose
 * the controls to other code.
 */
#pragma once
// The tutorial's "Group type" page: bodies or headers only, and automatic
// expiration.
#include "interest/ui/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CIgwHdBdy : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIgwHdBdy(QWidget* parent = nullptr);
    int DialogId() const override { return 404; }
    void OnSetActive() override;
    bool OnKillActive() override;
    int OnWizardNext() override;
    // Without kWizardFinish the frame shows Next and hides Finish, so the wizard cannot be ended
    // from this page.
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    QRadioButton* BodiesButton() const;
    QRadioButton* HeadersButton() const;
    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }
    QLineEdit* DaysField() const { return m_days; }

private:
    void OnKindClicked(int headersOnly);
    void UpdateEnabling();
    void Store();

    QButtonGroup* m_kind;
    QCheckBox* m_expiry;
    QCheckBox* m_deleteDownloaded;
    QCheckBox* m_withAttachments;
    QLineEdit* m_days;
    QLabel* m_daysLabel;
};
