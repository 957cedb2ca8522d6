#pragma once
// The "File folders" dialog: lists the visible file folders and makes,
// browses, configures and removes them. Opened by the main window's "&Folders".
#include <QDialog>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class igclass;

class CFileFold : public QDialog
{
    Q_OBJECT
public:
    explicit CFileFold(QWidget* parent);

    // Fills the list again from the groups.
    void Fill();
    QListWidget* List() const { return m_list; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* NewButton() const { return m_new; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* PropertiesButton() const { return m_properties; }

    void OnBrowse();
    void OnNewFolder();
    void OnRemove();
    void OnProperties();

private:
    igclass* SelectedFolder() const;
    void UpdateButtons();
    void EnableButtons(bool on);
    void ShowRowSelected(igclass* folder);

    QListWidget* m_list = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_properties = nullptr;
};

// Runs the "File folders" dialog modally.
void OpenFileFolders(QWidget* parent);

// Opens the message review window for folder, owned by owner. Until the review
// window is built this shows that it is not built yet.
void OpenFolderReview(igclass* folder, QWidget* owner);
