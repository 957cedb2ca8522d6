/*
 * Builds a web page that lists the HTML documents in a group's files folder, grouped under the day
 * each was retrieved, and opens it in the browser. BuildHtmlIndex is the part with message boxes;
 * it calls WriteHtmlIndex, which lists the documents, provides the picture, builds the page text
 * and stores it. The fixed opening of the page ties these steps together: the page builder writes
 * it, the listing uses it to leave out earlier index pages, and the storing step uses it to tell a
 * page it may replace from a user's document. The listing's sort order is equally binding, since
 * the builder finds the day groups by comparing neighbours.
 */
#include "interest/HtmlIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/TextConvert.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"

namespace {

// The page's fixed opening: a file that starts with it is one this program wrote.
constexpr const char kPageOpening[] = "<HTML>\r\n<BODY>\r\n<FONT COLOR=\"BLUE\"><H2 ALIGN=CENTER>";
// Without the terminator, because the opening is compared with raw file bytes.
constexpr int kPageOpeningLength = static_cast<int>(sizeof kPageOpening - 1);

// Null means that ReadFileTimes below is used.
std::atomic<HtmlFileTimesReader> g_timesReader{nullptr};

// The first kHtmlTitleReadBytes bytes of a document into text (one more byte),
// terminated; its length, or -1 when it cannot be read.
int ReadDocumentHead(const char* path, char* text);
// The title of a document's first bytes (kHtmlTitleSize bytes).
void TitleOfText(const char* text, char* title);

// Reads the times of the entry itself, not of a link's target. Not every file system records a
// birth time, so a missing mask bit or a zero value leaves hasBirth false, and HtmlDocumentTime
// falls back to the modification time.
bool ReadFileTimes(const char* path, HtmlFileTimes* times)
{
    struct statx info
    {};
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return false;
    times->hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    times->birthSeconds = info.stx_btime.tv_sec;
    times->modifiedSeconds = info.stx_mtime.tv_sec;
    return true;
}

bool IsTitleBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Copies at most limit bytes of [from, to) into title and terminates it.
void CopyTitle(const char* from, const char* to, int limit, char* title)
{
    const int length = std::min(static_cast<int>(to - from), limit);
    std::memcpy(title, from, static_cast<size_t>(length));
    title[length] = '\0';
}

// Escapes a text from a post for the page: no byte of it reads as markup.
void AppendEscaped(std::string& out, const char* text)
{
    // One pass over the source text, so the '&' of an entity added here is not escaped again.
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
}

// Percent-encodes every byte but the unreserved ones (and '/' when keepSlash),
// so a name is always one relative address and never closes an attribute.
void AppendPercentEncoded(std::string& out, const char* text, bool keepSlash)
{
    static const char kHex[] = "0123456789ABCDEF";
    // Read as unsigned so that the shift below gives a table index from 0 to 15. A space (0x20)
    // becomes "%20" and the byte 0xC3 becomes "%C3".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

struct HtmlDocument
{
    std::string name;  // file name without folder
    std::string title;
    double time = 0;
    double day = 0;  // the start of its local calendar day
};

// Going through the calendar date drops the time of day. All times of one date give the identical
// value, which is why days can be compared with == and != elsewhere.
double DayStart(double time)
{
    int year = 0;
    int month = 0;
    int day = 0;
    SecondsToDate(time, &year, &month, &day);
    return DateToSeconds(year, month, day);
}

// Days newest first; in a day the documents oldest first, those of one time in
// name order.
bool ListedBefore(const HtmlDocument& a, const HtmlDocument& b)
{
    // Comparing the day first keeps the documents of one day next to each other, as BuildPage
    // needs. The name as last key gives a fixed order, since std::sort does not preserve the order
    // of equal elements.
    if (a.day != b.day)
        return a.day > b.day;
    if (a.time != b.time)
        return a.time < b.time;
    return a.name < b.name;
}

// The documents of folder (ending in '/'): regular files named "*.htm*",
// leaving out pages of this program. False when no file of that name exists.
bool ListDocuments(const std::string& folder, std::vector<HtmlDocument>& documents)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // FNM_PERIOD keeps names with a leading dot out, and the case folding lets "A.HTM" in. The
        // open end of the pattern also accepts "a.html.bak".
        if (fnmatch("*.htm*", entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0)
            continue;
        struct stat info
        {};
        // The link itself is examined, so a symbolic link is not a regular file here and is left
        // out.
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // Decided before the program's own pages are dropped: a folder that holds just an earlier
    // index still gives true, with no documents.
    if (names.empty())
        return false;
    // Loaded once, so that one listing does not mix the times of two readers.
    const HtmlFileTimesReader reader = g_timesReader.load();
    for (const std::string& name : names) {
        const std::string path = folder + name;
        if (path.size() >= static_cast<size_t>(kPathSize))
            continue;
        // One read serves both: a page of this program is not listed.
        char text[kHtmlTitleReadBytes + 1];
        const int length = ReadDocumentHead(path.c_str(), text);
        if (length >= kPageOpeningLength && std::memcmp(text, kPageOpening, kPageOpeningLength) == 0)
            continue;
        HtmlFileTimes times;
        // A document whose times cannot be read has no day to stand under and is left out.
        if (!(reader != nullptr ? reader : ReadFileTimes)(path.c_str(), &times))
            continue;
        HtmlDocument document;
        document.name = name;
        document.time = HtmlDocumentTime(times);
        document.day = DayStart(document.time);
        char title[kHtmlTitleSize] = {};
        // A document that could not be read is still listed, with an empty title.
        if (length >= 0)
            TitleOfText(text, title);
        document.title = title;
        documents.push_back(std::move(document));
    }
    std::sort(documents.begin(), documents.end(), ListedBefore);
    return true;
}

// The configured folder goes first; the program's path is asked for only when that setting is
// empty.
std::string ProgramFolder()
{
    std::string folder = cfg.programFolder.Get();
    if (folder.empty()) {
        char program[kPathSize] = {};
        if (GetProgramPath(program, kPathSize))
            folder = program;
    }
    return folder;
}

// Copies the program's "HtmlDog.gif" into the data folder when it is not there.
void EnsureDogPicture(const std::string& target)
{
    struct stat info
    {};
    // lstat also succeeds for a link whose target is gone, so such a link counts as present and is
    // left alone.
    if (lstat(target.c_str(), &info) == 0)
        return;
    const std::string program = ProgramFolder();
    std::vector<char> bytes;
    for (const std::string& source : {program + "/" + kHtmlDogPicture, program + "/resources/" + kHtmlDogPicture}) {
        const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            continue;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(in, buffer, sizeof buffer)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        close(in);
        // n is 0 only when the file was read to its end. After a read error the partial bytes are
        // dropped, so the second place starts from an empty buffer.
        if (n == 0 && !bytes.empty())
            break;
        bytes.clear();
    }
    // Without a picture the page is still written; its image address then leads to nothing.
    if (bytes.empty())
        return;
    // Created exclusively: a file that appeared meanwhile is kept.
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    // A partly written picture must be removed: the check at the top would otherwise take it for a
    // good one on every later run.
    const bool written = write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (close(out) != 0 || !written)
        unlink(target.c_str());
}

// The text has to begin with kPageOpening, or IsOwnHtmlIndex would not recognise the page and the
// next run would store another one beside it. The documents must already be sorted by
// ListedBefore.
std::string BuildPage(const igclass& group, const std::vector<HtmlDocument>& documents, const std::string& dogPath)
{
    std::string page = kPageOpening;
    AppendEscaped(page, group.GetDisplayName(true));
    page += "</H2></FONT>\r\n<HR>\r\n";
    std::string dog = "file://";
    AppendPercentEncoded(dog, dogPath.c_str(), true);
    for (size_t i = 0; i < documents.size(); ++i) {
        const HtmlDocument& document = documents[i];
        // A day's list opens where the day differs from the previous document and closes where it
        // differs from the next. For the days 9, 9, 8 it opens at entries 0 and 2 and closes at 1
        // and 2.
        if (i == 0 || documents[i - 1].day != document.day) {
            char date[64];
            FormatDate(date, "%e", document.day);
            page += "<IMG SRC=\"" + dog + "\"><FONT COLOR=\"RED\"> Retrieved " + date + "</FONT>\r\n<UL>\r\n";
        }
        page += "<LI><A href=\"";
        // The address is the bare file name, which works because the page is stored in the same
        // folder as the documents.
        AppendPercentEncoded(page, document.name.c_str(), false);
        page += "\"> ";
        AppendEscaped(page, document.title.c_str());
        page += "</a>\r\n";
        if (i + 1 == documents.size() || documents[i + 1].day != document.day)
            page += "</UL>\r\n";
    }
    page += "</BODY>\r\n</HTML>\r\n";
    return page;
}

// Moves temporary onto target only when target does not exist.
bool RenameExclusively(const std::string& temporary, const std::string& target)
{
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the flag or the call is not supported. Any other, such as EEXIST
    // for a name already taken, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is exclusive too.
    if (link(temporary.c_str(), target.c_str()) != 0)
        return false;
    // After the link both names stand for the same file, so removing the temporary one completes
    // the move.
    unlink(temporary.c_str());
    return true;
}

// Writes page through a temporary file of folder onto "index.html" or the
// first "index-N.html" that is free or this program's own.
bool StorePage(const std::string& folder, const std::string& page, mode_t mode, std::string* pagePath)
{
    // It lies in the target's own folder because a rename cannot cross file systems. The leading
    // dot keeps a leftover out of ListDocuments.
    std::string temporary = folder + ".index-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // page without its content.
    bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the write failed. mkostemp
    // creates the file for the owner alone, and the wider mode is set only once the content is
    // complete.
    written = close(fd) == 0 && written && fchmodat(AT_FDCWD, temporary.c_str(), mode, 0) == 0;
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    // If "index.html" is a document from a post, it is kept and "index-1.html" is tried next, up
    // to kHtmlIndexMaxNumber.
    for (int n = 0; n <= kHtmlIndexMaxNumber; ++n) {
        char name[32];
        if (n == 0)
            std::snprintf(name, sizeof name, "index.html");
        else
            std::snprintf(name, sizeof name, "index-%d.html", n);
        const std::string target = folder + name;
        struct stat info
        {};
        bool stored = false;
        if (lstat(target.c_str(), &info) != 0) {
            // Only ENOENT means a free name. The exclusive rename covers a file created since the
            // check; in that case the loop goes on to the next number.
            stored = errno == ENOENT && RenameExclusively(temporary, target);
        } else if (S_ISREG(info.st_mode) && IsOwnHtmlIndex(target.c_str())) {
            // rename replaces the old page in one step, so a browser sees either the old page or
            // the new one whole.
            stored = rename(temporary.c_str(), target.c_str()) == 0;
        }
        if (stored) {
            *pagePath = target;
            return true;
        }
    }
    unlink(temporary.c_str());
    return false;
}

}  // namespace

void SetHtmlFileTimesReader(HtmlFileTimesReader reader) { g_timesReader.store(reader); }

// The birth time is preferred because editing a document later would otherwise move it to another
// day.
double HtmlDocumentTime(const HtmlFileTimes& times)
{
    return UnixToSeconds(times.hasBirth ? times.birthSeconds : times.modifiedSeconds, false);
}

bool IsOwnHtmlIndex(const char* path)
{
    // O_NOFOLLOW makes a symbolic link fail to open, so a link never counts as the program's own
    // page. A file shorter than the opening fails the length comparison below.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char head[kPageOpeningLength];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return n == kPageOpeningLength && std::memcmp(head, kPageOpening, sizeof head) == 0;
}

// The title stays empty when the document cannot be read.
void ReadHtmlTitle(const char* path, char* title)
{
    title[0] = '\0';
    char text[kHtmlTitleReadBytes + 1];
    if (ReadDocumentHead(path, text) >= 0)
        TitleOfText(text, title);
}

namespace {

int ReadDocumentHead(const char* path, char* text)
{
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int length = 0;
    ssize_t n = 0;
    // One read may deliver less than asked for, so it repeats until the buffer is full, the file
    // ends or an error makes n negative. The last byte of text is kept for the terminator.
    while (length < kHtmlTitleReadBytes && (n = read(fd, text + length, kHtmlTitleReadBytes - length)) > 0)
        length += static_cast<int>(n);
    close(fd);
    if (n < 0)
        return -1;
    text[length] = '\0';
    return length;
}

// Takes the first source that applies: the subject comment, then a complete pair of one of the
// four tags in the order listed, then the start of the body, and finally a fixed text.
void TitleOfText(const char* text, char* title)
{
    title[0] = '\0';
    if (const char* subject = FindNoCase(text, "<!--Subject: ")) {
        const char* start = subject + std::strlen("<!--Subject: ");
        const char* end = std::strstr(start, "-->");
        // The comment's text is taken as it stands, without trimming or stripping. If its end lies
        // beyond the bytes read, everything up to the size limit is used.
        CopyTitle(start, end != nullptr ? end : start + std::strlen(start), kHtmlTitleSize - 1, title);
        return;
    }
    for (const char* tag : {"TITLE", "H1", "CENTER", "H2"}) {
        char opening[16];
        char closing[16];
        std::snprintf(opening, sizeof opening, "<%s>", tag);
        std::snprintf(closing, sizeof closing, "</%s>", tag);
        // Only the bare tag matches: "<H1 ALIGN=CENTER>" is not found as "<H1>".
        const char* open = FindNoCase(text, opening);
        if (open == nullptr)
            continue;
        const char* start = open + std::strlen(opening);
        const char* end = FindNoCase(start, closing);
        // No closing tag, perhaps because it lies beyond the bytes read: the next kind of tag is
        // tried.
        if (end == nullptr)
            continue;
        while (start < end && IsTitleBlank(*start))
            ++start;
        while (end > start && IsTitleBlank(end[-1]))
            --end;
        CopyTitle(start, end, kHtmlTitleReadBytes, title);
        StripHtmlTags(title);
        return;
    }
    if (const char* body = FindNoCase(text, "<BODY")) {
        CopyTitle(body, body + std::strlen(body), kHtmlTitleSize - 1, title);
        StripHtmlTags(title);
        const char* start = title;
        while (IsTitleBlank(*start))
            ++start;
        // Source and destination overlap, hence memmove; the extra byte carries the terminator
        // along.
        std::memmove(title, start, std::strlen(start) + 1);
    }
    if (title[0] == '\0')
        std::snprintf(title, kHtmlTitleSize, "(No subject)");
}

}  // namespace

// A missing group or files folder is reported like a folder without documents. pagePath may be
// null and is set only on success.
int WriteHtmlIndex(igclass* group, std::string* pagePath)
{
    char folder[kPathSize] = {};
    if (group == nullptr || !group->GetFilesFolder(folder, -1))
        return kHtmlIndexNoDocuments;
    std::vector<HtmlDocument> documents;
    if (!ListDocuments(folder, documents))
        return kHtmlIndexNoDocuments;
    const std::string dog = std::string(GetDataFolder()) + "/" + kHtmlDogPicture;
    EnsureDogPicture(dog);
    std::string path;
    // The page of a protected group names its documents: only its owner reads it.
    const mode_t mode = group->IsProtected() ? 0600 : 0644;
    if (!StorePage(folder, BuildPage(*group, documents, dog), mode, &path)) {
        LogEvent(g_EventLog.load(), kEventNote, "HTML index of %.220s not written in %.300s: %s",
                 group->GetDisplayName(true), folder, std::strerror(errno));
        return kHtmlIndexFailed;
    }
    if (pagePath != nullptr)
        *pagePath = path;
    return kHtmlIndexWritten;
}

// True only when the browser was started; if that fails, the page stays on disk. A null group ends
// in the first branch, before group is used below.
bool BuildHtmlIndex(igclass* group, QWidget* parent)
{
    std::string path;
    const int result = WriteHtmlIndex(group, &path);
    if (result == kHtmlIndexNoDocuments) {
        GetOpener()->ShowBox(parent, "There are no HTML attachments", "No documents were found",
                             MessageBoxIcon::Information, MessageBoxButtons::Ok);
        return false;
    }
    if (result != kHtmlIndexWritten) {
        char folder[kPathSize] = {};
        group->GetFilesFolder(folder, -1);
        // The 64 extra bytes hold the fixed words, so even the longest folder name is shown in
        // full.
        char text[kPathSize + 64];
        std::snprintf(text, sizeof text, "Unable to write the HTML index in %s", folder);
        GetOpener()->ShowBox(parent, text, "Error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    char folder[kPathSize] = {};
    group->GetFilesFolder(folder, -1);
    if (GetOpener()->LaunchFile(path.c_str(), folder) >= kOpenDone)
        return true;
    GetOpener()->ShowBox(parent, "Unable to start web browser", "Error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return false;
}
