// Path texts: the program and data folders, splitting and joining names, safe
// names from outside input, the system error box, trace files and help.
#include "core/Paths.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <fcntl.h>

#include "core/ConfigAccessors.h"
#include "core/FileNames.h"
#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/TextConvert.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Writes the concatenation of the parts into out; false (out empty) when it does
// not fit, so that no caller ever works on a shortened path.
bool JoinTexts(char* out, int size, std::initializer_list<const char*> parts)
{
    if (!out || size <= 0)
        return false;
    size_t length = 0;
    for (const char* part : parts) {
        size_t n = std::strlen(part);
        if (length + n >= static_cast<size_t>(size)) {
            out[0] = 0;
            return false;
        }
        std::memcpy(out + length, part, n);
        length += n;
    }
    out[length] = 0;
    return true;
}

void DropTrailingSeparator(char* path)
{
    size_t n = std::strlen(path);
    // "/" alone is the root and keeps its separator.
    if (n > 1 && path[n - 1] == '/')
        path[n - 1] = 0;
}

// The part of path after its last separator, without the path itself.
size_t FileNameOffset(const char* path) { return static_cast<size_t>(FileNameFromPath(path) - path); }

}  // namespace

// --- Program and data folders ---

bool GetProgramPath(char* out, int size)
{
    if (!out || size <= 0)
        return false;
    char value[kPathSize * 2];
    if (GetRegString("Path", value, sizeof value) == 1 && value[0]) {
        DropTrailingSeparator(value);
        return JoinTexts(out, size, {value});
    }
    // The executable's folder; the program never writes into it.
    char exe[kPathSize * 2];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe - 1)) {
        out[0] = 0;
        return false;
    }
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    if (slash == exe)
        slash[1] = 0;
    else if (slash)
        *slash = 0;
    return JoinTexts(out, size, {exe});
}

bool GetDataPath(char* out, int size)
{
    if (!out || size <= 0)
        return false;
    char value[kPathSize * 2];
    if (GetRegString("DataPath", value, sizeof value) == 1 && value[0]) {
        DropTrailingSeparator(value);
        return JoinTexts(out, size, {value});
    }
    GetDefaultDataFolder(out, size);
    DropTrailingSeparator(out);
    return false;
}

void SetDataPath(const char* path)
{
    if (!path)
        return;
    std::string value = path;
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    WriteRegString("DataPath", value.c_str());
}

bool ProgramFilePath(const char* name, char* out, int size)
{
    char folder[kPathSize];
    if (!GetProgramPath(folder, sizeof folder)) {
        if (out && size > 0)
            out[0] = 0;
        return false;
    }
    const char* separator = folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    return JoinTexts(out, size, {folder, separator, name ? name : ""});
}

bool PathInFolder(const char* path, const char* folder, char* out, int size)
{
    if (!folder || !folder[0])
        folder = "/";
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (IsSeparator(*p) || *p == ':')
            name = p + 1;
    // The name may come from the buffer being written.
    std::string copy = name;
    const char* separator = IsSeparator(folder[std::strlen(folder) - 1]) ? "" : "/";
    std::string base = folder;
    return JoinTexts(out, size, {base.c_str(), separator, copy.c_str()});
}

const char* FileNameFromPath(const char* path)
{
    if (!path)
        return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            name = p + 1;
    return name;
}

bool AddBackslash(char* path, int size)
{
    if (!path)
        return false;
    size_t n = std::strlen(path);
    if (n == 0 || IsSeparator(path[n - 1]))
        return true;
    if (n + 1 >= static_cast<size_t>(size))
        return false;
    path[n] = '/';
    path[n + 1] = 0;
    return true;
}

char* LimitFolderPath(char* path)
{
    constexpr size_t kLimit = 150;
    size_t n = std::strlen(path);
    if (n > kLimit) {
        bool folder = IsSeparator(path[n - 1]);
        path[kLimit] = 0;
        if (folder)
            path[kLimit - 1] = '/';
        n = kLimit;
    }
    return path + n;
}

bool SplitFolderFile(const char* path, char* folder, char* name, int size)
{
    if (!path)
        path = "";
    size_t offset = FileNameOffset(path);
    std::string head(path, offset), rest(path + offset);
    if (!JoinTexts(folder, size, {head.c_str()}) || !JoinTexts(name, size, {rest.c_str()})) {
        folder[0] = name[0] = 0;
        return false;
    }
    return true;
}

bool SplitPathParts(const char* path, char* folder, char* name, char* ext, int size)
{
    if (!path)
        path = "";
    size_t offset = FileNameOffset(path);
    std::string head(path, offset), rest(path + offset);
    size_t dot = rest.rfind('.');
    // A name without a dot is both name and extension: callers test the extension
    // against known kinds and must still see the name there.
    std::string stem = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string extension = dot == std::string::npos ? rest : rest.substr(dot + 1);
    if (!JoinTexts(folder, size, {head.c_str()}) || !JoinTexts(name, size, {stem.c_str()}) ||
        !JoinTexts(ext, size, {extension.c_str()})) {
        folder[0] = name[0] = ext[0] = 0;
        return false;
    }
    return true;
}

bool GalleryFilePath(IgBase* group, bool create, const char* file, char* out, int size)
{
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    char folder[kPathSize];
    if (!group || !group->GetFolder(folder, sizeof folder))
        return false;
    const char* separator = folder[0] && folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    char gallery[kPathSize];
    if (!JoinTexts(gallery, sizeof gallery, {folder, separator, "Gallery"}))
        return false;
    if (create && !CreatePath(gallery, true))
        return false;
    // The picture's own name is cut to what the buffer leaves: the gallery keys its
    // thumbnails by this name and never opens the picture through it.
    size_t room = static_cast<size_t>(size) - std::strlen(gallery) - sizeof "/.bmp";
    if (static_cast<size_t>(size) <= std::strlen(gallery) + sizeof "/.bmp")
        return false;
    std::string name = FileNameFromPath(file ? file : "");
    if (name.size() > room)
        name.resize(room);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name[dot] = '-';
    return JoinTexts(out, size, {gallery, "/", name.c_str(), ".bmp"});
}

// --- Names from outside input ---

bool MakeSafeFileName(const char* text, char* out, int size)
{
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    if (!text)
        return false;
    // Decoding first means an escaped separator or dot ("%2F", "%2e%2e") meets the
    // same rules as a plain one.
    std::string work = text;
    UrlDecode(work.data(), nullptr, 0);
    // CleanFileName's false for a long input only says it was shortened; the name
    // it leaves is safe.
    CleanFileName(work.data());
    size_t n = std::strlen(work.c_str());
    if (n == 0 || n >= static_cast<size_t>(size))
        return false;
    std::memcpy(out, work.c_str(), n + 1);
    return true;
}

bool JoinSafePath(const char* folder, const char* name, char* out, int size)
{
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    if (!folder || !folder[0])
        return false;
    char safe[kPathSize];
    if (!MakeSafeFileName(name, safe, sizeof safe))
        return false;
    // The cleaner guarantees these; the join checks them again because a path that
    // leaves its folder would be written wherever the outside text pointed.
    if (std::strchr(safe, '/') || std::strcmp(safe, ".") == 0 || std::strcmp(safe, "..") == 0)
        return false;
    std::string base = folder;
    const char* separator = base.back() == '/' ? "" : "/";
    return JoinTexts(out, size, {base.c_str(), separator, safe});
}

// --- Messages, traces, help ---

void FormatSystemError(const char* text, int code)
{
    if (code == 0)
        code = errno;
    // The file functions' own codes stand for the system's conditions.
    if (code == kFileNotFound || code == kPathNotFound)
        code = ENOENT;
    else if (code == kFileExists)
        code = EEXIST;
    char system[256];
    const char* description = code ? strerror_r(code, system, sizeof system) : nullptr;
    if (!description || !description[0])
        description = "Unknown error";
    char message[800];
    if (text && text[0])
        std::snprintf(message, sizeof message, "%s\r\n%s", description, text);
    else
        std::snprintf(message, sizeof message, "%s", description);
    ShowError("Error", message);
}

void WriteTraceFile(const char* name, const char* message)
{
    // Trace files only debug one run, and a failed start-up writes nothing.
    if (!cfg.debugTraceFiles || g_StartupFailed.load() || !name || !name[0] || std::strchr(name, '/'))
        return;
    const char* data = GetDataFolder();
    if (!data || !data[0])
        return;
    const char* separator = data[std::strlen(data) - 1] == '/' ? "" : "/";
    char path[kPathSize];
    if (!JoinTexts(path, sizeof path, {data, separator, name, ".trc"}))
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::string text = message ? message : "";
    text += '\n';
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void ShowHelpTopic(int contextId) { OpenHelpTopic(contextId); }
