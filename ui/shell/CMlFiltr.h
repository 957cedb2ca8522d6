#pragma once
// "Message filter" of a message collection: the exclude expression, always
// a word search.
#include "ui/interest/GroupSheetPage.h"

class QPlainTextEdit;

class CMlFiltr : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CMlFiltr(QWidget* parent = nullptr);
    void OnSetActive() override;
    bool OnKillActive() override;
    int WizardButtons() const override { return kWizardBack | kWizardFinish; }

    QPlainTextEdit* ExcludeEdit() const { return m_exclude; }

private:
    QPlainTextEdit* m_exclude;
};
