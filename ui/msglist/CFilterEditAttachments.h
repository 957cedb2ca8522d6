#pragma once
// The "Attachments" page of the filter editor: the file-name condition with
// the file types, complete multipart posts, decoded files and the subject
// clean-up options.
#include "ui/msglist/CFilterEdit.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CFilterEditAttachments : public CFilterEditPage
{
    Q_OBJECT
public:
    CFilterEditAttachments(DisplayFilter& filter, QWidget* parent);
    void OnSetActive() override;
    bool OnKillActive() override;

    // Button ids are the values: 1 yes, 2 no, 0 either.
    QButtonGroup* FileNameGroup() const { return m_fileName; }
    QButtonGroup* AllPartsGroup() const { return m_allParts; }
    QButtonGroup* DecodedGroup() const { return m_decoded; }
    QRadioButton* AllTypesButton() const { return m_allTypes; }
    QRadioButton* TheseTypesButton() const { return m_theseTypes; }
    QRadioButton* ExcludeTypesButton() const { return m_excludeTypes; }
    QLineEdit* TypesBox() const { return m_types; }
    QCheckBox* NoiseBox() const { return m_noise; }
    QCheckBox* UnderscoreBox() const { return m_underscores; }

private:
    void UpdateTypeControls();
    void OnFileNameChosen(int id);
    void OnModeChosen(int mode);
    void Store();

    QButtonGroup* m_fileName;
    QButtonGroup* m_allParts;
    QButtonGroup* m_decoded;
    QButtonGroup* m_modes;
    QRadioButton* m_allTypes;
    QRadioButton* m_theseTypes;
    QRadioButton* m_excludeTypes;
    QLineEdit* m_types;
    QLabel* m_example;
    QCheckBox* m_noise;
    QCheckBox* m_underscores;
};
