#pragma once
// "File Folder Selection": the user picks a file folder, or makes a new one.
#include <QDialog>

class QListWidget;
class QPushButton;
class igclass;

class CFoldSel : public QDialog
{
    Q_OBJECT
public:
    // Lists the visible folders other than leaveOut (may be null).
    CFoldSel(QWidget* parent, const igclass* leaveOut);
    // After OK: the folder made by "Create New Folder", else the selected
    // row's folder, else null.
    igclass* Chosen() const;

    QListWidget* List() const { return m_list; }
    QPushButton* CreateButton() const { return m_create; }

private:
    void OnCreate();

    QListWidget* m_list = nullptr;
    QPushButton* m_create = nullptr;
    int m_created = -1;  // group number of the folder made here
};

// Runs the dialog modally; the chosen folder, or null.
igclass* SelectFileFolder(QWidget* parent, const igclass* leaveOut);
