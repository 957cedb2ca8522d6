#pragma once
// "Select newsgroups to scan for this project" (or the caller's caption): a
// newsgroup set the caller hands over, edited in place by category and typed
// filter among the newsgroups one server, or the servers in use, carry.
// "Finished" closes; the caller reads the set afterwards.
#include <QDialog>

class Bitvec;
class CFastList;
class CTimeEdit;
class NgPicker;
class QPushButton;
class QTreeWidget;

class CNGList : public QDialog
{
    Q_OBJECT
public:
    // caption: null for "Select newsgroups to scan for this project".
    // scannedServers: without a server id, list what any scanned server
    // carries (multi-server mode) rather than the current server alone.
    CNGList(const QString* caption, QWidget* parent, bool scannedServers);
    ~CNGList() override;

    // Before it runs: the set to edit (it must outlive the dialog's use) and
    // the server whose newsgroups are listed (-1: none).
    void SetNewsgroupSet(Bitvec* set) { m_set = set; }
    void SetServerId(int serverId) { m_serverId = serverId; }

    // Builds the tree and the list; showing the dialog does it once.
    void OnInitDialog();
    void Refill();
    // "Select newsgroup" (select) or "Unselect newsgroup" on the highlighted rows.
    void ActOnHighlighted(bool select);

    NgPicker* Picker() const { return m_picker; }
    CFastList* List() const;
    CTimeEdit* FilterBox() const;
    QTreeWidget* CategoryTree() const;
    QPushButton* SelectButton() const { return m_select; }
    QPushButton* UnselectButton() const { return m_unselect; }
    QPushButton* FinishedButton() const { return m_finished; }
    QPushButton* HelpButton() const { return m_help; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void EnableButtons(bool any);

    Bitvec* m_set = nullptr;
    int m_serverId = -1;
    bool m_scannedServers;
    bool m_initialised = false;
    NgPicker* m_picker;
    QPushButton* m_select;
    QPushButton* m_unselect;
    QPushButton* m_finished;
    QPushButton* m_help;
};
