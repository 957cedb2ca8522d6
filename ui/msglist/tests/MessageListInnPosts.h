#pragma once
// A newsgroup of about 5,000 articles on the transfer tests' news server
// (TestPeer::Inn), made for one test process: text threads (replies carry
// References; one article names itself), yEnc multipart posts made by
// "uuenview -y" with some parts left off, the volumes of a RAR set with the
// files of "par2 create", and the sections of "split". The articles go in
// by streaming (MODE STREAM, TAKETHIS) from 127.0.0.2, the address the
// server takes feeds from, so 5,000 of them take about a second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoding/tests/RarFixtures.h"
#include "transfer/tests/TestPeers.h"

namespace inn_list {

// The RAR fixtures kept with the decoder's tests.
inline std::string FixtureFolder() { return rarfixtures::Folder(); }
inline constexpr const char* kRarName = "test_rar_multivolume_uncompressed_files";
inline constexpr int kRarVolumes = 10;
inline constexpr int kTextArticles = 4750;
static_assert(kTextArticles > 0);
inline constexpr const char* kFrom = "Vantle Lists <lists@vantle.invalid>";

// One article as it goes on the wire (LF line ends; CR LF and dot-stuffing
// are added when it is sent).
struct Article
{
    std::string messageId;
    std::string text;
};

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its output goes to log. Empty when it exited 0, else why.
inline std::string RunShell(const std::string& command, const std::string& log)
{
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    if (status == 0)
        return {};
    return "\"" + command + "\" failed (" + std::to_string(status) + "): " + ReadWhole(log);
}

// A Date header for a time.
inline std::string DateHeader(time_t when)
{
    char text[64];
    struct tm parts;
    gmtime_r(&when, &parts);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

// Streams the articles to the news server from 127.0.0.2; empty when every
// one was taken (239), else why not.
inline std::string StreamArticles(uint16_t port, const std::vector<Article>& articles)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "socket failed";
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("127.0.0.2");
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr("127.0.0.1");
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return "cannot connect from 127.0.0.2 to port " + std::to_string(port);
    }
    std::string pending;
    const auto readLine = [&](std::string* line) {
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                *line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            char buffer[65536];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(got));
        }
    };
    const auto sendAll = [&](const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    std::string line;
    if (!readLine(&line) || line.rfind("20", 0) != 0 || !sendAll("MODE STREAM\r\n") || !readLine(&line) ||
        line.rfind("203", 0) != 0) {
        close(fd);
        return "the server does not stream: " + line;
    }
    // The answers are read while the articles go out, so neither side waits
    // on a full buffer.
    std::string failure;
    std::thread reader([&] {
        std::string answer;
        for (size_t i = 0; i < articles.size(); ++i) {
            if (!readLine(&answer)) {
                failure = "no answer for article " + std::to_string(i);
                return;
            }
            if (answer.rfind("239", 0) != 0 && failure.empty())
                failure = articles[i].messageId + " refused: " + answer;
        }
    });
    bool written = true;
    std::string batch;
    for (const Article& article : articles) {
        batch += "TAKETHIS " + article.messageId + "\r\n";
        size_t start = 0;
        while (start < article.text.size()) {
            size_t end = article.text.find('\n', start);
            if (end == std::string::npos)
                end = article.text.size();
            if (article.text[start] == '.')
                batch += '.';
            batch.append(article.text, start, end - start);
            batch += "\r\n";
            start = end + 1;
        }
        batch += ".\r\n";
        if (batch.size() > 1 << 20) {
            written = written && sendAll(batch);
            batch.clear();
        }
    }
    written = written && sendAll(batch);
    reader.join();
    sendAll("QUIT\r\n");
    close(fd);
    if (!written)
        return "the articles could not be sent";
    return failure;
}

// Where the articles came from, for the checks.
struct GroupPosts
{
    std::string group;
    std::string work;  // the test's own folder of files
    int articles = 0;
    // Subject of the article whose References name itself.
    std::string selfReference;
    // Multipart posts with parts left off: file name and parts posted of the
    // parts made.
    struct Multipart
    {
        std::string file;
        int made = 0;
        int posted = 0;
    };
    std::vector<Multipart> multiparts;
    // Files posted whole: the RAR volumes, the PAR2 files and the split
    // sections, each in one or more parts.
    std::vector<std::string> setFiles;
    std::vector<std::string> splitFiles;
    std::vector<std::string> jpgFiles;
};

// The articles uuenview makes of a file, captured instead of posted (its
// $INEWS keeps each article in a folder); empty with *failure.
inline std::vector<std::string> Uuenview(const std::string& work, const std::string& file, const std::string& group,
                                         const std::string& subject, std::string* failure)
{
    const std::string into = work + "/capture/" + file;
    const std::string script = work + "/capture/inews.sh";
    std::filesystem::create_directories(into);
    if (!std::filesystem::exists(script)) {
        std::ofstream(script) << "#!/bin/sh\n"
                                 "n=$(cat \"$CAPTURE_INTO/next\" 2>/dev/null || echo 0)\n"
                                 "echo $((n + 1)) >\"$CAPTURE_INTO/next\"\n"
                                 "cat >\"$CAPTURE_INTO/$(printf %05d \"$n\").art\"\n";
        chmod(script.c_str(), 0755);
    }
    *failure =
        RunShell("cd '" + work + "/files' && CAPTURE_INTO='" + into + "' INEWS='" + script + "' uuenview -y -200 -p " +
                     group + " -f '" + kFrom + "' -s '" + subject + "' '" + file + "'",
                 work + "/uuenview.log");
    std::vector<std::string> articles;
    if (!failure->empty())
        return articles;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(into))
        if (entry.path().extension() == ".art")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        articles.push_back(ReadWhole(name));
    if (articles.empty())
        *failure = "uuenview made no article of " + file;
    return articles;
}

// A captured article with the headers a feed needs (Path, Date, Message-ID).
inline Article FeedArticle(const std::string& captured, const std::string& messageId, time_t when)
{
    const size_t blank = captured.find("\n\n");
    std::string header = captured.substr(0, blank);
    std::string body = blank == std::string::npos ? std::string() : captured.substr(blank + 2);
    std::string kept;
    std::istringstream lines(header);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Message-ID:", 0) != 0 && line.rfind("Date:", 0) != 0 && line.rfind("Path:", 0) != 0)
            kept += line + "\n";
    return {messageId, "Path: vantle!not-for-mail\n" + kept + "Message-ID: " + messageId +
                           "\nDate: " + DateHeader(when) + "\n\n" + body};
}

// Makes the newsgroup and streams its articles; false with *failure.
// textArticles: the text articles to add; with binaries false, only those.
inline bool MakeGroup(const std::string& work, bool binaries, int textArticles, GroupPosts* posts, std::string* failure)
{
    // Names of their own for each group a process makes.
    static int made = 0;
    ++made;
    const std::string tag = std::to_string(getpid()) + "." + std::to_string(time(nullptr)) + "." + std::to_string(made);
    posts->group = "vantle.test.list." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000) + "n" +
                   std::to_string(made);
    posts->work = work;
    if (!TestPeers::NewGroup(posts->group)) {
        *failure = "ctlinnd newgroup " + posts->group + " failed";
        return false;
    }
    std::filesystem::create_directories(work + "/files");
    const time_t now = time(nullptr);
    time_t when = now - 3 * 86400;
    std::vector<Article> articles;
    const auto id = [&](const std::string& what) { return "<" + what + "." + tag + "@vantle.test>"; };

    if (binaries) {
        // Binary posts first: a picture, a document and a sound file posted with
        // parts left off; the RAR volumes with their PAR2 files; split sections.
        std::mt19937 rng(21);
        const auto writeRandom = [&](const std::string& name, size_t bytes) {
            std::string data(bytes, '\0');
            for (char& c : data)
                c = static_cast<char>(rng());
            std::ofstream(work + "/files/" + name, std::ios::binary) << data;
        };
        const auto addCaptured = [&](const std::string& file, const std::string& subject, const std::vector<int>& skip,
                                     int* made) {
            const std::vector<std::string> captured = Uuenview(work, file, posts->group, subject, failure);
            if (captured.empty())
                return 0;
            *made = static_cast<int>(captured.size());
            int posted = 0;
            for (size_t part = 0; part < captured.size(); ++part) {
                if (std::find(skip.begin(), skip.end(), static_cast<int>(part + 1)) != skip.end())
                    continue;
                articles.push_back(FeedArticle(captured[part], id(file + "." + std::to_string(part + 1)), when += 7));
                ++posted;
            }
            return posted;
        };
        struct Binary
        {
            const char* file;
            size_t bytes;
            std::vector<int> skip;
        };
        // Of the pictures only holiday.jpg is complete and long enough for the
        // JPG view; beach.jpg lacks a part and icon.jpg has a few lines.
        const Binary binaries[] = {{"holiday.jpg", 60000, {}},
                                   {"beach.jpg", 60000, {2}},
                                   {"icon.jpg", 5000, {}},
                                   {"guide.pdf", 90000, {1, 4}},
                                   {"tune.mp3", 40000, {}}};
        for (const Binary& b : binaries) {
            writeRandom(b.file, b.bytes);
            GroupPosts::Multipart m{b.file, 0, 0};
            m.posted = addCaptured(b.file, std::string("Binary post ") + b.file, b.skip, &m.made);
            if (m.posted == 0)
                return false;
            posts->multiparts.push_back(m);
            if (std::string(b.file).find(".jpg") != std::string::npos)
                posts->jpgFiles.push_back(b.file);
        }
        // The RAR volumes, decoded from their uuencoded fixtures, and "par2 create".
        for (int v = 1; v <= kRarVolumes; ++v) {
            char volume[128];
            std::snprintf(volume, sizeof volume, "%s.part%02d.rar", kRarName, v);
            *failure =
                RunShell("cd '" + work + "/files' && uudeview -i -o -q '" + FixtureFolder() + "/" + volume + ".uu'",
                         work + "/uudeview.log");
            if (!failure->empty() || !std::filesystem::exists(work + "/files/" + volume)) {
                *failure += " (uudeview made no " + std::string(volume) + ")";
                return false;
            }
            posts->setFiles.push_back(volume);
        }
        *failure = RunShell("cd '" + work + "/files' && par2 create -q -r10 -n2 '" + std::string(kRarName) + ".par2' " +
                                kRarName + ".part*.rar",
                            work + "/par2.log");
        if (!failure->empty())
            return false;
        for (const auto& entry : std::filesystem::directory_iterator(work + "/files"))
            if (entry.path().extension() == ".par2")
                posts->setFiles.push_back(entry.path().filename().string());
        std::sort(posts->setFiles.begin(), posts->setFiles.end());
        for (const std::string& file : posts->setFiles) {
            int made = 0;
            if (addCaptured(file, "Archive " + std::string(kRarName), {}, &made) == 0)
                return false;
        }
        // "split" sections of one file.
        writeRandom("backup.img", 50000);
        // (The poster names the file once: a second name in the subject would
        // be taken for the file's.)
        *failure =
            RunShell("cd '" + work + "/files' && split -b 12000 -d -a 3 --numeric-suffixes=1 backup.img backup.img.",
                     work + "/split.log");
        if (!failure->empty())
            return false;
        for (const auto& entry : std::filesystem::directory_iterator(work + "/files"))
            if (entry.path().filename().string().rfind("backup.img.", 0) == 0)
                posts->splitFiles.push_back(entry.path().filename().string());
        std::sort(posts->splitFiles.begin(), posts->splitFiles.end());
        for (const std::string& file : posts->splitFiles) {
            int made = 0;
            if (addCaptured(file, "Disk image in sections", {}, &made) == 0)
                return false;
        }
    }
    // Text threads: a root and up to five replies, each naming its parent's
    // References and the parent; one article names itself.
    int threads = 0;
    const std::string newsgroups = "Newsgroups: " + posts->group + "\n";
    const size_t wanted = articles.size() + static_cast<size_t>(textArticles);
    while (articles.size() < wanted) {
        ++threads;
        const std::string topic = "Topic " + std::to_string(threads) + " about " +
                                  (threads % 3 == 0   ? "lenses"
                                   : threads % 3 == 1 ? "gardens"
                                                      : "Trains");
        const char* senders[] = {"Ann Example <ann@example.com>", "bob <bob@example.net>",
                                 "\"Carla Q.\" <carla@example.org>", "dan@example.com (Dan)"};
        const std::string rootId = id("t" + std::to_string(threads));
        std::vector<std::string> chain{rootId};
        const int replies = threads % 6;
        for (int r = 0; r <= replies && articles.size() < wanted; ++r) {
            const std::string messageId = r == 0 ? rootId : id("t" + std::to_string(threads) + "r" + std::to_string(r));
            std::string header = "Path: vantle!not-for-mail\nFrom: " + std::string(senders[(threads + r) % 4]) + "\n" +
                                 newsgroups + "Subject: " + (r == 0 ? "" : "Re: ") + topic +
                                 "\nMessage-ID: " + messageId + "\nDate: " + DateHeader(when += 13) + "\n";
            if (r > 0) {
                // Reply r answers reply r / 2 (the root for 1).
                std::string references;
                for (int step = r / 2;; step /= 2) {
                    references = chain[static_cast<size_t>(step)] + (references.empty() ? "" : " ") + references;
                    if (step == 0)
                        break;
                }
                header += "References: " + references + "\n";
            }
            if (threads == 7 && r == 0) {
                header += "References: " + messageId + "\n";
                posts->selfReference = topic;
            }
            std::string body;
            for (int line = 0; line <= (threads * 7 + r) % 40; ++line)
                body += "Line " + std::to_string(line) + " of " + topic + (line % 9 == 4 ? "\n." : "") + "\n";
            articles.push_back({messageId, header + "\n" + body});
            chain.push_back(messageId);
        }
    }
    posts->articles = static_cast<int>(articles.size());
    *failure = StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
    return failure->empty();
}

// The whole group (binaries and kTextArticles texts), made once for a set of
// test peers: the first process to ask makes it under a lock in the peers'
// folder and leaves its description there; later processes read that back.
inline bool SharedGroup(GroupPosts* posts, std::string* failure)
{
    const std::string folder = TestPeers::Folder() + "/message-list";
    std::filesystem::create_directories(folder);
    const int lock = open((folder + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *failure = "cannot lock " + folder + ".lock";
        if (lock >= 0)
            close(lock);
        return false;
    }
    const std::string described = folder + "/posts.txt";
    bool ok = true;
    if (!std::filesystem::exists(described)) {
        std::filesystem::remove_all(folder + "/work");
        ok = MakeGroup(folder + "/work", true, kTextArticles, posts, failure);
        if (ok) {
            std::ofstream out(described + ".new");
            out << posts->group << "\n" << posts->articles << "\n" << posts->selfReference << "\n";
            for (const GroupPosts::Multipart& m : posts->multiparts)
                out << "M " << m.file << " " << m.made << " " << m.posted << "\n";
            for (const std::string& file : posts->setFiles)
                out << "S " << file << "\n";
            for (const std::string& file : posts->splitFiles)
                out << "P " << file << "\n";
            for (const std::string& file : posts->jpgFiles)
                out << "J " << file << "\n";
            out.close();
            ok = std::rename((described + ".new").c_str(), described.c_str()) == 0;
        }
    } else {
        std::ifstream in(described);
        std::getline(in, posts->group);
        std::string line;
        std::getline(in, line);
        posts->articles = std::atoi(line.c_str());
        std::getline(in, posts->selfReference);
        posts->work = folder + "/work";
        while (std::getline(in, line)) {
            std::istringstream fields(line.substr(2));
            if (line[0] == 'M') {
                GroupPosts::Multipart m;
                fields >> m.file >> m.made >> m.posted;
                posts->multiparts.push_back(m);
            } else if (line[0] == 'S') {
                posts->setFiles.push_back(line.substr(2));
            } else if (line[0] == 'P') {
                posts->splitFiles.push_back(line.substr(2));
            } else if (line[0] == 'J') {
                posts->jpgFiles.push_back(line.substr(2));
            }
        }
        ok = !posts->group.empty() && posts->articles > 0;
        if (!ok)
            *failure = described + " describes no group";
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok;
}

// More text articles for the group after it was made (replies to nothing).
inline std::string PostMore(const GroupPosts& posts, int count, const std::string& label)
{
    std::vector<Article> articles;
    const time_t now = time(nullptr);
    for (int n = 1; n <= count; ++n) {
        const std::string messageId = "<" + label + "." + std::to_string(n) + "." + std::to_string(getpid()) + "." +
                                      std::to_string(now) + "@vantle.test>";
        articles.push_back(
            {messageId, "Path: vantle!not-for-mail\nFrom: " + std::string(kFrom) + "\nNewsgroups: " + posts.group +
                            "\nSubject: " + label + " " + std::to_string(n) + "\nMessage-ID: " + messageId +
                            "\nDate: " + DateHeader(now - 60 + n) + "\n\nLate article " + std::to_string(n) + "\n"});
    }
    return StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
}

// The news server's readers (nnrpd) serving this process's connections to
// port: the peers of our sockets, found with "ss -tnp". Empty when there are
// none or ss could not be run.
inline std::vector<pid_t> OwnReaders(uint16_t port)
{
    std::vector<pid_t> readers;
    FILE* out = popen("ss -tnpH state established 2>/dev/null", "r");
    if (out == nullptr)
        return readers;
    struct Socket
    {
        std::string local;
        std::string peer;
        pid_t pid = 0;
    };
    std::vector<Socket> sockets;
    char line[1024];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::istringstream fields(line);
        std::string receiveQueue;
        std::string sendQueue;
        Socket socket;
        std::string users;
        fields >> receiveQueue >> sendQueue >> socket.local >> socket.peer;
        std::getline(fields, users);
        const size_t at = users.find("pid=");
        if (at != std::string::npos)
            socket.pid = static_cast<pid_t>(std::atoi(users.c_str() + at + 4));
        sockets.push_back(socket);
    }
    pclose(out);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    for (const Socket& own : sockets) {
        if (own.pid != getpid() || own.peer != server)
            continue;
        for (const Socket& other : sockets)
            if (other.local == server && other.peer == own.local && other.pid > 0)
                readers.push_back(other.pid);
    }
    return readers;
}

// Holds readers stopped (SIGSTOP) until Continue or the end of the scope: the
// server takes requests but answers none meanwhile.
class StoppedReaders
{
public:
    explicit StoppedReaders(std::vector<pid_t> readers) : m_readers(std::move(readers))
    {
        for (pid_t pid : m_readers)
            kill(pid, SIGSTOP);
    }
    ~StoppedReaders() { Continue(); }
    StoppedReaders(const StoppedReaders&) = delete;
    StoppedReaders& operator=(const StoppedReaders&) = delete;
    void Continue()
    {
        for (pid_t pid : m_readers)
            kill(pid, SIGCONT);
        m_readers.clear();
    }

private:
    std::vector<pid_t> m_readers;
};

}  // namespace inn_list
