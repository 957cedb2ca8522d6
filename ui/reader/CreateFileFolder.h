#pragma once
// Making a new file folder: a group of kind 4 whose messages' files lie in a
// directory the user chooses. Window thread only.
class QWidget;
class igclass;

// Asks for the folder's name, save directory and protection (CFoldName),
// refuses a name any group already uses (asking again or giving up), then
// makes the group, its folder and message base, writes its "Project.tio" and
// the list of groups, and shows it in the navigation tree. The new folder, or
// null when the user cancelled or the folder could not be made.
igclass* CreateFileFolder(QWidget* parent);

// The navigation tree shows the groups again after a folder was made or
// removed; the tree installs it (null: nothing happens).
using FolderTreeRefresh = void (*)();
void InstallFolderTreeRefresh(FolderTreeRefresh refresh);
void RefreshFolderTree();
