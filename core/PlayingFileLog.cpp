/*
 * Logs a sound under its full path, and logs nothing when the name yields no path.
 */
#include "core/PlayingFileLog.h"

#include "core/EventLog.h"
#include "core/Paths.h"

void LogPlayingFile(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return;
    char path[kPathSize];
    if (ProgramFilePath(name, path, sizeof path))
        LogEvent(g_EventLog.load(), kEventSound, "Playing file %s", path);
}
