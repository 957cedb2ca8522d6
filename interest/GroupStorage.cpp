// Where a group's files live and how they are named and deleted. Every path
// built from outside text (newsgroup names, subjects, file names, a record's
// sub-folder) is made of single safe components, and removing emptied folders
// never climbs above the files folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/Dates.h"
#include "core/DiskSpace.h"
#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "transfer/TransferHooks.h"

namespace {

// The id counter that numbers stored file names.
constexpr int kFileNameCounter = 7;
// The longest text a stored name is made from.
constexpr int kNameSourceMax = 200;
// Characters of a subject beyond this number are not looked at.
constexpr int kSubjectSourceMax = 1000;
// The sub-folder of a newsgroup the table does not know.
constexpr const char* kMiscFolder = "Misc";

// snprintf returns the length it needed without the closing zero, so n equal to size already means
// cut text: with size 10, 9 fits and 10 does not. A negative n is a failed format.
bool Fits(int n, int size) { return n >= 0 && n < size; }

void StripTrailingSlash(char* path)
{
    // Removes all closing slashes but never the first character: "/a//" becomes "/a", and "/"
    // stays.
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/')
        path[--n] = '\0';
}

// One name that can be joined to a folder as it is: not empty, "." or "..",
// without separators or control characters.
bool IsPlainComponent(const char* name, size_t length)
{
    if (length == 0 || length > 255 || (length == 1 && name[0] == '.') ||
        (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (size_t i = 0; i < length; ++i) {
        // Compared as unsigned, since with a signed char the bytes of UTF-8 letters would be
        // negative and be refused as control characters.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// folder (ending in '/') followed by each component of sub made safe and a
// '/'; false when a component leaves nothing safe or the path overflows.
bool AppendSubfolder(char* folder, const char* sub)
{
    // Both kinds of slash separate, and empty components are skipped, so "a//b\\c" adds "a/b/c/".
    // On false, folder may already hold some of the components, which is why callers pass a copy
    // of their path.
    const char* p = sub;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '/' && *end != '\\')
            ++end;
        if (end > p) {
            char raw[kPathSize];
            const size_t n = static_cast<size_t>(end - p);
            if (n >= sizeof raw)
                return false;
            std::memcpy(raw, p, n);
            raw[n] = '\0';
            char safe[kPathSize];
            if (!MakeSafeFileName(raw, safe, sizeof safe))
                return false;
            const size_t used = std::strlen(folder);
            // Only the space left after used counts. The slash is written with each component, so
            // the next one can follow directly.
            if (!Fits(std::snprintf(folder + used, kPathSize - used, "%s/", safe), static_cast<int>(kPathSize - used)))
                return false;
        }
        // Steps over the separator, but not over the closing zero.
        p = *end != '\0' ? end + 1 : end;
    }
    return true;
}

// The name a stored path has on disk in this group.
void DiskName(const igclass& group, const char* path, char* out)
{
    if (group.FilesEncrypted())
        EncryptPathName(path, out);
    else
        CopyString(out, path, kPathSize);
}

bool EqualsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// ---- Folders ----------------------------------------------------------------------------

bool igclass::GetFilesFolder(char* out, int newsgroup) const
{
    // On success out ends in '/', so a file name can be added directly; on failure it is empty.
    // The folder is only named here; MakeFilesFolder and MakeFilesSubfolder create it.
    out[0] = '\0';
    if (!StoresInSaveFolder()) {
        char folder[kPathSize];
        if (!GetFolder(folder, sizeof folder) || !Fits(std::snprintf(out, kPathSize, "%s/Files/", folder), kPathSize)) {
            out[0] = '\0';
            return false;
        }
        return true;
    }
    CopyString(out, saveFolder, kPathSize);
    StripTrailingSlash(out);
    if (!AddBackslash(out, kPathSize)) {
        out[0] = '\0';
        return false;
    }
    // A negative newsgroup asks for the save folder itself, even in a group that keeps a folder
    // for each newsgroup.
    if (newsgroupSubfolders == 0 || newsgroup < 0)
        return true;
    // A newsgroup's name becomes one safe folder name; one the table does not
    // know, or whose name leaves nothing safe, goes to "Misc".
    char name[kPathSize];
    char safe[kPathSize];
    // safe is filled only when all three tests pass, so it must not be used unless known is true.
    // With the save folder "/home/u/saved", an unknown newsgroup gives "/home/u/saved/Misc/".
    const bool known = GetTransferHooks().GetNewsgroupName(newsgroup, name, sizeof name) && name[0] != '\0' &&
                       MakeSafeFileName(name, safe, sizeof safe);
    const size_t used = std::strlen(out);
    if (!Fits(std::snprintf(out + used, kPathSize - used, "%s/", known ? safe : kMiscFolder),
              static_cast<int>(kPathSize - used))) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool igclass::GetSaveFolder(char* out, int newsgroup)
{
    out[0] = '\0';
    // A file-folder group without a save folder gets its own "Files" folder as the default, stored
    // in saveFolder for later calls. Other groups without one get false and an empty out.
    if (kind == kIgFileFolder && saveFolder[0] == '\0') {
        char folder[kPathSize];
        const std::string files = GetFolder(folder, sizeof folder) ? std::string(folder) + "/Files/" : "";
        // A path that is too long is left out whole; a cut path would name some other folder.
        if (files.size() < sizeof saveFolder)
            CopyString(saveFolder, files.c_str(), sizeof saveFolder);
    }
    if (saveFolder[0] == '\0')
        return false;
    // Newsgroup folders apply only when the group stores its files there; otherwise the save
    // folder is given as it is.
    if (storeInSaveFolder != 0)
        return GetFilesFolder(out, newsgroup);
    CopyString(out, saveFolder, kPathSize);
    StripTrailingSlash(out);
    return AddBackslash(out, kPathSize);
}

void igclass::SetSaveFolder(const char* path)
{
    // Null or empty text selects the group's own "Files" folder. value starts empty, so if that
    // folder is unknown or too long the save folder is cleared.
    char value[kIgFolderSize] = {};
    if (path != nullptr && path[0] != '\0') {
        CopyString(value, path, sizeof value);
    } else {
        char folder[kPathSize];
        const std::string files = GetFolder(folder, sizeof folder) ? std::string(folder) + "/Files/" : "";
        if (files.size() < sizeof value)
            CopyString(value, files.c_str(), sizeof value);
    }
    // Setting the folder it already has doesn't mark the group changed.
    if (std::strcmp(value, saveFolder) != 0) {
        CopyString(saveFolder, value, sizeof saveFolder);
        changed = true;
    }
}

bool igclass::MakeFilesFolder(char* out, int newsgroup) const
{
    return GetFilesFolder(out, newsgroup) && CreatePath(out, true);
}

bool igclass::MakeFilesSubfolder(const char* subFolder, char* out, int newsgroup) const
{
    if (out == nullptr)
        return false;
    // On false from here out is empty, while a failure further down leaves a path in out that a
    // message can name.
    if (!GetFilesFolder(out, newsgroup))
        return false;
    if (subFolder != nullptr && subFolder[0] != '\0') {
        char path[kPathSize];
        CopyString(path, out, sizeof path);
        if (!AppendSubfolder(path, subFolder))
            return false;  // out keeps the files folder to name
        CopyString(out, path, kPathSize);
    }
    return CreatePath(out, true);
}

int GetSubfold(igclass* group, int32_t record, char* out, bool lock)
{
    // The result and out say different things. 1 means the record has a usable sub-folder and out
    // is that folder. 0 with text in out means the plain files folder; 0 with an empty out means
    // that no folder could be found. The folder need not exist on disk.
    out[0] = '\0';
    if (group == nullptr)
        return 0;
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return 0;
    MbHold hold(lock ? base : nullptr, "GetSubfold", false, kMbPriority);
    // The sub-folder and newsgroup are copied out while the base is held, and the path is built
    // after the release.
    char sub[kPathSize] = {};
    int32_t newsgroup = -1;
    const bool found = base->ReadRecord(record);
    if (found) {
        base->GetSubFolder(sub, sizeof sub);
        newsgroup = base->GetGroupNumber();
    }
    hold.Release();
    if (!found)
        return 0;
    // A group number of 0 or less means no newsgroup, passed on as -1.
    if (!group->GetFilesFolder(out, newsgroup > 0 ? newsgroup : -1))
        return 0;
    if (sub[0] == '\0')
        return 0;
    char path[kPathSize];
    CopyString(path, out, sizeof path);
    if (!AppendSubfolder(path, sub))
        return 0;  // a sub-folder with nothing safe in it: the files folder
    CopyString(out, path, kPathSize);
    return 1;
}

bool igclass::GetStoredFilePath(int32_t record, const char* name, char* out, bool lock)
{
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return false;
    // Full paths are taken only when files are stored in the save folder. In a group with its own
    // storage, "/x/y/a.jpg" goes on below and is reduced to "a.jpg" in the group's folder.
    if (StoresInSaveFolder() && name[0] == '/') {
        // A full path as the record lists it; no "." or ".." component.
        for (const char* p = name; *p != '\0';) {
            const char* end = std::strchr(p, '/');
            const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            // Looks at whole components: "/a/../b" is refused, while "/a/..b" passes.
            if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
                return false;
            p += n;
            if (*p == '/')
                ++p;
        }
        CopyString(out, name, kPathSize);
        // A path that had to be cut to fit counts as a failure.
        return std::strlen(name) < static_cast<size_t>(kPathSize);
    }
    const char* last = FileNameFromPath(name);
    if (!IsPlainComponent(last, std::strlen(last)))
        return false;
    char folder[kPathSize];
    // The result is ignored on purpose: with 0, folder may still hold the files folder, which is
    // the right place for a record without a sub-folder. Only an empty folder needs the second
    // lookup.
    GetSubfold(this, record, folder, lock);
    if (folder[0] == '\0' && !GetFilesFolder(folder, -1))
        return false;
    if (!Fits(std::snprintf(out, kPathSize, "%s%s", folder, last), kPathSize)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

void igclass::RemoveEmptyFolders(const char* folder)
{
    // folder is a disk path, and relative paths are ignored. The walk starts at folder itself and
    // goes up toward the files folder.
    if (folder == nullptr || folder[0] != '/')
        return;
    char root[kPathSize];
    if (StoresInSaveFolder()) {
        CopyString(root, saveFolder, sizeof root);
    } else {
        char home[kPathSize];
        if (!GetFolder(home, sizeof home) || !Fits(std::snprintf(root, sizeof root, "%s/Files", home), kPathSize))
            return;
    }
    StripTrailingSlash(root);
    char path[kPathSize];
    CopyString(path, folder, sizeof path);
    StripTrailingSlash(path);
    const size_t rootLength = std::strlen(root);
    // The slash after the root matters: "/d/Files2" begins with "/d/Files" but is not inside it.
    // The test also turns away the root itself, so that is never removed.
    if (std::strncmp(path, root, rootLength) != 0 || path[rootLength] != '/')
        return;
    // No "." or ".." below the root: the walk stays inside it.
    for (const char* p = path + rootLength; *p != '\0'; ++p)
        if (p[0] == '/' && p[1] == '.' &&
            (p[2] == '/' || p[2] == '\0' || (p[2] == '.' && (p[3] == '/' || p[3] == '\0'))))
            return;
    // rmdir refuses a folder that still holds something, so the first such folder ends the walk
    // and no listing is needed. With root "/d/Files" and path "/d/Files/a/b", b goes, then a, and
    // the loop stops when path is as short as the root.
    while (std::strlen(path) > rootLength) {
        if (rmdir(path) != 0)
            break;
        ForgetCreatedPath(path);
        char* slash = std::strrchr(path, '/');
        if (slash == nullptr)
            break;
        *slash = '\0';
    }
}

bool igclass::DeleteStoredFile(const char* path)
{
    // path is the disk name. The result speaks of the file alone; the folders above it are tried
    // even when the file could not be deleted.
    const bool gone = IgBase::DeleteStoredFile(path);
    if (path != nullptr && path[0] == '/') {
        char folder[kPathSize];
        CopyString(folder, path, sizeof folder);
        if (char* slash = std::strrchr(folder, '/'))
            *slash = '\0';
        RemoveEmptyFolders(folder);
    }
    return gone;
}

bool IsGalleryPictureName(const char* name)
{
    // The extension starts at the last dot, and a slash after that dot means it belongs to a
    // folder: "/a.gif/c" is no picture, "photo.JPG" is. Null gives false.
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    if (dot == nullptr || std::strchr(dot, '/') != nullptr)
        return false;
    for (const char* ext : {"jpg", "jpeg", "jpe", "jp", "gif"})
        if (EqualsNoCase(dot + 1, ext))
            return true;
    return false;
}

void igclass::DeleteGalleryThumbnail(int32_t record, const char* fileName)
{
    if (!IsGalleryPictureName(fileName))
        return;
    char thumb[kPathSize];
    if (!GalleryFilePath(this, false, fileName, thumb, sizeof thumb))
        return;
    // Observers get the plain path, before the file is deleted; only the deletion uses the disk
    // name.
    PgNotify(this, kPgnThumbnailDeleted, record, 0, thumb);
    char disk[kPathSize];
    DiskName(*this, thumb, disk);
    // The base class's version is called by name so that no emptied folders are removed after the
    // thumbnail.
    IgBase::DeleteStoredFile(disk);
}

// ---- Stored names -------------------------------------------------------------------------

namespace {

// The part of name a stored name is made from: its file name (after the last
// '/' or '\\', escapes decoded) without its extension and without a "part" or
// "vol" extension before that, made one safe name; empty when nothing safe is
// left.
void NameStem(const char* name, char* stem, int size)
{
    // An example: "dir%2Fshow.part01.rar" is decoded to "dir/show.part01.rar", cut to
    // "show.part01.rar", then to "show.part01", and ends as "show".
    stem[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return;
    char source[kNameSourceMax + 1];
    CopyString(source, name, sizeof source);
    char decoded[kPathSize];
    // Decoding comes before the search for separators, so an escaped slash also ends a folder
    // part.
    UrlDecode(source, decoded, sizeof decoded);
    const char* last = decoded;
    for (const char* p = decoded; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    CopyString(stem, last, size);
    // A dot in first place is not taken as the start of an extension, so ".profile" keeps its
    // text.
    if (char* dot = std::strrchr(stem, '.'); dot != nullptr && dot != stem) {
        *dot = '\0';
        char* inner = std::strrchr(stem, '.');
        if (inner != nullptr && inner != stem &&
            (strncasecmp(inner + 1, "part", 4) == 0 || strncasecmp(inner + 1, "vol", 3) == 0))
            *inner = '\0';
    }
    // One safe name or none.
    if (stem[0] != '\0' && !CleanFileName(stem))
        stem[0] = '\0';
}

}  // namespace

void igclass::MakeFileName(const char* name, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    // The number is what tells stored names apart, so it is in the name even when the stem is
    // empty or file names are hidden.
    const int32_t n = g_i4id.assign(kFileNameCounter);
    char stem[kPathSize] = {};
    if (!HidesFileNames())
        NameStem(name, stem, sizeof stem);
    char counter[16];
    std::snprintf(counter, sizeof counter, "%s%d", stem[0] != '\0' ? "-" : "", n);
    // Space is set aside for the number and the closing zero, so a long stem is cut and not the
    // number: size 12 and counter "-345" leave 7, and "holiday-photos" becomes "holiday-345". With
    // no room for a stem, the counter stands alone.
    const int room = size - 1 - static_cast<int>(std::strlen(counter));
    if (room > 0 && static_cast<int>(std::strlen(stem)) > room)
        stem[room] = '\0';
    std::snprintf(out, static_cast<size_t>(size), "%s%s", room > 0 ? stem : "", counter);
}

bool igclass::MakeJobFolder(const char* parent, const char* name, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return false;
    out[0] = '\0';
    char stem[kPathSize] = {};
    if (!HidesFileNames())
        NameStem(name, stem, sizeof stem);
    // Without a name of its own the folder takes a stored-name number, as a
    // stored file does.
    if (stem[0] == '\0')
        std::snprintf(stem, sizeof stem, "%d", g_i4id.assign(kFileNameCounter));
    // Here a number is taken only when there is no usable name; CreateUniqueFolder is what settles
    // the final folder name.
    return CreateUniqueFolder(parent, stem, out, size);
}

void igclass::MakeStoredFileName(const char* subject, bool useFileName, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    // Taken before the kind of name is known. When the subject holds a file name, MakeFileName
    // takes a number of its own and this one is not used, so gaps in the numbering are normal.
    const int32_t n = g_i4id.assign(kFileNameCounter);
    if (HidesFileNames() || subject == nullptr || subject[0] == '\0') {
        std::snprintf(out, static_cast<size_t>(size), "%d", n);
        return;
    }
    if (useFileName) {
        char fileName[kPathSize] = {};
        int part = 0;
        int total = 0;
        // When no file name is found in the subject, the name is made from the subject's text
        // below.
        if (SubjectFileName(subject, fileName, &part, &total) && fileName[0] != '\0') {
            MakeFileName(fileName, out, size);
            return;
        }
    }
    const char* p = SkipRe(subject, true);
    std::string text;
    for (int i = 0; p[i] != '\0' && i < kSubjectSourceMax; ++i) {
        // Anything outside printable ASCII and the characters not allowed in file names become
        // blanks, and double quotes become single ones. Blanks at the start and repeated blanks
        // are dropped: My "pics": day 1 - gives My 'pics' day 1 once the end is trimmed.
        auto c = static_cast<unsigned char>(p[i]);
        if (c < ' ' || c > '~' || std::strchr("\\/:*?<>|", c) != nullptr)
            c = ' ';
        else if (c == '"')
            c = '\'';
        if (c == ' ' && (text.empty() || text.back() == ' '))
            continue;
        text.push_back(static_cast<char>(c));
    }
    // Blanks and dashes at the end go, because a dash and the number follow.
    while (!text.empty() && (text.back() == ' ' || text.back() == '-'))
        text.pop_back();
    char cleaned[kPathSize] = {};
    if (!text.empty()) {
        // Longer texts keep their end, as the name's end is what tells.
        const size_t keep = sizeof cleaned - 1;
        CopyString(cleaned, text.size() > keep ? text.c_str() + (text.size() - keep) : text.c_str(), sizeof cleaned);
        if (!CleanFileName(cleaned))
            cleaned[0] = '\0';
    }
    // The 16 extra characters hold the dash, the longest int and the closing zero, so the number
    // is not cut here.
    char whole[kPathSize + 16];
    if (cleaned[0] != '\0')
        std::snprintf(whole, sizeof whole, "%s-%d", cleaned, n);
    else
        std::snprintf(whole, sizeof whole, "%d", n);
    const size_t length = std::strlen(whole);
    const size_t room = static_cast<size_t>(size - 1);
    // A name that is too long loses its beginning, which keeps the number: with size 8,
    // "pictures-42" becomes "ures-42".
    CopyString(out, length > room ? whole + (length - room) : whole, static_cast<size_t>(size));
}

bool MakeFileMessageText(const char* path, const char* name, std::string* out, double* date, int64_t* length)
{
    // On false, out is empty and date and length are left as they were. Folders and other things
    // that aren't regular files are refused; stat follows links, so a link to a regular file is
    // accepted.
    out->clear();
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    char number[32];
    FormatInt64Commas(static_cast<int64_t>(info.st_size), number, 1, sizeof number);
    *out = "\r\n<< Attached file: ";
    *out += name != nullptr ? name : FileNameFromPath(path);
    *out += " (";
    *out += number;
    *out += " bytes) >>\r\n";
    // date and length are optional; pass null for what isn't wanted.
    if (date != nullptr)
        *date = FileTimeToSeconds(info.st_mtim);
    if (length != nullptr)
        *length = static_cast<int64_t>(info.st_size);
    return true;
}

// ---- Space --------------------------------------------------------------------------------

bool igclass::CheckFreeSpace(int64_t bytes) const
{
    // Both entries start empty and empty ones are skipped, so the save folder counts only when
    // files are stored there. The two may be on different disks, and each must have room for all
    // the bytes.
    char folders[2][kPathSize] = {};
    GetFolder(folders[0], kPathSize);
    if (StoresInSaveFolder())
        CopyString(folders[1], saveFolder, kPathSize);
    for (const char* folder : folders) {
        if (folder[0] == '\0')
            continue;
        // Compares what would be left with the reserve: 500 free, 200 wanted and 400 reserved
        // leaves 300 and fails, while exactly 400 left passes. The first folder that is short is
        // reported and ends the check.
        if (GetFreeDiskSpace(folder) - static_cast<double>(bytes) < GetReservedSpace(folder)) {
            ReportLowDiskSpace(folder);
            return false;
        }
    }
    return true;
}
