#pragma once
// The "Limits" page of the filter editor: the size limits in lines and the
// age limit in days.
#include "ui/msglist/CFilterEdit.h"

class QLineEdit;

class CFilterEditLimits : public CFilterEditPage
{
    Q_OBJECT
public:
    CFilterEditLimits(DisplayFilter& filter, QWidget* parent);
    void OnSetActive() override;
    bool OnKillActive() override;

    QLineEdit* MinimumBox() const { return m_minimum; }
    QLineEdit* MaximumBox() const { return m_maximum; }
    QLineEdit* AgeBox() const { return m_age; }

private:
    QLineEdit* m_minimum;
    QLineEdit* m_maximum;
    QLineEdit* m_age;
};
