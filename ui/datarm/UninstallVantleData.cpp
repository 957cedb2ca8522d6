// UninstallVantleData's entry point: the application object, its one dialog,
// and the exit code that never changes.
#include "core/memalloc.h"
#include "datarm/DataRemoval.h"
#include "ui/datarm/CUninstallVantleDataApp.h"

int main(int argc, char** argv)
{
    // This program never writes the memory report: no block needs a header,
    // whatever "TrackMemory" says.
    SettleMemoryTrackingOff();
    CUninstallVantleDataApp app(argc, argv);
    app.InitInstance();
    return kUninstallExitCode;
}
