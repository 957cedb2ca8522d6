// VantleNzb: hands one .nzb file to the running Vantle for download.
//   VantleNzb [path of an .nzb file]
//   VantleNzb --help
// Only the first argument is used; without one the window opens with an empty
// file name and the user picks a file. The program starts no worker and
// writes no data file: only the "NzbFlags" value of the registry file. Its
// exit code says what became of the file (nzbtool/NzbExitCode.h).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/memalloc.h"
#include "nzbtool/NzbExitCode.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/nzbtool/CVantleNzbDlg.h"

int main(int argc, char** argv)
{
    // Answered before the window system is reached: no display is needed.
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "--help") == 0) {
        const std::string usage = NzbUsageText();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        std::fflush(stdout);
        return 0;
    }

    // This program never writes the memory report: no block needs a header,
    // whatever "TrackMemory" says.
    SettleMemoryTrackingOff();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VantleNzb"));
    QApplication::setWindowIcon(VantleNzbIcon());
    InstallBoxAnswers();

    // QApplication has taken its own options out of argv.
    const std::string path = argc > 1 && argv[1] ? argv[1] : "";
    CVantleNzbDlg dialog(path);
    InstallQtWindowServices(&dialog);
    dialog.OnInitDialog();
    dialog.Run();
    RemoveQtWindowServices();
    return dialog.ExitCode();
}
