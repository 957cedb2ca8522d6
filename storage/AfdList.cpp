/*
 * Turns a message's "filenames" field into a singly linked list of file entries, and ranks, orders
 * and picks those entries by file extension. AddFromField splits the field and appends one entry
 * per name. Sort then stores a rank in each entry before ordering them, and SelectBestRank reads
 * those stored ranks, so Sort has to run first. The list owns its entries and each entry owns its
 * sub-folder text, while the row pointer is only carried along. GetAfdFolderFromField applies the
 * same splitting rules to the first name without building a list.
 */
#include "storage/AfdList.h"

#include <cstring>

#include "core/TextUtil.h"
#include "core/memalloc.h"

namespace {

struct ExtensionRank
{
    const char* extension;
    int rank;
};

// The first match wins; extensions are compared exactly, in upper case.
constexpr ExtensionRank kExtensionRanks[] = {
    {"MPEG", 10}, {"MPG", 10},  {"AVI", 10},      {"WMV", 10},  {"MP4", 9},   {"MOV", 9},   {"MKV", 9},   {"QT", 9},
    {"FLV", 9},   {"3GP", 9},   {"M4V", 9},       {"RM", 9},    {"DIVX", 9},  {"MP3", 8},   {"RA", 8},    {"RAM", 8},
    {"WAV", 8},   {"MIDI", 8},  {"MID", 8},       {"WMA", 8},   {"SHN", 8},   {"FLAC", 8},  {"APE", 8},   {"EPUB", 7},
    {"JPG", 6},   {"JPEG", 6},  {"JPE", 6},       {"GIF", 5},   {"PNG", 5},   {"BMP", 5},   {"URL", -1},  {"HTML", -1},
    {"HTM", -1},  {"DB", -2},   {"DS_STORE", -2}, {"THM", -2},  {"EXE", -10}, {"COM", -10}, {"BAT", -10}, {"SCR", -10},
    {"REG", -10}, {"PIF", -10}, {"SHS", -10},     {"SCF", -10}, {"VBS", -10},
};
// Pins the row count, so a row added or dropped by accident stops the build.
static_assert(sizeof kExtensionRanks / sizeof kExtensionRanks[0] == 45);

}  // namespace

// For "/data/v1.2/clip.mp4 " the name is "clip.mp4 ", the text after its last dot loses the
// trailing blank and is raised to "MP4", which ranks 9.
int AfdExtensionRank(const char* path)
{
    if (path == nullptr)
        return 0;
    // Folders may hold dots too ("/data/v1.2/readme"): the extension is read
    // from the file's own name.
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    // Without a dot the whole name stands in for the extension, so a file called just "mp3" ranks
    // 8.
    const char* begin = dot != nullptr ? dot + 1 : name;
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ')
        --end;
    // No table entry is longer than 8 characters.
    char extension[16];
    const size_t length = static_cast<size_t>(end - begin);
    // The buffer holds 15 characters and the terminator; anything longer cannot match a row and
    // ranks 0 like an unknown extension.
    if (length == 0 || length >= sizeof extension)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        // Only a to z are raised, whatever the locale; other bytes pass unchanged.
        const char c = begin[i];
        extension[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    extension[length] = '\0';
    for (const ExtensionRank& entry : kExtensionRanks) {
        if (std::strcmp(entry.extension, extension) == 0)
            return entry.rank;
    }
    return 0;
}

AfdEntry::AfdEntry() = default;

AfdEntry::~AfdEntry() { FreeSubfolder(); }

void AfdEntry::SetName(const char* text) { CopyString(name, text != nullptr ? text : "", kAfdNameSize); }

void AfdEntry::CopyName(char* out, int size) const
{
    if (out != nullptr && size > 0)
        CopyString(out, name, size < kAfdNameSize ? size : kAfdNameSize);
}

// The old text is freed before the new one is read, so text must not point into this entry's own
// subfolder.
void AfdEntry::SetSubfolder(const char* text)
{
    FreeSubfolder();
    if (text == nullptr || text[0] == '\0')
        return;
    const size_t length = std::strlen(text);
    subfolder = static_cast<char*>(memalloc(length + 1, "AfdSubfol"));
    std::memcpy(subfolder, text, length + 1);
}

void AfdEntry::FreeSubfolder()
{
    memfree(subfolder);
    // Clearing the pointer keeps the destructor, or a later SetSubfolder, from freeing the same
    // text twice.
    subfolder = nullptr;
}

AfdList::~AfdList() { FreeAll(); }

int AfdList::AddFromField(const char* field, const char* subfolder, int32_t rowIndex, Md* row)
{
    if (field == nullptr || field[0] == '\0')
        return 0;
    // tail is the address of the link to fill, so an empty list and a filled one are extended by
    // the same code.
    AfdEntry** tail = &m_first;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    const char separator = field[0] == '|' ? '|' : ',';
    const char* p = field + (field[0] == '|' ? 1 : 0);
    int added = 0;
    // "|/a/x.jpg|/a/y.mp3|" gives two entries: after the closing bar p stands on the terminator
    // and the loop ends. "a,,b" gives "a" and ",b", because the search for the next separator
    // starts one character past p.
    while (*p != '\0') {
        // The first character of a name is taken even when it is a separator,
        // so no entry is ever empty.
        const char* end = std::strchr(p + 1, separator);
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        auto* entry = new AfdEntry;
        // A longer name is cut to 399 characters; its remainder is dropped, since p moves on from
        // the separator and not from the cut.
        const size_t kept = length < kAfdNameSize - 1 ? length : kAfdNameSize - 1;
        std::memcpy(entry->name, p, kept);
        entry->name[kept] = '\0';
        entry->SetSubfolder(subfolder);
        entry->rowIndex = rowIndex;
        entry->row = row;
        *tail = entry;
        tail = &entry->next;
        ++added;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return added;
}

// The entry's own next link is overwritten, so it must not be part of another list; the destructor
// here will delete it.
void AfdList::Push(AfdEntry* entry)
{
    if (entry == nullptr)
        return;
    entry->next = m_first;
    m_first = entry;
}

int AfdList::Count() const
{
    int n = 0;
    for (const AfdEntry* e = m_first; e != nullptr; e = e->next)
        ++n;
    return n;
}

int AfdList::CountSelected() const
{
    int n = 0;
    for (const AfdEntry* e = m_first; e != nullptr; e = e->next)
        n += e->selected != 0 ? 1 : 0;
    return n;
}

int AfdList::CountMarked() const
{
    int n = 0;
    for (const AfdEntry* e = m_first; e != nullptr; e = e->next)
        n += e->marked != 0 ? 1 : 0;
    return n;
}

void AfdList::ClearMarks()
{
    for (AfdEntry* e = m_first; e != nullptr; e = e->next)
        e->marked = 0;
}

namespace {

// Highest rank first, then names in ascending order ignoring case.
int CompareEntries(const void* x, const void* y, void*)
{
    const auto* a = static_cast<const AfdEntry*>(x);
    const auto* b = static_cast<const AfdEntry*>(y);
    // A negative result places a first, so the larger rank has to return -1.
    if (a->extensionRank != b->extensionRank)
        return a->extensionRank > b->extensionRank ? -1 : 1;
    return CompareNoCase(a->name, b->name);
}

}  // namespace

void AfdList::Sort()
{
    int count = 0;
    for (AfdEntry* e = m_first; e != nullptr; e = e->next) {
        e->extensionRank = AfdExtensionRank(e->name);
        ++count;
    }
    // Ranks are already stored at this point, so SelectBestRank also works on a list of one entry.
    if (count < 2)
        return;
    // Only pointers are sorted and the links rewritten afterwards; the entries stay where they
    // are, so pointers to them held elsewhere remain valid.
    auto** vector = static_cast<void**>(memalloc(sizeof(void*) * static_cast<size_t>(count), "AfdVec"));
    int i = 0;
    for (AfdEntry* e = m_first; e != nullptr; e = e->next)
        vector[i++] = e;
    HeapSortPtr(vector, count, CompareEntries, nullptr);
    // The last entry gets a null link; its old one could still lead back into the list and make it
    // circular.
    for (i = 0; i < count; ++i)
        static_cast<AfdEntry*>(vector[i])->next = i + 1 < count ? static_cast<AfdEntry*>(vector[i + 1]) : nullptr;
    m_first = static_cast<AfdEntry*>(vector[0]);
    memfree(vector);
}

void AfdList::SelectBestRank()
{
    // Starting at 0 sets the floor. Ranks 10, 10 and 6 select both tens, ranks 0 and -1 select the
    // zero, and ranks -1 and -10 select nothing.
    int best = 0;
    for (const AfdEntry* e = m_first; e != nullptr; e = e->next) {
        if (e->extensionRank > best)
            best = e->extensionRank;
    }
    for (AfdEntry* e = m_first; e != nullptr; e = e->next)
        e->selected = e->extensionRank >= best ? 1 : 0;
}

void AfdList::FreeAll()
{
    while (m_first != nullptr) {
        // The link must be read before the entry that holds it is deleted.
        AfdEntry* next = m_first->next;
        delete m_first;
        m_first = next;
    }
}

// For "|/d/a/x.jpg|/e/y.jpg|" the first name's last slash is at index 4, so folder is 5 and out
// receives "/d/a/". That needs a size of at least 6, for the terminator.
bool GetAfdFolderFromField(const char* field, char* out, int size)
{
    if (out == nullptr || size < 1)
        return false;
    // Emptied before the remaining checks, so each later failure leaves the caller an empty text.
    out[0] = '\0';
    if (field == nullptr || field[0] == '\0')
        return false;
    const char separator = field[0] == '|' ? '|' : ',';
    const char* p = field + (field[0] == '|' ? 1 : 0);
    if (*p == '\0')
        return false;
    const char* end = std::strchr(p + 1, separator);
    // The folder is taken from the whole name: a name cut first could end in
    // a folder it does not live in.
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    size_t folder = 0;
    for (size_t i = 0; i < length; ++i) {
        if (p[i] == '/')
            folder = i + 1;
    }
    if (folder == 0)
        return false;
    // A folder that does not fit is no folder: a cut path would name another.
    if (folder >= static_cast<size_t>(size))
        return false;
    std::memcpy(out, p, folder);
    out[folder] = '\0';
    return true;
}
