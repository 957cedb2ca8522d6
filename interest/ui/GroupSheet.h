#pragma once
// The frame shared by the group property sheets: a dialog with one tab a
// page, OK, Cancel and Help, or Back, Next, Finish and Cancel while the sheet
// runs as a wizard (IsCreatingGroup). The sheet publishes its group as the
// group under edit, holding a reference on it, for as long as it lives; every
// page reads and writes that group. A page fills its controls when it becomes
// active and writes them back when it is left (another page, OK, Next, Back
// or Finish); a page that refuses to be left keeps the sheet on it. Cancel
// keeps what pages left earlier have written.
#include <QDialog>
#include <vector>

#include "interest/ui/GroupSheetPage.h"
#include "shell/EditedGroup.h"

class QPushButton;
class QTabWidget;

class GroupSheet : public QDialog
{
    Q_OBJECT
public:
    GroupSheet(const QString& title, igclass* group, QWidget* parent);
    ~GroupSheet() override;

    QTabWidget* Pages() const { return m_tabs; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    GroupSheetPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
    // Shows page index, leaving the current page first; false when it refused.
    bool ShowPage(int index);
    int CurrentPage() const { return m_current; }
    bool IsWizard() const { return m_wizard; }

    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* HelpButton() const { return m_help; }
    QPushButton* BackButton() const { return m_back; }
    QPushButton* NextButton() const { return m_next; }
    QPushButton* FinishButton() const { return m_finish; }

    // Enables the wizard buttons named by flags (kWizard*).
    void SetWizardButtons(int flags);

    void accept() override;

protected:
    // Adds the pages in tab order, then Start shows the first.
    void AddPage(GroupSheetPage* page);
    void Start();

private:
    void OnTabChanged(int index);
    void OnBack();
    void OnNext();
    void OnFinish();
    void Activate(int index);

    EditedGroupHold m_edited;
    bool m_wizard;
    QTabWidget* m_tabs;
    std::vector<GroupSheetPage*> m_pages;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    int m_current = -1;
};
