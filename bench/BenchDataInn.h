#pragma once
// A news server whose articles outlive the benchmark run: a private INN folder
// under /var/tmp/vantle-bench/NAME (VANTLE_BENCH_DATA names another parent),
// made by tools/testpeers/testpeers.sh make-inn, filled once, and started on
// a free port by start-inn for each run. A marker file written after the
// filling names what the folder holds; a folder without it, or with another
// text, is made again from nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/NntpBenchPeers.h"

class BenchDataInn
{
public:
    // name: the data set's folder name; what: the marker's text, naming the
    // data set's make-up (a change makes it again).
    BenchDataInn(const std::string& name, const std::string& what) : m_what(what)
    {
        const char* parent = getenv("VANTLE_BENCH_DATA");
        m_folder = std::string(parent && *parent ? parent : "/var/tmp/vantle-bench") + "/" + name;
    }
    BenchDataInn(const BenchDataInn&) = delete;
    BenchDataInn& operator=(const BenchDataInn&) = delete;
    ~BenchDataInn() { Stop(); }

    const std::string& Folder() const { return m_folder; }
    std::string InnFolder() const { return m_folder + "/inn"; }
    std::string InnConf() const { return InnFolder() + "/etc/inn.conf"; }
    // Where the data set keeps files of its own beside the server (originals, lists).
    std::string DataFolder() const { return m_folder + "/data"; }

    // True when the folder holds a complete data set of this make-up.
    bool Ready() const
    {
        std::ifstream in(m_folder + "/ready");
        std::stringstream text;
        text << in.rdbuf();
        return in.is_open() && text.str() == m_what;
    }
    // Removes whatever the folder held and writes a fresh INN folder (not started).
    bool Make()
    {
        Stop();
        if (!Shell("rm -rf '" + m_folder + "' && mkdir -p '" + DataFolder() + "'"))
            return false;
        return Shell(Script() + " make-inn '" + InnFolder() + "'");
    }
    // Marks the data set complete.
    bool MarkReady()
    {
        std::ofstream(m_folder + "/ready.new") << m_what;
        return rename((m_folder + "/ready.new").c_str(), (m_folder + "/ready").c_str()) == 0;
    }

    // Gives the INN folder to the news user (after writing into it).
    bool GiveToNews() { return Shell("chown -R news:news '" + InnFolder() + "'"); }
    // Adds a group to the active file of a stopped server.
    bool AddGroup(const std::string& group)
    {
        std::ofstream out(InnFolder() + "/db/active", std::ios::app);
        out << group << " 0000000000 0000000001 y\n";
        return static_cast<bool>(out);
    }
    // Runs a program of INN's as the news user with INNCONF set.
    bool RunAsNews(const std::string& command)
    {
        return Shell("cd '" + InnFolder() + "' && su -s /bin/sh news -c \"INNCONF='" + InnConf() +
                     "' /usr/lib/news/bin/" + command + "\"");
    }

    // Starts innd on the folder (start-inn tries a second free port when the
    // first was taken or innd was slow to listen); false when it does not
    // listen, with the reason start-inn gave on stderr.
    bool Start()
    {
        char state[] = "/tmp/vantle-bench-inn-XXXXXX";
        if (mkdtemp(state) == nullptr) {
            fprintf(stderr, "the news server did not start: cannot make a folder under /tmp\n");
            return false;
        }
        m_state = state;
        bool ok = Shell(Script() + " start-inn '" + InnFolder() + "' '" + m_state + "'");
        std::ifstream env(m_state + "/peers.env");
        std::string line;
        std::string error;
        while (std::getline(env, line)) {
            if (line.rfind("INN_PORT=", 0) == 0)
                m_port = atoi(line.c_str() + 9);
            else if (line.rfind("INN_ERROR=", 0) == 0)
                error = line.substr(10);
        }
        if (ok && m_port != 0)
            return true;
        if (error.empty())
            error = "start-inn wrote no reason (see " + m_folder + ".log)";
        fprintf(stderr, "the news server did not start: %s\n", error.c_str());
        return false;
    }
    void Stop()
    {
        if (m_state.empty())
            return;
        Shell(Script() + " stop '" + m_state + "'");
        Shell("rm -rf '" + m_state + "'");
        m_state.clear();
        m_port = 0;
    }
    int Port() const { return m_port; }

    // Fills newsgroup (a made server folder's) with articles 1 to count, the
    // text of each from article(n), written straight into the spool; then the
    // active file's line, the history and overview, and the ready marker.
    bool FillNewsgroup(const std::string& newsgroup, int64_t count,
                       const std::function<std::string(int64_t n)>& article)
    {
        std::string spool = InnFolder() + "/spool/articles/" + newsgroup;
        std::replace(spool.end() - static_cast<std::ptrdiff_t>(newsgroup.size()), spool.end(), '.', '/');
        if (!Shell("mkdir -p '" + spool + "'"))
            return false;
        for (int64_t n = 1; n <= count; ++n) {
            const std::string path = spool + "/" + std::to_string(n);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const std::string text = article(n);
            if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                if (fd >= 0)
                    close(fd);
                return false;
            }
            close(fd);
        }
        char active[128];
        snprintf(active, sizeof active, "%s %010lld 0000000001 y\n", newsgroup.c_str(), static_cast<long long>(count));
        {
            std::ofstream out(InnFolder() + "/db/active", std::ios::app);
            out << active;
        }
        // One batch: between batches makehistory -F fails closing its temporary
        // overview file ("Bad file descriptor") and the overview stays partial.
        if (!GiveToNews() || !RunAsNews("makehistory -O -x -F -l " + std::to_string(count + 1)))
            return false;
        return MarkReady();
    }

    // Makes the data set when the folder holds none ready (build fills it and
    // marks it ready) and starts its server; *reused says whether it was
    // there, *seconds how long both took. False, with a line on stderr, when
    // either failed.
    bool Prepare(bool (*build)(BenchDataInn*), bool* reused, double* seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        *reused = Ready();
        if (!*reused && !build(this)) {
            fprintf(stderr, "could not make the data set in %s\n", m_folder.c_str());
            return false;
        }
        if (!Start()) {
            fprintf(stderr, "the news server of %s did not start\n", m_folder.c_str());
            return false;
        }
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fprintf(stderr, "data set %s in %.1f s: %s\n", *reused ? "reused" : "made", *seconds, m_folder.c_str());
        return true;
    }

    // True when the folder is on a file system kept in memory (tmpfs, ramfs).
    bool OnMemoryFileSystem() const
    {
        struct statfs fs
        {};
        std::string probe = m_folder;
        while (statfs(probe.c_str(), &fs) != 0 && probe.find('/') != std::string::npos)
            probe = probe.substr(0, probe.rfind('/'));
        return fs.f_type == 0x01021994 /* tmpfs */ || fs.f_type == static_cast<decltype(fs.f_type)>(0x858458f6);
    }

    // Runs a shell command, its output in the folder's log; true on status 0.
    bool Shell(const std::string& command)
    {
        mkdir(m_folder.substr(0, m_folder.rfind('/')).c_str(), 0755);
        const std::string log = m_folder + ".log";
        int status = system(("(" + command + ") >>'" + log + "' 2>&1").c_str());
        if (status != 0)
            fprintf(stderr, "failed (%d): %s (see %s)\n", status, command.c_str(), log.c_str());
        return status == 0;
    }

private:
    static std::string Script() { return "'" + SourceDir() + "/tools/testpeers/testpeers.sh'"; }

    std::string m_folder;
    std::string m_what;
    std::string m_state;
    int m_port = 0;
};

// Seconds since start on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value of values (the upper of the middle two for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
