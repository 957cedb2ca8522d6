#pragma once
// "Address Book": the contacts of the book, edited, added, removed, imported,
// protected with the program's password, and mailed to. With a destination
// for recipients it runs in selection mode: "Mail to" hands the selected
// addresses over and closes with OK; without one it starts an e-mail.
//
// The window holds an address-book session for its life, so a book opened
// again inside it (a composer's header dialog) shares its entries. Rows
// carry an entry's id, never a pointer; the list is filled again whenever
// the window is enabled again after a window above it went.
#include <QAbstractTableModel>
#include <QDialog>
#include <memory>
#include <vector>

#include "compose/AddressBook.h"
#include "compose/ComposeHeader.h"

class QCheckBox;
class QPushButton;
class QTreeView;

// The rows of list 1220: the name (or the address when the name is empty)
// and the address, sorted by the first column without regard to case.
class AddressRows : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QString first;
        QString address;
        uint64_t id;
    };

    explicit AddressRows(QObject* parent) : QAbstractTableModel(parent) {}
    void Fill(const AddressBook& book);
    const Row& At(int row) const { return m_rows[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Row> m_rows;
};

class CAbook : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 175;

    // chosen: the destination of selection mode, or null.
    CAbook(QWidget* parent, RecipientList* chosen = nullptr);
    ~CAbook() override;

    // The button, check box or list with the control id.
    QPushButton* Button(int id) const;
    QCheckBox* ProtectBox() const { return m_protect; }
    QTreeView* List() const { return m_list; }
    AddressRows* Rows() const { return m_rows; }
    AddressBook& Book() const { return m_session->Book(); }
    // The recipients the last "Mail to" handed to the composer outside selection mode.
    const RecipientList& MailedRecipients() const { return m_mailed; }

    void MailTo();
    void EditEntry();
    void RemoveEntries();
    void AddEntry();
    void Import();
    // Imports the file and shows an error box when it stops early.
    void ImportFile(const std::string& path);
    void Refill();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::vector<uint64_t> SelectedIds() const;
    void EnableRowButtons(bool on);

    std::unique_ptr<AddressBookSession> m_session;
    RecipientList* m_chosen;
    RecipientList m_mailed;
    QTreeView* m_list = nullptr;
    AddressRows* m_rows = nullptr;
    QCheckBox* m_protect = nullptr;
};

// The frame's "Address book" command: the window, while the book is accessible.
void OpenAddressBook(QWidget* parent);

// Selection mode for the header dialog: true on OK, with the selected
// addresses (in reverse order of the rows) in chosen.
bool ChooseAddressBookRecipients(QWidget* parent, RecipientList& chosen);
