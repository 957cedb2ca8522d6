/*
 * Calls InstallBoxAnswers before the dialog opens and drops the dialog's result, so InitInstance
 * returns false whatever was answered.
 */
#include "ui/datarm/CUninstallVantleDataApp.h"

#include "ui/base/MessageBox.h"
#include "ui/datarm/CUninstallVantleDataDlg.h"

CUninstallVantleDataApp::CUninstallVantleDataApp(int& argc, char** argv) : QApplication(argc, argv) {}

CUninstallVantleDataApp::~CUninstallVantleDataApp() = default;

bool CUninstallVantleDataApp::InitInstance()
{
    InstallBoxAnswers();
    CUninstallVantleDataDlg dialog;
    dialog.DoModal();
    return false;
}
