#pragma once
// "Specify where to store %s": the save-file dialog that asks for one stored
// file at a time, with a panel below it that chooses the existing-file rule
// for the whole program (tag 464) and ends with one of four codes:
//
//   kVtSaveFile  save this file                   result: the chosen path
//   kVtSaveAll   save this file and the following  result: the chosen path
//   kVtSkipFile  skip this file                   result: folder shown + "/x.txt"
//   kVtCancelAll cancel all                       result: folder shown + "/x.txt"
//
// The placeholder "x.txt" keeps the folder the user browsed to, so a caller
// remembers it as the group's favourite folder even when nothing is saved.
// The dialog is Qt's own (not the desktop's), so the panel can join it; its
// Cancel button reads "Skip file". Its place is kept in the registry value
// "SaveAsPos".
//
// SaveStoredFileAs is the message pane's and the reading window's "Save file
// as".
#include <QFileDialog>

#include "reader/AttachmentSaver.h"

class QRadioButton;
class QPushButton;
class igclass;

inline constexpr int kVtSaveFile = 1001;
inline constexpr int kVtSaveAll = 1002;
inline constexpr int kVtSkipFile = 1003;
inline constexpr int kVtCancelAll = 1004;

class CVtSaveAs : public QFileDialog
{
    Q_OBJECT
public:
    explicit CVtSaveAs(QWidget* parent = nullptr);
    ~CVtSaveAs() override;

    // storedPath: the stored file (the name offered is its part after the
    // last separator); startFolder: where the dialog starts. result (size
    // bytes) is emptied and receives the result path when Ask ends.
    void Prepare(const char* storedPath, const char* startFolder, char* result, int size);
    // Shows the dialog; one of the kVt codes.
    int Ask();

    // The folder the dialog shows now, as the user browsed.
    const QString& FolderShown() const { return m_folderShown; }
    // Ends the dialog as a panel button does (tests press them).
    void EndWith(int code);

    QRadioButton* ReplaceButton() const { return m_replace; }
    QRadioButton* WarnButton() const { return m_warn; }
    QRadioButton* UniqueButton() const { return m_unique; }
    QPushButton* SaveFileButton() const { return m_saveFile; }
    QPushButton* SaveAllButton() const { return m_saveAll; }
    QPushButton* SkipButton() const { return m_skip; }
    QPushButton* CancelAllButton() const { return m_cancelAll; }

private:
    void AddPanel();
    void SetMode(int mode);
    // The path typed or chosen, empty when there is none (a folder alone).
    QString ChosenPath() const;
    void RestorePosition();
    void StorePosition();

    char* m_result = nullptr;
    int m_resultSize = 0;
    QString m_name;
    QString m_folderShown;
    QString m_chosen;  // the path a panel button took
    int m_code = 0;    // the code a panel button ended with
    QRadioButton* m_replace = nullptr;
    QRadioButton* m_warn = nullptr;
    QRadioButton* m_unique = nullptr;
    QPushButton* m_saveFile = nullptr;
    QPushButton* m_saveAll = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_cancelAll = nullptr;
};

// "Save file as" for the stored file storedPath of group: CVtSaveAs from the
// group's favourite folder. The folder of its result becomes the favourite
// folder whatever the answer; on kVtSaveFile or kVtSaveAll the file is
// copied there with the existing-file rule. The code goes to *code when given.
// The outcome's AllChosenSaved() tells whether the file arrived.
SaveOutcome SaveStoredFileAs(QWidget* parent, igclass* group, const char* storedPath, int* code = nullptr);
