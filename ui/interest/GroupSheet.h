#pragma once
// The frame shared by the group property sheets: a dialog with one tab a
// page, OK, Cancel and Help, or Back, Next, Finish and Cancel while the sheet
// runs as a wizard (IsCreatingGroup). The sheet publishes its group as the
// group under edit, holding a reference on it, for as long as it lives; every
// page reads and writes that group. A page fills its controls when it becomes
// active and writes them back when it is left (another page, OK, Next, Back
// or Finish); a page that refuses to be left stays shown, on OK too. Cancel
// undoes nothing: what pages left earlier have written stays in the group.
//
// The tabs are a tab bar over a stack of pages: only the sheet turns the
// stack, after the page shown has agreed to be left.
#include <QDialog>
#include <QTabBar>
#include <vector>

#include "shell/EditedGroup.h"
#include "ui/interest/GroupSheetPage.h"

class QPushButton;
class QStackedWidget;

// The refusal of sheets and their changes while a newsgroup list is being
// fetched: shows why over window and answers true then. The shell installs
// it; with none installed nothing is refused.
using NewsgroupFetchRefusal = bool (*)(QWidget* window);
void SetNewsgroupFetchRefusal(NewsgroupFetchRefusal refusal);
bool RefuseDuringNewsgroupFetch(QWidget* window);

class GroupSheet : public QDialog
{
    Q_OBJECT
public:
    GroupSheet(const QString& title, igclass* group, QWidget* parent);
    ~GroupSheet() override;

    // The tab bar (hidden in a wizard): one tab a page, in page order.
    QTabBar* Pages() const { return m_tabs; }
    QStackedWidget* Stack() const { return m_stack; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    GroupSheetPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
    // The index of the page with dialog id, -1 when there is none.
    int IndexOfDialog(int dialogId) const;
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
    // Cancel, Escape or closing the window: the page shown may keep the sheet
    // open (OnQueryCancel); nothing written earlier is undone.
    void reject() override;

protected:
    // Adds the pages in tab order, then Start shows the first.
    void AddPage(GroupSheetPage* page);
    void Start();

private:
    void OnTabChanged(int index);
    void OnBack();
    void OnNext();
    void OnFinish();
    // Leaves the current page for the page a wizard handler named.
    void Step(int answer, int inOrder);
    void Activate(int index);

    EditedGroupHold m_edited;
    bool m_wizard;
    QTabBar* m_tabs;
    QStackedWidget* m_stack;
    std::vector<GroupSheetPage*> m_pages;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    int m_current = -1;
};
