// The real program on a fresh home whose only server is the test news
// server, drawn on a virtual X display, as a user follows up a post: the newsgroup list is fetched, the
// newsgroup subscribed in the subscription dialog and its one article fetched
// and shown; "Reply to newsgroup" opens the header dialog, where a file is
// attached through the file dialog and the warning about files in a
// non-binary newsgroup is answered "Go ahead"; in the composer a line of the
// answered message is quoted with "q" and a line with a non-ASCII letter is
// typed; "Send now" asks for the Usenet address and sends. The server's copy
// of the post is read back: its header lines, the text as typed and the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/tests/OutsideTools.h"
#include "transfer/tests/TestPeers.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/shell/tests/InnServerConfig.h"
#include "ui/shell/tests/VantleProcessFixture.h"
#include "ui/shell/tests/VirtualDisplay.h"

using namespace vantle_process;

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuoted = "Did anyone see the owls over the barn last night?";
// Typed into the body: "café" with U+00E9, which leaves as the UTF-8 bytes C3 A9.
constexpr const char* kTyped = "Two of them, from the caf\xc3\xa9 window.";
constexpr const char* kAddress = "watcher@vantle.test";
constexpr const char* kFileName = "owlmap.dat";

// One NNTP exchange with the news server at 127.0.0.1:port: enters group and,
// once it holds at least count articles, returns its newest one (CR LF line
// ends, dot-stuffing undone); empty while it holds fewer or on failure.
std::string NewestArticle(uint16_t port, const std::string& group, int count)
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
    const auto ask = [&](const std::string& command, const char* wanted, std::string* line) {
        const std::string sent = command + "\r\n";
        return send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size()) &&
               readLine(line) && line->rfind(wanted, 0) == 0;
    };
    std::string article;
    std::string line;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 && readLine(&line) &&
        line.rfind("20", 0) == 0 && ask("GROUP " + group, "211", &line)) {
        // "211 count low high group"
        long long held = 0;
        long long low = 0;
        long long high = 0;
        if (std::sscanf(line.c_str(), "211 %lld %lld %lld", &held, &low, &high) == 3 && held >= count &&
            ask("ARTICLE " + std::to_string(high), "220", &line)) {
            std::string text;
            while (readLine(&line)) {
                if (line == ".") {
                    article = text;
                    break;
                }
                text += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            }
        }
        send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
    }
    close(fd);
    return article;
}

// The value of the header line name in article (empty without it); folded
// lines are joined.
std::string HeaderValue(const std::string& article, const std::string& name)
{
    const std::string head = article.substr(0, article.find("\r\n\r\n") + 2);
    for (size_t at = 0; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            head[at + name.size()] == ':') {
            std::string value = head.substr(at + name.size() + 1, end - at - name.size() - 1);
            for (size_t next = end + 2; next < head.size() && (head[next] == ' ' || head[next] == '\t');) {
                const size_t stop = head.find("\r\n", next);
                value += head.substr(next, stop - next);
                next = stop + 2;
            }
            const size_t start = value.find_first_not_of(' ');
            return start == std::string::npos ? std::string() : value.substr(start);
        }
        at = end + 2;
    }
    return {};
}

std::string Sha1(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha1).toHex().toStdString();
}

class ComposeInnProcess : public VantleProcess
{
protected:
    // A new newsgroup with one article; false with *failure.
    bool PostGroup(std::string* failure)
    {
        const std::string stamp = std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        m_group = "vantle.process.compose." + stamp;
        if (!TestPeers::NewGroup(m_group)) {
            *failure = "ctlinnd newgroup " + m_group + " failed";
            return false;
        }
        m_posted = time(nullptr) - 300;
        m_messageId = "<owls." + stamp + "@vantle.test>";
        const std::string text = "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " + m_group +
                                 "\nSubject: Owls\nMessage-ID: " + m_messageId +
                                 "\nDate: " + inn_list::DateHeader(m_posted) + "\n\nHello all,\n\n" + kQuoted +
                                 "\nThey were loud.\n";
        *failure = inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn), {{m_messageId, text}});
        return failure->empty();
    }

    // The file the user attaches: seeded bytes of every value.
    std::string WriteAttachment()
    {
        std::string data(7000, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 151 + i / 9) & 0xFF);
        fs::create_directories(Path("files"));
        std::ofstream(Path("files/") + kFileName, std::ios::binary) << data;
        return data;
    }

    std::string m_group;
    std::string m_messageId;
    time_t m_posted = 0;
};

TEST_F(ComposeInnProcess, AFollowUpWithAQuoteAndAnAttachmentReachesTheServerAsWritten)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    // Drawn on an X display, as on a desktop: the windows are real X windows
    // that are mapped, exposed and painted.
    VirtualDisplay display(Path("x"));
    REQUIRE_CONDITION(display.Ready(), "a virtual X display (" + display.Failure() + ")");
    std::string failure;
    ASSERT_TRUE(PostGroup(&failure)) << failure;
    const std::string original = WriteAttachment();
    ASSERT_NO_FATAL_FAILURE(SaveInnServer("Local news"));

    const std::string script = Path("compose.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             "answer 1\n"
                             "command 32775\n"
                             "wait-value newsgroup:"
                          << m_group << " 1 60000\nanswer-subscription " << m_group << " " << m_group
                          << "\ntree-menu 2001 Local news\n"
                             "wait-value tree-text:"
                          << m_group << " \"" << m_group << " (0 unread, 0 total)\" 30000\ntree-select " << m_group
                          << "\ntree-menu 3007 " << m_group << "\nwait-value group-messages:" << m_group
                          << " 1 60000\n"
                             "wait-value list-rows 1 30000\n"
                             // The article fetched and shown.
                             "list-open Owls\n"
                             "wait-value list-stored:Owls stored 60000\n"
                             "list-select Owls\n"
                             "wait-value pane-subject Owls 10000\n"
                             // The header dialog: a file through the file dialog, then OK.
                             "dialog CMsgHead\n"
                             "dialog QFileDialog\n"
                             "type fileNameEdit "
                          << Path("files/") << kFileName
                          << "\n"
                             "press Open\n"
                             "end-dialog\n"
                             "press 1208\n"
                             "dialog CBinWarn\n"
                             "press 2354\n"
                             "end-dialog\n"
                             "press 1\n"
                             "end-dialog\n"
                             "command 32905\n"
                             // The composer: a line of the answered message quoted, a line typed.
                             "edit-select CEditMsg/2 "
                          << kQuoted
                          << "\n"
                             "keys CEditMsg/2 q\n"
                             "keys CEditMsg/1 "
                          << kTyped
                          << "\n"
                             "report edit-text:CEditMsg/1\n"
                             "dialog CUsenetNeed\n"
                             "type 1017 "
                          << kAddress
                          << "\n"
                             "press OK\n"
                             "end-dialog\n"
                             "window-command CEditMsg 32816\n"
                             "wait-value outbox-pending 0 120000\n"
                             "close\n";
    Child& run =
        Start("compose", "", {{"VANTLE_UI_SCRIPT", script}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
    std::string log;
    ASSERT_NO_FATAL_FAILURE(ExpectScriptRanToEnd(run, 300000, &log));
    // The header dialog took the file and the warning's "Go ahead" (102).
    EXPECT_NE(log.find("script: dialog QFileDialog -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CBinWarn -> 102\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CMsgHead -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CUsenetNeed -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: window: CEditMsg\n"), std::string::npos) << log;

    // The server holds the follow-up (bounded wait: the post is stored when
    // the outbox has nothing left, read back once the server lists it).
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    std::string article;
    for (const auto start = Clock::now(); article.empty() && MsSince(start) < 60000;) {
        article = NewestArticle(port, m_group, 2);
        if (article.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(article.empty()) << "no follow-up in " << m_group << "\n" << log;
    const size_t blank = article.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << article;

    // The header and the text, without the encoded file, for the messages.
    const std::string shown = article.substr(0, article.find("=ybegin"));
    // A post with a file names it, its size and its encoding after the subject.
    EXPECT_EQ(HeaderValue(article, "Subject"), std::string("Re: Owls - \"") + kFileName + "\" 7000 Bytes yEnc")
        << shown;
    EXPECT_EQ(HeaderValue(article, "Newsgroups"), m_group) << shown;
    EXPECT_EQ(HeaderValue(article, "References"), m_messageId) << shown;
    EXPECT_EQ(HeaderValue(article, "From"), kAddress) << shown;

    // The body begins with the text as the composer held it: the attribution
    // (the default template: the article's day, " 5-Jan-2009" for a day below
    // 10, and its From), the quoted line and the typed line with its UTF-8
    // bytes, lines ending CR LF.
    char day[40];
    struct tm parts;
    gmtime_r(&m_posted, &parts);
    strftime(day, sizeof day, "%e-%b-%Y", &parts);
    const std::string text = "\r\nOn " + std::string(day) + ", Ann <ann@example.com> wrote:\r\n\r\n> " + kQuoted +
                             "\r\n\r\n" + kTyped + "\r\n";
    EXPECT_EQ(article.substr(blank + 4, text.size()), text) << "in:\n" << shown;

    // The attachment, decoded by uudeview, is the original.
    const std::string work = Path("readback");
    fs::create_directories(work + "/out");
    std::ofstream(work + "/article", std::ios::binary) << article;
    const std::string command = "cd '" + work + "' && uudeview -i -o -q -p out article >uudeview.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(work + "/uudeview.log");
    const std::string decoded = ReadText(work + "/out/" + kFileName);
    EXPECT_EQ(decoded.size(), original.size());
    EXPECT_EQ(Sha1(decoded), Sha1(original));
}

}  // namespace
