#pragma once
// "Newsgroups to scan": the newsgroup set of the interest group under edit,
// picked from the newsgroup table by category and typed filter among the
// newsgroups the group's servers carry. "Select newsgroup" and "Unselect
// newsgroup" change the group's set at once; a newsgroup no interest group
// holds any more loses its mark files, so a later scan starts afresh. The
// list sorts by name or message count and can show the newsgroups new on the
// group's servers, whose "new" marks it resets.
#include "ui/interest/GroupSheetPage.h"

class CFastList;
class CTimeEdit;
class NgPicker;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
struct NgPickQuery;

class CNgsProp : public GroupSheetPage
{
    Q_OBJECT
public:
    explicit CNgsProp(QWidget* parent = nullptr);
    ~CNgsProp() override;

    // The tutorial wizard's page: Next may lead straight to its last page.
    void SetTutorialMode(bool on) { m_tutorial = on; }
    bool TutorialMode() const { return m_tutorial; }

    void OnSetActive() override;
    bool OnKillActive() override { return true; }
    int WizardButtons() const override { return kWizardBack | kWizardNext; }
    // Next in a wizard: -1 stays (no newsgroup selected; the user is told),
    // 169 jumps to "Interest group completed" (tutorial mode, a group that
    // takes only messages with attachments), 0 goes on to the next page.
    int OnWizardNext() override;
    int DialogId() const override { return 166; }

    // Fills the list again for the category, the filter and the sort order.
    void Refill();
    // "Select newsgroup" (select) or "Unselect newsgroup" on the highlighted rows.
    void ActOnHighlighted(bool select);
    // "Reset list of new groups".
    void OnResetNew();

    NgPicker* Picker() const { return m_picker; }
    CFastList* List() const;
    CTimeEdit* FilterBox() const;
    QTreeWidget* CategoryTree() const;
    QLineEdit* CategoryField() const { return m_categoryField; }
    QPushButton* SelectButton() const { return m_select; }
    QPushButton* UnselectButton() const { return m_unselect; }
    QPushButton* ResetNewButton() const { return m_resetNew; }
    QRadioButton* NameOrderButton() const { return m_byName; }
    QRadioButton* CountOrderButton() const { return m_byCount; }
    int RefillCount() const { return m_refills; }

private:
    void FillQuery(NgPickQuery* query) const;
    void OnRowActivated(int row);
    void OnSortOrder(int order);
    void EnableButtons(bool any);

    igclass* m_group;
    bool m_tutorial = false;
    int m_refills = 0;
    NgPicker* m_picker;
    QLineEdit* m_categoryField;
    QPushButton* m_select;
    QPushButton* m_unselect;
    QPushButton* m_resetNew;
    QRadioButton* m_byName;
    QRadioButton* m_byCount;
};
