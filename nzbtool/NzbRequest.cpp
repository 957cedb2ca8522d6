// One request over the local channel: connect, send the header and the record
// list, wait for the reply, close once.
#include "nzbtool/NzbRequest.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Tio.h"
#include "nzbtool/NzbSocket.h"
#include "platform/LocalChannel.h"

namespace {

constexpr uint32_t kRequestSignature = 0x0131CC12;
constexpr uint32_t kReplySignature = 0x0131CC13;
constexpr int32_t kReplyMinLength = 5;
constexpr int32_t kReplyMaxLength = 10'000;
constexpr int32_t kStatusFailed = 2;

// Milliseconds, so that the three limits change together without a lock.
std::atomic<long long> g_sendMs{NzbRequestLimits{}.send.count()};
std::atomic<long long> g_headerMs{NzbRequestLimits{}.replyHeader.count()};
std::atomic<long long> g_bodyMs{NzbRequestLimits{}.replyBody.count()};

void PutWord(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetWord(const unsigned char* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

bool Fail(int fd, std::string& replyText, std::string text)
{
    NzbCloseSocket(fd);
    replyText = std::move(text);
    return false;
}

}  // namespace

void SetNzbRequestLimits(const NzbRequestLimits& limits)
{
    g_sendMs = limits.send.count();
    g_headerMs = limits.replyHeader.count();
    g_bodyMs = limits.replyBody.count();
}

bool SendNzbRequest(const std::string& path, int options, std::string& replyText)
{
    replyText.clear();
    if (path.size() >= kNzbPathSize || path.find('\0') != std::string::npos) {
        replyText = "The path of this .nzb file is too long.";
        return false;
    }
    LocalChannelPaths channel;
    std::string channelError;
    if (!GetLocalChannelPaths(channel, channelError)) {
        replyText = channelError;
        return false;
    }
    const int fd = NzbConnectSocket(channel.socketPath.c_str());
    if (fd < 0) {
        replyText = "Unable to connect to Vantle.  Is Vantle running?";
        return false;
    }

    // Tags 13 (always 1, unread by Vantle), 10 (function 1: queue an .nzb file),
    // 12 (option bits), 11 (the path), then the end byte.
    std::vector<unsigned char> body(path.size() + 500);
    unsigned char* at = body.data();
    at = TioPutInt(at, 13, 1);
    at = TioPutInt(at, 10, 1);
    at = TioPutInt(at, 12, options);
    at = TioPutString(at, 11, path.c_str());
    at = TioPutEnd(at);
    const auto bodyLength = static_cast<uint32_t>(at - body.data());
    unsigned char header[8];
    PutWord(header, kRequestSignature);
    PutWord(header + 4, bodyLength);

    const std::chrono::milliseconds sendLimit(g_sendMs.load());
    if (!NzbSocketWrite(fd, header, sizeof header, sendLimit) ||
        !NzbSocketWrite(fd, body.data(), bodyLength, sendLimit))
        return Fail(fd, replyText, "Error sending download request to Vantle");

    unsigned char reply[8];
    if (NzbSocketRead(fd, reply, 8, std::chrono::milliseconds(g_headerMs.load())) != 8)
        return Fail(fd, replyText, "We did not receive a confirmation from Vantle");
    const auto signature = static_cast<int32_t>(GetWord(reply));
    const auto length = static_cast<int32_t>(GetWord(reply + 4));
    if (static_cast<uint32_t>(signature) != kReplySignature)
        return Fail(fd, replyText,
                    "Invalid reply from Vantle:\nCode = " + std::to_string(signature) +
                        ", Length = " + std::to_string(length));
    if (length < kReplyMinLength || length > kReplyMaxLength)
        return Fail(fd, replyText,
                    "We received an invalid length reply from Vantle: Length = " + std::to_string(length));
    std::vector<unsigned char> list(static_cast<size_t>(length) + 10);
    if (NzbSocketRead(fd, list.data(), length, std::chrono::milliseconds(g_bodyMs.load())) != length)
        return Fail(fd, replyText, "We did not receive a confirmation from Vantle");
    NzbCloseSocket(fd);

    // The list came from another process: read in one bounded pass.
    int32_t status = 0;
    int32_t files = 0;
    int32_t parts = 0;
    double size = 0;
    char text[kNzbReplyTextMax + 1];
    TioTableEntry table[] = {
        {10, kTioTableInt, &status, 0},  {11, kTioTableInt, &files, 0},          {12, kTioTableInt, &parts, 0},
        {13, kTioTableDouble, &size, 0}, {14, kTioTableText, text, sizeof text}, {0, 0, nullptr, 0},
    };
    (void)TioReadTable(list.data(), table, length);
    replyText = text;
    return status != kStatusFailed;
}
