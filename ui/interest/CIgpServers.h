#pragma once
// "Servers" of an interest group: every enabled server, or only the servers
// ticked in the list (a click on a row toggles its server).
#include "ui/interest/GroupSheetPage.h"
#include "ui/msglist/CRowList.h"

class QButtonGroup;
class QRadioButton;

class CIgpServers : public GroupSheetPage, public RowListOwner
{
    Q_OBJECT
public:
    explicit CIgpServers(QWidget* parent = nullptr);
    int DialogId() const override { return 420; }
    void OnSetActive() override {}
    bool OnKillActive() override;
    // In a wizard the page keeps the buttons of the page before it.
    int WizardButtons() const override { return kWizardKeepButtons; }
    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;

    QRadioButton* AllRadio() const;       // 2211
    QRadioButton* SelectedRadio() const;  // 2212
    CRowList* Servers() const { return m_servers; }
    // The server id of row (its item data), -1 for a bad row.
    int RowServer(int row) const;
    bool RowChecked(int row) const { return m_servers->GetItemState(row, 0) == 1; }
    // What a click on row does: toggles its server's bit and its check image.
    void ToggleRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnChoice(int allServers);

    QButtonGroup* m_choice;
    CRowList* m_servers;
};
