// Help offers. The topic memory is shared by every thread: the last topic and
// the ten recent ones change under one small lock, so two connections that
// report the same problem at once still show one box.
#include "shell/HelpOffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

std::mutex g_offerLock;
int32_t g_lastTopic = 0;
int32_t g_recent[kRecentTopicCount] = {};
std::atomic<HelpOfferPoster> g_poster{nullptr};
std::atomic<bool (*)()> g_isMinimised{nullptr};

// Claims the topic: false when it must not be offered now.
bool ClaimTopic(int topic)
{
    std::lock_guard<std::mutex> hold(g_offerLock);
    if (topic == g_lastTopic)
        return false;
    for (int32_t recent : g_recent)
        if (recent == topic)
            return false;
    std::memmove(g_recent, g_recent + 1, sizeof g_recent - sizeof g_recent[0]);
    g_recent[kRecentTopicCount - 1] = topic;
    g_lastTopic = topic;
    return true;
}

struct SocketText
{
    int code;
    int topic;
    const char* text;
};

constexpr SocketText kSocketTexts[] = {
    {10022, 150, "The socket has not been bound with bind."},
    {10038, 150, "The descriptor is not a socket."},
    {10040, 151, "Datagram too large for the buffer; truncation occurred."},
    {10050, 149, "The network subsystem has failed"},
    {10053, 152, "The virtual circuit was aborted due to timeout or other failure."},
    {10054, 152, "The virtual circuit was reset by the remote side."},
    {10057, 150, "The socket is not connected"},
    {10060, 165, "Timeout occurred while trying to connect to server"},
    {10061, 153, "Server rejected connection request."},
    {10065, 154, "Host unreachable; should you connect your modem?"},
    {10093, 148, "WSAStartup was not successful"},
};

// The system's error numbers with the same meaning as the codes above.
int WindowsCodeOf(int code)
{
    switch (code) {
    case EINVAL: return 10022;
    case ENOTSOCK:
    case EBADF: return 10038;
    case EMSGSIZE: return 10040;
    case ENETDOWN: return 10050;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH:
    case ENETUNREACH: return 10065;
    default: return code;
    }
}

}  // namespace

HelpOfferBlock* AllocHelpOfferBlock()
{
    auto* block = static_cast<HelpOfferBlock*>(memalloc(sizeof(HelpOfferBlock), "offhlp"));
    if (block)
        std::memset(block, 0, sizeof *block);
    return block;
}

void FreeHelpOfferBlock(HelpOfferBlock* block) { memfree(block); }

void SetHelpOfferPoster(HelpOfferPoster poster, bool (*isMinimised)())
{
    g_poster.store(poster);
    g_isMinimised.store(isMinimised);
}

void OfferHelpText(int topic, const char* text)
{
    if (cfg.autoHelpOption != 0)
        return;
    if (bool (*minimised)() = g_isMinimised.load(); minimised && minimised())
        return;
    if (!ClaimTopic(topic))
        return;
    HelpOfferBlock* block = AllocHelpOfferBlock();
    if (!block)
        return;
    // Bare line feeds become CR LF, so every line shows as a line in the box.
    size_t out = 0;
    char previous = '\0';
    for (const char* p = text ? text : ""; *p && out + 1 < sizeof block->text; ++p) {
        if (*p == '\n' && previous != '\r') {
            if (out + 2 >= sizeof block->text)
                break;
            block->text[out++] = '\r';
        }
        block->text[out++] = *p;
        previous = *p;
    }
    block->text[out] = '\0';
    block->topic = topic;
    if (HelpOfferPoster poster = g_poster.load())
        poster(block);
    else
        FreeHelpOfferBlock(block);
}

void OfferHelpF(int topic, const char* format, ...)
{
    char text[2001];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    OfferHelpText(topic, text);
}

int SocketHelpTopic(int code, const char** text)
{
    const int windows = WindowsCodeOf(code);
    for (const SocketText& row : kSocketTexts)
        if (row.code == windows) {
            *text = row.text;
            return row.topic;
        }
    *text = "Socket I/O error";
    return 155;
}

void OfferSocketHelp(int code)
{
    const char* text = nullptr;
    int topic = SocketHelpTopic(code, &text);
    OfferHelpText(topic, text);
}

void ClearLastOfferedTopic()
{
    std::lock_guard<std::mutex> hold(g_offerLock);
    g_lastTopic = 0;
}

void ResetHelpOfferMemory()
{
    std::lock_guard<std::mutex> hold(g_offerLock);
    g_lastTopic = 0;
    std::memset(g_recent, 0, sizeof g_recent);
}
