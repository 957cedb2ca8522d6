/*
 * Formats a message on the caller's stack and appends it as one line to a file that is opened and
 * closed for each call. Only the path lookup and the writing happen under the lock, and no
 * descriptor is kept, so a message sent before the data folder is known is dropped and later ones
 * still arrive.
 */
#include "core/StartupLog.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"

namespace {

constexpr int kTextSize = 499;  // the text keeps 498 characters
constinit std::mutex g_startupLogLock;

}  // namespace

std::string GetStartupLogPath()
{
    std::string folder = GetDataFolder();
    if (folder.empty())
        return folder;
    if (folder.back() != '/')
        folder += '/';
    return folder + "Startup.log";
}

void StartupLog(const char* format, ...)
{
    if (!format)
        return;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Only a negative result is an error; a text that was too long has been cut and is still
    // logged.
    if (n < 0)
        return;
    // One message, one line: breaks inside it would start false lines.
    for (char* p = text; *p; ++p)
        if (*p == '\t' || *p == '\r' || *p == '\n')
            *p = ' ';

    double unixSeconds = std::floor(GetUtcNow() - UnixEpochSeconds);
    // The 32 extra bytes hold at most 16 hexadecimal digits, two blanks, the line feed and the
    // NUL, so the longest text still keeps its line feed.
    char line[kTextSize + 32];
    int length = std::snprintf(line, sizeof line, "%08llX  %s\n",
                               static_cast<unsigned long long>(unixSeconds > 0 ? unixSeconds : 0), text);
    if (length <= 0)
        return;

    std::lock_guard<std::mutex> hold(g_startupLogLock);
    std::string path = GetStartupLogPath();
    if (path.empty())
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // O_APPEND and a single write keep lines of two processes apart.
    size_t done = 0;
    size_t total = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    while (done < total) {
        ssize_t written = write(fd, line + done, total - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    close(fd);
}
