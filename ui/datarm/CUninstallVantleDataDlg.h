#pragma once
// The one window of UninstallVantleData. Opening it reads the registry's
// folders and settles what happens: a data folder of its own is shown with
// the question "Do you want to delete the Vantle data folder:" (Yes deletes
// its tree, No and closing the window delete nothing); a data folder that is
// the program folder loses Vantle's files there without a question; without a
// data folder nothing happens. In the last two cases the window never shows.
#include <QDialog>

#include "datarm/DataRemoval.h"

class QLineEdit;
class QPushButton;

class CUninstallVantleDataDlg : public QDialog
{
    Q_OBJECT

public:
    // The dialog's results: its two buttons.
    static constexpr int kYes = 1;
    static constexpr int kNo = 2;

    explicit CUninstallVantleDataDlg(QWidget* parent = nullptr);
    ~CUninstallVantleDataDlg() override;

    // Opens the window when there is something to ask, and deletes what the
    // answer (or the folders, when nothing is asked) calls for. Returns kYes or
    // kNo for a question asked, 0 when none was.
    int DoModal();

    // The data folder the question shows (empty before DoModal).
    QString ShownFolder() const;

protected:
    void reject() override;

private:
    // Reads the folders and does the unasked steps; true when the question is to
    // be asked.
    bool OnInitDialog();
    void OnOK();
    void OnCancel();

    UninstallFolders m_folders;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
};
