/*
 * Looks up ports, paths and failure texts of the test servers in peers.env, and reads or changes
 * the servers' own files behind those paths. The first lookup runs Attach, which joins the set
 * named by the environment or starts a private one; later lookups share the same g_set, whose map
 * is not changed again. A lookup joins a name from kKeys to a suffix such as _PORT or _DIR, and a
 * missing entry comes back as an empty string. Mail and logon queries read the files afresh at
 * each call, while the news server functions act through ctlinnd or by signals to reader
 * processes.
 */
#include "transfer/tests/TestPeers.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/OutsideTools.h"

namespace {

std::string ReadWhole(const std::filesystem::path& path)
{
    // Binary mode keeps the CR LF pairs that tests compare byte for byte. A file that cannot be
    // opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files of a folder whose names end in suffix, sorted by name.
std::vector<std::filesystem::path> FilesEndingIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // The size test keeps the subtraction from wrapping below zero; being strict, it also
        // leaves out a file named just ".mail".
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(entry.path());
    }
    // Directory order is unspecified, so the sort is what gives CapturedMails and SmtpReceived a
    // stable order.
    std::sort(files.begin(), files.end());
    return files;
}

// Keys of peers.env, in the order of TestPeer.
const char* const kKeys[] = {"INN",
                             "INNAUTH",
                             "MICROSOCKS",
                             "MICROSOCKSAUTH",
                             "DANTE",
                             "SOCKS4A",
                             "TLSVALID",
                             "TLSWRONGNAME",
                             "TLSEXPIRED",
                             "TLSSELFSIGNED",
                             "TLSAUTH",
                             "SMTP",
                             "SMTPLOGINPLAIN",
                             "SMTPUNKNOWNAUTH",
                             "SMTPNOAUTH",
                             "SMTPSTARTTLS",
                             "SMTPSTARTTLSWRONGNAME",
                             "SMTPSTARTTLSEXPIRED",
                             "SMTPSTARTTLSSELFSIGNED",
                             "SMTPTLS",
                             "SMTPTLSWRONGNAME",
                             "SMTPTLSEXPIRED",
                             "SMTPTLSSELFSIGNED",
                             "POP",
                             "POPTLS",
                             "POPWRONGNAME",
                             "POPTLSWRONGNAME",
                             "POPEXPIRED",
                             "POPSELFSIGNED",
                             "POPTLSEXPIRED",
                             "POPTLSSELFSIGNED"};
// Catches an enumerator added without its key, or the reverse. It cannot see two keys swapped,
// which would send tests to the wrong server, so both lists must be edited at the same position.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == static_cast<size_t>(TestPeer::Count));

struct PeerSet
{
    std::map<std::string, std::string> values;
    std::string folder;     // holds peers.env
    std::string failure;    // why the whole set is missing
    bool ownStart = false;  // started by this process, stopped at exit
};

std::once_flag g_once;
// Allocated in Attach and never deleted, so StopOwnSet can still read it while the process exits.
PeerSet* g_set = nullptr;
std::mutex g_groupLock;

std::string ScriptPath() { return std::string(VANTLE_SOURCE_DIR) + "/tools/testpeers/testpeers.sh"; }

// Runs a command vector and waits for it; the exit status, or -1.
int Run(const std::string& program, std::initializer_list<std::string> arguments,
        const std::map<std::string, std::string>& environment = {})
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        // The pointers refer to strings owned by the caller, which stay alive up to execv. execv
        // does no PATH search, so program must be a full path.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the atexit handlers inherited from the
        // parent; with exit, a failed child could run StopOwnSet and take down the set the parent
        // is using.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR only repeats it; another error gives up with -1. A
    // child ended by a signal also counts as -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadEnvFile(PeerSet& set)
{
    std::ifstream in(set.folder + "/peers.env");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first "=" lets a value hold further ones: "A=b=c" gives key "A" and
        // value "b=c". Lines without "=" are passed over, and a repeated key keeps its last value.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            set.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

void StopOwnSet()
{
    // A set attached through VANTLE_TEST_PEERS belongs to the fixture and is left running. For an
    // own set, the servers are stopped before their folder is removed.
    if (g_set && g_set->ownStart) {
        Run(ScriptPath(), {"stop", g_set->folder});
        Run("/bin/rm", {"-rf", g_set->folder});
    }
}

void Attach()
{
    g_set = new PeerSet;
    const char* fixture = std::getenv("VANTLE_TEST_PEERS");
    if (fixture && *fixture) {
        g_set->folder = fixture;
        if (!ReadEnvFile(*g_set))
            g_set->failure = "the test-peer fixture wrote no " + g_set->folder + "/peers.env";
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-testpeers-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data())) {
        g_set->failure = "cannot make a folder for the test peers";
        return;
    }
    g_set->folder = pattern;
    g_set->ownStart = true;
    // Registered before the start command, so that a set which came up only partly is stopped as
    // well.
    std::atexit(StopOwnSet);
    int status = Run(ScriptPath(), {"start", g_set->folder});
    // The presence of peers.env decides, not the exit status: a start that ended non-zero but
    // wrote the file still serves the peers that have a port in it.
    if (!ReadEnvFile(*g_set))
        g_set->failure = "testpeers.sh start ended with " + std::to_string(status) + " and wrote no peers.env";
}

const PeerSet& Set()
{
    // Threads that arrive during the first call wait here until Attach has finished, so none sees
    // a half-filled map.
    std::call_once(g_once, Attach);
    return *g_set;
}

std::string Value(const std::string& key)
{
    const PeerSet& set = Set();
    auto it = set.values.find(key);
    return it == set.values.end() ? std::string() : it->second;
}

std::string Key(TestPeer peer)
{
    size_t i = static_cast<size_t>(peer);
    return i < static_cast<size_t>(TestPeer::Count) ? kKeys[i] : "NONE";
}

}  // namespace

const char* TestPeerName(TestPeer peer)
{
    size_t i = static_cast<size_t>(peer);
    return i < static_cast<size_t>(TestPeer::Count) ? kKeys[i] : "NONE";
}

namespace TestPeers {

uint16_t Port(TestPeer peer)
{
    // A missing entry, text that is not a number and a value out of range all become 0, which
    // IsRunning reads as "not running"; "70000", for example, gives 0 rather than a truncated
    // port.
    std::string text = Value(Key(peer) + "_PORT");
    int port = text.empty() ? 0 : std::atoi(text.c_str());
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

// Judged from the entry in peers.env alone; no connection is tried, so a server that ended after
// the start still counts as running.
bool IsRunning(TestPeer peer) { return Port(peer) != 0; }

std::string Failure(TestPeer peer)
{
    if (IsRunning(peer))
        return {};
    // A failure of the whole set comes first, because then no peer has an _ERROR entry of its own
    // to show.
    if (!Set().failure.empty())
        return Set().failure;
    std::string why = Value(Key(peer) + "_ERROR");
    return why.empty() ? "not started (see " + Set().folder + ")" : why;
}

bool MissingPeerFails() { return outside::MissingFails(); }

std::string CaFile() { return Value("CA_FILE"); }

void UseTestCa()
{
    // Replaces any SSL_CERT_FILE already set, for the whole process. Without a CA entry the
    // environment stays as it was.
    std::string ca = CaFile();
    if (!ca.empty())
        setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

std::string InnConf(TestPeer peer) { return Value(Key(peer) + "_CONF"); }

std::string InnFolder(TestPeer peer) { return Value(Key(peer) + "_DIR"); }

bool NewGroup(const std::string& name)
{
    // Lets one thread at a time create groups; other processes are not held back by it.
    std::lock_guard<std::mutex> hold(g_groupLock);
    bool ok = true;
    for (TestPeer peer : {TestPeer::Inn, TestPeer::InnAuth}) {
        std::string conf = InnConf(peer);
        if (conf.empty() || !IsRunning(peer)) {
            // One missing server makes the result false, but the loop goes on so that the other
            // still gets the group.
            ok = false;
            continue;
        }
        // ctlinnd answers non-zero for a group that exists already; ask again with checkgroups-free "name".
        Run("/usr/lib/news/bin/ctlinnd", {"-s", "newgroup", name, "y", "vantle"}, {{"INNCONF", conf}});
        // The active file settles whether the group exists, whoever created it. The blank after
        // the name keeps "vantle.test.a" from being found in the line of "vantle.test.ab".
        if (Run("/usr/bin/grep", {"-q", "^" + name + " ", InnFolder(peer) + "/db/active"}) != 0)
            ok = false;
    }
    return ok;
}

std::string Socks4aLog() { return Value("SOCKS4A_LOG"); }

std::string Folder()
{
    std::string root = Value("ROOT");
    return root.empty() ? Set().folder : root;
}

std::vector<CapturedMail> CapturedMails(TestPeer peer)
{
    std::vector<CapturedMail> mails;
    std::string folder = Value(Key(peer) + "_DIR");
    if (folder.empty())
        return mails;
    for (const auto& path : FilesEndingIn(folder, ".mail")) {
        std::string whole = ReadWhole(path);
        // The envelope ends at the first empty line with bare LF ends. The CR LF CR LF inside a
        // message does not match this, and a file without the separator is skipped.
        size_t end = whole.find("\n\n");
        if (end == std::string::npos)
            continue;
        CapturedMail mail;
        mail.file = path.string();
        mail.content = whole.substr(end + 2);
        std::istringstream envelope(whole.substr(0, end));
        std::string line;
        while (std::getline(envelope, line)) {
            // Only the first blank separates, so "login vantle" gives "vantle" and a value may
            // hold blanks itself. A line with no blank is a key with an empty value; rcpt-to may
            // repeat and collects, while for the other keys the last line wins.
            size_t blank = line.find(' ');
            std::string key = line.substr(0, blank);
            std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            if (key == "mail-from")
                mail.mailFrom = value;
            else if (key == "rcpt-to")
                mail.rcptTo.push_back(value);
            else if (key == "login")
                mail.login = value;
            else if (key == "mechanism")
                mail.mechanism = value;
            else if (key == "tls")
                mail.tls = value;
            else if (key == "helo")
                mail.helo = value;
        }
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::string SmtpReceived(TestPeer peer)
{
    // Also empty when the peer has no folder. A test proving that a secret is absent should
    // therefore first make sure that the peer is running.
    std::string all;
    std::string folder = Value(Key(peer) + "_DIR");
    if (!folder.empty())
        for (const auto& path : FilesEndingIn(folder, ".raw"))
            all += ReadWhole(path);
    return all;
}

std::string PopMaildir(TestPeer peer) { return Value(Key(peer) + "_MAILDIR"); }

bool DropMail(TestPeer peer, const std::string& message, std::string* name)
{
    // Time and process id are the same for two mails dropped within one second by one test run;
    // the counter tells their names apart.
    static std::atomic<int> counter{0};
    std::string maildir = PopMaildir(peer);
    if (maildir.empty())
        return false;
    // Maildir delivery: written whole under tmp/, then renamed into new/.
    std::string unique = std::to_string(time(nullptr)) + ".vantle" + std::to_string(getpid()) + "_" +
                         std::to_string(counter.fetch_add(1)) + ".test";
    std::string temporary = maildir + "/tmp/" + unique;
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(message.data(), static_cast<std::streamsize>(message.size()));
        // Flushing here brings a write error to light while the message is still under tmp/, so an
        // incomplete one is not moved into new/. The end of the block closes the file before the
        // rename.
        if (!out.flush())
            return false;
    }
    // The server reads the mailbox as "nobody".
    std::filesystem::permissions(temporary, std::filesystem::perms(0644));
    std::error_code error;
    std::filesystem::rename(temporary, maildir + "/new/" + unique, error);
    if (error)
        return false;
    if (name)
        *name = unique;
    return true;
}

void EmptyMailbox(TestPeer peer)
{
    std::string maildir = PopMaildir(peer);
    if (maildir.empty())
        return;
    // Unread mails lie in new/ and those the server has already seen in cur/, so both are cleared;
    // tmp/ is left alone.
    for (const char* sub : {"/new", "/cur"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(maildir + sub, error))
            std::filesystem::remove(entry.path(), error);
    }
}

std::string PopLog(TestPeer peer)
{
    std::string log = Value(Key(peer) + "_LOG");
    return log.empty() ? std::string() : ReadWhole(log);
}

std::vector<std::string> PopLogins(TestPeer peer, size_t atLeast, int timeoutMs, const char* user)
{
    // The closing ">" is part of the search text, so "vantle" does not also count the logons of
    // "vantle-tls". Without a user, every logon line counts.
    const std::string who = user != nullptr ? std::string("user=<") + user + ">" : std::string();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<std::string> logins;
        std::istringstream log(PopLog(peer));
        std::string line;
        while (std::getline(log, line))
            if (line.find("-login: Info: Login: ") != std::string::npos &&
                (who.empty() || line.find(who) != std::string::npos))
                logins.push_back(line);
        // The log is read at least once, so a timeout of 0 gives a plain snapshot. At the deadline
        // the list may be shorter than atLeast, so callers must check its size; a test that saw 3
        // logons before asks for 4 and then compares.
        if (logins.size() >= atLeast || std::chrono::steady_clock::now() >= deadline)
            return logins;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Ctlinnd(const std::string& conf, std::vector<std::string> arguments)
{
    // The insertion may move the strings, so it has to come before their addresses are gathered in
    // argv.
    arguments.insert(arguments.begin(), {"/usr/lib/news/bin/ctlinnd", "-s", "-t", "10"});
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // This is the child's entire environment; nothing of the test's own variables is passed on.
    std::vector<std::string> environment = {"INNCONF=" + conf, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The process ids of the readers holding connections on 127.0.0.1:port;
// false when ss could not be run.
bool ReaderPids(uint16_t port, std::set<pid_t>* pids)
{
    // Matching the source port lists the server's ends only. The test's own end has this port as
    // its destination and so stays out, otherwise CutReaders would kill the test itself.
    const std::string command = "ss -tnpH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* in = popen(command.c_str(), "r");
    if (in == nullptr)
        return false;
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    if (pclose(in) != 0)
        return false;
    // Each socket line names its holders as "pid=1234"; the set merges a process that holds
    // several connections. No connection at all gives an empty set and true.
    for (size_t at = text.find("pid="); at != std::string::npos; at = text.find("pid=", at + 4)) {
        const long pid = std::strtol(text.c_str() + at + 4, nullptr, 10);
        // strtol gives 0 for unreadable digits, and kill with 0 would signal the test's whole
        // process group; 1 is the init process.
        if (pid > 1)
            pids->insert(static_cast<pid_t>(pid));
    }
    return true;
}

}  // namespace

int CutReaders(TestPeer peer)
{
    const uint16_t port = Port(peer);
    std::set<pid_t> pids;
    if (port == 0 || !ReaderPids(port, &pids))
        return -1;
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    // The connections close when the kernel has ended the processes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::set<pid_t> left;
        if (!ReaderPids(port, &left))
            return -1;
        bool gone = true;
        // Only the processes killed above are waited for, so a reader started since then for a new
        // connection does not hold up the result.
        for (pid_t pid : pids)
            gone = gone && left.count(pid) == 0;
        if (gone)
            return static_cast<int>(pids.size());
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SetActiveHigh(TestPeer peer, const std::string& group, int64_t high)
{
    const std::string conf = InnConf(peer);
    const std::string active = InnFolder(peer) + "/db/active";
    // Throttling comes first so that the server does not take articles and change the active file
    // while it is rewritten here.
    if (conf.empty() || !Ctlinnd(conf, {"throttle", "active edited by a test"}))
        return false;
    bool found = false;
    {
        std::ifstream in(active);
        std::ostringstream out;
        std::string line;
        while (std::getline(in, line)) {
            // The blank in the comparison demands the full group name, not just a prefix of a
            // longer one.
            if (line.compare(0, group.size() + 1, group + " ") == 0) {
                char mark[16];
                snprintf(mark, sizeof mark, "%010" PRId64, high);
                // Overwrites the ten characters after the name, the high mark: with 42,
                // "0000000005" becomes "0000000042" and the rest of the line stays in place.
                line.replace(group.size() + 1, 10, mark);
                found = true;
            }
            out << line << "\n";
        }
        in.close();
        // Written in place: the file keeps its owner and mode.
        std::ofstream rewrite(active, std::ios::trunc);
        // The stream is closed at the end of this block, so the whole text is in the file before
        // the reload below reads it.
        rewrite << out.str();
    }
    const bool reloaded = Ctlinnd(conf, {"reload", "active", "active edited by a test"});
    // Sent even when the group was not found or the reload failed, so that the server is not left
    // throttled for later tests.
    const bool going = Ctlinnd(conf, {"go", "active edited by a test"});
    return found && reloaded && going;
}

}  // namespace TestPeers
