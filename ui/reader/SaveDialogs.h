#pragma once
// The dialogs around saving attached files, and the entry point the windows
// call to save the files of an attached-file list outside their group.
//
//  - SaveAttachmentFiles: "Save files as..." of the reading window, "Save-as"
//    and "Move-to" of the stored-files window, the list's "save attachments
//    as", the gallery and the slide show. Mark a message "files saved" only
//    when the outcome's AllChosenSaved() is true.
//  - CSelectSaveFiles ("Select files to save"): which files, and where.
//  - CSaveConfirm ("Save all"): all files, or only those not yet saved.
//  - CSaveAll: the modeless "Saving all files..." progress.
//  - CNewFolderName: the folder "Create new folder" makes.
//  - COvrWrite ("File exists"): append, overwrite or cancel, for the message
//    list's archive and text files.
//
// Every modal dialog runs through RunModalDialog, so window tests answer it
// with the box script (ui/base/MessageBox.h).
#include <QDialog>

#include "reader/AttachmentSaver.h"

class AfdList;
class igclass;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

// ---- The entry point -------------------------------------------------------------

// Saves (move: moves) the files of list, a list of stored files of group,
// asking with the dialogs below owned by parent: one file through "Select
// output file", several through CSelectSaveFiles. Marks each entry saved
// (AfdEntry::marked) and returns what the save came to.
SaveOutcome SaveAttachmentFiles(QWidget* parent, igclass* group, AfdList* list, bool move);

// The saver's questions answered by these dialogs, owned by parent.
class SaveDialogPrompts final : public SavePrompts
{
public:
    explicit SaveDialogPrompts(QWidget* parent) : m_parent(parent) {}
    bool SelectFiles(AfdList& list, char* folder, int size, bool& promptEach) override;
    bool AskOutputFile(const char* target, char* out, int size) override;
    void BeginCopy() override;
    void EndCopy() override;

private:
    QWidget* m_parent;
};

// The save-file dialog "Select output file" starting at target: no overwrite
// question, long names. The chosen path goes to out; false when cancelled.
bool AskOutputFileName(QWidget* parent, const char* target, char* out, int size);

// ---- CSelectSaveFiles ----------------------------------------------------------------

class CSelectSaveFiles : public QDialog
{
    Q_OBJECT
public:
    // One row per entry of list showing its file name, checked when the entry
    // is selected; a click on a row's check toggles the entry. folder: the
    // start folder; promptEach: the group's flag for a name per file.
    CSelectSaveFiles(AfdList& list, const char* folder, bool promptEach, QWidget* parent = nullptr);

    // "Save": the folder (at most 399 characters) with a trailing '/'.
    void accept() override;

    // After "Save": the folder with a trailing '/'.
    const QByteArray& Folder() const { return m_folder; }
    bool PromptEach() const;

    // For tests.
    QListWidget* Rows() const { return m_rows; }
    QLineEdit* FolderEdit() const { return m_folderEdit; }
    QCheckBox* PromptBox() const { return m_prompt; }
    QPushButton* SelectAllButton() const { return m_selectAll; }
    QPushButton* ClearAllButton() const { return m_clearAll; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* NewFolderButton() const { return m_newFolder; }
    // Takes the folder edit's text as accept() does (a scripted answer closes
    // the dialog without it).
    void TakeFolder();
    // "Create new folder": CNewFolderName, then the folder with its parents.
    void CreateNewFolder();

private:
    void SetAll(bool selected);

    AfdList& m_list;
    QByteArray m_folder;
    QListWidget* m_rows;
    QLineEdit* m_folderEdit;
    QCheckBox* m_prompt;
    QPushButton* m_selectAll;
    QPushButton* m_clearAll;
    QPushButton* m_browse;
    QPushButton* m_newFolder;
};

// ---- CSaveConfirm --------------------------------------------------------------------

// Results of CSaveConfirm.
inline constexpr int kSaveConfirmCancel = 0;
inline constexpr int kSaveConfirmUnsaved = 1;  // only the files not yet saved
inline constexpr int kSaveConfirmAll = 2;      // every file, saved before or not

class CSaveConfirm : public QDialog
{
    Q_OBJECT
public:
    explicit CSaveConfirm(QWidget* parent = nullptr);
    QRadioButton* AllButton() const { return m_all; }
    QRadioButton* UnsavedButton() const { return m_unsaved; }

private:
    QRadioButton* m_all;
    QRadioButton* m_unsaved;
};

// Asks with CSaveConfirm: kSaveConfirmCancel, kSaveConfirmUnsaved or kSaveConfirmAll.
int AskSaveConfirm(QWidget* parent);

// ---- CSaveAll ------------------------------------------------------------------------

// "Saving all files..." with a bar from 0 to 100; shown modeless by its user.
class CSaveAll : public QDialog
{
    Q_OBJECT
public:
    explicit CSaveAll(QWidget* parent = nullptr);
    // Values above 100 show as 100, below 0 as 0.
    void SetProgress(int percent);
    int Progress() const;

private:
    QProgressBar* m_bar;
};

// ---- CNewFolderName --------------------------------------------------------------------

class CNewFolderName : public QDialog
{
    Q_OBJECT
public:
    // path: the folder offered.
    explicit CNewFolderName(const QByteArray& path, QWidget* parent = nullptr);
    void accept() override;
    // After OK: the typed path (at most 399 characters) with a trailing '/'.
    const QByteArray& Path() const { return m_path; }
    QLineEdit* PathEdit() const { return m_edit; }
    // Takes the edit's text as accept() does.
    void TakePath();

private:
    QLineEdit* m_edit;
    QByteArray m_path;
};

// ---- COvrWrite ---------------------------------------------------------------------------

// Results of COvrWrite.
inline constexpr int kOverwriteCancel = 0;
inline constexpr int kOverwriteAppend = 1;   // "Append to end", the default
inline constexpr int kOverwriteReplace = 2;  // "Overwrite"

class COvrWrite : public QDialog
{
    Q_OBJECT
public:
    explicit COvrWrite(QWidget* parent = nullptr);
    QPushButton* AppendButton() const { return m_append; }
    QPushButton* OverwriteButton() const { return m_overwrite; }

private:
    QPushButton* m_append;
    QPushButton* m_overwrite;
};

// Asks with COvrWrite: kOverwriteAppend, kOverwriteReplace or kOverwriteCancel.
int AskOverwrite(QWidget* parent);
