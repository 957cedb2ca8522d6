#include "shell/OpenStartupLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "VantleVersion.h"
#include "core/ConfigAccessors.h"
#include "core/Paths.h"
#include "core/StartupLog.h"

bool OpenStartupLog(const char* dataFolder)
{
    if (dataFolder && dataFolder[0]) {
        SetDataFolder(dataFolder);
        // A first start has no data folder yet: make it now, or the version
        // line of this run would be lost.
        CreatePath(dataFolder, false);
    }
    const std::string path = GetStartupLogPath();
    if (path.empty())
        return false;
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    const double version = VANTLE_VERSION_MAJOR * 10 + VANTLE_VERSION_MINOR;
    char line[200];
    int n =
        std::snprintf(line, sizeof line, "%02d-%02d-%04d %02d:%02d:%02d Vantle version %3.1lf, Rev. %d is starting.\n",
                      local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                      version / 10.0, VANTLE_VERSION_REVISION);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = n > 0 && write(fd, line, static_cast<size_t>(n)) == n;
    close(fd);
    return ok;
}
