#include "decoding/NzbWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/NumberFormat.h"
#include "core/TextConvert.h"
#include "core/WindowServices.h"

const char kNzbWriterHeader[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 0.9//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-0.9.dtd\">\n"
    "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
const char kNzbWriterFooter[] = "</nzb>\n";

namespace {

// The fixed part of the size estimate: the lines around the file elements
// and some slack.
constexpr int64_t kEstimateBase = 508;
// Output is handed to the file in pieces of about this size.
constexpr size_t kWriteChunk = 256 * 1024;
// Bytes of a text looked at: far more than any bound needs.
constexpr size_t kLongestInput = 65536;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Bytes of the UTF-8 character that starts with lead (1 for a stray byte).
size_t CharLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Characters XML cannot carry, or should not: controls but TAB (C0, DEL and
// C1) and the two non-characters U+FFFE and U+FFFF.
bool IsDropped(const char* p, size_t length)
{
    const unsigned char lead = Byte(*p);
    if (length == 1)
        return (lead < 0x20 && lead != '\t') || lead == 0x7F;
    if (length == 2)
        return lead == 0xC2 && Byte(p[1]) < 0xA0;
    if (length == 3)
        return lead == 0xEF && Byte(p[1]) == 0xBF && (Byte(p[2]) == 0xBE || Byte(p[2]) == 0xBF);
    return false;
}

// text as UTF-8 without the dropped characters, at most cut bytes (never
// part of a character).
std::string CleanText(const std::string& text, size_t cut)
{
    // Every written text is bounded far below this; longer input is read only
    // to here (at the start of a character), which keeps the sizes below in
    // range.
    size_t read = text.size();
    if (read > kLongestInput) {
        read = kLongestInput;
        while (read > 0 && (Byte(text[read]) & 0xC0) == 0x80)
            --read;
    }
    const std::string input = text.substr(0, read);
    std::vector<char> utf8(input.size() * 3 + 1);
    const int length = TextToUtf8(input.c_str(), utf8.data(), static_cast<int>(utf8.size()));
    std::string clean;
    clean.reserve(static_cast<size_t>(length));
    for (size_t i = 0; i < static_cast<size_t>(length);) {
        const size_t n = std::min(CharLength(Byte(utf8[i])), static_cast<size_t>(length) - i);
        if (!IsDropped(&utf8[i], n)) {
            if (clean.size() + n > cut)
                break;
            clean.append(&utf8[i], n);
        }
        i += n;
    }
    return clean;
}

// The text cleaned, escaped and cut to at most bound bytes, ending on a whole
// character or entity.
std::string WrittenText(const std::string& text, int bound, size_t cutBefore = std::string::npos)
{
    const std::string clean = CleanText(text, cutBefore);
    // Six bytes for the longest entity per character, and EscapeHtml's
    // reserve of eight bytes at the end.
    std::vector<char> escaped(clean.size() * 6 + 8);
    const int length = EscapeHtml(clean.c_str(), escaped.data(), static_cast<int>(escaped.size()));
    size_t end = 0;
    while (end < static_cast<size_t>(length)) {
        size_t n = CharLength(Byte(escaped[end]));
        if (escaped[end] == '&') {
            const char* semicolon = static_cast<const char*>(std::memchr(&escaped[end], ';', length - end));
            n = semicolon ? static_cast<size_t>(semicolon - &escaped[end]) + 1 : 1;
        }
        if (end + n > static_cast<size_t>(bound))
            break;
        end += n;
    }
    return std::string(escaped.data(), end);
}

// The pieces of a list: the Message-IDs between '<' (and an optional '>'), or
// the names before each '|'.
std::vector<std::string> SplitMessageIds(const std::string& list)
{
    std::vector<std::string> ids;
    size_t start = list.find('<');
    if (start == std::string::npos)
        return ids;
    while (start != std::string::npos) {
        const size_t next = list.find('<', start + 1);
        std::string id = list.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        if (!id.empty() && id.back() == '>')
            id.pop_back();
        ids.push_back(std::move(id));
        start = next;
    }
    return ids;
}

std::vector<std::string> SplitGroups(const std::string& list)
{
    std::vector<std::string> groups;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            groups.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return groups;
}

int Digits(size_t value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// ASCII case folding, so the order does not depend on the locale.
bool SubjectBefore(const NzbWriterResult* a, const NzbWriterResult* b)
{
    const std::string& x = a->subject;
    const std::string& y = b->subject;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char cx = Byte(x[i]), cy = Byte(y[i]);
        if (cx >= 'A' && cx <= 'Z')
            cx = static_cast<unsigned char>(cx + 32);
        if (cy >= 'A' && cy <= 'Z')
            cy = static_cast<unsigned char>(cy + 32);
        if (cx != cy)
            return cx < cy;
    }
    return x.size() < y.size();
}

// A file written under a temporary name in the target's folder; Commit
// renames it over the target once every byte is on the disk.
class ReplacingFile
{
public:
    explicit ReplacingFile(const std::string& target) : m_target(target) {}
    ~ReplacingFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Create()
    {
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = m_target + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
            m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_temp = std::move(temp);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    bool Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    bool Commit()
    {
        const bool synced = ::fsync(m_fd) == 0;
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        if (!synced || !closed || ::rename(m_temp.c_str(), m_target.c_str()) != 0)
            return false;
        m_temp.clear();
        // The rename itself reaches the disk with the folder.
        const size_t slash = m_target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return true;
    }

private:
    std::string m_target;
    std::string m_temp;  // empty once renamed
    int m_fd = -1;
};

}  // namespace

int64_t WriteFileElement(std::string& out, const NzbWriterResult& result)
{
    const std::vector<std::string> ids = SplitMessageIds(result.messageIds);
    if (ids.empty())
        return -1;
    const std::string sender = WrittenText(result.sender, kNzbWriterSenderBytes);
    const std::string subject = WrittenText(result.subject, kNzbWriterSubjectBytes);
    char date[40];
    FormatUnixSeconds(result.date, date, true);
    const int width = Digits(ids.size());
    char counter[40];
    FormatPartCounter(counter, 1, static_cast<int>(ids.size()));

    out += "<file poster=\"";
    out += sender;
    out += "\" date=\"";
    out += date;
    out += "\" subject=\"";
    out += subject;
    out += " ";
    out += counter;
    out += "\">\n";
    int64_t estimate = static_cast<int64_t>(sender.size() + std::strlen(date) + subject.size()) + 2 * width + 51;

    out += "<groups>\n";
    for (const std::string& name : SplitGroups(result.groups)) {
        const std::string group = WrittenText(name, kNzbWriterGroupBytes);
        out += "<group>";
        out += group;
        out += "</group>\n";
        estimate += 17 + static_cast<int64_t>(group.size());
    }
    out += "</groups>\n<segments>\n";
    estimate += 23;

    // Every segment carries the same share of the post's size. Each part keeps
    // its number; a missing one is left out rather than renumbering the rest.
    const int64_t bytes = result.totalSize / static_cast<int64_t>(ids.size());
    char line[80];
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string id = WrittenText(ids[i], kNzbWriterMessageIdBytes, kNzbWriterMessageIdCut);
        if (id.empty())
            continue;
        std::snprintf(line, sizeof line, "<segment bytes=\"%" PRId64 "\" number=\"%zu\">", bytes, i + 1);
        out += line;
        out += id;
        out += "</segment>\n";
        estimate += 49 + static_cast<int64_t>(id.size());
    }
    out += "</segments>\n</file>\n";
    return estimate + 22;
}

bool WriteNzbFile(const char* path, const std::vector<NzbWriterResult>& results, int64_t* sizeEstimate, int* leftOut)
{
    std::vector<const NzbWriterResult*> order;
    order.reserve(results.size());
    int skipped = 0;
    for (const NzbWriterResult& result : results) {
        if (SplitMessageIds(result.messageIds).empty()) {
            LogEvent(g_EventLog.load(), kEventError, "No Message-IDs, left out of the .nzb file: %s",
                     result.subject.c_str());
            ++skipped;
            continue;
        }
        order.push_back(&result);
    }
    if (leftOut)
        *leftOut = skipped;
    if (sizeEstimate)
        *sizeEstimate = 0;
    if (order.empty() || !path)
        return false;
    std::stable_sort(order.begin(), order.end(), SubjectBefore);

    ReplacingFile file(path);
    bool ok = file.Create();
    std::string out = kNzbWriterHeader;
    int64_t estimate = kEstimateBase;
    for (size_t i = 0; ok && i < order.size(); ++i) {
        estimate += WriteFileElement(out, *order[i]);
        if (out.size() >= kWriteChunk) {
            ok = file.Write(out);
            out.clear();
        }
    }
    out += kNzbWriterFooter;
    ok = ok && file.Write(out) && file.Commit();
    if (!ok) {
        std::string text = std::string("Unable to create file:\r\n") + path;
        ShowMessageBox(text.c_str(), "Error creating .nzb file", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    if (sizeEstimate)
        *sizeEstimate = estimate;
    return true;
}
