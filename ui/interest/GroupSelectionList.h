#pragma once
// The frame of the four group selection lists of the main menu's "Interests"
// ("Message selection list", "Picture gallery selection list", "File List
// Selection", "HTML Document List"): a modal dialog around one report list
// (control 1009) of groups, filled by FillGroupListCtrl. A click on a group
// runs the dialog's action and clears the row's selection, so the same group
// can be clicked again; a click beside every row does nothing. The lists with
// counts look once a second for new groups and changed new counts.
//
// Names come from servers and posts: the rows are model data, shown as plain text.
#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <optional>
#include <vector>

#include "interest/GroupListRows.h"
#include "shell/EditedGroup.h"

class CReptList;
class GroupListModel;

class GroupSelectionList : public QDialog
{
    Q_OBJECT
public:
    // How one dialog looks and behaves.
    struct Look
    {
        const char* caption = "";
        GroupListSwitches switches;
        bool timer = false;                 // refreshed once a second
        bool clearsEditedGroup = false;     // the group under edit is cleared while the dialog lives
        const char* widthsValue = nullptr;  // registry value of the column widths ("%d %d"), or none
        int widths[2] = {245, 0};           // column widths with normal fonts (0: one column)
        int largeWidths[2] = {260, 0};      // with large fonts
        QSize listSize{250, 285};           // the list's size with normal fonts
        QSize largeListSize{265, 320};      // with large fonts
    };

    GroupSelectionList(const Look& look, QWidget* parent);
    ~GroupSelectionList() override;

    // The once-a-second step: fills again when groups were constructed or
    // removed, else rewrites the counts that changed.
    void Tick();
    // Runs the click on a row (as a click on it in the list).
    void ClickRow(int row);

    CReptList* List() const { return m_list; }
    const std::vector<GroupListRow>& Rows() const { return m_rows; }
    // Cells written since the dialog was filled last (for tests and benchmarks).
    int CellsWritten() const { return m_cellsWritten; }

protected:
    // The dialog's action for a clicked group.
    virtual void OnGroupClicked(igclass* group) = 0;
    // The group clicked last becomes the group under edit.
    void SetEditedGroup(igclass* group);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Fill();
    void ApplyWidths();

    Look m_look;
    std::vector<GroupListRow> m_rows;
    std::vector<int> m_changed;
    GroupListModel* m_model = nullptr;
    CReptList* m_list = nullptr;
    QTimer m_timer;
    int m_version = 0;
    int m_cellsWritten = 0;
    bool m_largeFonts = false;
    std::optional<EditedGroupHold> m_edited;
    QList<QPixmap> m_stateImages;
};
