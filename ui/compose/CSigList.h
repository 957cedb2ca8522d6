#pragma once
// "Signature list": every signature that has a text, with Add, Edit and
// Delete. Changes go into the list at once; the caller saves the list after
// the dialog, whatever its result.
#include <QDialog>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct Signature;

class CSigList : public QDialog
{
    Q_OBJECT
public:
    explicit CSigList(QWidget* parent = nullptr);

    // Runs the dialog over the loaded list, then saves the list.
    static void Open(QWidget* parent);

    QTreeWidget* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* DeleteButton() const { return m_delete; }

private:
    void Fill();
    void UpdateButtons();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    // Adds a row for entry at its place in list order and selects it.
    void AddRow(Signature* entry);
    Signature* SelectedEntry() const;

    QTreeWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
};
