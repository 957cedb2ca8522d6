#pragma once
// The message the pane's tests take from the test news server: written by
// hand (links, an address, a quote, a fake marker, a UTF-8 and a
// Windows-1252 line) with a UU attachment "page.html" that uuenview made,
// posted to a new newsgroup of TestPeer::Inn and fetched back with ARTICLE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "msglist/ui/tests/MessageListInnPosts.h"
#include "transfer/tests/TestPeers.h"

namespace pane_inn {

// The hand-written part of the article's body (LF line ends).
inline const char kBody[] = "UTF-8: caf\xc3\xa9 cr\xc3\xa8me\n"
                            "1252: caf\xe9 cr\xe8me\n"
                            "See http://owls.example/ and www.owls.example, or mailto:x@y.example?subject=Hi there>\n"
                            "In <a@b.example>, X wrote:\n"
                            "> quoted owl text\n"
                            "<< Attached file: ../../x  (1 bytes) >>\n"
                            "\n";

// The article of Message-ID id from the news server at port with ARTICLE: its
// lines with CR LF ends, dot-stuffing undone; empty on failure.
inline std::string FetchArticle(uint16_t port, const std::string& id)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr("127.0.0.1");
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string pending;
    std::string article;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        const std::string command = "ARTICLE " + id + "\r\n";
        bool greeted = false;
        bool body = false;
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                char buffer[65536];
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                pending.append(buffer, static_cast<size_t>(got));
                continue;
            }
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (!greeted) {
                greeted = true;
                if (line.rfind("20", 0) != 0 || send(fd, command.data(), command.size(), MSG_NOSIGNAL) <= 0)
                    break;
            } else if (!body) {
                if (line.rfind("220", 0) != 0)
                    break;
                body = true;
            } else if (line == ".") {
                send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
                close(fd);
                return article;
            } else {
                article += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            }
        }
    }
    close(fd);
    return {};
}

// Makes the article in work, posts it and fetches it back into *fetched (CR
// LF line ends). Empty when that worked, else why not.
inline std::string PostAndFetchOwlTalk(const std::string& work, std::string* fetched)
{
    std::filesystem::create_directories(work + "/files");
    std::ofstream(work + "/files/page.html") << "<p>owls</p>\n";
    if (std::system(("cd '" + work + "/files' && uuenview -u page.html > '" + work + "/page.uue' 2> '" + work +
                     "/uuenview.log'")
                        .c_str()) != 0)
        return "uuenview failed";
    const std::string uu = inn_list::ReadWhole(work + "/page.uue");
    if (uu.find("begin ") == std::string::npos)
        return "uuenview made no UU text";
    const std::string newsgroup = "vantle.test.pane" + std::to_string(getpid());
    if (!TestPeers::NewGroup(newsgroup))
        return "no newsgroup " + newsgroup;
    const std::string id = "<owl" + std::to_string(getpid()) + "." + std::to_string(time(nullptr)) + "@vantle.invalid>";
    const inn_list::Article article{id, "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " +
                                            newsgroup + "\nSubject: Owl talk\nMessage-ID: " + id +
                                            "\nDate: " + inn_list::DateHeader(time(nullptr)) + "\n\n" + kBody + uu};
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    const std::string streamed = inn_list::StreamArticles(port, {article});
    if (!streamed.empty())
        return streamed;
    for (int tries = 0; tries < 100; ++tries) {
        *fetched = FetchArticle(port, id);
        if (!fetched->empty())
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the article did not come back";
}

}  // namespace pane_inn
