// The common finishing of every decoded file: naming, placement, creation,
// the duplicate and size checks, the marker and the bookkeeping.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/FrameCommands.h"
#include "core/IgBase.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/PlayingFileLog.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "decoding/DecoderHooks.h"
#include "decoding/RenameUnique.h"
#include "storage/Message.h"

// Both counters grow with relaxed atomic additions, so decodes running side by side lose no count;
// the order in which other threads see them relative to other data is not fixed.
std::atomic<int32_t> TypeExclusionCount{0};
std::atomic<int32_t> SizeExclusionCount{0};

namespace {

// Message flags a file that was not kept takes away from the result.
constexpr uint32_t kResultFileFlags = 0x2000 | 0x10000 | 0x2000000;
// Files queued from an .nzb file pass every type selection.
constexpr uint32_t kFlagFromNzb = 0x2000000;
constexpr double kCreateNoticeSpacing = 900.0;
// Room kept in a path for the "-999" of a unique name.
constexpr int kUniqueRoom = 4;
// The tries run from the bare name (0) through "-1" to "-999". The longest suffix has four
// characters, which is what kUniqueRoom reserves, so a larger limit needs more room there as well.
constexpr int kMaxUniqueNumber = 999;

// A negative time means no notice has been given yet, so the first failure is shown whatever the
// clock says.
std::atomic<double> g_lastCreateNotice{-1.0};

// Partial files: ".vantle-" RUN "-" N ".part", RUN 16 hex digits.
constexpr char kPartialPrefix[] = ".vantle-";
constexpr char kPartialSuffix[] = ".part";
// This must match the "%016llx" in RunId and the 17-byte buffer that callers pass to
// IsPartialFileName.
constexpr size_t kRunIdLength = 16;

// One sequence serves the whole run, so two decodes writing to the same folder get different
// partial names.
std::atomic<uint64_t> g_partialSequence{0};
// Held while a folder is entered in the set, not while the folder is read, so a slow directory
// does not block decodes in other folders.
std::mutex g_cleanedLock;
std::set<std::string>* g_cleanedFolders = nullptr;  // under g_cleanedLock; never freed (used until exit)

struct RunId
{
    char text[kRunIdLength + 1] = {};
    RunId()
    {
        std::random_device device;
        const uint64_t value =
            (static_cast<uint64_t>(device()) << 32) ^ device() ^ (static_cast<uint64_t>(getpid()) << 16);
        // Zero padding keeps the width fixed: a value of 0x2a becomes "000000000000002a".
        // IsPartialFileName counts on these 16 lower-case digits.
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    }
};

const RunId& ThisRun()
{
    // A local static is built once, at first use, even when several threads arrive together. Every
    // caller therefore sees the same id, by which CleanPartialFiles tells this run's files from
    // older ones.
    static const RunId run;
    return run;
}

// The partial file of a new decoded file in folder; false when it does not fit.
bool MakePartialPath(const char* folder, char* out, int size)
{
    const unsigned long long n = g_partialSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    const int written = std::snprintf(out, static_cast<size_t>(size), "%s/%s%s-%llu%s", folder, kPartialPrefix,
                                      ThisRun().text, n, kPartialSuffix);
    // A cut path would lose its ".part" end and no longer be recognised by the cleanup, so it
    // counts as a failure.
    return written > 0 && written < size;
}

// Indexed by the kOutcome values 0 to 5; a new outcome needs its text at the same position and a
// wider range check in StoreDecodedFile.
const char* const kOutcomePrefix[] = {"<< Discarded attached file due to file type filters: ",
                                      "<< Attached file: ",
                                      "<< Discarded file because it is too large: ",
                                      "<< Discarded file because it is too small: ",
                                      "<< Discarded duplicate file: ",
                                      "<< Discarded file because it could not be created: "};

// A sub-folder of a message names folders below the files folder only.
bool IsSafeSubFolder(const char* sub)
{
    if (sub == nullptr || sub[0] == '\0')
        return true;
    // A leading slash would name an absolute path; a backslash is refused wherever it stands.
    if (sub[0] == '/' || std::strchr(sub, '\\') != nullptr)
        return false;
    const char* p = sub;
    // Each component between slashes is tested by itself: "a/../b" fails at its second one and
    // "a//b" at the empty one, while a single slash at the end, as in "a/", passes.
    while (*p != '\0') {
        const char* end = std::strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        // Control characters are refused. The cast keeps the bytes of UTF-8 letters, which are
        // 0x80 and above, from comparing as negative values.
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(p[i]) < 0x20)
                return false;
        p += n;
        if (*p == '/')
            ++p;
    }
    return true;
}

// Shortens name so that it has at most room bytes, keeping its extension (the
// text from its last '.', when short); false when no name fits.
bool FitName(char* name, int room)
{
    int n = static_cast<int>(std::strlen(name));
    if (n <= room)
        return true;
    if (room < 1)
        return false;
    const char* dot = std::strrchr(name, '.');
    int ext = dot ? n - static_cast<int>(dot - name) : 0;
    // An extension over 16 bytes, dot included, or one that would fill the room is given up, and
    // the name is simply cut at its end.
    if (ext > 16 || ext >= room)
        ext = 0;
    // With room 10, "holiday.jpg" (11 bytes) has an extension of 4 and keeps a stem of 6, giving
    // "holida.jpg".
    int stem = room - ext;
    // Never cut inside a UTF-8 sequence.
    while (stem > 0 && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80)
        --stem;
    // Stepping back over a multi-byte character can use up the stem; a name made of an extension
    // alone is not accepted.
    if (stem < 1)
        return false;
    // The two ranges may overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(name + stem, name + n - ext, static_cast<size_t>(ext) + 1);
    return true;
}

// name with "-k" before its first '.' (at the end when it has none).
void UniqueName(const char* name, int k, char* out, int size)
{
    // Number 0 stands for the name itself, so the search in BeginDecodedFile tries the unchanged
    // name first.
    if (k == 0) {
        std::snprintf(out, static_cast<size_t>(size), "%s", name);
        return;
    }
    // The number goes before the first dot, so compound endings stay whole: "movie.part1.rar" with
    // 2 becomes "movie-2.part1.rar".
    const char* dot = std::strchr(name, '.');
    int stem = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    std::snprintf(out, static_cast<size_t>(size), "%.*s-%d%s", stem, name, k, dot ? dot : "");
}

// Compares byte for byte with the paths of the files attached to the source. A null source owns
// nothing.
bool IsOwnFile(const Message* source, const char* path)
{
    for (const MsgAttachedFile* f = source ? source->GetAttachedFiles() : nullptr; f != nullptr; f = f->next)
        if (std::strcmp(f->path, path) == 0)
            return true;
    return false;
}

// In an encrypted group the name on disk is the scrambled one, so the plain path has to be
// converted before it is looked up.
bool ExistsOnDisk(const char* path, bool scramble)
{
    char stored[kPathSize];
    if (scramble)
        EncryptPathName(path, stored);
    else
        std::snprintf(stored, sizeof stored, "%s", path);
    struct stat st;
    // lstat looks at the entry itself, so even a link that points nowhere counts as a taken name.
    return lstat(stored, &st) == 0;
}

// Decoded files are data: never executable, and private in an encrypted group.
void LimitMode(const char* storedPath, bool encrypted)
{
    const mode_t allowed = encrypted ? 0600 : 0644;
    struct stat st;
    if (lstat(storedPath, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Permission bits are taken away and none are added: 0755 becomes 0644 in a plain group, while
    // a file already at 0600 stays as it is.
    if ((st.st_mode & 07777 & ~allowed) != 0)
        fchmodat(AT_FDCWD, storedPath, st.st_mode & allowed, 0);
}

// The log gets an entry for each failure, while the notice to the user is limited in time by
// ReportCreateFailure.
void CreateFailed(const char* path)
{
    ReportCreateFailure(path);
    LogEvent(g_EventLog.load(), kEventError, "Unable to create file: %s", path);
}

// A file that could not be made in folder: the log names the folder when it is
// the folder that is missing, not a folder or not writable (it may have gone
// while the folder cache still lists it), else the file.
void CreateFailedIn(const char* folder, const char* path)
{
    struct stat st;
    // stat follows links, so a files folder that is a link to a directory is accepted.
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ReportCreateFailure(path);
        LogEvent(g_EventLog.load(), kEventError, "Unable to create folder: %s", folder);
    } else if (access(folder, W_OK | X_OK) != 0) {
        ReportCreateFailure(path);
        LogEvent(g_EventLog.load(), kEventError, "Unable to write to folder: %s", folder);
    } else {
        CreateFailed(path);
    }
}

// FinishDecodedFile asks this for the minimum size under kChecksWithExemptions; the maximum size
// applies to set members too.
bool IsExemptFromMinimum(const char* name)
{
    char ext[64];
    GetFileExtension(name, ext, sizeof ext, false);
    return IsSplitFileName(name) || IsTsFileName(name) || IsRarExtension(ext) || IsParFileName(ext, false);
}

}  // namespace

const char* DecoderRunId() { return ThisRun().text; }

bool IsPartialFileName(const char* name, char* runId)
{
    // sizeof counts the terminator of the literal, which is not part of the name.
    const size_t prefix = sizeof kPartialPrefix - 1;
    const size_t suffix = sizeof kPartialSuffix - 1;
    const size_t n = name ? std::strlen(name) : 0;
    // The 2 stands for the dash and at least one digit, so the shortest match has 8 + 16 + 2 + 5 =
    // 31 characters. Testing the length first keeps the indexing below inside the string and turns
    // away a null name, whose length is taken as 0.
    if (n < prefix + kRunIdLength + 2 + suffix || std::strncmp(name, kPartialPrefix, prefix) != 0 ||
        std::strcmp(name + n - suffix, kPartialSuffix) != 0 || name[prefix + kRunIdLength] != '-')
        return false;
    // strchr also finds the terminator of the digit string, so a zero byte needs its own test.
    for (size_t i = 0; i < kRunIdLength; ++i)
        if (std::strchr("0123456789abcdef", name[prefix + i]) == nullptr || name[prefix + i] == '\0')
            return false;
    for (size_t i = prefix + kRunIdLength + 1; i < n - suffix; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    // Written on success alone; after a false result the caller's buffer is unchanged.
    if (runId != nullptr) {
        std::memcpy(runId, name + prefix, kRunIdLength);
        runId[kRunIdLength] = '\0';
    }
    return true;
}

void CleanPartialFiles(const char* folder)
{
    if (folder == nullptr || folder[0] == '\0')
        return;
    {
        std::lock_guard<std::mutex> hold(g_cleanedLock);
        if (g_cleanedFolders == nullptr)
            g_cleanedFolders = new std::set<std::string>();
        // The folder is entered before it is scanned. A second decode arriving meanwhile goes on
        // without waiting, and a folder that cannot be opened is not tried again in this run.
        if (!g_cleanedFolders->insert(folder).second)
            return;
    }
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return;
    const char* ours = ThisRun().text;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        char run[kRunIdLength + 1];
        // Files with this run's id may still be being written by another decode, so they must
        // stay.
        if (!IsPartialFileName(entry->d_name, run) || std::strcmp(run, ours) == 0)
            continue;
        // Never follows a link: only the entry itself goes.
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    if (removed > 0)
        LogEvent(g_EventLog.load(), kEventMessage, "Deleted %d partial file(s) of an earlier run in %s", removed,
                 folder);
}

// Back to "no notice given yet", so the next failure is shown at once.
void ResetCreateFailureNotice() { g_lastCreateNotice.store(-1.0); }

void ReportCreateFailure(const char* path)
{
    const double now = GetDecoderHooks().clock();
    double last = g_lastCreateNotice.load();
    do {
        // With the last notice at 1000, a failure at 1500 is silent and one at 1900 is shown. A
        // failure at 990 is shown too: a clock that was set back must not suppress notices until
        // it catches up.
        if (last >= 0 && now - last < kCreateNoticeSpacing && now >= last)
            return;
    } while (!g_lastCreateNotice.compare_exchange_weak(last, now));
    char folder[kPathSize];
    std::snprintf(folder, sizeof folder, "%s", path ? path : "");
    char* slash = std::strrchr(folder, '/');
    const char* name = "";
    if (slash != nullptr) {
        *slash = '\0';
        // folder starts as a copy of path, so the offset of the slash is the same in both. Finding
        // a slash also proves that path is not null.
        name = path + (slash - folder) + 1;
    }
    char text[1200];
    std::snprintf(text, sizeof text,
                  "Unable to create file: %s\r\nFolder: %s\r\n\r\nPlease check if this folder exists.", name, folder);
    if (FrameCommands* frame = GetFrameCommands())
        frame->ShowErrorText(text);
}

// Works through the cases that accept without looking at the name, then compares its extension
// with each word of the group's list. fileTypeRule 0 makes the list the wanted types, 1 switches
// it off, and other values make it the refused types.
bool IsFileTypeAccepted(DecodeControl* dc, IgBase* group, const char* name)
{
    if (group == nullptr)
        return true;
    const char* list = SkipBlanks(group->extensionList);
    if (group->fileTypeRule == 1 || list[0] == '\0')
        return true;
    if (dc != nullptr && dc->source != nullptr && (dc->source->GetFlags() & kFlagFromNzb) != 0)
        return true;
    // A list of wanted types binds just the interest groups that are not headers-only; the
    // remaining groups take every type under this rule.
    if (group->fileTypeRule == 0 && (group->kind != kIgInterest || group->headersOnly))
        return true;
    char ext[64];
    GetFileExtension(name ? name : "", ext, sizeof ext, true);
    bool listed = false;
    const char* p = list;
    while (*p != '\0' && !listed) {
        p = SkipBlanks(p);
        const char* end = p;
        while (*end != '\0' && *end != ' ' && *end != '\t')
            ++end;
        if (end > p) {
            char type[64];
            std::snprintf(type, sizeof type, "%.*s", static_cast<int>(end - p), p);
            char kind[64];
            FileSetKind(type, kind, sizeof kind);
            // A name without an extension matches no word, so it is refused by a list of wanted
            // types and accepted by a list of refused ones.
            listed = ext[0] != '\0' && CompareNoCase(kind, ext) == 0;
        }
        p = end;
    }
    return group->fileTypeRule == 0 ? listed : !listed;
}

bool AnyGroupWantsFile(const char* name, uint32_t newsgroup)
{
    const DecoderHooks& hooks = GetDecoderHooks();
    for (IgBase* g = hooks.groupFirst(true); g != nullptr; g = hooks.groupNext(g)) {
        if (g->kind != kIgInterest || !g->enabled || !g->TestNewsgroup(static_cast<int>(newsgroup)) ||
            (g->attachmentChoice & 2) == 0)
            continue;
        // A group that does not require a file name takes the file without a look at its type.
        // With a null dc the exemption for .nzb downloads does not apply.
        if (!g->fileNameRequired || IsFileTypeAccepted(nullptr, g, name)) {
            // The walk is left early here, so the group in hand has to be unlocked explicitly.
            hooks.groupUnlock(g);
            return true;
        }
    }
    return false;
}

// Works in the order cleaning, type test, folder, free final name, partial file. Each return sets
// file->state to the value it returns, and FinishDecodedFile later relies on that state. Until the
// partial file exists, path and storedPath stay empty.
int BeginDecodedFile(DecodeControl* dc, DecodedFile* file, const char* rawName, unsigned options)
{
    file->bytes = 0;
    file->path[0] = '\0';
    file->storedPath[0] = '\0';
    file->replacesOwn = false;
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s", rawName ? rawName : "");
    // A name the shared cleaner refuses counts as no name.
    if (!CleanFileName(name))
        name[0] = '\0';
    IgBase* group = dc->group;
    const bool subjectNaming = group != nullptr && group->subjectAsFileName && !(options & kFileNoSubjectName);
    if (subjectNaming && (options & kFileSubjectNameFirst)) {
        char made[kPathSize];
        if (MakeFileNameFromSubject(dc->subject, name, made) && CleanFileName(made))
            std::snprintf(name, sizeof name, "%s", made);
    }
    // Recorded before the type test, so a refused file still has a name for its marker. postedName
    // is not changed afterwards and lets the duplicate check find a file that ends up under
    // another name.
    std::snprintf(file->name, sizeof file->name, "%s", name);
    std::snprintf(file->postedName, sizeof file->postedName, "%s", name);

    if (!dc->storeFiles || group == nullptr || !IsFileTypeAccepted(dc, group, name)) {
        if (!(options & kFileNoTypeCount))
            TypeExclusionCount.fetch_add(1, std::memory_order_relaxed);
        file->state = kFileNotKept;
        return kFileNotKept;
    }
    // The type test above judged the name given by the post; the subject replaces it only now, for
    // the name on disk.
    if (subjectNaming && !(options & kFileSubjectNameFirst)) {
        char made[kPathSize];
        if (MakeFileNameFromSubject(dc->subject, name, made) && CleanFileName(made))
            std::snprintf(name, sizeof name, "%s", made);
    }

    char folder[kPathSize];
    folder[0] = '\0';
    const char* sub = dc->source ? dc->source->GetSubFolder() : "";
    // A sub-folder that fails the check is not passed on to be created. folder then stays empty,
    // and the failure is reported further down instead of in the next block.
    bool placed = IsSafeSubFolder(sub) && group->MakeFilesSubfolder(sub, folder, static_cast<int>(dc->newsgroup));
    size_t folderLength = std::strlen(folder);
    if (folderLength > 0 && folder[folderLength - 1] == '/')
        folder[folderLength - 1] = '\0';
    if (!placed && folder[0] != '\0') {
        // The files folder has a path but could not be made.
        char shown[kPathSize];
        if (std::snprintf(shown, sizeof shown, "%s/%s", folder, name) < 0)
            shown[0] = '\0';
        CreateFailedIn(folder, shown);
        file->state = kFileCreateFailed;
        return kFileCreateFailed;
    }
    if (!placed)
        folder[0] = '\0';
    // The stored path must fit the record's 399 characters with room for "-999".
    const int room = kPathSize - 1 - static_cast<int>(std::strlen(folder)) - 1 - kUniqueRoom;
    char joined[kPathSize];
    // With the 399 characters named above and a folder path of 100, the room is 399 - 100 - 1 - 4
    // = 294 bytes for the name.
    if (!placed || name[0] == '\0' || !FitName(name, room) || !JoinSafePath(folder, name, joined)) {
        char shown[kPathSize];
        // The shown path only names the file in the notice: it may be cut.
        if (std::snprintf(shown, sizeof shown, "%s/%s", placed ? folder : "", name) < 0)
            shown[0] = '\0';
        CreateFailed(shown);
        file->state = kFileCreateFailed;
        return kFileCreateFailed;
    }
    // JoinSafePath may have cleaned the name further; take it back from the path.
    std::snprintf(name, sizeof name, "%s", FileNameFromPath(joined));

    const bool encrypted = group->FilesEncrypted();
    // The final name: the first free one, or the source's own file, which the
    // finished file replaces.
    char target[kPathSize];
    target[0] = '\0';
    bool replacesOwn = false;
    char leaf[kPathSize];
    // This picks a name but does not reserve it. Another decode can take it before this file is
    // finished, which is why the rename searches again.
    for (int k = 0; k <= kMaxUniqueNumber; ++k) {
        UniqueName(name, k, leaf, sizeof leaf);
        char candidate[kPathSize];
        int n = std::snprintf(candidate, sizeof candidate, "%s/%s", folder, leaf);
        // A path that does not fit leaves target empty, which ends in the same create failure as
        // having every number taken.
        if (n < 0 || n >= kPathSize)
            break;
        // Asked before the disk, because the source's own file normally exists there: otherwise
        // decoding a message again would leave a "-1" copy beside it.
        replacesOwn = IsOwnFile(dc->source, candidate);
        if (replacesOwn || !ExistsOnDisk(candidate, encrypted)) {
            std::snprintf(target, sizeof target, "%s", candidate);
            break;
        }
    }
    CleanPartialFiles(folder);
    char partial[kPathSize];
    bool created = target[0] != '\0' && MakePartialPath(folder, partial, sizeof partial);
    // Exclusive, never a scrambled name: a partial name says nothing of the file.
    if (created)
        created =
            file->io.CreateNewFileInCreatedPath(partial, nullptr, nullptr, file->storedPath, encrypted, false, false);
    if (!created) {
        // Cleared so that no later step takes it for a file on disk.
        file->storedPath[0] = '\0';
        CreateFailedIn(folder, target[0] != '\0' ? target : joined);
        file->state = kFileCreateFailed;
        return kFileCreateFailed;
    }
    std::snprintf(file->path, sizeof file->path, "%s", target);
    std::snprintf(file->name, sizeof file->name, "%s", FileNameFromPath(target));
    file->replacesOwn = replacesOwn;
    // Done on the partial file before any decoded byte is written; the rename keeps the mode.
    LimitMode(file->storedPath, encrypted);
    // Has to be chosen before the first write for the digest to cover the whole file.
    if (dc->digestChoice != 0)
        file->io.SetDigest(static_cast<int>(dc->digestChoice));
    file->state = kFileWriting;
    return kFileWriting;
}

bool WriteDecodedBytes(DecodeControl* dc, DecodedFile* file, const void* bytes, int64_t n, int lines)
{
    if (n <= 0)
        return true;
    // Counted before the state is tested, so the marker of a file that is not kept can still give
    // its size.
    file->bytes += n;
    if (file->state != kFileWriting)
        return true;
    const bool written = file->io.Write(bytes, n);
    // The result's totals grow for files being written, even when this particular write failed;
    // bytes decoded without writing do not enter them.
    if (dc->result != nullptr) {
        dc->result->AddLines(lines);
        dc->result->AddBytes(static_cast<int32_t>(n));
    }
    return written;
}

void DiscardDecodedFile(DecodeControl* dc, DecodedFile* file)
{
    // In other states there is no open partial file, so a second call does nothing.
    if (file->state != kFileWriting)
        return;
    file->io.Close();
    if (dc->group != nullptr)
        dc->group->DeleteStoredFile(file->storedPath);
    else
        unlink(file->storedPath);
    file->state = kFileNotKept;
}

// Renames the complete partial file to its final name (the next free "-N" when
// another file took it meanwhile); the source's own file is replaced. False,
// with the partial file deleted and the failure reported, when it cannot be.
static bool MoveToFinalName(DecodeControl* dc, DecodedFile* file)
{
    const bool encrypted = dc->group != nullptr && dc->group->FilesEncrypted();
    char onDisk[kPathSize];
    if (encrypted)
        EncryptPathName(file->path, onDisk);
    else
        std::snprintf(onDisk, sizeof onDisk, "%s", file->path);
    // The rename does not replace an existing file, so the old copy must go first. It goes only
    // now, when the new file is complete; a decode that fails earlier leaves the old one in place.
    if (file->replacesOwn)
        unlink(onDisk);
    char target[kPathSize];
    char shown[kPathSize];
    // The rename works on copies, so after a failure file->path still holds the intended name for
    // the log and the notice.
    std::snprintf(target, sizeof target, "%s", file->path);
    std::snprintf(shown, sizeof shown, "%s", file->name);
    const int error = RenameUnique(file->storedPath, target, shown, encrypted);
    if (error != 0) {
        if (dc->group != nullptr)
            dc->group->DeleteStoredFile(file->storedPath);
        else
            unlink(file->storedPath);
        LogEvent(g_EventLog.load(), kEventError, "Unable to rename %s to %s: %s", file->storedPath, file->path,
                 std::strerror(error));
        CreateFailed(file->path);
        file->state = kFileCreateFailed;
        return false;
    }
    std::snprintf(file->path, sizeof file->path, "%s", target);
    std::snprintf(file->name, sizeof file->name, "%s", shown);
    // storedPath has to follow the move, in the scrambled form where the group is encrypted, since
    // the partial name no longer exists.
    if (encrypted)
        EncryptPathName(file->path, file->storedPath);
    else
        std::snprintf(file->storedPath, sizeof file->storedPath, "%s", file->path);
    return true;
}

bool IsSourceAborted(const DecodeControl* dc) { return dc->source != nullptr && dc->source->IsAborted(); }

bool FinishDecodedFile(DecodeControl* dc, DecodedFile* file, const char* warning, int checks)
{
    if (IsSourceAborted(dc)) {
        // The post was given up: what was decoded of it is no file to keep,
        // and nothing more of it is decoded.
        DiscardDecodedFile(dc, file);
        file->state = kFileNotKept;
        // textShown stops the decoding of the rest. Returning true keeps the caller from falling
        // back to text, and no marker is written.
        dc->textShown = true;
        return true;
    }
    // Nothing was written, so no duplicate or size check runs and no signature is recorded; the
    // marker is still due.
    if (file->state != kFileWriting) {
        const int outcome = file->state == kFileCreateFailed ? kOutcomeNotCreated : kOutcomeTypeFiltered;
        StoreDecodedFile(dc, outcome, file->name, "", file->bytes, warning);
        return true;
    }
    evlclass* log = g_EventLog.load();
    if (!file->io.Close()) {
        // A file that could not be written whole is not kept as if it were,
        // and the result says that it lacks it.
        DiscardDecodedFile(dc, file);
        if (dc->result != nullptr)
            dc->result->SetFileLost(true);
        CreateFailed(file->path);
        file->state = kFileCreateFailed;
        return false;
    }
    // The file is closed from here on, so a later DiscardDecodedFile must find nothing to do.
    file->state = kFileNotKept;
    IgBase* group = dc->group;
    unsigned char digest[20];
    // Without a full 20-byte digest the duplicate check gets null and judges by name and size
    // alone.
    const bool hasDigest = dc->digestChoice != 0 && file->io.GetDigest(2, digest, sizeof digest) == 20;
    int outcome = kOutcomeKept;
    const bool interest = group != nullptr && group->kind == kIgInterest;
    // The duplicate check comes first and also records new files. In an interest group, a file
    // then discarded for its size is therefore already on record when a copy of it arrives.
    if (checks != kChecksHtml &&
        CheckDuplicateSignature(dc, file->name, file->bytes, hasDigest ? digest : nullptr, file->postedName)) {
        LogEvent(log, kEventDuplicate, "Discarding duplicate file: %s", file->name);
        outcome = kOutcomeDuplicate;
    } else if (interest && group->minimumSize > 0 && file->bytes < group->minimumSize &&
               (checks != kChecksWithExemptions || !IsExemptFromMinimum(file->name))) {
        LogEvent(log, kEventMessage, "Discarding file that is too small: %s (%lld)", file->name,
                 static_cast<long long>(file->bytes));
        // Both limits are inclusive: with a minimum of 50000, a file of 50000 bytes is kept and
        // one of 49999 is not.
        outcome = kOutcomeTooSmall;
    } else if (interest && group->maximumSize > 0 && file->bytes > group->maximumSize) {
        LogEvent(log, kEventMessage, "Discarding file that is too large: %s (%lld)", file->name,
                 static_cast<long long>(file->bytes));
        outcome = kOutcomeTooLarge;
    } else {
        LogEvent(log, kEventMessage, "Storing file: %s", file->name);
    }
    if (outcome != kOutcomeKept) {
        if (group != nullptr)
            group->DeleteStoredFile(file->storedPath);
        else
            unlink(file->storedPath);
        if (checks != kChecksHtml && (outcome == kOutcomeTooSmall || outcome == kOutcomeTooLarge))
            SizeExclusionCount.fetch_add(1, std::memory_order_relaxed);
    } else if (!MoveToFinalName(dc, file)) {
        // The partial file is deleted and the failure reported by now. No marker is written,
        // because the caller shows the text instead.
        return false;
    }
    StoreDecodedFile(dc, outcome, file->name, file->path, file->bytes, warning);
    return true;
}

void StoreDecodedFile(DecodeControl* dc, int outcome, const char* name, const char* path, int64_t size,
                      const char* warning)
{
    Message* result = dc->result;
    if (result == nullptr)
        return;
    // Keeps the index into kOutcomePrefix within its six entries.
    if (outcome < kOutcomeTypeFiltered || outcome > kOutcomeNotCreated)
        outcome = kOutcomeTypeFiltered;
    if (outcome == kOutcomeKept) {
        result->SetFileStored(true);
        result->AddAttachedFile(path, static_cast<double>(size));
        if (dc->group != nullptr && dc->group->kind == kIgSubscribed)
            GetDecoderHooks().countStoredFile();
        if (cfg.soundNewFile)
            LogPlayingFile("newfile.wav");
    }
    char number[32];
    FormatInt64Commas(size, number, 1, 21);
    char marker[600];
    std::snprintf(marker, sizeof marker, "%s%s (%s bytes) >>\r\n", kOutcomePrefix[outcome], name, number);
    result->AppendString(marker);
    if (outcome == kOutcomeKept) {
        char ext[64];
        GetFileExtension(name, ext, sizeof ext, true);
        if (CompareNoCase(ext, "mp3") == 0)
            dc->mp3Stored = 1;
        if (CompareNoCase(ext, "nzb") == 0)
            dc->nzbStored = 1;
    }
    if (warning != nullptr && warning[0] != '\0') {
        result->AppendString(warning);
        result->Append("\r\n", 2);
    }
    // The result no longer holds the file, so its file flags go, and so do part counters in the
    // subject. Up to five are cut, and the subject is written back only when one was.
    if (outcome != kOutcomeKept) {
        result->SetFlags(result->GetFlags() & ~kResultFileFlags);
        char subject[kMsgSubjectSize];
        result->GetSubject(subject, sizeof subject);
        bool cut = false;
        for (int i = 0; i < 5 && CutPartCounter(subject, false); ++i)
            cut = true;
        if (cut)
            result->SetSubject(subject);
    }
}

bool CheckDuplicateSignature(DecodeControl* dc, const char* name, int64_t size, const unsigned char* digest,
                             const char* postedName)
{
    const int options = cfg.gleanorDuplicateChecks;
    if ((options & 3) == 0 || dc->checkDuplicates == 0)
        return false;
    // The verdict on the first file holds for the whole article: once it was a duplicate, the
    // files after it are too, without a lookup.
    if (dc->duplicateFound) {
        dc->duplicateChecked = 1;
        return true;
    }
    // The first file was looked up and was new, so the later ones pass without being looked up or
    // recorded.
    if (dc->duplicateChecked)
        return false;
    dc->duplicateChecked = 1;
    const DecoderHooks& hooks = GetDecoderHooks();
    IgBase* group = dc->group;
    const bool interest = group != nullptr && group->kind == kIgInterest;
    const bool counts = interest && !group->headersOnly;
    const int recording = cfg.subscribedDownloadEntries;
    // With a digest at hand and bit 2 set, a match of name and size is not enough; the digest
    // lookup below decides.
    const bool signatureDecides = digest != nullptr && (options & 2) != 0;
    bool duplicate = false;
    // A copy of a stored file is written under a free "-N" name when the
    // stored one holds its name: the name the post gives finds it.
    const bool renamed = postedName != nullptr && postedName[0] != '\0' && std::strcmp(postedName, name) != 0;
    if (hooks.undupCheck(name, size, 0) || (renamed && hooks.undupCheck(postedName, size, 0))) {
        // In a group that does not count duplicates a match changes nothing: the file is neither
        // flagged nor recorded again.
        if (counts && !signatureDecides) {
            duplicate = true;
            if (dc->result)
                dc->result->OrDuplicateFlags(2);
        }
    } else if (interest || (recording & 2) != 0) {
        hooks.undupAdd(name, size, 0);
    }
    if (digest != nullptr) {
        if (hooks.undupcrcCheck(digest, 0)) {
            if (counts) {
                if (dc->result)
                    dc->result->OrDuplicateFlags(1);
                duplicate = true;
            }
        } else {
            // Interest groups record every new digest; elsewhere bit 4 of the setting decides, as
            // bit 2 does for names and sizes above.
            if (interest || (recording & 4) != 0)
                hooks.undupcrcAdd(digest, name, size, 0);
            std::string listPath = cfg.sha1File.Get();
            if (cfg.writeSha1Codes && !listPath.empty()) {
                FILE* f = std::fopen(listPath.c_str(), "a+");
                if (f == nullptr) {
                    LogEvent(g_EventLog.load(), kEventError, "Cannot open SHA1 file: %s", listPath.c_str());
                } else {
                    char hex[41];
                    // Each step writes two digits and a terminator that the next step overwrites;
                    // the last one lands on hex[40], the end of the buffer.
                    for (int i = 0; i < 20; ++i)
                        std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
                    std::fprintf(f, "%s\t%s\t%s\t%s\n", hex, dc->source ? dc->source->MessageId() : "", dc->from,
                                 dc->subject);
                    std::fclose(f);
                }
            }
        }
    }
    if (duplicate)
        dc->duplicateFound = 1;
    return duplicate;
}

void ShowTextFrom(DecodeControl* dc, int linesBefore)
{
    if (dc->source == nullptr || dc->result == nullptr)
        return;
    if (IsSourceAborted(dc)) {
        dc->textShown = true;
        return;
    }
    // A line held back belongs to the old read position and would otherwise turn up in the middle
    // of the reread text.
    dc->savedLinePending = 0;
    dc->textShown = false;
    RewindDecodeSource(dc);
    dc->linesRead = 0;
    // Reads and drops the lines before the start; a source with fewer lines ends the loop early
    // and nothing is appended.
    for (int i = 0; i < linesBefore && ReadDecodeLine(dc); ++i) {
    }
    while (ReadDecodeLine(dc))
        AppendWholeLine(dc, dc->line, dc->lineLength);
    dc->textShown = true;
}
