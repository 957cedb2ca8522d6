#pragma once
// "Add files to the duplicate checking databases": seeds the file-name and
// file-signature databases with files already on disk, single files or whole
// folders (optionally with their subfolders). The adding runs on a worker
// while AddDupProg shows its progress; the dialog stays open for more until
// "Exit", which waits for nothing: a running walk is stopped first.
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "core/WorkerThread.h"
#include "interest/AddDupWalk.h"

class AddDupProg;
class QCheckBox;
class QPushButton;
class QRadioButton;

class CAddDup : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 427;

    // choice: the databases preselected (kAddDupNames, kAddDupSignatures).
    explicit CAddDup(int choice, QWidget* parent = nullptr);
    ~CAddDup() override;

    // "Select files to add": the file or folder dialog, then the adding.
    void OnSelect();
    // Starts adding files, or the files of a folder, on the worker with the
    // databases ticked; false while a walk runs or none is ticked.
    bool AddFiles(const QStringList& paths);
    bool AddFolder(const std::string& folder);
    bool IsAdding() const { return m_worker.IsStarted(); }
    // The databases ticked (kAddDup... bits).
    int Databases() const;

    QCheckBox* NamesBox() const { return m_names; }
    QCheckBox* SignaturesBox() const { return m_signatures; }
    QPushButton* SelectButton() const { return m_select; }
    QRadioButton* FilesButton() const { return m_files; }
    QRadioButton* FoldersButton() const { return m_folders; }
    QCheckBox* SubfoldersBox() const { return m_subfolders; }
    QPushButton* ExitButton() const { return m_exit; }
    // The progress window while adding, else null.
    AddDupProg* Progress() const { return m_progress; }
    // The walk of the last adding (null before the first).
    const AddDupWalk* LastWalk() const { return m_walk.get(); }

protected:
    void done(int result) override;

private:
    void UpdateControls();
    bool Start(const std::function<void(AddDupWalk&)>& work);
    void OnAddingDone();
    void StopAdding();

    QCheckBox* m_names;
    QCheckBox* m_signatures;
    QPushButton* m_select;
    QRadioButton* m_files;
    QRadioButton* m_folders;
    QCheckBox* m_subfolders;
    QPushButton* m_exit;
    AddDupProg* m_progress = nullptr;
    std::shared_ptr<AddDupWalk> m_walk;
    WorkerThread m_worker;
};
