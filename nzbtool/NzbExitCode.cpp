/*
 * Builds the help text from a local table that pairs exit codes with their meanings, taking the
 * numbers from the shared constants so that text and status cannot drift apart. The usage lines
 * come first, then one line per table row in table order, so a new exit code is listed only once
 * it has a row here.
 */
#include "nzbtool/NzbExitCode.h"

std::string NzbUsageText()
{
    struct Line
    {
        int code;
        const char* meaning;
    };
    // One line per code, in the order of the numbers.
    const Line codes[] = {
        {kNzbExitQueued, "the file was queued (or tagged for later) by the running Vantle"},
        {kNzbExitCancelled, "the window was closed before the file was handed over"},
        {kNzbExitNotNzb, "the file is missing, cannot be read or is not an .nzb file"},
        {kNzbExitNotRunning, "Vantle is not running (no Vantle of this user to connect to)"},
        {kNzbExitRefused, "Vantle refused the file; its answer says why"},
        {kNzbExitNoAnswer, "Vantle gave no valid answer"},
    };
    std::string text = "Usage: VantleNzb [path of an .nzb file]\n"
                       "       VantleNzb --help\n"
                       "\n"
                       "Shows what the .nzb file lists and hands it to the running Vantle for\n"
                       "download. Without a path the window opens empty and a file can be picked.\n"
                       "\n"
                       "Exit codes:\n";
    // The row for kNzbExitNotNzb becomes "  2  the file is missing, ...".
    for (const Line& line : codes)
        text += "  " + std::to_string(line.code) + "  " + line.meaning + "\n";
    return text;
}
