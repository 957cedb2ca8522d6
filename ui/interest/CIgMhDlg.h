#pragma once
// "Select newsgroups that are associated with interest groups": the compose
// header dialog adds the newsgroups of the interest groups chosen here to a
// posting, keeping only those the posting server carries. "Select" stays
// disabled until the first click in the list; a double click selects too.
// When the chosen groups add no newsgroup the user is warned; the dialog then
// closes with OK all the same, and the caller refreshes its newsgroup field.
#include <QDialog>
#include <vector>

#include "core/Bitvec.h"
#include "interest/igclass.h"

class QPushButton;
class QTreeWidget;

class CIgMhDlg : public QDialog
{
    Q_OBJECT
public:
    // newsgroups: the caller's newsgroup set, added to on Select; serverId:
    // the server chosen for posting.
    CIgMhDlg(Bitvec* newsgroups, int serverId, QWidget* parent = nullptr);

    void accept() override;
    // What "Select" does: adds the newsgroups of the selected groups that the
    // server carries to the caller's set; the number added (0 after the warning).
    int Store();

    QTreeWidget* List() const { return m_list; }
    QPushButton* SelectButton() const { return m_select; }
    // The groups listed, in row order.
    const std::vector<IgRef>& Groups() const { return m_groups; }

private:
    Bitvec* m_newsgroups;
    int m_serverId;
    bool m_stored = false;
    std::vector<IgRef> m_groups;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_select = nullptr;
};
