#pragma once
// The folder pickers other windows use to move messages or files into a file
// folder (a group of kind 4). Window thread only.
//
// Both pickers list the visible folders (a protected one only while the
// password was given, or when no password is set) sorted by display name
// without regard to case; up to 20 are listed flat, more are split into
// sub-menus labelled "<first>...<last>". Every folder item carries its folder
// in QAction::data (as the folder's group number), so any number of folders
// can be told apart and a folder removed while the menu was open gives none.
// A '&' in a folder name is doubled, so it shows as itself.
//
// A context menu ("Move to folder"):
//     QMenu menu;
//     BuildFolderMenu(&menu, currentGroup);
//     if (igclass* folder = ChooseFolder(menu.exec(pos), this))
//         ... move into folder ...
//
// The "&Folders" menu of a window's menu bar:
//     auto* folders = new CControlFolders(foldersMenu, currentGroup, this);
//     connect(folders, &CControlFolders::folderChosen, this, &MyWindow::MoveToFolder);
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;
class igclass;

// The text of the item that makes a new folder in a context menu, and in the
// "&Folders" menu.
inline constexpr const char* kCreateFolderText = "Create new folder";
inline constexpr const char* kNewFolderText = "(new folder)";

// Appends to menu the visible folders other than leaveOut (may be null), a
// separator when any were listed, then "Create new folder". A sub-menu's
// label cuts each name to 18 characters. Returns the number of folders listed.
int BuildFolderMenu(QMenu* menu, const igclass* leaveOut);

// The folder of an item of either picker; null for any other item (the
// create item, a sub-menu, a foreign action, null) and for a folder that is
// gone or hidden now.
igclass* FolderFromAction(const QAction* action);

// True for the "Create new folder" and "(new folder)" items.
bool IsCreateFolderAction(const QAction* action);

// What choosing action means: its folder, or for the create item the folder
// CreateFileFolder(parent) makes (null when cancelled); null for anything else.
igclass* ChooseFolder(const QAction* action, QWidget* parent);

// Keeps the folder items of a window's "&Folders" menu: each time the menu is
// about to show, its folder items and sub-menus are made again for the
// folders other than the owner group, followed by "(new folder)"; items of
// the menu added by the window itself stay (the folder items go after them).
// A sub-menu's label cuts each name to 20 characters. Choosing an item emits
// folderChosen with its folder; "(new folder)" first runs CreateFileFolder
// and emits only when a folder was made.
class CControlFolders : public QObject
{
    Q_OBJECT
public:
    CControlFolders(QMenu* menu, igclass* owner, QObject* parent);
    // The group whose window the menu belongs to (left out of the list).
    void SetOwnerGroup(igclass* owner) { m_owner = owner; }
    // Makes the items now (also done before every showing).
    void Refill();
    QMenu* Menu() const;

signals:
    void folderChosen(igclass* folder);

private:
    void OnTriggered(QAction* action);

    QPointer<QMenu> m_menu;
    igclass* m_owner = nullptr;
};
