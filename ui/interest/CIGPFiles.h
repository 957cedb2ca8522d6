#pragma once
// "Attached files" of an interest group: the save folder, storing straight
// into it, the size limits, the file-type rule and its list.
#include "ui/interest/GroupSheetPage.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CIGPFiles : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CIGPFiles(QWidget* parent = nullptr);
    int DialogId() const override { return 153; }
    void OnSetActive() override {}
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardFinish; }

    QLineEdit* SaveFolder() const { return m_folder; }
    QPushButton* BrowseButton() const { return m_browse; }
    QRadioButton* StoreRadio(int direct) const;  // 0 holding folder, 1 save folder
    QCheckBox* SubfolderBox() const { return m_subfolders; }
    QCheckBox* DeleteWithMessagesBox() const { return m_deleteWith; }
    QCheckBox* SubjectNameBox() const { return m_subjectName; }
    QLineEdit* MinimumSize() const { return m_minimum; }
    QLineEdit* MaximumSize() const { return m_maximum; }
    QRadioButton* TypeRadio(int rule) const;  // 1 all, 0 these, 2 all but these
    QLineEdit* TypeList() const { return m_types; }
    QCheckBox* GrayscaleBox() const { return m_grayscale; }

private:
    void OnBrowse();
    void OnStoreChoice(int direct);
    void OnTypeRule(int rule);
    void UpdateControls();

    QLineEdit* m_folder;
    QPushButton* m_browse;
    QButtonGroup* m_store;
    QCheckBox* m_subfolders;
    QCheckBox* m_deleteWith;
    QCheckBox* m_subjectName;
    QLineEdit* m_minimum;
    QLineEdit* m_maximum;
    QButtonGroup* m_typeRule;
    QLineEdit* m_types;
    QLabel* m_example;
    QCheckBox* m_grayscale;
};
