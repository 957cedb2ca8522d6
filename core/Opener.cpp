/*
 * Opens attachments, files and web addresses for the user through an Opener object: the installed
 * one, or a neutral one that shows message boxes and logs. OpenAttachmentFile works down a chain:
 * local path, refusal of programs, question about split-file sections, picture window, .nzb file,
 * text editor and finally OpenWithShell, which repeats the checks that its direct callers need. A
 * stored file under protection is deciphered into a private Temp folder before the last steps; the
 * path of that single copy is shared state under its own lock, and the next such open deletes it
 * first. OpenUrl lets through listed schemes only.
 */
#include "core/Opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "VantleVersion.h"
#include "core/CharClass.h"
#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/WorkFile.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

Opener g_neutralOpener;
// Set with release and read with acquire order, so a thread that sees the pointer also sees the
// finished object. Only the pointer is kept, so the object must outlive its use here.
std::atomic<Opener*> g_installedOpener{nullptr};

// The plain copy of the protected attachment opened last.
std::mutex g_tempCopyLock;
std::string g_tempCopy;

// Bytes deciphered per read of a protected attachment's copy.
constexpr size_t kCopyBlock = 131072;

// Extensions of files that run as programs, here or on another system.
constexpr const char* kProgramExtensions[] = {
    "exe",     "com", "bat", "scr", "reg",      "pif", "shs", "scf", "setreg", "vbs",
    "desktop", "sh",  "run", "bin", "appimage", "jar", "py",  "msi", "deb",
};

constexpr const char* kTextEditorExtensions[] = {"nfo", "sfv", "csv", "log"};

// The schemes an address may have to be opened.
constexpr const char* kAddressSchemes[] = {"http", "https", "ftp", "news", "nntp", "mailto"};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = FoldLower(c);
    return text;
}

bool InList(const std::string& word, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (word == list[i])
            return true;
    return false;
}

template <size_t N>
bool InList(const std::string& word, const char* const (&list)[N])
{
    return InList(word, list, N);
}

const char* NamePart(const std::string& path)
{
    const char* slash = std::strrchr(path.c_str(), '/');
    return slash ? slash + 1 : path.c_str();
}

// "/x/a" gives "/x", "/a" gives "/" rather than an empty text, and a bare "a" gives the current
// folder.
std::string FolderPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The extension of a file name: after its last '.', blanks and tabs skipped,
// trailing blanks removed, lower-cased. withoutTrailing first cuts the dots and
// blanks the name ends in, so "setup.exe." is judged as "setup.exe".
std::string NameExtension(const char* name, bool withoutTrailing)
{
    std::string text = name;
    if (withoutTrailing)
        while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        return {};
    size_t begin = dot + 1;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    std::string extension = text.substr(begin);
    while (!extension.empty() && (extension.back() == ' ' || extension.back() == '\t'))
        extension.pop_back();
    return Lower(extension);
}

bool IsJpegExtension(const std::string& extension)
{
    return extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jp";
}

bool AllDigits(const std::string& text, size_t atLeast)
{
    if (text.size() < atLeast)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A local path from what the caller gave: a "file:" address is decoded (its
// escapes are the address's, not the name's); any other text is the name
// itself. Relative names are taken from the current folder.
std::string LocalPath(const char* given)
{
    std::string path = given;
    if (Lower(path.substr(0, 5)) == "file:") {
        std::string rest = path.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            // "file://host/path": only this machine's files are opened.
            const size_t slash = rest.find('/', 2);
            const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            if (!host.empty() && Lower(host) != "localhost")
                return {};
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        }
        path.clear();
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
                const int value = std::stoi(rest.substr(i + 1, 2), nullptr, 16);
                // A zero byte would end the name early for each call that takes it as a C string,
                // so that the checks and the open could see different names.
                if (value == 0)
                    return {};
                path += static_cast<char>(value);
                i += 2;
            } else {
                path += rest[i];
            }
        }
    }
    if (!path.empty() && path[0] != '/') {
        char folder[kPathSize];
        if (::getcwd(folder, sizeof folder) == nullptr)
            return {};
        path = std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") + path;
    }
    return path;
}

// Refuses to hand a program over: logs it and tells the user where the file is.
void RefuseProgram(const std::string& shownPath, QWidget* parent)
{
    LogEvent(g_EventLog.load(), kEventNote, "Refused to start the program attachment %s", shownPath.c_str());
    char text[kPathSize + 128];
    std::snprintf(text, sizeof text, kProgramRefusedText, FolderPart(shownPath).c_str());
    GetOpener()->ShowBox(parent, text, "Vantle", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
}

// The Temp folder of the data folder, private to the user; empty when it cannot be made.
std::string PrivateTempFolder()
{
    const std::string folder = std::string(GetDataFolder()) + "/Temp";
    if (!CreatePath(GetDataFolder(), true))
        return {};
    // An existing entry is accepted here and judged by the next test: lstat does not follow a
    // symbolic link, so a link in place of the folder is refused, as is a folder of another user.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    // Narrows a folder that has wider rights, and restores owner rights that the umask took from
    // mkdir.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

// Writes the deciphered content of the stored file into a new file target,
// created exclusively with mode 0600. False (nothing left behind) on failure.
bool WritePlainCopy(const std::string& storedPath, const std::string& target)
{
    char diskName[kPathSize];
    // diskName holds kPathSize characters with the terminator, so a longer name is turned down
    // before anything is opened.
    if (storedPath.size() >= static_cast<size_t>(kPathSize))
        return false;
    EncryptPathName(storedPath.c_str(), diskName);
    const int in = ::open(diskName, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST) {
        // A copy left by an earlier run: the folder is the user's own.
        EraseFile(target.c_str());
        // O_EXCL stays on for the second try, so a file that appears after the erase makes this
        // fail instead of being written into.
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(memalloc(kCopyBlock, "copybuf"));
    bool good = buffer != nullptr;
    int64_t position = 0;
    while (good) {
        const ssize_t n = ::read(in, buffer, kCopyBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            good = n == 0;
            break;
        }
        // The offset in the file goes with each block. A read may return fewer bytes than asked
        // for, so position advances by n, not by kCopyBlock.
        CryptBuffer(buffer, n, position);
        position += n;
        for (ssize_t done = 0; good && done < n;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            // A write may take just part of the data; the loop goes on with the rest and fails on
            // an error or when nothing was taken.
            good = written > 0;
            done += written > 0 ? written : 0;
        }
    }
    memfree(buffer);
    ::close(in);
    // close can report a write error that was held back, so the copy counts as good only after it.
    if (::close(out) != 0)
        good = false;
    if (!good)
        ::unlink(target.c_str());
    return good;
}

// The picture window's position from the position argument, or from the
// stored mode when it is negative: mode 0 the top left corner, 1 and 3 the
// window's own placements, any other the stored coordinates.
void PicturePosition(int position, int* x, int* y)
{
    const int mode = position < 0 ? static_cast<int>(cfg.savePictureWindowPosition) : position;
    switch (mode) {
    case 0: *x = *y = 0; return;
    case 1: *x = *y = -1; return;
    case 3: *x = *y = -2; return;
    default: break;
    }
    // The coordinates are read as unsigned 32-bit values; the casts below turn 0xFFFFFFF6 back
    // into -10, for a window left of or above the main screen.
    uint32_t left = 0, top = 0;
    GetRegDword("JPGleft", &left);
    GetRegDword("JPGtop", &top);
    *x = static_cast<int>(left);
    *y = static_cast<int>(top);
}

void ShowErrorBox(QWidget* parent, const char* text)
{
    GetOpener()->ShowBox(parent, text, "Error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

// The text of a name from its first '.' on ("movie.avi.001" gives ".avi.001").
std::string TypeText(const std::string& path)
{
    const char* dot = std::strchr(NamePart(path), '.');
    return dot ? dot : "";
}

}  // namespace

// ---- The seam ------------------------------------------------------------------

MessageBoxResult Opener::ShowBox(QWidget* /*parent*/, const char* text, const char* caption, MessageBoxIcon icon,
                                 MessageBoxButtons buttons)
{
    return ShowMessageBox(text, caption, icon, buttons);
}

int Opener::LaunchFile(const char* path, const char* /*folder*/)
{
    LogEvent(g_EventLog.load(), kEventNote, "No desktop opener: %s was not opened", path ? path : "");
    return kOpenNoAssociation;
}

bool Opener::LaunchAddress(const char* address)
{
    LogEvent(g_EventLog.load(), kEventNote, "No desktop opener: %s was not opened", address ? address : "");
    return false;
}

void InstallOpener(Opener* opener) { g_installedOpener.store(opener, std::memory_order_release); }

// Never returns null, so callers can use the result directly; InstalledOpener is the one that
// tells whether an opener has been installed.
Opener* GetOpener()
{
    Opener* installed = g_installedOpener.load(std::memory_order_acquire);
    return installed ? installed : &g_neutralOpener;
}

Opener* InstalledOpener() { return g_installedOpener.load(std::memory_order_acquire); }

// ---- Files -----------------------------------------------------------------------

bool IsProgramFile(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    // The name alone is enough, so a missing file can be judged too. The tests after it need a
    // regular file.
    if (InList(NameExtension(FileNameFromPath(path), true), kProgramExtensions))
        return true;
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return true;
    // O_NONBLOCK keeps the open from hanging if the entry has become a pipe since stat.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char start[4] = {};
    ssize_t n;
    do
        n = ::read(fd, start, sizeof start);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n >= 2 && start[0] == '#' && start[1] == '!')
        return true;
    // The literal is in two pieces because E is a hex digit and would otherwise join the \x7f
    // escape.
    return n == 4 && std::memcmp(start,
                                 "\x7f"
                                 "ELF",
                                 4) == 0;
}

void DeleteOpenedTempCopy()
{
    // The path is taken out under the lock and the file deleted after it, so the lock is not held
    // during file work and two callers cannot both take the same path.
    std::string copy;
    {
        std::lock_guard<std::mutex> hold(g_tempCopyLock);
        copy.swap(g_tempCopy);
    }
    if (copy.empty())
        return;
    // EraseFile overwrites first while secure deletion is on.
    DelTempFile(copy.c_str());
}

// stored marks a file whose disk name comes from EncryptPathName and whose content is enciphered
// while protection is on. Returns kOpenDone when a viewer or reader here took the file,
// kOpenNothing when there was nothing to open or the open was refused or given up, otherwise the
// code from OpenWithShell.
int OpenAttachmentFile(const char* given, int row, QWidget* parent, QWidget* context, int position, bool stored)
{
    if (given == nullptr || given[0] == '\0')
        return kOpenNothing;
    const std::string original = LocalPath(given);
    if (original.empty())
        return kOpenNothing;
    // path changes on the way, to a normalised JPEG name or to the plain copy; original stays for
    // the refusal messages and the last picture attempt.
    std::string path = original;

    const std::string extension = NameExtension(NamePart(path), false);
    const bool gifInWindow = extension == "gif" && cfg.attachmentOpenOption1 != 0;
    const bool picture = IsJpegExtension(extension) || gifInWindow;

    // Programs never reach the desktop, with or without a warning. A protected
    // file's content is looked at once its plain copy exists.
    const bool plainOnDisk = !(stored && IsProtectionOn());
    if (plainOnDisk ? IsProgramFile(path.c_str()) : InList(NameExtension(NamePart(path), true), kProgramExtensions)) {
        RefuseProgram(original, parent);
        return kOpenNothing;
    }

    // A file section (".001") of a split file is rarely what the user meant.
    const char* name = NamePart(path);
    // "movie.avi.001" has two dots and three final digits and is asked about; "track.001" has a
    // single dot and is not. Declining opens nothing.
    if (std::strchr(name, '.') != std::strrchr(name, '.') && AllDigits(extension, 3) &&
        !GetOpener()->ConfirmSplitFile(parent, path.c_str()))
        return kOpenNothing;

    // A JPEG picture that is not there may have been saved as ".JPEG".
    if (IsJpegExtension(extension)) {
        char diskName[kPathSize];
        if (path.size() < static_cast<size_t>(kPathSize)) {
            if (stored)
                EncryptPathName(path.c_str(), diskName);
            else
                std::strcpy(diskName, path.c_str());
            // The file is looked up under its disk name, but only the plain name in path is
            // changed.
            if (CheckFile(diskName) < 0) {
                const size_t nameAt = static_cast<size_t>(NamePart(path) - path.c_str());
                char renamed[kPathSize];
                std::snprintf(renamed, sizeof renamed, "%s", path.c_str() + nameAt);
                // The size is reduced by the length of the folder part, so that folder and changed
                // name together still fit kPathSize.
                NormaliseJpegExtension(renamed, static_cast<int>(sizeof renamed - nameAt));
                path = path.substr(0, nameAt) + renamed;
            }
        }
    }

    int x = 0, y = 0;
    PicturePosition(position, &x, &y);
    if (picture && cfg.builtInPictureViewer != 0 &&
        GetOpener()->ShowPicture(path.c_str(), row, parent, context, x, y, stored))
        return kOpenDone;

    // 1 means the file was taken, -1 that its content is malformed; other results let the next
    // steps try it.
    switch (GetOpener()->OpenNzbFile(parent, path.c_str(), stored)) {
    case 1: return kOpenDone;
    case -1:
        GetOpener()->ShowBox(parent, "The syntax of this .nzb file is not correct.  Its contents cannot be used.",
                             "Error in .nzb file", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return kOpenNothing;
    default: break;
    }

    if (!plainOnDisk) {
        // One path is remembered, so the previous copy has to go before a new one replaces it.
        DeleteOpenedTempCopy();
        const std::string folder = PrivateTempFolder();
        // The copy keeps the attachment's name, since the steps below judge it by its extension.
        const std::string copy = folder.empty() ? std::string() : folder + "/" + NamePart(path);
        if (copy.empty() || !WritePlainCopy(path, copy)) {
            char diskName[kPathSize] = {};
            if (path.size() < static_cast<size_t>(kPathSize))
                EncryptPathName(path.c_str(), diskName);
            char text[3 * kPathSize];
            std::snprintf(text, sizeof text, "Unable to open encrypted file %s\nThe encrypted name is %s", path.c_str(),
                          diskName);
            GetOpener()->ShowBox(parent, text, "Unable to find file", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            return kOpenNothing;
        }
        {
            // Recorded before the program test below, which deletes a refused copy through this
            // variable.
            std::lock_guard<std::mutex> hold(g_tempCopyLock);
            g_tempCopy = copy;
        }
        AddWorkFile(copy.c_str());
        // Only now is the content readable: a program inside is refused too.
        if (IsProgramFile(copy.c_str())) {
            DeleteOpenedTempCopy();
            RefuseProgram(original, parent);
            return kOpenNothing;
        }
        path = copy;
    }

    if (ViewTextFile(path.c_str(), parent))
        return kOpenDone;

    LogEvent(g_EventLog.load(), kEventNote, "Launch: %s", path.c_str());
    const int result = OpenWithShell(path.c_str(), parent);
    LogEvent(g_EventLog.load(), kEventNote, "Launch status = %d", result);
    // Results above 32 count as success. kOpenNothing comes from a refusal that the user has
    // already been told about, so neither needs a further message.
    if (result > 32 || result == kOpenNothing)
        return result;

    char text[3 * kPathSize];
    switch (result) {
    case kOpenFileNotFound:
    case kOpenPathNotFound: ShowErrorBox(parent, "Unable to find file"); break;
    case 27:
    case kOpenNoAssociation:
        // A picture gets its window here even when the built-in viewer is switched off. It is
        // given original and stored, not path, which may be the plain copy.
        if (picture && GetOpener()->ShowPicture(original.c_str(), row, parent, context, x, y, stored))
            return kOpenDone;
        if (FileExists(path.c_str()))
            std::snprintf(text, sizeof text, "No program has been specified to process files of type '%s'",
                          TypeText(path).c_str());
        else
            std::snprintf(text, sizeof text,
                          "Unable to open file.  It must have been deleted or moved to a different folder.\n\n%s",
                          path.c_str());
        ShowErrorBox(parent, text);
        break;
    default: ShowErrorBox(parent, "Unable to run program to process this file"); break;
    }
    return result;
}

int OpenWithShell(const char* file, QWidget* window)
{
    if (file == nullptr || file[0] == '\0')
        return kOpenFileNotFound;
    const std::string path = LocalPath(file);
    if (path.empty())
        return kOpenFileNotFound;
    if (GetOpener()->OpenNzbFile(nullptr, path.c_str(), false) != 0)
        return kOpenDone;
    if (ViewTextFile(path.c_str(), window))
        return kOpenDone;
    // Tested again right before the launch, since callers may come here without
    // OpenAttachmentFile.
    if (IsProgramFile(path.c_str())) {
        RefuseProgram(path, window);
        return kOpenNothing;
    }
    return GetOpener()->LaunchFile(path.c_str(), FolderPart(path).c_str());
}

bool ViewTextFile(const char* file, QWidget* /*window*/)
{
    if (file == nullptr || file[0] == '\0' || cfg.openTextFilesInEditor == 0)
        return false;
    char extension[32];
    GetFileExtension(file, extension, sizeof extension, true);
    if (!InList(Lower(extension), kTextEditorExtensions))
        return false;
    const std::string path = LocalPath(file);
    // False when the editor does not take the file, so that the callers here go on to the desktop.
    return !path.empty() && GetOpener()->LaunchTextEditor(path.c_str(), FolderPart(path).c_str());
}

bool OpenUrl(const char* address, QWidget* /*window*/)
{
    if (address == nullptr)
        return false;
    std::string url = address;
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t'))
        url.pop_back();
    const size_t start = url.find_first_not_of(" \t");
    url = start == std::string::npos ? std::string() : url.substr(start);
    if (url.empty())
        return false;
    // Runs after the trimming, so a tab at either end is dropped while one inside refuses the
    // address.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) {
            LogEvent(g_EventLog.load(), kEventNote, "%s", "Address not opened: it holds control characters");
            return false;
        }
    }
    if (Lower(url.substr(0, 4)) == "www.")
        url = "http://" + url;
    const size_t colon = url.find(':');
    // No colon leaves the scheme empty, which is not in the list, so bare words are refused; so
    // are "file:" addresses. Lowering the case lets "HTTP:" pass.
    std::string scheme = colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
    if (!InList(scheme, kAddressSchemes)) {
        LogEvent(g_EventLog.load(), kEventNote, "Address not opened: %.300s", url.c_str());
        return false;
    }
    return GetOpener()->LaunchAddress(url.c_str());
}

// Replaces the placeholders in text in place. The result is built in a separate string, as it may
// grow past the buffer, and is cut to the smaller of size and kUrlTemplateSize, terminator
// included.
void ExpandUrlTemplateWith(char* text, int size, const char* userName, double version, int revision)
{
    if (text == nullptr || size <= 0)
        return;
    const int limit = std::min(size, kUrlTemplateSize) - 1;
    std::string out;
    for (const char* p = text; *p;) {
        // A '{' that is never closed stays as it is; a closed one with an unknown key disappears
        // with its braces.
        const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
        if (close == nullptr) {
            out += *p++;
            continue;
        }
        const std::string key = Lower(std::string(p + 1, close));
        if (key == "name") {
            // The name is outside input to the address: only unreserved characters pass.
            for (const char* n = userName ? userName : ""; *n; ++n) {
                const unsigned char c = static_cast<unsigned char>(*n);
                // Blanks pass here and become '+' below with those of the template, while a '+' in
                // the name is escaped to "%2B". "A & B" ends as "A+%26+B".
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ' ') {
                    out += static_cast<char>(c);
                } else {
                    char escape[4];
                    std::snprintf(escape, sizeof escape, "%%%02X", c);
                    out += escape;
                }
            }
        } else if (std::string(p + 1, close) == "version") {
            char number[64];
            std::snprintf(number, sizeof number, "%.1f.%d", version, revision);
            out += number;
        }
        p = close + 1;
    }
    for (char& c : out)
        if (c == ' ')
            c = '+';
    if (static_cast<int>(out.size()) > limit) {
        // With a limit of 10 and "%26" at positions 8 to 10, a plain cut would leave "%2"; the
        // loop finds the '%' two back and cuts at 8.
        size_t cut = static_cast<size_t>(limit);
        // Never end inside a "%XX" escape.
        for (size_t back = 1; back <= 2 && back <= cut; ++back)
            if (out[cut - back] == '%')
                cut -= back;
        out.resize(cut);
    }
    std::memcpy(text, out.c_str(), out.size() + 1);
}

void ExpandUrlTemplate(char* text, int size)
{
    const std::string name = cfg.yourName.Get();
    const double version = (VANTLE_VERSION_MAJOR * 10 + VANTLE_VERSION_MINOR) / 10.0;
    ExpandUrlTemplateWith(text, size, name.c_str(), version, VANTLE_VERSION_REVISION);
}

void ShowSearchHelp()
{
    char page[kPathSize];
    if (!ProgramFilePath("SearchHelp.html", page, sizeof page) || !FileExists(page))
        return;
    // Called directly and not through OpenWithShell, so the page skips the .nzb, text and program
    // tests.
    GetOpener()->LaunchFile(page, FolderPart(page).c_str());
}

std::string StylesFolder()
{
    char folder[kPathSize];
    GetProgramPath(folder, sizeof folder);
    // The slash is added only when the program path lacks one; the result ends in '/', ready for a
    // file name.
    std::string styles = folder;
    if (styles.empty() || styles.back() != '/')
        styles += '/';
    return styles + "Styles/";
}
