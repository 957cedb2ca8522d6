/*
 * Starts child processes and waits for proof that they are usable: the constructor launches Xvfb,
 * reads the display number it reports, and on request launches trayer against that display and
 * polls until its panel appears. Each failing step leaves a text in the failure member, which is
 * what readiness is judged by. The destructor ends whichever children were started, so the object
 * has to outlive the programs that use the display.
 */
#pragma once
// A virtual X display (Xvfb) for process tests that run the program as it
// runs on a desktop (QT_QPA_PLATFORM=xcb), optionally with a notification
// area (trayer) for the tray icon. Both end with the object. Name() is empty
// when the display could not start, and Failure() says why.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantle_process {

class VirtualDisplay
{
public:
    enum Tray
    {
        NoTray,
        WithTray
    };

    explicit VirtualDisplay(const std::string& folder, Tray tray = NoTray)
    {
        std::filesystem::create_directories(folder);
        int fds[2];
        if (pipe(fds) != 0) {
            m_failure = "no pipe";
            return;
        }
        // Xvfb picks a free display and writes its number to the pipe.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 3 in the child must match the "-displayfd 3" argument below.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, (folder + "/xvfb.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const char* xvfbArgs[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1280x1024x24", "-nolisten",  "tcp", nullptr};
        const int error = posix_spawnp(&m_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(xvfbArgs), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, the read below can see end of file if Xvfb exits
        // without reporting a number.
        close(fds[1]);
        if (error != 0) {
            close(fds[0]);
            // The pid is unspecified after a failed spawn, and the destructor signals any positive
            // value.
            m_xvfb = -1;
            m_failure = "Xvfb could not start (package xvfb)";
            return;
        }
        std::string number;
        pollfd wait = {fds[0], POLLIN, 0};
        char c = 0;
        // The 15 s limit applies to each byte, not to the whole number. Reading "99" and a newline
        // gives the name ":99"; a timeout or end of file just ends the loop.
        while (poll(&wait, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            m_failure = "Xvfb gave no display";
            return;
        }
        m_name = ":" + number;
        if (tray == WithTray)
            StartTray(folder);
    }
    ~VirtualDisplay()
    {
        // The trayer goes first because it is a client of the display. Waiting for each child
        // reaps it, so no zombie stays behind.
        for (pid_t pid : {m_trayer, m_xvfb}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    // A copy would signal and wait for the same two children a second time.
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // False also when only the tray failed, although the name is then already set.
    bool Ready() const { return m_failure.empty(); }
    const std::string& Name() const { return m_name; }
    const std::string& Failure() const { return m_failure; }

private:
    void StartTray(const std::string& folder)
    {
        const std::string display = "DISPLAY=" + m_name;
        std::vector<char*> env;
        // An inherited DISPLAY is dropped so that the new one is the sole entry. The array only
        // borrows its strings, so they must live until the spawn returns.
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
                env.push_back(*entry);
        env.push_back(const_cast<char*>(display.c_str()));
        env.push_back(nullptr);
        const char* trayArgs[] = {"trayer", "--edge", "top", "--align", "right", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (folder + "/trayer.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawnp(&m_trayer, "trayer", &actions, nullptr, const_cast<char**>(trayArgs), env.data()) != 0) {
            m_trayer = -1;
            m_failure = "trayer could not start (package trayer)";
        }
        posix_spawn_file_actions_destroy(&actions);
        // The notification area is there once trayer's panel window exists.
        const std::string probe = "DISPLAY=" + m_name + " xwininfo -root -tree 2>/dev/null";
        const auto start = std::chrono::steady_clock::now();
        // Skipped when the spawn failed, as the pid is then -1.
        while (m_trayer > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
            std::string tree;
            if (FILE* out = popen(probe.c_str(), "r")) {
                char buffer[512];
                while (fgets(buffer, sizeof buffer, out))
                    tree += buffer;
                pclose(out);
            }
            if (tree.find("(\"panel\" \"trayer\")") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Keeps the spawn error if there already is one.
        if (m_failure.empty())
            m_failure = "trayer showed no panel (needs xwininfo, package x11-utils)";
    }

    pid_t m_xvfb = -1;
    pid_t m_trayer = -1;
    std::string m_name;
    std::string m_failure;
};

}  // namespace vantle_process
