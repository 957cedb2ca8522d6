#pragma once
// The "Conditions" page of the filter editor: six yes, no or either
// conditions on a message's state and the two file-set display options.
#include "ui/msglist/CFilterEdit.h"

class QButtonGroup;
class QCheckBox;

class CFilterEditCond1 : public CFilterEditPage
{
    Q_OBJECT
public:
    CFilterEditCond1(DisplayFilter& filter, QWidget* parent);
    void OnSetActive() override;
    bool OnKillActive() override;

    // The condition groups in page order (read, new, body, tagged, launched,
    // posted); each button's id is its value: 1 yes, 2 no, 0 either.
    QButtonGroup* Group(int index) const { return m_groups[index]; }
    QCheckBox* LoneParBox() const { return m_lonePar; }
    QCheckBox* SingleRarBox() const { return m_singleRar; }

private:
    int32_t* Field(int index) const;

    QButtonGroup* m_groups[6];
    QCheckBox* m_lonePar;
    QCheckBox* m_singleRar;
};
