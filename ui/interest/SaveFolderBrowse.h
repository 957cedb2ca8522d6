#pragma once
// "Browse" beside a group's save folder, on the "Attached files" pages of
// the interest group's and the newsgroup's property sheets.
class QLineEdit;
class igclass;

// Asks for a folder, starting at the one typed in field; a chosen folder
// becomes the group's save folder and is shown in field, which counts as
// unchanged then. False when none was chosen (or there is no group).
bool BrowseForSaveFolder(igclass* group, QLineEdit* field);
