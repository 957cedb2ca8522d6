// Reading one article off a session: whole lines, the dot-stuffing undone,
// gathered in blocks before they go into the message, the cancel tests after
// every line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/TextUtil.h"
#include "download/ArticleDownload.h"
#include "download/DownloadResult.h"
#include "requests/Mrb.h"
#include "storage/Message.h"
#include "transfer/Nntp.h"
#include "transfer/NntpArgs.h"
#include "transfer/NntpSession.h"

namespace {

// Lines gather in a block of about this size before they go into the message,
// and progress (and the disk test) is reported at least this often.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
// The clock is read every this many lines (and at every full block).
constexpr unsigned kClockLines = 32;

}  // namespace

int ReadArticleLines(NntpSession* session, Message* message, int timeout, ArticleReadWatch& watch, int64_t* bytes)
{
    int64_t counted = 0;
    int64_t reported = 0;
    if (bytes != nullptr)
        *bytes = 0;
    if (session == nullptr || message == nullptr)
        return kIoFailed;
    if (!watch.HasRoom())
        return kDlDiskFull;
    std::string block;
    block.reserve(kBlockBytes + 1024);
    auto lastReport = std::chrono::steady_clock::now();
    unsigned lines = 0;
    int result = 0;
    for (;;) {
        const char* line = nullptr;
        size_t length = 0;
        const int rc = session->ReadDataLine(&line, &length, timeout, false);
        // A cancel takes effect at the next line, whatever the line is.
        if (const int cancel = watch.CancelState(); cancel != 0) {
            result = cancel;
            break;
        }
        if (rc != kIoOk) {
            result = rc;
            break;
        }
        if (length == 1 && line[0] == '.')
            break;
        counted += static_cast<int64_t>(length) + 2;
        // Only a line that starts with two dots was stuffed: ".x" stays as it is.
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            ++line;
            --length;
        }
        block.append(line, length);
        block.append("\r\n", 2);
        if (block.size() < kBlockBytes && ++lines % kClockLines != 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (block.size() >= kBlockBytes || now - lastReport >= kReportInterval) {
            if (message->Append(block.data(), static_cast<int64_t>(block.size())) != 0) {
                result = kDlDiskFull;
                break;
            }
            block.clear();
            watch.Progress(counted, counted - reported);
            reported = counted;
            lastReport = now;
            if (!watch.HasRoom()) {
                result = kDlDiskFull;
                break;
            }
        }
    }
    if (result == 0 && !block.empty() && message->Append(block.data(), static_cast<int64_t>(block.size())) != 0)
        result = kDlDiskFull;
    if (counted != reported)
        watch.Progress(counted, counted - reported);
    if (bytes != nullptr)
        *bytes = counted;
    return result;
}

bool PrepareMessageId(const char* messageId, char* out, size_t outSize, char* reason, int reasonSize)
{
    if (reason != nullptr && reasonSize > 0)
        reason[0] = '\0';
    const char* id = messageId != nullptr ? messageId : "";
    const size_t n = std::strlen(id);
    const bool open = n > 0 && id[0] == '<';
    const bool close = n > 0 && id[n - 1] == '>';
    const int written = std::snprintf(out, outSize, "%s%s%s", open ? "" : "<", id, close ? "" : ">");
    if (written < 0 || static_cast<size_t>(written) >= outSize || written > kMaxRequestArticle) {
        if (reason != nullptr && reasonSize > 0)
            CopyString(reason, "Invalid article number or Message-ID", reasonSize);
        return false;
    }
    return CheckNntpArgument(NntpArgKind::MessageId, out, reason, reasonSize);
}
