// One request over the local channel: connect, send the header and the record
// list, wait for the reply, close once.
#include "nzbtool/NzbRequest.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/LocalChannelFormat.h"
#include "platform/LocalChannel.h"
#include "platform/LocalChannelSocket.h"

namespace {

// Milliseconds, so that the three limits change together without a lock.
std::atomic<long long> g_sendMs{NzbRequestLimits{}.send.count()};
std::atomic<long long> g_headerMs{NzbRequestLimits{}.replyHeader.count()};
std::atomic<long long> g_bodyMs{NzbRequestLimits{}.replyBody.count()};

// Connected, but no valid answer came.
int NoAnswer(int fd, std::string& replyText, std::string text)
{
    CloseLocalChannelSocket(fd);
    replyText = std::move(text);
    return kNzbExitNoAnswer;
}

}  // namespace

void SetNzbRequestLimits(const NzbRequestLimits& limits)
{
    g_sendMs = limits.send.count();
    g_headerMs = limits.replyHeader.count();
    g_bodyMs = limits.replyBody.count();
}

int SendNzbRequest(const std::string& path, int options, std::string& replyText)
{
    replyText.clear();
    if (path.size() >= kNzbPathSize || path.find('\0') != std::string::npos) {
        replyText = "The path of this .nzb file is too long.";
        return kNzbExitNotNzb;
    }
    // A channel folder that is not safe to use is as good as no Vantle: no
    // Vantle of this user listens there.
    LocalChannelPaths channel;
    std::string channelError;
    if (!GetLocalChannelPaths(channel, channelError)) {
        replyText = channelError;
        return kNzbExitNotRunning;
    }
    const int fd = ConnectLocalChannel(channel.socketPath);
    if (fd < 0) {
        replyText = "Unable to connect to Vantle.  Is Vantle running?";
        return kNzbExitNotRunning;
    }

    // The header and the body each go out within the send limit.
    const std::vector<unsigned char> request = MakeNzbRequest(path, options);
    const std::chrono::milliseconds sendLimit(g_sendMs.load());
    if (WriteLocalChannel(fd, request.data(), kNzbHeaderSize, sendLimit) != LocalIo::Done ||
        WriteLocalChannel(fd, request.data() + kNzbHeaderSize, request.size() - kNzbHeaderSize, sendLimit) !=
            LocalIo::Done)
        return NoAnswer(fd, replyText, "Error sending download request to Vantle");

    unsigned char header[kNzbHeaderSize];
    if (ReadLocalChannel(fd, header, sizeof header, std::chrono::milliseconds(g_headerMs.load())) != LocalIo::Done)
        return NoAnswer(fd, replyText, "We did not receive a confirmation from Vantle");
    const auto signature = static_cast<int32_t>(GetChannelWord(header));
    const auto length = static_cast<int32_t>(GetChannelWord(header + 4));
    if (static_cast<uint32_t>(signature) != kNzbReplySignature)
        return NoAnswer(fd, replyText,
                        "Invalid reply from Vantle:\nCode = " + std::to_string(signature) +
                            ", Length = " + std::to_string(length));
    // Refused before any body byte is read.
    if (!IsNzbReplyLength(length))
        return NoAnswer(fd, replyText,
                        "We received an invalid length reply from Vantle: Length = " + std::to_string(length));
    std::vector<unsigned char> body(static_cast<size_t>(length));
    if (ReadLocalChannel(fd, body.data(), body.size(), std::chrono::milliseconds(g_bodyMs.load())) != LocalIo::Done)
        return NoAnswer(fd, replyText, "We did not receive a confirmation from Vantle");
    CloseLocalChannelSocket(fd);

    const NzbReplyFields reply = ReadNzbReplyBody(body.data(), length);
    replyText = reply.text;
    return reply.status == kNzbStatusFailed ? kNzbExitRefused : kNzbExitQueued;
}
