#pragma once
// Articles of a news server stored as the program stores them: fetched with
// ARTICLE over a plain connection and decoded by the program's decoder into
// an interest group. Shared by the seed_messages tool and the tests that show
// such messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "decoding/DecodeMessage.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace seed_articles {

// The article of Message-ID id from the news server at 127.0.0.1:port with
// ARTICLE: its lines with CR LF ends, dot-stuffing undone; empty on failure.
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

// A new interest group of that name with its folder, listed.
inline igclass* NewInterestGroup(const char* name)
{
    auto made = std::make_unique<igclass>(0);
    made->InitNamed(name);
    made->kind = 1;
    if (!made->CreateFolder())
        return nullptr;
    return igInsert(std::move(made));
}

// Decodes article (CR LF line ends) into group and stores it; with flags not
// negative the stored message takes them. Its record, 0 on failure.
inline int32_t StoreDecoded(igclass* group, const std::string& article, int64_t flags = -1)
{
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr || article.empty())
        return 0;
    Message* source = MessageGet(0);
    source->Append(article.data(), static_cast<int64_t>(article.size()));
    source->EndWrite();
    Message* decoded = DecodeMessage(source, group, 0, 1);
    MessageRelease(source);
    if (decoded == nullptr)
        return 0;
    if (flags >= 0)
        decoded->SetFlags(static_cast<uint32_t>(flags));
    const int32_t record = base->AddMessage(decoded, false) ? decoded->GetRecord() : 0;
    MessageRelease(decoded);
    return record;
}

}  // namespace seed_articles
