/*
 * Keeps the file-type filters in one linked list and mirrors it in "bft.dat". LoadBftFile reads
 * the frames, turns each into a filter and lets InsertBftFilter find its place; SaveBftFile writes
 * the whole list back in list order. The lookups fall back to the filter of type 1 and, when it is
 * not there, rebuild the built-in filters and save. The list head and the set-aside mark are
 * shared by these functions without a lock, so they must stay on one thread. A load that finds
 * damage sets the mark, and the next save then renames the old file before it writes a new one.
 */
#include "interest/BftFilter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ActiveFile.h"
#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "interest/GroupFiles.h"

namespace {

constexpr int kActiveFileId = 0x4246;  // the open-file record of "bft.dat"
constexpr int kActiveOpeningFile = 2;  // its operation kind
constexpr int kHighestRecordTag = 30;
constexpr int kTagName = 10;
constexpr int kTagType = 11;
constexpr int kTagList = 22;

struct BuiltInFilter
{
    int32_t type;
    const char* name;
    const char* extensions;  // null: none
};

// In the order they are inserted; the lists keep their repeated entries.
const BuiltInFilter kBuiltIn[] = {
    {1, "All types of file attachments", nullptr},
    {2, "JPG picture files", "JPG JPEG JPE JP"},
    {3, "GIF picture files", "GIF"},
    {4, "All types of picture files", "JPG JPEG JPE JP GIF PNG BMP"},
    {5, "MP3 sound files", "MP3"},
    {11, "MIDI sound files", "MIDI MID"},
    {6, "All types sound files",
     "MP3 MP2 RA RAM WAV MIDI MID WMA SHN FLAC APE OGG VOB ASF LQT M3U MD5 BIN CUE ISO IMG NZB MHT QP2 M4A M4B MP4"},
    {7, "Multimedia and video files",
     "MPEG MPG MP4 AVI MOV M1V M2V M4V M2P RAM RM ASF QT MPE RAR PAR PAR2 WMV MKV NFO BIN CUE VOB NZB MHT MPE ISO IMG "
     "BUP IFO VOB DIVX TS MDF MDS 3GP FLV"},
    {8, "Picture and multimedia files",
     "JPG JPEG JPE JP GIF PNG BMP MPEG MPG MP4 AVI M1V M2V M4V M2P MOV RAM RM ASF QT MPE RAR PAR PAR2 WMV MKV NFO BIN "
     "CUE ISO IMG NZB MHT MPE BUP IFO VOB DIVX TS MDF MDS 3GP FLV"},
    {12, "NZB files", "NZB"},
    {13, "E-books (epub)", "EPUB"},
    {9, "Executable (exe,com) files", "EXE COM RAR PAR PAR2 REV ZIP TAR NFO BIN CUE ISO IMG NZB 7Z GZ"},
    {10, "ZIP compressed files", "ZIP TAR RAR PAR PAR2 REV NFO NZB 7Z GZ"},
};

// Owns the chain of filters linked by next. Built-in filters (type not 0) stand before the user's
// (type 0), and InsertBftFilter relies on that run at the head.
BftFilter* g_head = nullptr;
// Set when the last load found "bft.dat" damaged or unreadable: the next save
// sets the old file aside before it writes.
bool g_setAside = false;

std::string BftPath() { return std::string(GetDataFolder()) + "/bft.dat"; }

// The caller owns the result until InsertBftFilter takes it.
BftFilter* MakeBuiltIn(const BuiltInFilter& entry)
{
    auto* filter = new BftFilter;
    filter->name = entry.name;
    filter->type = entry.type;
    // A std::string must not be assigned a null pointer, and the first entry of the table has no
    // list.
    if (entry.extensions != nullptr)
        filter->extensions = entry.extensions;
    return filter;
}

// The filter of type 1, else the first one (null only for an empty list).
BftFilter* AllTypesOrFirst()
{
    for (BftFilter* filter = g_head; filter != nullptr; filter = filter->next) {
        if (filter->type == kBftAllTypes)
            return filter;
    }
    return g_head;
}

// Reads up to count bytes, stopping early only at the end of the file: the
// number read, or -1 on a read error.
ssize_t ReadFully(int fd, unsigned char* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        // A read may deliver fewer bytes than asked, so the loop goes on from where the last one
        // ended.
        const ssize_t n = read(fd, bytes + got, count - got);
        // A signal came before any byte was read; that is no error, so the read is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A filter from one validated record, or null when the record is damaged.
BftFilter* FilterFromRecord(const std::vector<unsigned char>& record)
{
    const int size = static_cast<int>(record.size());
    // The bytes come from disk, so they are validated before any field is taken from them.
    if (TioValidate(record.data(), kHighestRecordTag, size, size) != kTioValid)
        return nullptr;
    auto* filter = new BftFilter;
    // The buffers and the type start as zeros, so a field that the getters leave untouched reads
    // as empty or 0.
    char name[kBftNameMax + 1] = {};
    TioGetStringN(record.data(), kTagName, name, sizeof name);
    filter->name = name;
    int32_t type = 0;
    TioGetInt(record.data(), kTagType, &type);
    filter->type = type;
    std::vector<char> list(kBftListMax + 1);
    TioGetStringN(record.data(), kTagList, list.data(), static_cast<int>(list.size()));
    filter->extensions = list.data();
    // Lists from before NZB files were searched gain them on the first start.
    if (cfg.filterFilesConverted == 0 && !filter->extensions.empty() &&
        FindNoCase(filter->extensions.c_str(), "NZB") == nullptr && filter->extensions.size() + 4 <= kBftListMax)
        filter->extensions += " NZB";
    return filter;
}

// Reads every frame of an open file into the list; false when the file is damaged.
bool ReadFrames(int fd)
{
    bool damaged = false;
    for (;;) {
        unsigned char header[4];
        const ssize_t got = ReadFully(fd, header, sizeof header);
        if (got != static_cast<ssize_t>(sizeof header)) {
            // A clean end lies between two frames.
            damaged = damaged || got != 0;
            break;
        }
        // Little-endian whatever the machine: the bytes 2C 01 00 00 give 300. The casts come
        // before the shifts so that the top byte is not shifted into the sign of an int.
        const uint32_t raw = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                             static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        const auto length = static_cast<int32_t>(raw);
        // As a signed number, a length of 0x80000000 or more is negative and fails here too. The
        // test precedes the allocation, so a damaged header cannot ask for a huge buffer. Reading
        // ends because the start of the next frame is unknown.
        if (length <= 0 || length > kBftMaxRecordLength) {
            damaged = true;
            break;
        }
        std::vector<unsigned char> record(static_cast<size_t>(length));
        // A file that ends inside the frame and a read error (-1) both differ from length.
        if (ReadFully(fd, record.data(), record.size()) != length) {
            damaged = true;
            break;
        }
        BftFilter* filter = FilterFromRecord(record);
        if (filter == nullptr) {
            // An unnamed filter would match nothing the user chose: skip it.
            StartupLog("BFT.dat is corrupt");
            // The frame was read whole, so the next header follows directly and the filters behind
            // this one can still be loaded.
            damaged = true;
            continue;
        }
        InsertBftFilter(filter);
    }
    return !damaged;
}

// The counterpart of the header decoding in ReadFrames: 300 becomes 2C 01 00 00.
void AppendLength(std::vector<unsigned char>& bytes, uint32_t length)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<unsigned char>(length >> shift));
}

}  // namespace

BftFilter* GetBftList() { return g_head; }

int InsertBftFilter(BftFilter* filter)
{
    if (g_head == nullptr) {
        filter->next = nullptr;
        g_head = filter;
        return 0;
    }
    // The run of built-in filters at the head.
    int position = 0;
    BftFilter* before = nullptr;
    // Stops at the first user filter; before is then the last built-in one, or null when there is
    // none. A new built-in filter goes right behind it, so built-in filters keep the order in
    // which they are inserted.
    for (BftFilter* at = g_head; at != nullptr && at->type != 0; at = at->next) {
        before = at;
        ++position;
    }
    // A user filter moves on past the names that sort before its own, and lands in front of an
    // equal name. With 13 built-in filters and the user's "alpha" and "gamma", "beta" starts at
    // position 13, passes "alpha" and returns 14.
    if (filter->type == 0 && before != nullptr) {
        while (before->next != nullptr && CompareNoCase(filter->name.c_str(), before->next->name.c_str()) > 0) {
            before = before->next;
            ++position;
        }
    }
    if (before == nullptr) {
        filter->next = g_head;
        g_head = filter;
        return 0;
    }
    filter->next = before->next;
    before->next = filter;
    return position;
}

int RemoveBftFilter(BftFilter* filter)
{
    int position = 0;
    // Walks the links instead of the filters, so taking out the head needs no case of its own.
    for (BftFilter** link = &g_head; *link != nullptr; link = &(*link)->next, ++position) {
        if (*link == filter) {
            *link = filter->next;
            // The caller owns the filter from here on.
            filter->next = nullptr;
            return position;
        }
    }
    return -1;
}

void FreeBftList()
{
    while (g_head != nullptr) {
        BftFilter* filter = g_head;
        // The head moves on first, since next is gone once the filter is deleted.
        g_head = filter->next;
        delete filter;
    }
    g_setAside = false;
}

bool SaveBftFile()
{
    // After a failed start-up the file on disk is left as it is, and callers see no error.
    if (g_StartupFailed.load())
        return true;
    std::vector<unsigned char> bytes;
    for (const BftFilter* filter = g_head; filter != nullptr; filter = filter->next) {
        // Name, type and list with at most 5 bytes of tag and length each, and the end byte.
        std::vector<unsigned char> record(filter->name.size() + filter->extensions.size() + 32);
        unsigned char* p = TioPutString(record.data(), kTagName, filter->name.c_str());
        p = TioPutInt(p, kTagType, filter->type);
        // An empty list gets no field at all; on loading, its absence gives an empty list again.
        if (!filter->extensions.empty())
            p = TioPutString(p, kTagList, filter->extensions.c_str());
        p = TioPutEnd(p);
        // The buffer was sized generously, so only the bytes up to p belong to the frame.
        const auto length = static_cast<uint32_t>(p - record.data());
        AppendLength(bytes, length);
        bytes.insert(bytes.end(), record.data(), p);
    }
    const std::string path = BftPath();
    // Must come before ReplaceGroupFile, which puts the new content under the same path.
    if (g_setAside) {
        const std::string bad = std::string(GetDataFolder()) + "/bft.bad";
        // When there is no old file there is nothing to keep, so ENOENT counts as done.
        if (rename(path.c_str(), bad.c_str()) != 0 && errno != ENOENT)
            LogEvent(g_EventLog.load(), kEventError, "Unable to set %s aside: %s", path.c_str(), std::strerror(errno));
        else
            g_setAside = false;
    }
    if (ReplaceGroupFile(path, bytes.data(), bytes.size()))
        return true;
    LogEvent(g_EventLog.load(), kEventError, "Unable to create file: %s", path.c_str());
    return false;
}

void ResetBftDefaults()
{
    for (BftFilter** link = &g_head; *link != nullptr;) {
        BftFilter* filter = *link;
        // Pointers to built-in filters that are held elsewhere become invalid here. The lookups
        // can call this function, so a lookup can have that effect too.
        if (filter->type != 0) {
            *link = filter->next;
            delete filter;
        } else {
            // Only a filter that stays moves the link on; after a removal the same link already
            // leads to the next filter.
            link = &filter->next;
        }
    }
    for (const BuiltInFilter& entry : kBuiltIn)
        InsertBftFilter(MakeBuiltIn(entry));
    SaveBftFile();
}

BftFilter* FindBftFilter(const char* name)
{
    if (name != nullptr) {
        for (BftFilter* filter = g_head; filter != nullptr; filter = filter->next) {
            if (CompareNoCase(filter->name.c_str(), name) == 0)
                return filter;
        }
    }
    // AllTypesOrFirst may hand back a filter of another type, so the type is tested again. The
    // defaults contain type 1, so the second call finds it.
    BftFilter* fallback = AllTypesOrFirst();
    if (fallback == nullptr || fallback->type != kBftAllTypes) {
        ResetBftDefaults();
        fallback = AllTypesOrFirst();
    }
    return fallback;
}

BftFilter* FindBftFilterByType(int32_t type)
{
    // Filling an empty list first lets a built-in type be found below: type 12 then gives "NZB
    // files" instead of the fallback.
    if (g_head == nullptr)
        ResetBftDefaults();
    for (BftFilter* filter = g_head; filter != nullptr; filter = filter->next) {
        if (filter->type == type)
            return filter;
    }
    BftFilter* fallback = AllTypesOrFirst();
    if (fallback == nullptr || fallback->type != kBftAllTypes) {
        ResetBftDefaults();
        fallback = AllTypesOrFirst();
    }
    return fallback;
}

void LoadBftFile()
{
    const std::string path = BftPath();
    ActiveFileBegin(path.c_str(), "Bft.dat", kActiveFileId, kActiveOpeningFile, 0, 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // After a failed open the other tests are not run, so errno still tells below why the open
    // failed.
    const bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        // Anything there but a readable file is kept as "bft.bad".
        g_setAside = fd >= 0 || errno != ENOENT;
        if (fd >= 0)
            close(fd);
        ActiveFileEnd(kActiveFileId, 0);
        ResetBftDefaults();
        return;
    }
    const bool whole = ReadFrames(fd);
    close(fd);
    if (!whole)
        g_setAside = true;
    bool allTypes = false;
    for (const BftFilter* filter = g_head; filter != nullptr; filter = filter->next)
        allTypes = allTypes || filter->type == kBftAllTypes;
    // Upholds the rule that type 1 exists. The filter goes behind the other built-in filters, not
    // to the front. A file of zero length counts as whole and ends up with just this filter.
    if (!allTypes)
        InsertBftFilter(MakeBuiltIn(kBuiltIn[0]));
    ActiveFileEnd(kActiveFileId, 0);
    // Writes the lists that gained NZB while loading, or replaces a damaged file with what could
    // be read from it.
    if (cfg.filterFilesConverted == 0 || !whole)
        SaveBftFile();
}

// The filter keeps its place in the list, even when its name changes.
bool ApplyBftEdit(BftFilter& filter, std::string_view typedName, std::string_view typedList)
{
    bool changed = false;
    const std::string_view name = typedName.substr(0, kBftListMax);
    if (name != filter.name) {
        filter.name = std::string(name.substr(0, kBftNameMax));
        changed = true;
    }
    std::string list;
    for (const char c : typedList.substr(0, kBftListMax)) {
        // isalnum is defined only for unsigned char values and EOF, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            list += c;
        } else if (!list.empty() && list.back() != ' ') {
            list += ' ';
        }
    }
    if (!list.empty() && list.back() == ' ')
        list.pop_back();
    if (list != filter.extensions) {
        filter.extensions = list;
        changed = true;
    }
    // The mark in the filter also keeps earlier edits, while the result tells about this one
    // alone.
    filter.changed = filter.changed || changed;
    return changed;
}
