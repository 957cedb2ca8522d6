#pragma once
// "Manually add newsgroups for %s": newsgroups a server carries but does not
// list, typed one at a time into a list and added to the newsgroup table
// for that server when the user presses "Finished". Added names keep the
// server's bit through later full listings.
#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class sib;

class CAddNg : public QDialog
{
    Q_OBJECT
public:
    CAddNg(sib* server, QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    QTreeWidget* List() const { return m_list; }
    QPushButton* RemoveButton() const { return m_remove; }
    // The names of the list, top row first.
    QStringList Names() const;

    // The buttons.
    void Add();
    void Remove();
    void Finished();

    static constexpr int kMaxName = 99;

private:
    void UpdateRemove();

    int m_serverId;
    QLineEdit* m_edit = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
};
