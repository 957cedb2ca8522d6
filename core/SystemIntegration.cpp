/*
 * Ties the program to a Linux desktop: it registers a handler for NZB files, asks for a delayed
 * power-off, reads file sizes and times and opens a folder browser, while the Windows-only entry
 * points give fixed results. The association goes from a quoted program path to a desktop entry on
 * disk and then to xdg-mime, which RunProgram starts without a shell. The power-off copies its
 * command from the shared state, a replaceable argument vector under a mutex, finds the program on
 * PATH and leaves it to a detached process.
 */
#include "core/SystemIntegration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Dates.h"
#include "core/FolderChain.h"
#include "core/IoControl.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"

extern char** environ;

namespace {

constexpr const char* kNzbProgram = "VantleNzb";
constexpr const char* kNzbMimeType = "application/x-nzb";
constexpr const char* kShutdownMessage = "Vantle downloads finished.";

constinit std::mutex g_shutdownLock;
// Owned here: SetShutdownCommand deletes the old vector before it stores the next, so readers copy
// the vector under the lock and keep no pointer to it.
constinit std::vector<std::string>* g_shutdownCommand = nullptr;  // null: the default

std::vector<std::string> DefaultShutdownCommand()
{
    return {"systemctl", "poweroff", std::string("--message=") + kShutdownMessage};
}

std::string HomeFolder()
{
    // A relative or empty HOME counts as none, because paths built from it would depend on the
    // working directory.
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? std::string(home) : std::string();
}

// With neither variable usable the result is empty, which RegisterNzbAssociation takes as failure.
// HOME=/home/u alone gives /home/u/.local/share.
std::string DataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    std::string home = HomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

// The program's path as one quoted argument of a desktop entry's Exec key:
// inside the quotes '"', '`', '$' and '\' take a backslash; then the string
// escape doubles every backslash, and '%' becomes "%%" (field codes). Paths
// with control bytes cannot be written and give false.
bool QuoteExecArgument(const std::string& path, std::string& out)
{
    out.assign(1, '"');
    for (char c : path) {
        // A line feed would end the Exec line in the middle of the path. The cast keeps UTF-8
        // bytes, negative where char is signed, from counting as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
        if (c == '"' || c == '`' || c == '$')
            out += "\\\\";  // the quoting backslash, itself string-escaped
        // Three here and the character itself below make four: quoting turns one backslash into
        // two, and the string escape doubles those.
        if (c == '\\')
            out += "\\\\\\";
        if (c == '%')
            out += '%';
        out += c;
    }
    out += '"';
    return true;
}

// Writes and flushes path + ".tmp", then renames it over path, so a reader finds either the old
// file or the complete new one. The temporary file shares the folder because rename cannot cross
// file systems. A failure after the open removes it.
bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    std::string temp = path + ".tmp";
    // O_NOFOLLOW refuses a temporary name that is a symbolic link; O_TRUNC drops what an
    // interrupted run left behind.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take less than asked, so the loop goes on from done. A result of 0 counts as
        // failure, else the loop could spin.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Runs a program with an argument vector (no shell), its output collected
// into *output when given and its errors discarded. The exit code, or -1
// when it could not run or ended by a signal.
int RunProgram(const std::vector<std::string>& args, std::string* output)
{
    // The pointers borrow the strings of args, which outlive the spawn. args must hold at least
    // the program name, since argv[0] is what is looked up.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // Both ends close on exec, so the child keeps just the copy placed on its descriptor 1.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the reading starts: while it is open, read would
    // never report the end of the output.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[1024];
    for (;;) {
        // The pipe is drained even when output is null, so that a talkative child does not block
        // on a full pipe.
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output)
            output->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The executable a command name stands for: itself when it holds a '/', else
// the first match on PATH. Empty when there is none.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The loop also runs with start at the very end, so an empty last entry counts: "/bin:" tries
    // /bin and then the current folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

void SetErrorText(char* errorText, int errorSize, int code)
{
    if (errorText && errorSize > 0)
        std::snprintf(errorText, static_cast<size_t>(errorSize), "Unable to initiate shutdown.  Error = %d", code);
}

}  // namespace

int RegisterNzbAssociation(const char* programFolder)
{
    if (!programFolder || !*programFolder)
        return 0;
    std::string program = std::string(programFolder);
    if (program.back() != '/')
        program += '/';
    program += kNzbProgram;
    // Opened just to prove that the program is there and readable before an entry names it.
    int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);

    std::string exec;
    std::string folder = DataHome();
    if (folder.empty() || !QuoteExecArgument(program, exec))
        return 0;
    folder += "/applications";
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Vantle Usenet fileset\n"
                        "Comment=Download the files of an NZB file with Vantle\n"
                        "Exec=" +
                        exec +
                        " %f\n"
                        "MimeType=application/x-nzb;\n"
                        "NoDisplay=true\n"
                        "Terminal=false\n";
    // The entry is written before xdg-mime is asked, because the default set below refers to it by
    // name. It stays in place when a later step fails.
    if (!CreateFolderChain(folder, 0755) || !WriteFileAtomically(folder + "/" + kNzbDesktopEntryName, entry))
        return 0;

    // A handler the user (or another program) chose stays in place.
    std::string handler;
    if (RunProgram({"xdg-mime", "query", "default", kNzbMimeType}, &handler) != 0)
        return 0;
    // The answer ends with a line feed; without this trimming an empty answer would look like a
    // chosen handler.
    while (!handler.empty() && (handler.back() == '\n' || handler.back() == ' '))
        handler.pop_back();
    if (!handler.empty())
        return 1;
    return RunProgram({"xdg-mime", "default", kNzbDesktopEntryName, kNzbMimeType}, nullptr) == 0 ? 1 : 0;
}

void FixUninstallString() {}

void ClearMediaPlayerRecentLists() {}

int DetectFirewall(char* text, int size)
{
    if (text && size > 0)
        *text = '\0';
    return 0;
}

int RegisterComServer(const char* library, int registerServer)
{
    (void)library;
    (void)registerServer;
    return 0;
}

int EnablePrivilege(const char* name, char* errorText, int errorSize)
{
    (void)name;
    if (errorText && errorSize > 0)
        *errorText = '\0';
    return 1;
}

void SetShutdownCommand(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> hold(g_shutdownLock);
    delete g_shutdownCommand;
    g_shutdownCommand = argv.empty() ? nullptr : new std::vector<std::string>(argv);
}

int ShutdownWindows(int seconds, char* errorText, int errorSize)
{
    if (errorText && errorSize > 0)
        *errorText = '\0';
    std::vector<std::string> command;
    {
        // Copied so that the lock is not held during the search and the forks. The copy has at
        // least one element, as an empty vector is stored as null.
        std::lock_guard<std::mutex> hold(g_shutdownLock);
        command = g_shutdownCommand ? *g_shutdownCommand : DefaultShutdownCommand();
    }
    // Looked up here because execv does not search PATH, and so that a missing command can still
    // be reported to the caller.
    std::string program = FindProgram(command[0]);
    if (program.empty()) {
        SetErrorText(errorText, errorSize, ENOENT);
        return 0;
    }
    // Everything the child needs is built before the fork: after it only
    // async-signal-safe calls are made.
    std::vector<char*> argv;
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    struct timespec delay = {seconds > 0 ? seconds : 0, 0};

    // The request waits out the delay in a grandchild of its own session, so
    // that the program can finish closing meanwhile and nobody has to reap it.
    pid_t child = fork();
    if (child < 0) {
        SetErrorText(errorText, errorSize, errno);
        return 0;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        // The exit code tells the parent whether the second fork worked. _exit skips the exit
        // handlers and stream flushing that belong to the parent process.
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        // nanosleep writes the remaining time back into delay: a signal after 20 of 60 seconds
        // leaves 40 to sleep.
        while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            SetErrorText(errorText, errorSize, errno);
            return 0;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The exit code carries no errno from the middle process, so a fixed EAGAIN is reported.
        SetErrorText(errorText, errorSize, EAGAIN);
        return 0;
    }
    return 1;
}

int GetFileInfo(const char* path, double* creationTime, int64_t* size, double* lastWriteTime, double* lastAccessTime)
{
    double* times[] = {creationTime, lastWriteTime, lastAccessTime};
    // Cleared first, so that each failure return below leaves zeros behind.
    for (double* time : times)
        if (time)
            *time = 0;
    if (size)
        *size = 0;
    if (!path)
        return 0;
    struct statx info;
    int rc = -1;
    {
        // Only a file that can be opened for reading counts, as for the
        // callers that read it next.
        IoScope io("GetFileInfo");
        // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the regular-file test
        // below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling one.
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            // Asked through the descriptor, so the data belongs to the file that was opened even
            // if path is renamed meanwhile.
            rc = statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info);
            close(fd);
        }
    }
    if (rc != 0 || !S_ISREG(info.stx_mode))
        return 0;
    auto seconds = [](const struct statx_timestamp& t) {
        return FileTimeToSeconds(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
    };
    // The mask says whether the file system supplied a birth time; without one the 0 from above
    // stays.
    if (creationTime && (info.stx_mask & STATX_BTIME))
        *creationTime = seconds(info.stx_btime);
    if (size)
        *size = static_cast<int64_t>(info.stx_size);
    if (lastWriteTime)
        *lastWriteTime = seconds(info.stx_mtime);
    if (lastAccessTime)
        *lastAccessTime = seconds(info.stx_atime);
    return 1;
}

int BrowseForFolder(const char* title, char* path, int size, const char* initialFolder)
{
    if (!path || size <= 1)
        return 0;
    // The browser works on a copy, so path stays untouched on a cancel or a refusal.
    std::vector<char> folder(static_cast<size_t>(size), '\0');
    CopyString(folder.data(), initialFolder ? initialFolder : "", size);
    if (!SelectDirectory(title ? title : "", folder.data(), folder.size()) || !folder[0])
        return 0;
    size_t length = std::strlen(folder.data());
    // The text is not empty here, so length - 1 is a valid index. With size 5, "/tmp" is refused
    // because slash and terminator bring it to 6, while "/tm/" just fits.
    bool slash = folder[length - 1] == '/';
    // A folder that leaves no room for its trailing '/' is refused, not cut.
    if (length + (slash ? 0 : 1) >= static_cast<size_t>(size))
        return 0;
    std::memcpy(path, folder.data(), length);
    if (!slash)
        path[length++] = '/';
    path[length] = '\0';
    return 1;
}
