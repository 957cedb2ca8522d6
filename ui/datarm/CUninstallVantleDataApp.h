#pragma once
// The application object of UninstallVantleData: it runs the one dialog and
// ends. The program reads no command line, starts no worker and writes no
// data file; its exit code is always kUninstallExitCode.
#include <QApplication>

class CUninstallVantleDataApp : public QApplication
{
    Q_OBJECT

public:
    CUninstallVantleDataApp(int& argc, char** argv);
    ~CUninstallVantleDataApp() override;

    // Runs the dialog; false: the program ends without an event loop of its own.
    bool InitInstance();
};
