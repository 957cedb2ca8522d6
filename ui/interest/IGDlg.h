#pragma once
// "Gleanor Interest Groups": the interest groups in a checked list (a checked
// row is an enabled group) with the buttons that create, copy, modify,
// remove, enable and disable them. Checking a row enables its group at once;
// closing commits every group whose check or settings changed and keeps the
// selected row in the registry value "lig" for the next opening.
//
// The list's arrays (the groups, their shown names and check states) are
// parallel and rebuilt whole by each refill; every row holds a reference on
// its group, so a group removed while the dialog shows it stays valid until
// the next refill drops it.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interest/igclass.h"

class CFastList;
class QPushButton;

class IGDlg : public QDialog
{
    Q_OBJECT
public:
    // refuseWhileGettingNewsgroups shows the refusal and answers true while a
    // newsgroup list is being fetched (null: never refused).
    explicit IGDlg(QWidget* parent = nullptr, std::function<bool()> refuseWhileGettingNewsgroups = {});
    ~IGDlg() override;

    // The main frame's command: opens the dialog modally and closes it.
    static void Open(QWidget* parent, std::function<bool()> refuseWhileGettingNewsgroups);

    // Fills the list and selects the stored row. Without any interest group
    // it runs the creation at once, closes and answers false: the dialog is
    // not shown then.
    bool InitDialog();
    // What closing does (once): "lig", the changed groups committed.
    void Close();
    void done(int result) override;

    void OnNew();
    void OnCopy();
    void OnModify();
    void OnRemove();
    void OnEnable() { SetSelectedEnabled(true); }
    void OnDisable() { SetSelectedEnabled(false); }

    // For tests and benchmarks.
    CFastList* List() const { return m_list; }
    QPushButton* Button(int id) const;
    int RowCount() const { return static_cast<int>(m_groups.size()); }
    int SelectedRow() const;
    igclass* GroupAt(int row) const;
    bool RowChecked(int row) const;
    const char* RowText(int row) const;
    // Row of group, or -1.
    int RowOf(const igclass* group) const;

protected:
    // The property sheet of group, opened the property sheet's way.
    virtual void OpenProperties(igclass* group);
    // The creation wizard; a created group is listed when it returns.
    virtual void RunCreation();

private:
    void Fill();
    void SelectRow(int row);
    void ShowRowButtons();
    void OnListNotify(int code, int row);
    void SetSelectedEnabled(bool on);
    bool Refused() const;

    std::function<bool()> m_refuse;
    CFastList* m_list;
    QPushButton* m_ok;
    QPushButton* m_new;
    QPushButton* m_copy;
    QPushButton* m_modify;
    QPushButton* m_remove;
    QPushButton* m_enable;
    QPushButton* m_disable;

    std::vector<IgRef> m_groups;       // "igvec"
    std::vector<std::string> m_names;  // "namevec"
    std::vector<const char*> m_texts;  // the list's view of m_names
    std::vector<uint8_t> m_checks;     // "selvec": 1 checked
    bool m_closed = false;
};
