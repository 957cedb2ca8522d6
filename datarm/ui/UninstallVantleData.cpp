// UninstallVantleData's entry point: the application object, its one dialog,
// and the exit code that never changes.
#include "datarm/DataRemoval.h"
#include "datarm/ui/CUninstallVantleDataApp.h"

int main(int argc, char** argv)
{
    CUninstallVantleDataApp app(argc, argv);
    app.InitInstance();
    return kUninstallExitCode;
}
