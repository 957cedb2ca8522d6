/*
 * Keeps named settings of three kinds (text, 32-bit numbers, raw bytes) in plain text files of
 * bracketed sections, one file for the user and one for the machine. A read loads and parses the
 * whole file of its scope and picks out one value; no parsed copy is kept, so a change by another
 * process shows at the next read. A write goes to the user's file only: UpdateUserFile locks,
 * loads and parses it, lets a callback edit the sections in memory, and replaces the file if the
 * callback reports a change. The Get functions ask the user's file first and fall back to the
 * machine's.
 */
#include "core/Registry.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CharClass.h"
#include "core/FolderChain.h"
#include "core/TextUtil.h"

// Nothing in this file may allocate through memalloc or depend on a static
// object being constructed: the allocator reads "TrackMemory" from here during
// the first allocation of the process, which may come from a static
// initialiser. std::string and the C library are fine.

namespace {

constexpr const char* kRegistryFileName = "registry";
// A file of its own, because ReplaceFile puts a new file under the registry's name: a lock held on
// the registry itself would stay with the replaced file and not stop the next writer.
constexpr const char* kLockFileName = "registry.lock";
// One fixed name is enough: ReplaceFile runs under the lock of UpdateUserFile, and a leftover from
// an interrupted write is truncated when it is next opened.
constexpr const char* kTempFileName = "registry.tmp";
constexpr const char* kAppFolder = "/Tolvane/Vantle";
constexpr const char* kDopFlagsName = "DOPFLAGS";

enum class ValueType
{
    Text,
    Dword,
    Binary,
};

// A Dword keeps its contents in dword and leaves bytes empty; the other two kinds use bytes and
// leave dword at 0. StoreValue compares both fields to detect a change, so the unused one has to
// stay at its default.
struct RegValue
{
    std::string name;
    ValueType type = ValueType::Text;
    std::string bytes;  // text or binary contents
    uint32_t dword = 0;
};

// Sections form a flat list, in file order, each with its full key path. A parent level needs no
// entry of its own; KeyExists infers it from the paths below.
struct RegSection
{
    std::string key;
    std::vector<RegValue> values;
};

using RegFile = std::vector<RegSection>;

// ---------------------------------------------------------------- names

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Uses the same ASCII-only folding as SameNoCase. ParseRegistry relies on that: its map must treat
// two names as equal exactly when FindValue would. Bytes outside a to z stay as they are, so
// accented letters differ by case.
std::string Folded(const std::string& text)
{
    std::string folded = text;
    for (char& c : folded)
        c = FoldAscii(c);
    return folded;
}

bool SameNoCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// A key path is a chain of non-empty levels joined by single backslashes. It
// sits raw between brackets in the file, so it may not hold line breaks,
// control bytes or ']'.
bool IsValidKeyPath(const char* path)
{
    if (!path || !*path || *path == '\\')
        return false;
    // Remembering the previous character finds empty levels: "A\\B" with two backslashes fails
    // inside the loop, and "A\" fails at the final return.
    char previous = '\0';
    for (const char* p = path; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ']' || c == '[')
            return false;
        if (c == '\\' && previous == '\\')
            return false;
        previous = *p;
    }
    return previous != '\\';
}

// ---------------------------------------------------------------- folders

std::string HomeFolder()
{
    // A relative HOME is ignored, since paths built from it would depend on the current directory.
    // The password database then serves; getpwuid_r may report success with no entry, hence the
    // separate test of found. An empty result tells callers that there is no home.
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        return found->pw_dir;
    return std::string();
}

std::string UserConfigBase()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    std::string home = HomeFolder();
    return home.empty() ? home : home + "/.config";
}

// Takes just the first entry of the colon-separated list, so "/a:/b" gives "/a"; later entries are
// not searched. A list that does not start with an absolute path counts as unset.
std::string MachineConfigBase()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs && *dirs == '/') {
        const char* end = std::strchr(dirs, ':');
        return end ? std::string(dirs, end) : std::string(dirs);
    }
    return "/etc/xdg";
}

// ---------------------------------------------------------------- text form

void AppendQuoted(std::string& out, const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (char ch : text) {
        // The unsigned copy matters where char is signed: a byte such as 0xC3 would otherwise be
        // negative, pass the test below 0x20 and index kHex out of range. UTF-8 bytes are thus
        // written unescaped.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            // Escaping control bytes keeps each value on one line, which ParseRegistry needs
            // because it splits at line feeds before it looks at quotes. A line feed, 10, becomes
            // \x0A: 10 >> 4 is 0 and 10 & 15 is 10, the digit A.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing
// quote. False on a bad escape, a NUL or a missing closing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\0')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        c = line[pos];
        if (c == '\\' || c == '"') {
            // In \x41, pos stands on the x. The two digits give 4 * 16 + 1 = 65, pos moves on by 2
            // to the last digit, and the loop's own step passes it.
            out += c;
        } else if (c == 'x' && pos + 2 < line.size() && HexDigitValue(line[pos + 1]) >= 0 &&
                   HexDigitValue(line[pos + 2]) >= 0) {
            int value = HexDigitValue(line[pos + 1]) * 16 + HexDigitValue(line[pos + 2]);
            // An escaped NUL is refused like a raw one: names and texts are handled as C strings,
            // where it would cut off the rest.
            if (value == 0)
                return false;
            out += static_cast<char>(value);
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

bool OnlyBlanksFrom(const std::string& line, size_t pos)
{
    for (; pos < line.size(); ++pos)
        if (line[pos] != ' ' && line[pos] != '\t')
            return false;
    return true;
}

// Reads "name"=kind:contents, with no blanks allowed around the equals sign or before the colon.
// The position is a copy, so the caller's stays put, and on false the value may be half filled and
// must be dropped.
bool ParseValueLine(const std::string& line, size_t pos, RegValue& value)
{
    if (!ParseQuoted(line, pos, value.name))
        return false;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    size_t colon = line.find(':', ++pos);
    if (colon == std::string::npos)
        return false;
    std::string kind = line.substr(pos, colon - pos);
    pos = colon + 1;
    if (SameNoCase(kind, "sz")) {
        value.type = ValueType::Text;
        return ParseQuoted(line, pos, value.bytes) && OnlyBlanksFrom(line, pos);
    }
    if (SameNoCase(kind, "dword")) {
        value.type = ValueType::Dword;
        uint32_t number = 0;
        int digits = 0;
        // Leading digits are gathered without a limit and the count is judged afterwards: "1f"
        // gives 1 * 16 + 15 = 31, while nine digits may wrap the number but are rejected by the
        // return below.
        for (; pos < line.size() && HexDigitValue(line[pos]) >= 0; ++pos, ++digits)
            number = number * 16 + static_cast<uint32_t>(HexDigitValue(line[pos]));
        value.dword = number;
        return digits >= 1 && digits <= 8 && OnlyBlanksFrom(line, pos);
    }
    if (SameNoCase(kind, "bin")) {
        value.type = ValueType::Binary;
        value.bytes.clear();
        while (pos < line.size()) {
            // Blanks may separate byte pairs but not split one: "0a ff" gives two bytes, "0 aff"
            // fails. Nothing after the colon is a valid empty value.
            if (line[pos] == ' ' || line[pos] == '\t') {
                ++pos;
                continue;
            }
            if (pos + 1 >= line.size() || HexDigitValue(line[pos]) < 0 || HexDigitValue(line[pos + 1]) < 0)
                return false;
            value.bytes += static_cast<char>(HexDigitValue(line[pos]) * 16 + HexDigitValue(line[pos + 1]));
            pos += 2;
        }
        return true;
    }
    return false;
}

// The pointer goes into the vector and holds only until a section is added or the file is
// destroyed.
RegSection* FindSection(RegFile& file, const char* key)
{
    for (RegSection& section : file)
        if (SameNoCase(section.key, key))
            return &section;
    return nullptr;
}

RegValue* FindValue(RegSection& section, const char* name)
{
    for (RegValue& value : section.values)
        if (SameNoCase(value.name, name))
            return &value;
    return nullptr;
}

// Lines that cannot be read (hand edits gone wrong) are skipped; a value or
// section that appears twice keeps its last form, as a reader of the file
// would expect from a settings file.
RegFile ParseRegistry(const std::string& text)
{
    RegFile file;
    RegSection* current = nullptr;
    // Folded value name -> index, per section: files of many values parse in
    // linear time.
    std::vector<std::unordered_map<std::string, size_t>> index;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == ';' || line[pos] == '#')
            continue;
        if (line[pos] == '[') {
            // Searching from the right takes everything up to the last bracket as the key, so
            // "[A]B]" yields "A]B", which IsValidKeyPath then refuses instead of silently reading
            // it as "A".
            size_t close = line.rfind(']');
            // Cleared before the header is checked, so that values under an unreadable header are
            // dropped and do not land in the section above it.
            current = nullptr;
            if (close == std::string::npos || close <= pos + 1 || !OnlyBlanksFrom(line, close + 1))
                continue;
            std::string key = line.substr(pos + 1, close - pos - 1);
            if (!IsValidKeyPath(key.c_str()))
                continue;
            current = FindSection(file, key.c_str());
            if (!current) {
                // Adding a section may move all the others, so current is taken afresh afterwards.
                // The index list grows in step: entry i of one belongs to entry i of the other.
                file.push_back(RegSection{key, {}});
                index.emplace_back();
                current = &file.back();
            }
            continue;
        }
        RegValue value;
        if (!current || line[pos] != '"' || !ParseValueLine(line, pos, value))
            continue;
        auto& names = index[static_cast<size_t>(current - file.data())];
        // The map offers the position the value would get at the end of the list. If the folded
        // name is already there, emplace keeps the old position and the later line overwrites that
        // slot, spelling included: "Size" then "SIZE" leaves one value, named "SIZE", in the first
        // place.
        auto [at, added] = names.emplace(Folded(value.name), current->values.size());
        if (added)
            current->values.push_back(std::move(value));
        else
            current->values[at->second] = std::move(value);
    }
    return file;
}

// Writes the form that ParseRegistry reads back. Sections without values are written too, so a key
// made by EnsureRegKey survives. Comments and skipped lines are not part of the model and do not
// return on a rewrite.
std::string SerializeRegistry(const RegFile& file)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const RegSection& section : file) {
        if (!out.empty())
            out += '\n';
        out += '[';
        out += section.key;
        out += "]\n";
        for (const RegValue& value : section.values) {
            AppendQuoted(out, value.name);
            switch (value.type) {
            case ValueType::Text:
                out += "=sz:";
                AppendQuoted(out, value.bytes);
                break;
            case ValueType::Dword: {
                char number[16];
                std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(value.dword));
                out += "=dword:";
                out += number;
                break;
            }
            case ValueType::Binary:
                out += "=bin:";
                for (char ch : value.bytes) {
                    unsigned char c = static_cast<unsigned char>(ch);
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
                break;
            }
            out += '\n';
        }
    }
    return out;
}

// ---------------------------------------------------------------- file I/O

enum class LoadResult
{
    Loaded,
    Missing,
    Failed,
};

// Missing is kept apart from Failed because UpdateUserFile treats them differently: a missing file
// starts from empty text and is created, whereas a failed read must stop the write. After Failed,
// text may hold part of the file.
LoadResult LoadFile(const std::string& path, std::string& text)
{
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return LoadResult::Failed;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return LoadResult::Loaded;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take fewer bytes than offered, so the loop goes on from done. A result of 0
        // counts as failure; retrying it could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether this thread's writes reach the disk before they return (see
// UnsyncedRegistryWrites).
thread_local bool t_syncWrites = true;

// Replaces the file at folder/registry with text: temporary file, fsync,
// rename, fsync of the folder. The old file stays whole on any failure.
bool ReplaceFile(const std::string& folder, const std::string& text)
{
    const bool sync = t_syncWrites;
    std::string temp = folder + "/" + kTempFileName;
    std::string target = folder + "/" + kRegistryFileName;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The data is flushed before the rename; otherwise a crash could leave the registry's name on
    // a file whose contents never reached the disk.
    bool ok = WriteAll(fd, text) && (!sync || fsync(fd) == 0);
    // close stands first so that the descriptor is released even when writing failed, and its own
    // error also stops the rename.
    ok = (close(fd) == 0) && ok;
    if (ok)
        ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    if (!sync)
        return true;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Makes the rename itself durable. Its result does not count, as the new file is already
        // in place for every reader.
        fsync(dir);
        close(dir);
    }
    return true;
}

// Takes no lock: a writer swaps in a complete file by rename, so a reader opens either the old one
// or the new one, not a mixture. A missing and an unreadable file both give false.
bool ReadScope(RegRoot root, RegFile& file)
{
    std::string path = GetRegistryFilePath(root);
    std::string text;
    if (path.empty() || LoadFile(path, text) != LoadResult::Loaded)
        return false;
    file = ParseRegistry(text);
    return true;
}

// Finds a value of key in the file of root; false when the file, the key or
// the value is missing.
bool LookUp(RegRoot root, const char* key, const char* name, RegValue& out)
{
    if (!name)
        return false;
    RegFile file;
    if (!ReadScope(root, file))
        return false;
    RegSection* section = FindSection(file, key);
    RegValue* value = section ? FindValue(*section, name) : nullptr;
    if (!value)
        return false;
    out = std::move(*value);
    return true;
}

// One change of the user's file under its lock. change returns whether it
// changed anything (and so whether the file must be written); its result
// counts as success. A file that exists but cannot be read is never replaced.
using Change = std::function<bool(RegFile&)>;

// The lock spans load, change and replacement, so two writers cannot both start from the same old
// contents and lose one change. Each call opens the lock file anew, and flock treats separate
// opens as rivals even within one process; threads therefore exclude each other too, and a change
// callback must not call another writing function, or it would wait for itself.
bool UpdateUserFile(const Change& change)
{
    std::string folder = GetRegistryFolder(RegRoot::CurrentUser);
    // Levels made here get 0700: the folder also holds the key of the
    // protected passwords.
    if (folder.empty() || !CreateFolderChain(folder, 0700))
        return false;
    std::string lockPath = folder + "/" + kLockFileName;
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return false;
    int rc;
    while ((rc = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    bool ok = false;
    if (rc == 0) {
        std::string text;
        LoadResult loaded = LoadFile(folder + "/" + kRegistryFileName, text);
        if (loaded != LoadResult::Failed) {
            RegFile file = ParseRegistry(text);
            // A callback that returns false skips the replacement and still yields true. Callers
            // that must tell "nothing to do" from "not found" keep a flag of their own.
            ok = !change(file) || ReplaceFile(folder, SerializeRegistry(file));
        }
    }
    close(lock);  // releases the flock
    return ok;
}

// A key exists when it or a key below it has a section: levels above a
// section are implied, as on the path of a folder.
bool KeyExists(const RegFile& file, const char* path)
{
    size_t n = std::strlen(path);
    for (const RegSection& section : file)
        if (section.key.size() >= n && SameNoCase(section.key.substr(0, n), path) &&
            (section.key.size() == n || section.key[n] == '\\'))
            return true;
    return false;
}

// The reference is valid until another section is added. Calling this does not cause a write by
// itself; the callback still has to return true.
RegSection& EnsureSection(RegFile& file, const char* key)
{
    if (RegSection* section = FindSection(file, key))
        return *section;
    file.push_back(RegSection{key, {}});
    return file.back();
}

// Sets a value of key in the user's file, creating the key when create is set.
int StoreValue(const char* key, RegValue value, bool create)
{
    // Set when the key has no section and create is off. The callback returns false there, which
    // UpdateUserFile reports as success, so the flag is what turns the result into 0.
    bool missingKey = false;
    bool ok = UpdateUserFile([&](RegFile& file) {
        RegSection* section = create ? &EnsureSection(file, key) : FindSection(file, key);
        if (!section) {
            missingKey = true;
            return false;
        }
        if (RegValue* old = FindValue(*section, value.name.c_str())) {
            // Storing what is already there ends without a rewrite, which spares the file
            // replacement and its disk flushes.
            if (old->type == value.type && old->bytes == value.bytes && old->dword == value.dword)
                return false;
            // The stored name keeps its spelling; only the contents change.
            old->type = value.type;
            old->bytes = value.bytes;
            old->dword = value.dword;
        } else {
            section->values.push_back(value);
        }
        return true;
    });
    return ok && !missingKey ? 1 : 0;
}

int StoreText(const char* key, const char* name, const char* text, bool create)
{
    if (!name || !text)
        return 0;
    RegValue value;
    value.name = name;
    value.type = ValueType::Text;
    value.bytes = text;
    return StoreValue(key, std::move(value), create);
}

// DOPFLAGS the last time this process read or wrote it; serves when the
// registry file cannot be written, so a marker still holds for this run.
constinit std::atomic<uint32_t> g_dopFlagsInMemory{0};

}  // namespace

std::string GetRegistryFolder(RegRoot root)
{
    std::string base = root == RegRoot::CurrentUser ? UserConfigBase() : MachineConfigBase();
    // An empty base must stay empty: with the suffix appended it would become an absolute path at
    // the root of the file system. Callers test for empty and give up.
    return base.empty() ? base : base + kAppFolder;
}

std::string GetRegistryFilePath(RegRoot root)
{
    std::string folder = GetRegistryFolder(root);
    return folder.empty() ? folder : folder + "/" + kRegistryFileName;
}

// Remembering the previous setting lets these objects nest: the inner one restores "unsynced", and
// only the outermost brings flushing back. The switch belongs to the thread, so the object must be
// destroyed on the thread that made it.
UnsyncedRegistryWrites::UnsyncedRegistryWrites() : m_previous(t_syncWrites) { t_syncWrites = false; }
UnsyncedRegistryWrites::~UnsyncedRegistryWrites() { t_syncWrites = m_previous; }

int ReadRegString(RegRoot root, const char* name, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    *buffer = '\0';
    RegValue value;
    // A value of another kind is reported as absent, with the buffer already set to an empty text.
    // In GetRegString this also means that a user value of the wrong kind lets the machine's value
    // through.
    if (!LookUp(root, kSettingsKey, name, value) || value.type != ValueType::Text)
        return 0;
    CopyString(buffer, value.bytes.c_str(), size);
    return 1;
}

int WriteRegString(const char* name, const char* text) { return StoreText(kSettingsKey, name, text, true); }

// On failure the target is left untouched, so a default the caller put there beforehand stays.
int ReadRegDword(RegRoot root, const char* name, uint32_t* out)
{
    RegValue value;
    if (!out || !LookUp(root, kSettingsKey, name, value) || value.type != ValueType::Dword)
        return 0;
    *out = value.dword;
    return 1;
}

int WriteRegDword(const char* name, uint32_t number)
{
    if (!name)
        return 0;
    RegValue value;
    value.name = name;
    value.type = ValueType::Dword;
    value.dword = number;
    return StoreValue(kSettingsKey, std::move(value), true);
}

int ReadRegBinary(RegRoot root, const char* name, std::vector<unsigned char>* out)
{
    RegValue value;
    if (!out || !LookUp(root, kSettingsKey, name, value) || value.type != ValueType::Binary)
        return 0;
    out->assign(value.bytes.begin(), value.bytes.end());
    return 1;
}

int WriteRegBinary(const char* name, const void* data, size_t length)
{
    // Null data is accepted with length 0 and stores an empty value, which differs from having no
    // value: ReadRegBinary then returns 1 and an empty vector.
    if (!name || (!data && length > 0))
        return 0;
    RegValue value;
    value.name = name;
    value.type = ValueType::Binary;
    if (length > 0)
        value.bytes.assign(static_cast<const char*>(data), length);
    return StoreValue(kSettingsKey, std::move(value), true);
}

int DeleteRegValue(const char* name)
{
    if (!name)
        return 0;
    bool found = false;
    bool ok = UpdateUserFile([&](RegFile& file) {
        RegSection* section = FindSection(file, kSettingsKey);
        if (!section)
            return false;
        for (auto it = section->values.begin(); it != section->values.end(); ++it)
            if (SameNoCase(it->name, name)) {
                section->values.erase(it);
                found = true;
                // Leaves at once because erase invalidates the iterator; names are unique within a
                // parsed section, so there is no second match to look for. The section stays even
                // when it becomes empty.
                return true;
            }
        return false;
    });
    // found separates a removal from a call that had nothing to remove, since UpdateUserFile
    // succeeds in both cases.
    return ok && found ? 1 : 0;
}

int GetRegString(const char* name, char* buffer, int size)
{
    return ReadRegString(RegRoot::CurrentUser, name, buffer, size) ||
           ReadRegString(RegRoot::LocalMachine, name, buffer, size);
}

int GetRegDword(const char* name, uint32_t* out)
{
    return ReadRegDword(RegRoot::CurrentUser, name, out) || ReadRegDword(RegRoot::LocalMachine, name, out);
}

int GetRegBinary(const char* name, std::vector<unsigned char>* out)
{
    return ReadRegBinary(RegRoot::CurrentUser, name, out) || ReadRegBinary(RegRoot::LocalMachine, name, out);
}

// Records the folder just once: an existing "Path" of whatever kind or content is left alone, so a
// later start from another folder does not change it. The new value is Text by the default of
// RegValue.
void RegisterProgramPath(const char* folder)
{
    if (!folder)
        return;
    UpdateUserFile([&](RegFile& file) {
        RegSection& section = EnsureSection(file, kSettingsKey);
        if (FindValue(section, "Path"))
            return false;
        RegValue value;
        value.name = "Path";
        value.bytes = folder;
        section.values.push_back(std::move(value));
        return true;
    });
}

char* GetDefaultDataFolder(char* out, int size)
{
    if (!out || size <= 0)
        return out;
    *out = '\0';
    std::string home = HomeFolder();
    if (home.empty())
        return out;
    // Avoids a doubled slash: "/home/u/" loses its last character before the name is added. A home
    // of "/" is handled in the next statement, where it counts as an empty prefix.
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    std::string folder = (home == "/" ? std::string() : home) + "/VantleData";
    // A path that does not fit with its terminator leaves out empty rather than cut short, since a
    // shortened path would name a different folder.
    if (folder.size() < static_cast<size_t>(size))
        std::memcpy(out, folder.c_str(), folder.size() + 1);
    return out;
}

// For the machine's scope this only tests whether the key exists, as that file is not written
// here. For the user's scope a missing key is added as an empty section, and 1 means that it
// exists afterwards.
int EnsureRegKey(RegRoot root, const char* path)
{
    if (!IsValidKeyPath(path))
        return 0;
    if (root == RegRoot::LocalMachine) {
        RegFile file;
        if (!ReadScope(root, file))
            return 0;
        return KeyExists(file, path) ? 1 : 0;
    }
    bool ok = UpdateUserFile([&](RegFile& file) {
        if (KeyExists(file, path))
            return false;
        file.push_back(RegSection{path, {}});
        return true;
    });
    return ok ? 1 : 0;
}

int WriteRegValueAt(RegRoot root, const char* key, const char* name, const char* text)
{
    if (root != RegRoot::CurrentUser || !IsValidKeyPath(key))
        return 0;
    // Passing false for create means that the key needs a section already; a misspelt key gives 0
    // and adds nothing to the file.
    return StoreText(key, name, text, false);
}

// Reading and setting happen in one callback under the file lock, so when several processes ask at
// once and the file can be written, one of them gets true. The mask counts as set only if all its
// bits are: with flags 1 and mask 3, 1 & 3 is 1, not 3, so 3 is stored and the result is true; a
// second call returns false.
bool TestAndSetDopFlag(uint32_t mask)
{
    bool wasSet = false;
    bool ok = UpdateUserFile([&](RegFile& file) {
        RegSection& section = EnsureSection(file, kSettingsKey);
        RegValue* value = FindValue(section, kDopFlagsName);
        uint32_t flags = value && value->type == ValueType::Dword ? value->dword : 0;
        wasSet = (flags & mask) == mask;
        g_dopFlagsInMemory.store(flags | mask);
        if (wasSet)
            return false;
        if (!value) {
            section.values.push_back(RegValue{kDopFlagsName, ValueType::Dword, std::string(), 0});
            value = &section.values.back();
        }
        value->type = ValueType::Dword;
        // A value of another kind was read as 0 above and becomes a Dword here; its old bytes are
        // cleared to keep the unused field empty.
        value->bytes.clear();
        value->dword = flags | mask;
        return true;
    });
    if (ok)
        return !wasSet;
    uint32_t before = g_dopFlagsInMemory.fetch_or(mask);
    return (before & mask) != mask;
}

// The copy in memory is cleared first and whatever happens to the file. The file is rewritten only
// if one of the bits is set there: flags 7 with mask 2 become 5, while flags 5 with mask 2 cause
// no write.
void ClearDopFlag(uint32_t mask)
{
    g_dopFlagsInMemory.fetch_and(~mask);
    UpdateUserFile([&](RegFile& file) {
        RegSection* section = FindSection(file, kSettingsKey);
        RegValue* value = section ? FindValue(*section, kDopFlagsName) : nullptr;
        if (!value || value->type != ValueType::Dword || (value->dword & mask) == 0)
            return false;
        value->dword &= ~mask;
        return true;
    });
}
