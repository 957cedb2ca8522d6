#pragma once
// "Attached files" of a subscribed newsgroup: the save folder, which file
// types are kept, whether incoming files go straight into the save folder,
// and how stored files are named and deleted. A save folder that cannot be
// created keeps the user on the page.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CNGPFiles : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CNGPFiles(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardFinish; }

    QLineEdit* SaveFolder() const { return m_folder; }
    QPushButton* BrowseButton() const { return m_browse; }
    QRadioButton* TypeRadio(int value) const;   // 1 all, 0 only the listed, 2 all but the listed
    QRadioButton* StoreRadio(int value) const;  // 0 holding folder, 1 directly
    QLineEdit* Extensions() const { return m_extensions; }
    QLabel* ExtensionExample() const { return m_example; }
    QCheckBox* DeleteWithMessagesBox() const { return m_deleteWithMessages; }
    QCheckBox* SubjectNameBox() const { return m_subjectName; }

private:
    void OnBrowse();
    void OnTypeRule(int value);
    void OnStoreChoice(int value);
    void UpdateControls();

    QLineEdit* m_folder;
    QPushButton* m_browse;
    QButtonGroup* m_types;
    QLineEdit* m_extensions;
    QLabel* m_example;
    QButtonGroup* m_store;
    QCheckBox* m_deleteWithMessages;
    QCheckBox* m_subjectName;
};
