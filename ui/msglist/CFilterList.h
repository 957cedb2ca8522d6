#pragma once
// "Message Display Filters": lists the display filters and creates,
// modifies, copies, deletes and resets them. Modal; its result is 0 when
// nothing changed, 1 when filters changed but no name or membership did, 2
// when names or membership changed. "Filters.dat" is written when the dialog
// goes away after any change.
#include <QDialog>
#include <vector>

#include "msglist/DisplayFilter.h"

class QPushButton;
class QTreeWidget;

class CFilterList : public QDialog
{
    Q_OBJECT
public:
    explicit CFilterList(QWidget* parent = nullptr);
    ~CFilterList() override;

    // The result the dialog ends with now.
    int GetResultCode() const;

    QTreeWidget* List() const { return m_list; }
    QPushButton* CreateButton() const { return m_create; }
    QPushButton* ModifyButton() const { return m_modify; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* CopyButton() const { return m_copy; }
    QPushButton* DefaultsButton() const { return m_defaults; }
    QPushButton* FinishedButton() const { return m_finished; }
    // Selects the row of the filter named name (any case); false when none.
    bool SelectFilter(const char* name);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void FillRows();
    void InsertRow(int position, const DisplayFilterPtr& filter);
    DisplayFilterPtr Selected() const;
    void UpdateButtons();
    void OnCreate();
    void OnModify();
    void OnDelete();
    void OnCopy();
    void OnDefaults();
    // Runs the editor on filter; true when it ended with OK.
    bool Edit(const DisplayFilterPtr& filter);
    bool RefuseAllMessages(const DisplayFilter& filter);

    QTreeWidget* m_list;
    QPushButton* m_create;
    QPushButton* m_modify;
    QPushButton* m_delete;
    QPushButton* m_copy;
    QPushButton* m_defaults;
    QPushButton* m_finished;
    std::vector<DisplayFilterPtr> m_rows;  // the filter of each row
    bool m_saveNeeded = false;
    bool m_listChanged = false;
};
