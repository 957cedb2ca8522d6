#include "datarm/ui/CUninstallVantleDataApp.h"

#include "datarm/ui/CUninstallVantleDataDlg.h"
#include "platform/ui/MessageBox.h"

CUninstallVantleDataApp::CUninstallVantleDataApp(int& argc, char** argv) : QApplication(argc, argv) {}

CUninstallVantleDataApp::~CUninstallVantleDataApp() = default;

bool CUninstallVantleDataApp::InitInstance()
{
    InstallBoxAnswers();
    CUninstallVantleDataDlg dialog;
    dialog.DoModal();
    return false;
}
