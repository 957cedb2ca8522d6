/*
 * Settles the whole removal inside DoModal. OnInitDialog reads the folders into m_folders and
 * either carries out the unasked step or fills in the folder field, and the question runs only
 * when it returns true. Buttons and closing end in done() with kYes or kNo, and the tree is
 * deleted after the dialog has ended, from the same m_folders the field was filled from.
 */
#include "ui/datarm/CUninstallVantleDataDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/base/MessageBox.h"

CUninstallVantleDataDlg::CUninstallVantleDataDlg(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Do you want to delete the Vantle data folder:"), this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("folder"));
    m_folder->setReadOnly(true);
    m_folder->setMinimumWidth(360);
    layout->addWidget(m_folder);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_yes = new QPushButton(QStringLiteral("Yes"), this);
    m_no = new QPushButton(QStringLiteral("No"), this);
    m_yes->setDefault(true);
    buttons->addWidget(m_yes);
    buttons->addWidget(m_no);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_yes, &QPushButton::clicked, this, &CUninstallVantleDataDlg::OnOK);
    connect(m_no, &QPushButton::clicked, this, &CUninstallVantleDataDlg::OnCancel);
}

CUninstallVantleDataDlg::~CUninstallVantleDataDlg() = default;

QString CUninstallVantleDataDlg::ShownFolder() const { return m_folder->text(); }

bool CUninstallVantleDataDlg::OnInitDialog()
{
    setWindowTitle(QStringLiteral("Uninstall Vantle data folder?"));
    m_folders = ReadUninstallFolders();
    // Only AskDataFolder leads to true; in the ProgramFolderData case the files are already dealt
    // with when DoModal returns 0.
    switch (ChooseUninstallStep(m_folders)) {
    case UninstallStep::AskDataFolder: m_folder->setText(DisplayString(m_folders.dataFolder.c_str())); return true;
    case UninstallStep::ProgramFolderData: DeleteProgramFolderData(m_folders.programFolder); return false;
    case UninstallStep::Nothing: break;
    }
    return false;
}

int CUninstallVantleDataDlg::DoModal()
{
    if (!OnInitDialog())
        return 0;
    // A run that nobody answers (the box log without a scripted answer) keeps
    // the data: deleting a user's folder takes a Yes.
    adjustSize();
    if (QScreen* shown = screen()) {
        QRect frame = geometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
    const int result = RunModalDialog(this, kNo);
    if (result == kYes)
        DeleteFolderTree(m_folders.dataFolder, true);
    // Any result but kYes becomes kNo, since 0 tells the caller that no question was asked.
    return result == kYes ? kYes : kNo;
}

void CUninstallVantleDataDlg::OnOK() { done(kYes); }

void CUninstallVantleDataDlg::OnCancel() { done(kNo); }

// Escape and closing the window arrive here; QDialog's own reject() would end with 0 instead of
// kNo.
void CUninstallVantleDataDlg::reject() { OnCancel(); }
